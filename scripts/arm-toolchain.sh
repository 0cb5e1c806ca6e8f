#!/usr/bin/env bash
# The 32-bit ARM (armel: ARMv5TE, soft-float EABI) cross compiler and the
# sysroot its programs run in under qemu-arm, in a folder of their own:
#   scripts/arm-toolchain.sh [--made-by NAME --hint TEXT] [DIR]
#                                      (default build/arm-toolchain)
#   DIR/cross     the compiler and binutils (bin/arm-linux-gnueabi-*)
#   DIR/sysroot   the armel run-time and GLib, for the linker and for qemu -L
#
# Debian's cross compiler conflicts with g++-multilib, and armel's GLib with
# the amd64/i386 one (Multi-Arch: same libraries at other versions), so
# neither is installed: apt fetches the packages, with an index and a state
# of its own (dpkg's records are untouched), and dpkg-deb unpacks them. The
# versions are what the archive serves on the first run; DIR/versions names
# them. A second run with the folder complete does nothing.
#
# DIR is this script's alone: its last part is never resolved, and a link
# there, anything but a folder, or a folder without the stamp file that
# every folder this script makes holds, is refused in one line (status 1)
# naming NAME (plg-toolchain, which fetches the SDK's compiler through this
# script) and ending in TEXT, before anything is fetched. The new tree is
# unpacked beside DIR and renamed into its place; what a killed run left
# beside it (DIR.new.*, stamped) the next run removes. One run at a time:
# runs for the same folder wait on a lock of the folder above it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
made_by="scripts/arm-toolchain.sh" hint="remove it"
while [[ ${1:-} == --made-by || ${1:-} == --hint ]]; do
  case $1 in
    --made-by) made_by=$2 ;;
    --hint) hint=$2 ;;
  esac
  shift 2
done
target=${1:-$root/build/arm-toolchain}
parent=$(realpath -m "$(dirname "$target")")
dir="$parent/$(basename "$target")"
stamp_name=.plg-toolchain

# A folder this script made: a folder (no link) of this user's with the stamp
# file, or, made before there were stamps, with the files its end writes.
made_here() {
  [[ -d $1 && ! -L $1 && -O $1 ]] || return 1
  [[ -f $1/$stamp_name && ! -L $1/$stamp_name ]] ||
    [[ -f $1/packages && -f $1/versions && -d $1/cross && -d $1/sysroot ]]
}

mkdir -p "$parent"
exec 9<"$parent"
flock 9
for old in "$dir".new.*; do
  if made_here "$old" && [[ -f $old/$stamp_name ]]; then rm -rf -- "$old"; fi
done
if [[ -e $dir || -L $dir ]] && ! made_here "$dir"; then
  echo "$dir is not a toolchain folder $made_by made: $hint" >&2
  exit 1
fi

cross_packages="cpp-12-arm-linux-gnueabi gcc-12-arm-linux-gnueabi g++-12-arm-linux-gnueabi
  binutils-arm-linux-gnueabi libgcc-12-dev-armel-cross libstdc++-12-dev-armel-cross
  libstdc++6-armel-cross libgcc-s1-armel-cross libatomic1-armel-cross libc6-armel-cross
  libc6-dev-armel-cross linux-libc-dev-armel-cross"
# What the programs load at run time, and the headers and pkg-config files of
# GLib, libspng and zlib
# (glib-2.0.pc requires libpcre2-8.pc).
sysroot_packages="libc6 libgcc-s1 libstdc++6 libglib2.0-0 libglib2.0-dev libpcre2-8-0
  libpcre2-dev libffi8 libmount1 libblkid1 libselinux1 zlib1g zlib1g-dev libspng0 libspng-dev"

# The packages' absolute symbolic links (libz.so -> /lib/...) made relative,
# to their target inside the sysroot: the linker follows a link as the build
# machine resolves it, and would find no libz.so there and take libz.a,
# embedding zlib in the ARM programs. Also run on a folder made before this.
relative_links() {
  local sysroot=$1 link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
  done < <(find "$sysroot" -type l -lname '/*' -print0)
}

wanted=$(printf '%s\n' $cross_packages $(printf '%s:armel\n' $sysroot_packages))
stamp="$dir/packages"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" && -x "$dir/cross/bin/arm-linux-gnueabi-g++" ]]; then
  relative_links "$dir/sysroot"
  exit 0
fi

