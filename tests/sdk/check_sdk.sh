#!/usr/bin/env bash
# The SDK as a plug-in author gets it, from a built tree:
#   tests/sdk/check_sdk.sh BUILD_DIR DEB
# installs BUILD_DIR into a staging prefix and moves it (the tree must not
# depend on where it was installed), finds no build path in it, copies the
# two examples out of it and builds each against it, once through
# find_package and once through pkg-config, and runs their validate tests;
# then checks the Debian package DEB, unpacks it into a scratch root and runs
# that plghost validate on our plug-in and on the minimal example.
set -euo pipefail

build=$(realpath "$1")
deb=$(realpath "$2")
source=$(realpath "$(dirname "$0")/../..")
work=$build/sdk-test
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
for f in include/plg/plg.h include/plg/classlib_app.h include/plg/gx.h bin/plghost \
         lib/plg/DAZ_UVAZIVAD.plg lib/plg/libgx.so lib/plg/libclasslib.so \
         lib/cmake/plg/plg-config.cmake lib/cmake/plg/plg-config-version.cmake \
         lib/pkgconfig/plg.pc lib/pkgconfig/plg-settings.pc share/plg/plg-exports.map \
         share/plg/plg-exports.def; do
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
export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
pc() { pkg-config "$@" plg; }
[[ $(pc --modversion) == $("$build/bin/plghost" --version | cut -d' ' -f2) ]] || fail "plg.pc's version"
plghost=$(pc --variable=plghost)
# What pkg-config gives is all a plain build needs: only the six entry points
# leave the module, and a missing one fails the link.
strict=(-Wall -Wextra -Wpedantic -Werror)
mkdir -p "$work/pkg-config"
cc -std=c11 "${strict[@]}" $(pc --cflags) '-DPLG_DISPLAY_NAME="Minimal"' \
   -o "$work/pkg-config/minimal.plg" "$work/examples/minimal-c/minimal.c" $(pc --libs)
c++ -std=c++17 "${strict[@]}" $(pkg-config --cflags plg-settings) '-DPLG_DISPLAY_NAME="With settings"' \
    -o "$work/pkg-config/with_settings.plg" "$work/examples/with-settings/with_settings.cpp" \
    $(pkg-config --libs plg-settings)
for plugin in minimal with_settings; do
    nm -D --defined-only --format=posix "$work/pkg-config/$plugin.plg" | cut -d' ' -f1 | sort |
        tr '\n' ' ' | grep -qx 'plg_destroy plg_info plg_init plg_submenu_up plg_update_submenu plg_valid ' ||
        fail "$plugin.plg built through pkg-config exports more or less than the six entry points"
done
sed '/plg_destroy(void) {}/d' "$work/examples/minimal-c/minimal.c" >"$work/pkg-config/no_destroy.c"
if cc -std=c11 $(pc --cflags) -o "$work/pkg-config/no_destroy.plg" "$work/pkg-config/no_destroy.c" \
      $(pc --libs) 2>/dev/null; then
    fail "a plug-in without plg_destroy links through pkg-config's flags"
fi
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
for f in ./usr/include/plg/plg.h ./usr/lib/cmake/plg/plg-config.cmake ./usr/lib/pkgconfig/plg.pc \
         ./usr/bin/plghost ./usr/lib/plg/DAZ_UVAZIVAD.plg; do
    grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -v '^\./usr/' <<<"$contents" | grep -v '^\./$' && fail "files outside /usr (above)"
root=$work/root
dpkg -x "$deb" "$root"
no_build_paths "$root" "the package"
"$root/usr/bin/plghost" validate --json "$work/package-daz_uvazivad.json" \
    "$root/usr/lib/plg/DAZ_UVAZIVAD.plg" >/dev/null ||
    fail "the package's plghost validate fails its DAZ_UVAZIVAD.plg"
"$root/usr/bin/plghost" validate "$work/cmake-minimal-c/minimal.plg" >/dev/null ||
    fail "the package's plghost validate fails the minimal example"
echo "$info"
echo "== sdk: all passed"
