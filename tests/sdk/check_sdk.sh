#!/usr/bin/env bash
# The SDK as a plug-in author gets it, from a built tree:
#   tests/sdk/check_sdk.sh BUILD_DIR DEB [TARGET_DEB...]
# installs BUILD_DIR into a staging prefix and moves it (the tree must not
# depend on where it was installed), finds no build path in it, copies the
# two examples out of it and builds each against it, once through
# find_package and once through pkg-config, and runs their validate tests;
# then checks the Debian package DEB, unpacks it into a scratch root and runs
# that plghost validate on our plug-in and on the minimal example; walks the
# links of its documentation and finds it named by its plghost --help. With
# the targets' packages TARGET_DEB (win64, win32, armel), unpacked beside it,
# checks them, then builds from the unpacked packages alone, through the
# toolchain files: an example for win64 and armel, validated under Wine and
# qemu-arm; plghost new's projects, plain and with settings, for linux,
# win64, win32, armel and armv4, the win64 ones in one shared Wine prefix,
# the armv4 one with the cost the device watch of DEB finds, and the plain
# one for armv4 through pkg-config; and a plug-in without
# plg_destroy, which must fail its build on each.
set -euo pipefail

build=$(realpath "$1")
deb=$(realpath "$2")
shift 2
target_debs=()
for target_deb in "$@"; do target_debs+=("$(realpath "$target_deb")"); done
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
         $arch_lib/pkgconfig/plg.pc $arch_lib/pkgconfig/plg-settings.pc \
         share/plg/plg-exports.map share/plg/plg-exports.def \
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
    # Both languages' flags for either example: the one it does not use is
    # no mistake of the author's.
    cmake --no-warn-unused-cli -S "$work/examples/$example" -B "$dir" -DCMAKE_PREFIX_PATH="$sdk" \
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
# What pkg-config gives is all a plain build needs: only the six entry points
# leave the module, and a missing one fails the link.
strict=(-Wall -Wextra -Wpedantic -Werror)
mkdir -p "$work/pkg-config"
cc -std=c11 "${strict[@]}" $(pc --cflags) '-DPLG_DISPLAY_NAME="Minimal"' \
   -o "$work/pkg-config/minimal.plg" "$work/examples/minimal-c/minimal.c" \
   $(pkg-config --libs plg-raster)
c++ -std=c++17 "${strict[@]}" $(pkg-config --cflags plg-settings) '-DPLG_DISPLAY_NAME="With settings"' \
    -o "$work/pkg-config/with_settings.plg" "$work/examples/with-settings/with_settings.cpp" \
    $(pkg-config --libs plg-raster plg-settings)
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
for f in ./usr/include/plg/plg.h ./usr/$arch_lib/cmake/plg/plg-config.cmake \
         ./usr/$arch_lib/pkgconfig/plg.pc ./usr/bin/plghost ./usr/$arch_lib/plg/DAZ_UVAZIVAD.plg \
         ./usr/share/doc/plg-sdk/copyright ./usr/share/doc/plg-sdk/changelog.gz \
         ./usr/share/man/man1/plghost.1.gz ./usr/share/bash-completion/completions/plghost \
         ./usr/lib/plg/qemu/device-watch.so; do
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
# docs/sdk.md shows the minimal example's CMakeLists.txt whole: as it is.
python3 - "$root/usr/share/doc/plg-sdk/docs/sdk.md" "$root/usr/share/doc/plg-sdk/examples/minimal-c/CMakeLists.txt" <<'PY' ||
import sys
shown = open(sys.argv[1]).read().split("Its whole `CMakeLists.txt`:", 1)[1].split("```cmake\n", 1)[1].split("```", 1)[0]
sys.exit(shown != open(sys.argv[2]).read())
PY
    fail "docs/sdk.md's whole CMakeLists.txt of the minimal example is not examples/minimal-c/CMakeLists.txt"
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