echo "arm-toolchain: fetching the armel cross compiler and sysroot into $dir"
# Everything is made in a new folder beside the old one, which it replaces
# only once complete.
work=$(mktemp -d "$dir.new.XXXXXX")
trap 'rm -rf -- "$work" "$work.old"' EXIT
: > "$work/$stamp_name"
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/debs" "$work/unpacked" "$work/sysroot"
: > "$work/apt/status"
apt_options=(-o "Dir::State=$work/apt" -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::State::status=$work/apt/status" -o "Dir::Cache=$work/apt" -o "Dir::Cache::archives=$work/apt/archives"
  -o APT::Architecture=amd64 -o APT::Architectures::=amd64 -o APT::Architectures::=armel
  -o APT::Sandbox::User=root -q)
apt-get "${apt_options[@]}" update >/dev/null
(cd "$work/debs" && apt-get "${apt_options[@]}" download $wanted >/dev/null)

for deb in "$work"/debs/*.deb; do
  case "$deb" in
    *_armel.deb) dpkg-deb -x "$deb" "$work/sysroot" ;;
    *) dpkg-deb -x "$deb" "$work/unpacked" ;;
  esac
done

# The compiler finds its own parts relative to where it lies; its driver gets
# the plain names the toolchain file uses.
mv "$work/unpacked/usr" "$work/cross"
for tool in gcc g++ cpp gcc-ar gcc-nm gcc-ranlib; do
  ln -s "arm-linux-gnueabi-$tool-12" "$work/cross/bin/arm-linux-gnueabi-$tool"
done
# binutils load libraries of their own (libbfd-2.40-armel.so, ...) from a
# folder the system's loader does not search: the compiler driver, and the
# toolchain file, call them through wrappers that name it.
for tool in as ld ld.bfd ld.gold ar nm ranlib objcopy objdump readelf strip; do
  real="$work/cross/bin/arm-linux-gnueabi-$tool"
  [[ -e "$real" ]] || continue
  mv "$real" "$real.bin"
  printf '#!/bin/sh\nd=$(dirname "$(readlink -f "$0")")\nLD_LIBRARY_PATH="$d/../lib/x86_64-linux-gnu" exec "$d/arm-linux-gnueabi-%s.bin" "$@"\n' \
    "$tool" > "$real"
  chmod +x "$real"
  if [[ -L "$work/cross/arm-linux-gnueabi/bin/$tool" ]]; then
    ln -sf "../../bin/arm-linux-gnueabi-$tool" "$work/cross/arm-linux-gnueabi/bin/$tool"
  fi
done
# The C library's linker script names its parts by their installed paths.
sed -i "s| /usr/arm-linux-gnueabi/lib/| $dir/cross/arm-linux-gnueabi/lib/|g" \
  "$work/cross/arm-linux-gnueabi/lib/libc.so"

# The sysroot: lib merged into usr/lib, as qemu 7.2 does not apply -L to
# statx, with which the loader looks for the libraries; an empty ld.so.cache,
# so that the host's own cache is not read for the ARM programs.
sysroot="$work/sysroot"
cp -a "$sysroot/lib/." "$sysroot/usr/lib/"
rm -rf "$sysroot/lib"
ln -s usr/lib "$sysroot/lib"
relative_links "$sysroot"
mkdir -p "$sysroot/etc"
: > "$sysroot/etc/ld.so.cache"
# GLib's pkg-config files name /usr; pkg-config prefixes the sysroot itself.

for deb in "$work"/debs/*.deb; do
  dpkg-deb -W --showformat='${Package}:${Architecture} ${Version}\n' "$deb"
done > "$work/versions"
rm -rf "$work/apt" "$work/debs" "$work/unpacked" "$work/cross/share/doc" "$work/cross/share/man" \
  "$work/sysroot/usr/share/doc" "$work/sysroot/usr/share/man"
printf '%s\n' "$wanted" > "$work/packages"

# The old tree goes aside under a name of the leftovers' (stamped, so that
# a run killed right here leaves it for the next to remove), the new one
# takes its place.
if [[ -d $dir ]]; then
  : > "$dir/$stamp_name"
  mv -T -- "$dir" "$work.old"
fi
mv -T -- "$work" "$dir"
rm -rf -- "$work.old"
trap - EXIT
echo "arm-toolchain: ready ($(wc -l < "$dir/versions") packages, $(du -sh "$dir" | cut -f1))"
