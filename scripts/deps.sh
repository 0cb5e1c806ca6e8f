#!/usr/bin/env bash
# Makes sure the Debian packages a make target needs are installed.
#   scripts/deps.sh GROUP...   (groups: build test view m32 fuzz bench windows package arm)
# As root it installs what is missing; otherwise it prints the one command
# that would and fails. The arm group installs qemu-user and what the cross
# tools load, then has scripts/arm-toolchain.sh unpack the cross compiler and
# the armel sysroot into build/arm-toolchain (never installed: the compiler
# conflicts with g++-multilib, armel's GLib with the amd64 and i386 one).
set -euo pipefail

declare -A group=(
  [build]="cmake make time g++ pkg-config ccache libglib2.0-dev libspng-dev zlib1g-dev libsdl2-dev"
  [test]="googletest clang python3 man-db valgrind"
  [view]="xvfb xdotool imagemagick"
  [m32]="g++-multilib libglib2.0-dev:i386 libspng-dev:i386 zlib1g-dev:i386"
  [fuzz]="clang libclang-rt-14-dev"
  [bench]="libbenchmark-dev libopencv-dev"
  [windows]="mingw-w64 libz-mingw-w64-dev wine wine64 wine32:i386 python3-pefile"
  [package]="dpkg-dev file lintian man-db bash-completion"
  [arm]="cmake make pkg-config qemu-user binutils libisl23 libmpc3 libmpfr6 libgmp10 libzstd1 libjansson4 zlib1g"
)

wanted=()
arm=0
for g in "$@"; do
  [[ -n "${group[$g]+x}" ]] || { echo "deps.sh: unknown group '$g'" >&2; exit 2; }
  for p in ${group[$g]}; do wanted+=("$p"); done
  [[ $g == arm ]] && arm=1
done
arm_toolchain() {
  [[ $arm -eq 0 ]] || "$(dirname "$0")/arm-toolchain.sh"
}

missing=()
need_i386=0
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
  [[ "$p" == *:i386 ]] && need_i386=1
done
if [[ ${#missing[@]} -eq 0 ]]; then
  arm_toolchain
  exit 0
fi

# Deduplicate, keeping order.
readarray -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

arch_step=""
if [[ $need_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  arch_step="dpkg --add-architecture i386 && "
fi
cmd="${arch_step}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "run as root: sudo sh -c '$cmd'" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
sh -c "$cmd"
arm_toolchain
