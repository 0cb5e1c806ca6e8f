#!/bin/sh
# Another program and four plghost processes write one settings file at once:
# a script stores VALUES entries in a group of its own, one rewrite of the file
# each (temporary file and rename, under flock(1) on the store's lock file, as
# docs/images-and-settings.md tells other writers to do), while four loops run
# TAPS plghost taps each, each of which rewrites the file too. Every entry of
# the script must be there at the end: any that is missing was undone by a
# writer that rewrote the file from an older copy.
#   concurrent_writers.sh PLGHOST PLUGIN DIR VALUES TAPS [unlocked MAX_LOST]
# The work is counted, not timed, so that it is the same however busy the
# machine is.
# With "unlocked" the script takes no lock (as a program that knows nothing of
# it would not): plghost then looks at the file again just before its rename
# and redoes its change when the script got in between, and at most MAX_LOST
# of the values may be lost, to a rename of the script's that lands in the
# moment between that look and plghost's own rename.
# PLG_EMULATOR, when set, is the command that runs PLGHOST (qemu-arm, ...).
set -eu
plghost=$1 plugin=$2 dir=$3 values=$4 taps=$5 locking=${6:-locked} max_lost=${7:-0}
rm -rf "$dir"
mkdir -p "$dir"
settings=$dir/settings.ini
printf '# shared by several writers\n[plugin_daz_uvazivad]\nenable=0\n' >"$settings"

# One entry more in [script], the group made at the end when missing.
rewrite='
  awk -v entry="$2" "
    /^\[/ { if (in_script) { print entry; done = 1 } in_script = (\$0 == \"[script]\") }
    { print }
    END { if (in_script) print entry; else if (!done) { print \"\"; print \"[script]\"; print entry } }
  " "$1" >"$1.script-new" && mv "$1.script-new" "$1"'
store() {
  if [ "$locking" = unlocked ]; then
    sh -c "$rewrite" sh "$settings" "$1"
  else
    flock "$settings.lock" sh -c "$rewrite" sh "$settings" "$1"
  fi
}

for w in 1 2 3 4; do
  (
    runs=0
    while [ $runs -lt "$taps" ]; do
      ${PLG_EMULATOR:-} "$plghost" run --settings "$settings" "$plugin" init tap:200,100 >/dev/null 2>>"$dir/errors" ||
        echo "plghost exit $?" >>"$dir/errors"
      runs=$((runs + 1))
    done
  ) &
done
i=1
while [ $i -le "$values" ]; do
  store "v$i=$i"
  i=$((i + 1))
done
wait

runs=$((4 * taps))
lost=0
i=1
while [ $i -le "$values" ]; do
  grep -qx "v$i=$i" "$settings" || lost=$((lost + 1))
  i=$((i + 1))
done
# Unlocked, the script may rewrite the file without pause for longer than the
# store's bound (10 s) while a slow plghost (under qemu, on a loaded machine)
# makes its write: the write then fails and says so, which is right; and a
# plghost waiting for the lock that plghost holds meanwhile gives up too.
# Those two failures are no fault; any other message is, and some plghost
# writes must have been made.
contended=0
if [ "$locking" = unlocked ] && [ -s "$dir/errors" ]; then
  contended=$(grep -c -e 'another program rewrote it' -e 'another writer has held' "$dir/errors" || true)
  grep -v -e 'another program rewrote it' -e 'another writer has held' "$dir/errors" >"$dir/errors.other" || true
  mv "$dir/errors.other" "$dir/errors"
fi
echo "$lost of $values values lost, beside $runs plghost runs ($contended writes given up against the script)"
if [ -s "$dir/errors" ]; then
  echo "plghost said:" && head -5 "$dir/errors"
  exit 1
fi
[ "$lost" -le "$max_lost" ] && [ "$runs" -gt "$contended" ]
