#!/usr/bin/env bash
# The SDK as a plug-in author gets it, from a built tree:
#   tests/sdk/check_sdk.sh BUILD_DIR DEB
# installs BUILD_DIR into a staging prefix and moves it (the tree must not
# depend on where it was installed), finds no build path in it, copies the
# two examples out of it and builds each against it, once through
# find_package and once through pkg-config, and runs their validate tests;
# then checks the Debian package DEB, unpacks it into a scratch root and runs
# that plghost validate on our plug-in and on the minimal example; walks the
# links of its documentation and finds it named by its plghost --help.
set -euo pipefail

build=$(realpath "$1")
deb=$(realpath "$2")
source=$(realpath "$(dirname "$0")/../..")
work=$build/sdk-test
# Where the architecture's libraries, CMake package and pkg-config file lie.
arch_lib=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$work"
mkdir -p "$work"

fail() { echo "check_sdk: $*" >&2; exit 1; }
step() { echo "== sdk: $*"; }

# No path of the source or build tree, nor of where it was installed.
no_build_paths() {
    local tree=$1 where=$2
    if grep -rlF -e "$source" -e "$work/staged" "$tree" >&2; then
        fail "$where holds build paths (files above)"
    fi
}

step "install, then move the installed tree"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/sdk"
sdk=$work/sdk
no_build_paths "$sdk" "the installed tree"
for f in include/plg/plg.h include/plg/plg_canvas.h include/plg/classlib_app.h include/plg/gx.h bin/plghost \
         $arch_lib/plg/libplg_raster.a $arch_lib/pkgconfig/plg-raster.pc \
         $arch_lib/plg/DAZ_UVAZIVAD.plg $arch_lib/plg/libgx.so $arch_lib/plg/libclasslib.so \
         $arch_lib/cmake/plg/plg-config.cmake $arch_lib/cmake/plg/plg-config-version.cmake \
         $arch_lib/pkgconfig/plg.pc share/plg/plg-exports.map \
         share/doc/plg-sdk/copyright share/doc/plg-sdk/changelog.gz \
         share/man/man1/plghost.1.gz share/man/man1/plghost-validate.1.gz \
         share/bash-completion/completions/plghost; do
    [[ -f $sdk/$f ]] || fail "not installed: $f"
done
"$sdk/bin/plghost" --version | grep -qx "plghost $("$build/bin/plghost" --version | cut -d' ' -f2)" ||
    fail "the installed plghost runs, from where it was moved, as the built one"

"$sdk/bin/plghost" demo --out-dir "$work/demo" >/dev/null || fail "the installed plghost demo fails"
[[ -s $work/demo/submenu-off-on.png ]] || fail "the installed plghost demo wrote no picture"

# What an author does: copy an example out of the installed tree and build it.
cp -r "$sdk/share/doc/plg-sdk/examples" "$work/examples"

step "the examples through find_package(plg)"
for example in minimal-c with-settings; do
    dir=$work/cmake-$example
    cmake -S "$work/examples/$example" -B "$dir" -DCMAKE_PREFIX_PATH="$sdk" \
          "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic" \
          -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build "$dir" >/dev/null
    (cd "$dir" && ctest --output-on-failure) || fail "$example's validate test failed"
done

step "with-settings paints its button where plghost view sends its taps"
# A tap on the button (sub-menu 30, 50) is taken, and the pixel the view shows
# there (canvas PLG_SUBMENU_X + 30, PLG_SUBMENU_Y + 50) changes with it.
for state in off on; do
    calls=(valid init paint)
    [[ $state == on ]] && calls=(valid init tap:30,50 paint)
    "$sdk/bin/plghost" run --settings "$work/button-settings.ini" --out "$work/button-$state.bmp" \
        "$work/cmake-with-settings/with_settings.plg" "${calls[@]}" >"$work/button-$state.trace" ||
        fail "plghost run of with_settings.plg failed"
    rm -f "$work/button-settings.ini"
done
grep -qx 'plg_submenu_up 30 50 -> 2' "$work/button-on.trace" || fail "the tap on the button was not taken"
python3 - "$work/button-off.bmp" "$work/button-on.bmp" <<'PY' || fail "the button is not painted where its taps land"
import struct, sys
def pixel(path, x, y):
    data = open(path, "rb").read()
    start = struct.unpack_from("<I", data, 10)[0]
    at = start + (1050 - 1 - y) * 240 * 3 + x * 3
    return data[at:at + 3]
origin_x, origin_y = 0, 730
sys.exit(pixel(sys.argv[1], origin_x + 30, origin_y + 50) == pixel(sys.argv[2], origin_x + 30, origin_y + 50))
PY

