#!/bin/sh
# Starts and stops the Wine that the tests share. Its server stays up from
# start to stop, with the prefix's services started once with their output
# going nowhere: a program run by a test then starts in a fraction of a second,
# and no service keeps a test's output pipes open. The prefix is made at the
# first start (that takes a while) and kept.
#     wine_session.sh start|stop PREFIX ENV-COMMAND...
# ENV-COMMAND sets the Wine environment (WINEPREFIX=PREFIX and the rest).
set -u
action=$1
prefix=$2
shift 2
case $action in
start)
    mkdir -p "$prefix"
    # Detached from our output, which ctest waits on until it is closed.
    "$@" wineserver -p >/dev/null 2>&1 </dev/null || exit 1
    if [ ! -f "$prefix/.plg-ready" ]; then
        "$@" /usr/lib/wine/wine64 wineboot --init >"$prefix.log" 2>&1 </dev/null || {
            cat "$prefix.log"
            exit 1
        }
        touch "$prefix/.plg-ready"
    else
        "$@" /usr/lib/wine/wine64 wineboot >"$prefix.log" 2>&1 </dev/null
    fi
    ;;
stop)
    "$@" wineserver -k
    "$@" wineserver -w
    ;;
*)
    echo "usage: wine_session.sh start|stop PREFIX ENV-COMMAND..." >&2
    exit 2
    ;;
esac
