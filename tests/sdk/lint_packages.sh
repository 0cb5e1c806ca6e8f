#!/usr/bin/env bash
# Debian's own judgement of the packages a build makes:
#   tests/sdk/lint_packages.sh DIR...
# runs lintian on every .deb in each DIR and fails on any error or warning
# (and when a DIR holds no package). As root, lintian runs as nobody, which it asks
# for, on copies of the packages in a folder of its own that nobody may read:
# the checkout may sit in a folder only its owner can enter (mktemp -d).
# lintian's own temporary files go to a folder of this script's, removed at
# the end (it leaves some in TMPDIR otherwise).
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: lint_packages.sh DIR..." >&2; exit 2; }
shopt -s nullglob
debs=()
for dir in "$@"; do
    found=("$dir"/*.deb)
    if [[ ${#found[@]} -eq 0 ]]; then
        echo "lint_packages: no .deb in $dir" >&2
        exit 1
    fi
    debs+=("${found[@]}")
done
as_user=()
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
lint_tmp=$scratch/tmp
mkdir "$lint_tmp"
if [[ $(id -u) -eq 0 ]]; then
    as_user=(runuser -u nobody --)
    readable=$scratch/packages
    mkdir "$readable"
    chmod 755 "$scratch" "$readable"
    chown nobody "$lint_tmp"
    copies=()
    for deb in "${debs[@]}"; do
        install -m 644 "$deb" "$readable/"
        copies+=("$readable/$(basename "$deb")")
    done
    debs=("${copies[@]}")
    cd "$readable"
fi
status=0
for deb in "${debs[@]}"; do
    echo "== lintian $(basename "$deb")"
    # Every tag of warning level or above fails; what lintian prints is shown
    # as it is. An override (debian/source overrides are none here) would
    # need a comment saying why the tag does not apply.
    "${as_user[@]}" env TMPDIR="$lint_tmp" lintian --fail-on error,warning "$(realpath "$deb")" ||
        status=1
done
exit $status