step "plg_add_validate_test's arguments"
# arguments | the validate command's options, or "error" for a refused call.
# One build folder for all, so the compiler is looked at once.
helper_cases=(
    "|validate --json"
    "STRICT|--strict"
    "SKIP registration persistence|--skip registration --skip persistence"
    "SEED 42|--seed 42"
    "|--timeout 60"
    "TIMEOUT 5|--timeout 5"
    "TIMEOUT 0|error"
    "TIMEOUT 2.5|error"
    "STRICT SKIP timing SEED 7|--strict --skip timing --seed 7"
    "SEED -1|error"
    "SEED|error"
    "SPEED 3|error"
)
dir=$work/helper
mkdir -p "$dir"
cp "$work/examples/minimal-c/minimal.c" "$dir/"
for case in "${helper_cases[@]}"; do
    args=${case%%|*} expected=${case#*|}
    printf '%s\n' "cmake_minimum_required(VERSION 3.25)" "project(helper LANGUAGES C)" \
        "enable_testing()" "find_package(plg REQUIRED)" "plg_add_plugin(p SOURCES minimal.c)" \
        "plg_add_validate_test(p $args)" >"$dir/CMakeLists.txt"
    if ! cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null 2>&1; then
        [[ $expected == error ]] || fail "plg_add_validate_test(p $args) refused"
        continue
    fi
    [[ $expected != error ]] || fail "plg_add_validate_test(p $args) accepted"
    command=$(cd "$dir/build" && ctest --show-only=json-v1 |
              python3 -c 'import json,sys; print(" ".join(json.load(sys.stdin)["tests"][0]["command"]))')
    [[ $command == *"$expected"*" $dir/build/p.plg" && $command == *"/plghost validate "* ]] ||
        fail "plg_add_validate_test(p $args) runs: $command"
done

step "the examples through pkg-config"
export PKG_CONFIG_PATH=$sdk/$arch_lib/pkgconfig
pc() { pkg-config "$@" plg; }
[[ $(pkg-config --modversion plg-raster) == $(pc --modversion) ]] || fail "plg-raster.pc's version"
[[ $(pc --modversion) == $("$build/bin/plghost" --version | cut -d' ' -f2) ]] || fail "plg.pc's version"
plghost=$(pc --variable=plghost)
# The module a host loads: only the six entry points leave it.
plugin_flags=(-shared -fPIC -fvisibility=hidden "-DPLG_EXPORT=__attribute__((visibility(\"default\")))"
              -Wall -Wextra -Wpedantic -Werror $(pc --cflags)
              "-Wl,--version-script=$(pc --variable=exports_map)" -Wl,-z,defs)
mkdir -p "$work/pkg-config"
cc -std=c11 "${plugin_flags[@]}" '-DPLG_DISPLAY_NAME="Minimal"' \
   -Wl,-soname,minimal.plg -o "$work/pkg-config/minimal.plg" "$work/examples/minimal-c/minimal.c" \
   $(pkg-config --libs plg-raster)
c++ -std=c++17 "${plugin_flags[@]}" '-DPLG_DISPLAY_NAME="With settings"' \
    -Wl,-soname,with_settings.plg -o "$work/pkg-config/with_settings.plg" \
    "$work/examples/with-settings/with_settings.cpp" $(pkg-config --libs plg-raster) -lclasslib
"$plghost" validate "$work/pkg-config/minimal.plg" >/dev/null ||
    fail "minimal.plg built through pkg-config fails plghost validate"
"$plghost" validate "$work/pkg-config/with_settings.plg" >/dev/null ||
    fail "with_settings.plg built through pkg-config fails plghost validate"

step "the Debian package $(basename "$deb")"
info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == plg-sdk ]] || fail "package name $(field Package)"
[[ $(field Version) == $(pc --modversion) ]] || fail "package version $(field Version)"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no maintainer or description"
# Computed from what plghost and the stand-ins link.
for dependency in libc6 libstdc++6 libglib2.0-0; do
    field Depends | grep -q "\b$dependency\b" || fail "Depends lacks $dependency: $(field Depends)"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/include/plg/plg.h ./usr/$arch_lib/cmake/plg/plg-config.cmake \
         ./usr/$arch_lib/pkgconfig/plg.pc ./usr/bin/plghost ./usr/$arch_lib/plg/DAZ_UVAZIVAD.plg \
         ./usr/share/doc/plg-sdk/copyright ./usr/share/doc/plg-sdk/changelog.gz \
         ./usr/share/man/man1/plghost.1.gz ./usr/share/bash-completion/completions/plghost; do
    grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -v '^\./usr/' <<<"$contents" | grep -v '^\./$' && fail "files outside /usr (above)"
root=$work/root
dpkg -x "$deb" "$root"
no_build_paths "$root" "the package"
"$root/usr/bin/plghost" validate --json "$work/package-daz_uvazivad.json" \
    "$root/usr/$arch_lib/plg/DAZ_UVAZIVAD.plg" >/dev/null ||
    fail "the package's plghost validate fails its DAZ_UVAZIVAD.plg"
"$root/usr/bin/plghost" validate "$work/cmake-minimal-c/minimal.plg" >/dev/null ||
    fail "the package's plghost validate fails the minimal example"
step "the package's documentation whole, and named by plghost --help"
python3 "$source/tests/sdk/check_doc_links.py" --self-test 2>/dev/null ||
    fail "check_doc_links.py --self-test fails"
python3 "$source/tests/sdk/check_doc_links.py" "$root/usr/share/doc/plg-sdk" ||
    fail "the package's documentation has broken links (above)"
"$root/usr/bin/plghost" --help | grep -qxF \
    "Documentation: $root/usr/share/doc/plg-sdk (README.md, docs/validate.md; man plghost)" ||
    fail "the package's plghost --help does not name its documentation"
step "man plghost-validate and plghost va<TAB> as the package installs them"
MANPATH=$root/usr/share/man man -P cat plghost-validate 2>/dev/null | grep -q -- '^ *--skip PATTERN$' ||
    fail "man plghost-validate does not show --skip from the package's pages"
# bash-completion's own loader, finding the script where the package puts it.
completed=$(XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion plghost &&
     COMP_WORDS=(plghost va) COMP_CWORD=1 && _plghost && echo "${COMPREPLY[*]}"') || true
[[ $completed == validate ]] || fail "plghost va<TAB> completes to '$completed', not validate"
echo "$info"
echo "== sdk: all passed"
