#!/usr/bin/env bash
# The CPU seconds of each step of a make run, from the files the Makefile's
# commands appended "USER SYSTEM" lines to, one file a step:
#   scripts/cpu-table.sh DIR
set -euo pipefail
dir=$1
shopt -s nullglob
files=("$dir"/*)
[[ ${#files[@]} -gt 0 ]] || exit 0
echo "== CPU seconds (user + system) per step"
awk '{ step = FILENAME; sub(".*/", "", step); t[step] += $1 + $2; all += $1 + $2 }
     END { for (s in t) printf "   %-10s %7.0f\n", s, t[s]; printf "   %-10s %7.0f\n", "total", all }' \
    "${files[@]}" | sort -k1,1 | awk '$1 != "total" { print } $1 == "total" { last = $0 } END { print last }'
