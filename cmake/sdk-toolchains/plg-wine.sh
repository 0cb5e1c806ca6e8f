#!/bin/sh
# Runs a Windows program of the plg SDK under Wine, quiet, without the .NET
# and HTML engines and without a display, in the Wine prefix PREFIX:
#     plg-wine.sh PREFIX LOADER PROGRAM [ARGS...]
# LOADER is wine64 or wine. The prefix is one per user and target, shared by
# every build tree (${XDG_CACHE_HOME:-~/.cache}/plg/wine-TARGET, from the
# toolchain file): the first run makes it (wineboot, some seconds) while
# holding a lock on it, so that two builds never make it at once, and marks
# it made; every later run only uses it.
set -eu
prefix=$1 loader=$2
shift 2
unset DISPLAY WAYLAND_DISPLAY
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Without address-space randomization (setarch -R), which the programs Wine
# starts inherit: the kernel starts the heap of Wine's 64-bit loader, a program
# at a fixed address, anywhere in the 1 GiB above it, and about one start in a
# thousand it lies where Wine maps the shared user data; that start fails
# ("failed to map the shared user data"; CreateProcess: "Internal error").
fixed=
if command -v setarch >/dev/null 2>&1; then fixed="setarch -R"; fi
if [ ! -f "$prefix/.plg-ready" ]; then
    mkdir -p "$prefix"
    exec 9<"$prefix"
    flock 9
    # The lock is this shell's alone: Wine's server, which outlives wineboot,
    # must not hold it.
    if [ ! -f "$prefix/.plg-ready" ]; then
        $fixed "$loader" wineboot --init >/dev/null 2>&1 </dev/null 9<&- || {
            echo "plg: cannot make the Wine prefix $prefix (wineboot --init failed)" >&2
            exit 1
        }
        : >"$prefix/.plg-ready"
    fi
    exec 9<&-
fi
exec $fixed "$loader" "$@"