if [[ ${#target_debs[@]} -gt 0 ]]; then
    version=$(pc --modversion)
    for target_deb in "${target_debs[@]}"; do
        target=$(dpkg-deb --field "$target_deb" Package)
        target=${target#plg-sdk-}
        step "the Debian package $(basename "$target_deb")"
        tfield() { dpkg-deb --field "$target_deb" "$1"; }
        [[ $(tfield Architecture) == all && $(tfield Version) == "$version" ]] ||
            fail "$target's package: $(tfield Architecture) $(tfield Version)"
        [[ $(tfield Depends) == "plg-sdk (= $version)" ]] || fail "$target's Depends: $(tfield Depends)"
        case $target in
            win*) recommends="mingw-w64 wine" exe=.exe toolchains=$target ;;
            armel) recommends="qemu-user" exe= toolchains="armel armv4" ;;
            *) fail "a package of an unknown target: $target" ;;
        esac
        for r in $recommends; do
            tfield Recommends | grep -qw -- "$r" || fail "$target's Recommends lacks $r: $(tfield Recommends)"
        done
        tcontents=$(dpkg-deb --contents "$target_deb" | awk '{print $NF}')
        tree=./usr/lib/plg/targets/$target
        wanted=("$tree/bin/plghost$exe" "$tree/lib/cmake/plg/plg-config.cmake" "$tree/lib/pkgconfig/plg.pc"
                "$tree/include/plg/plg.h" "$tree/include/plg/plg_canvas.h" "$tree/lib/plg/libplg_raster.a"
                "$tree/lib/pkgconfig/plg-raster.pc" "$tree/share/plg/toolchain.cmake"
                "./usr/share/doc/plg-sdk-$target/copyright" "./usr/share/doc/plg-sdk-$target/changelog.gz")
        [[ $target == win* ]] && wanted+=("$tree/bin/gx.dll" "$tree/bin/classlib.dll" "$tree/share/plg/plg-wine.sh"
                                          "$tree/lib/libgx.dll.a" "$tree/lib/libclasslib.dll.a")
        [[ $target == armel ]] && wanted+=("$tree/lib/plg/libgx.so" "$tree/lib/plg/libclasslib.so"
                                           "$tree/lib/plg/armv4/libplg_raster.a" "$tree/lib/plg/armv4/libplg_armv4rt.a"
                                           ./usr/bin/plg-toolchain ./usr/share/man/man1/plg-toolchain.1.gz)
        for t in $toolchains; do wanted+=("./usr/share/plg/toolchains/$t.cmake"); done
        for f in "${wanted[@]}"; do
            grep -qx -- "$f" <<<"$tcontents" || fail "$target's package lacks $f"
        done
        grep -v '^\./usr/' <<<"$tcontents" | grep -v '^\./$' && fail "$target's files outside /usr (above)"
        dpkg -x "$target_deb" "$root"
    done
    no_build_paths "$root" "the targets' packages"

    # The ARM compiler where plg-toolchain puts it, without fetching it again:
    # the one scripts/arm-toolchain.sh made for this tree's own ARM builds, its
    # files linked into a folder of the cache's own (plg-toolchain refuses a
    # link at its folder's name: tests/sdk/toolchain_test.sh).
    export XDG_CACHE_HOME=$work/cache
    mkdir -p "$XDG_CACHE_HOME/plg"
    cp -al "$source/build/arm-toolchain" "$XDG_CACHE_HOME/plg/arm-toolchain"
    "$root/usr/bin/plg-toolchain" armel >/dev/null || fail "plg-toolchain armel with the compiler in place"
    if "$root/usr/bin/plg-toolchain" arm64 2>/dev/null; then fail "plg-toolchain arm64 accepted"; fi
    # A toolchain file without its compiler names, in one line, what brings
    # it: the ARM one without plg-toolchain's folder, the PE one (through a
    # file like the package's) for a triple whose mingw-w64 is not there.
    # toolchain file | the line on stderr
    printf '%s\n' "set(plg_target win64)" "set(plg_triple nosuch-w64-mingw32)" "set(plg_processor x86_64)" \
        "set(plg_wine_names wine64)" "include($root/usr/lib/plg/targets/win64/share/plg/toolchain.cmake)" \
        >"$work/no-mingw.cmake"
    missing_compiler_cases=(
        "$root/usr/share/plg/toolchains/armv4.cmake|plg: no ARM cross compiler in $work/no-cache/plg/arm-toolchain: run plg-toolchain armv4"
        "$work/no-mingw.cmake|plg: no nosuch-w64-mingw32-gcc and -g++ for win64: install Debian's mingw-w64 (apt-get install mingw-w64)"
    )
    for case in "${missing_compiler_cases[@]}"; do
        toolchain=${case%%|*} line=${case#*|}
        rm -rf "$work/no-compiler"
        if XDG_CACHE_HOME=$work/no-cache cmake -S "$work/examples/minimal-c" -B "$work/no-compiler" \
             -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null 2>"$work/no-compiler.err"; then
            fail "$(basename "$toolchain") without a compiler configured"
        fi
        grep -qxF -- "$line" "$work/no-compiler.err" ||
            fail "$(basename "$toolchain") without a compiler says: $(cat "$work/no-compiler.err")"
    done

    # The user's Wine prefix for a target, made once though two programs start
    # in it at once, each of them run.
    wine_prefix=$XDG_CACHE_HOME/plg/wine-win64
    for n in 1 2; do
        sh "$root/usr/lib/plg/targets/win64/share/plg/plg-wine.sh" "$wine_prefix" /usr/lib/wine/wine64 \
            "$root/usr/lib/plg/targets/win64/bin/plghost.exe" --version >"$work/wine-$n.out" 2>&1 &
    done
    wait
    for n in 1 2; do
        grep -q '^plghost ' "$work/wine-$n.out" || fail "plghost.exe in a new shared prefix: $(cat "$work/wine-$n.out")"
    done
    [[ -f $wine_prefix/.plg-ready ]] || fail "the shared Wine prefix is not marked made"

    # The toolchain file of a target (linux: none); its validate test runs
    # that target's plghost under the emulator.
    toolchain_args() { [[ $1 == linux ]] || echo "-DCMAKE_TOOLCHAIN_FILE=$root/usr/share/plg/toolchains/$1.cmake"; }
    runner() {
        case $1 in
            linux) echo "$root/usr/bin/plghost " ;;
            win*) echo "wine* $root/usr/lib/plg/targets/$1/bin/plghost.exe " ;;
            arm*) echo "qemu-arm -cpu arm926 -L * $root/usr/lib/plg/targets/armel/bin/plghost " ;;
        esac
    }
    # An author's walk-through of one project for one target: configure,
    # build, validate; the seconds it took go to the summary.
    timings=()
    walk() {
        local project=$1 target=$2 label=$3 dir began command
        dir=$work/walk/${label//[^a-z-]/_}-$target
        began=$EPOCHREALTIME
        mkdir -p "$work/walk"
        cmake -S "$project" -B "$dir" -DCMAKE_PREFIX_PATH="$root/usr" $(toolchain_args "$target") \
              "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic" \
              -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$dir.log" 2>&1 || fail "$label for $target: configure failed (see $dir.log)"
        cmake --build "$dir" >>"$dir.log" 2>&1 || fail "$label for $target: build failed (see $dir.log)"
        (cd "$dir" && ctest --output-on-failure >>"$dir.log" 2>&1) || fail "$label for $target: validate failed (see $dir.log)"
        timings+=("$label for $target: $(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s")
        command=$(cd "$dir" && ctest --show-only=json-v1 |
                  python3 -c 'import json,sys; print(" ".join(json.load(sys.stdin)["tests"][0]["command"]))')
        # shellcheck disable=SC2053
        [[ $command == *$(runner "$target")validate* ]] || fail "$label for $target validates with: $command"
        # An armv4 plug-in is checked as the StrongARM runs it, not as the ARM926 does.
        [[ $target != armv4 || $command == *" --device armv4 "* ]] ||
            fail "$label for $target validates without --device armv4: $command"
        grep -q '"verdict": "FAIL"' "$dir"/*-validate.json && fail "$label for $target: a check failed"
        return 0
    }

    step "an example from the packages alone, for win64 and armel"
    cp -r "$root/usr/share/doc/plg-sdk/examples/with-settings" "$work/third-party"
    for target in win64 armel; do walk "$work/third-party" $target "the with-settings example"; done

    step "the build machine's plghost on the example's win64 and armel builds: info and validate through the target's plghost"
    for target in win64 armel; do
        plugin=$work/walk/the_with-settings_example-$target/with_settings.plg
        case $target in
            win64) runs="plg-sdk-win64's plghost.exe under Wine" ;;
            armel) runs="plg-sdk-armel's plghost under qemu-arm" ;;
        esac
        said=$(WINEPREFIX=$wine_prefix "$root/usr/bin/plghost" info "$plugin") ||
            fail "plghost info on the $target example: $said"
        grep -qxF "loaded by      $runs" <<<"$said" && grep -qxF 'display name   "With settings"' <<<"$said" ||
            fail "plghost info on the $target example, not loaded by $runs: $said"
        said=$(WINEPREFIX=$wine_prefix "$root/usr/bin/plghost" validate --only exports,symbols,results,taps "$plugin") ||
            fail "plghost validate on the $target example: $said"
        grep -qxF "the checks that load it: $runs" <<<"$said" && grep -q '^PASS  *taps ' <<<"$said" ||
            fail "plghost validate on the $target example, its checks not run by $runs: $said"
    done

    step "plghost new's projects, plain and with settings, for linux, win64, win32, armel and armv4"
    "$root/usr/bin/plghost" new "$work/new/night-mode" >/dev/null || fail "plghost new"
    "$root/usr/bin/plghost" new --with-settings "$work/new/Night Store" >/dev/null || fail "plghost new --with-settings"
    grep -q "$root/usr/share/plg/toolchains/win64.cmake" "$work/new/night-mode/README.md" ||
        fail "plghost new's README does not name the package's toolchain files"
    for target in linux win64 win32 armel armv4; do walk "$work/new/night-mode" $target "plghost new"; done
    for target in linux win64 win32 armel armv4; do walk "$work/new/Night Store" $target "plghost new --with-settings"; done
    # The template's cost on the StrongARM: the installed armel plghost
    # validates with the device watch of the build machine's package.
    grep -q '"name": "cost", "verdict": "\(PASS\|WARN\)", "message": "on the sa1110 model at 206 MHz: paint [0-9]* instructions' \
        "$work/walk/plghost_new-armv4"/*-validate.json ||
        fail "plghost new's project for armv4: no cost finding ($(grep -o '"name": "cost"[^}]*' "$work/walk/plghost_new-armv4"/*-validate.json))"
    # The armv4 toolchain's code returns without bx, which ARMv4 lacks (the
    # armel one's has it).
    arm_objdump=$XDG_CACHE_HOME/plg/arm-toolchain/cross/bin/arm-linux-gnueabi-objdump
    for target in armel armv4; do
        "$arm_objdump" -d "$work/walk/plghost_new-$target/CMakeFiles/night_mode.dir/night_mode.c.o" |
            grep -cw bx >"$work/bx-$target" || true
    done
    [[ $(cat "$work/bx-armv4") == 0 && $(cat "$work/bx-armel") != 0 ]] ||
        fail "bx in the armv4 plug-in's code ($(cat "$work/bx-armv4")), or none in the armel one's"
    # The same through pkg-config, the armv4 folder before armel's: the ARMv4
    # raster library and run-time, no bx anywhere in the module, the six
    # entry points.
    arm_tree=$root/usr/lib/plg/targets/armel
    armv4_pc=$arm_tree/lib/plg/armv4/pkgconfig:$arm_tree/lib/pkgconfig
    # (PKG_CONFIG_PATH, which names the build machine's tree here, would come first.)
    arm_bin=$XDG_CACHE_HOME/plg/arm-toolchain/cross/bin/arm-linux-gnueabi-
    mkdir -p "$work/pkg-config-armv4"
    # shellcheck disable=SC2046
    "${arm_bin}gcc" -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror $(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$armv4_pc pkg-config --cflags plg-raster) \
        '-DPLG_DISPLAY_NAME="Night"' -o "$work/pkg-config-armv4/night_mode.plg" "$work/new/night-mode/night_mode.c" \
        $(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$armv4_pc pkg-config --libs plg-raster) >"$work/pkg-config-armv4.log" 2>&1 ||
        fail "night_mode.c for armv4 through pkg-config: $(cat "$work/pkg-config-armv4.log")"
    [[ $("$arm_objdump" -d "$work/pkg-config-armv4/night_mode.plg" | grep -cw bx) == 0 ]] ||
        fail "bx in the armv4 plug-in built through pkg-config"
    "${arm_bin}nm" -D --defined-only --format=posix "$work/pkg-config-armv4/night_mode.plg" | cut -d' ' -f1 | sort |
        tr '\n' ' ' | grep -qx 'plg_destroy plg_info plg_init plg_submenu_up plg_update_submenu plg_valid ' ||
        fail "the armv4 plug-in built through pkg-config exports more or less than the six entry points"

    step "a plug-in without plg_destroy fails its build, for linux, win64 and armel"
    cp -r "$work/new/night-mode" "$work/no-destroy"
    sed -i '/plg_destroy(void) {}/d' "$work/no-destroy/night_mode.c"
    ! grep -q plg_destroy "$work/no-destroy/night_mode.c" || fail "plg_destroy is still in the source"
    for target in linux win64 armel; do
        dir=$work/no-destroy-$target
        cmake -S "$work/no-destroy" -B "$dir" -DCMAKE_PREFIX_PATH="$root/usr" $(toolchain_args $target) \
              >"$dir.log" 2>&1 || fail "the plug-in without plg_destroy for $target: configure failed"
        if cmake --build "$dir" >>"$dir.log" 2>&1; then
            fail "the plug-in without plg_destroy built for $target"
        fi
        grep -q plg_destroy "$dir.log" || fail "the failed build for $target does not name plg_destroy (see $dir.log)"
    done

    # Every win64 build above validated in the one prefix.
    for dir in "$work"/walk/*-win64; do
        [[ ! -e $dir/wine ]] || fail "$dir made a Wine prefix of its own"
        grep -q "$wine_prefix" "$dir/CMakeCache.txt" || fail "$dir validates in another Wine prefix"
    done

    printf '== sdk: %s\n' "${timings[@]}"
fi
echo "== sdk: all passed"
