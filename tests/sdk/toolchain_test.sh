#!/usr/bin/env bash
# plg-toolchain owns its folder and nothing else, shown without fetching: an
# apt-get that only says it was called stands in for the real one, so each
# case ends at the latest where the fetch would begin.
#     toolchain_test.sh SOURCE-TREE
set -uo pipefail
source_tree=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/plg-toolchain-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# plg-toolchain as the package lays it out: bin/ and share/plg/ of a prefix.
mkdir -p "$work/usr/bin" "$work/usr/share/plg" "$work/stub"
cp "$source_tree/cmake/sdk-toolchains/plg-toolchain" "$work/usr/bin/"
cp "$source_tree/scripts/arm-toolchain.sh" "$work/usr/share/plg/"
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 100\n' "$work/apt-called" >"$work/stub/apt-get"
chmod +x "$work/stub/apt-get"

# Runs plg-toolchain with its cache in $work/c-NAME; sets status and err.
run() {
  err=$(XDG_CACHE_HOME=$work/c-$1 PATH=$work/stub:$PATH "$work/usr/bin/plg-toolchain" armel 2>&1 >/dev/null)
  status=$?
}
# A user's folder, which no case may change.
users_folder() { mkdir -p "$1" && echo "the user's" >"$1/keep.txt"; }
users_folder_kept() { [[ -d $1 && ! -L $1 && $(cat "$1/keep.txt" 2>/dev/null) == "the user's" ]]; }

# Refused before any fetch: name | how the folder is made | what must hold after.
refusals=(
  "link-to-folder|users_folder \$work/mine; ln -s \$work/mine \$t|users_folder_kept \$work/mine && [[ -L \$t ]]"
  "dangling-link|ln -s \$work/nowhere \$t|[[ -L \$t && ! -e \$work/nowhere ]]"
  "plain-file|echo data >\$t|[[ -f \$t && \$(cat \$t) == data ]]"
  "folder-without-stamp|users_folder \$t|users_folder_kept \$t"
  "stamp-that-is-a-link|users_folder \$t; ln -s keep.txt \$t/.plg-toolchain|users_folder_kept \$t"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r name make holds <<<"$case"
  t=$work/c-$name/plg/arm-toolchain
  mkdir -p "$(dirname "$t")"
  rm -f "$work/apt-called"
  eval "$make"
  run "$name"
  [[ $status -eq 1 ]] || fail "$name: exit $status, wanted 1"
  [[ $err == "$t is not a toolchain folder plg-toolchain made: remove it or set XDG_CACHE_HOME" ]] ||
    fail "$name: says '$err'"
  [[ ! -e $work/apt-called ]] || fail "$name: fetched"
  eval "$holds" || fail "$name: the folder changed"
  [[ -z $(compgen -G "$t.new.*") ]] || fail "$name: left $(compgen -G "$t.new.*")"
done

# What a killed run left beside the folder is removed by the next, and only
# that: stamped folders of its pattern, not another's nor a link to one.
t=$work/c-leftovers/plg/arm-toolchain
mkdir -p "$t.new.AAAAAA" "$t.new.BBBBBB" "$work/stamped"
: >"$t.new.AAAAAA/.plg-toolchain"
users_folder "$t.new.BBBBBB"
: >"$work/stamped/.plg-toolchain"
ln -s "$work/stamped" "$t.new.CCCCCC"
# And a folder of its own, incomplete, which a failed fetch leaves as it was.
mkdir -p "$t/cross"
: >"$t/.plg-toolchain"
run leftovers
[[ $status -ne 0 && -e $work/apt-called ]] || fail "leftovers: exit $status without a fetch tried: $err"
[[ ! -e $t.new.AAAAAA ]] || fail "leftovers: a stamped leftover stayed"
users_folder_kept "$t.new.BBBBBB" || fail "leftovers: another's folder of the pattern went"
[[ -L $t.new.CCCCCC && -f $work/stamped/.plg-toolchain ]] || fail "leftovers: a link of the pattern went"
[[ -d $t/cross && -f $t/.plg-toolchain ]] || fail "leftovers: its own folder changed by a failed fetch"
left=$(cd "$(dirname "$t")" && echo arm-toolchain*)
[[ $left == "arm-toolchain arm-toolchain.new.BBBBBB arm-toolchain.new.CCCCCC" ]] ||
  fail "leftovers: the failed run left: $left"

[[ $failures -eq 0 ]] && echo "plg-toolchain: every case held"
exit $((failures > 0))
