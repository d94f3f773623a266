#!/usr/bin/env bash
# Runs the demo in FOLDER and checks what it left there:
#  - it ended with 0, and every process it started has ended, each with 0;
#  - no file's audio changed;
#  - the identification placed every track of the catalogue on one of its
#    files, with the catalogue's title and track number;
#  - tags: where the run applied the identification (results/applied.txt),
#    every identified file holds the catalogue's values; otherwise no file's
#    tags changed;
#  - each screenshot is a PNG of the window's size that is not one colour;
#    a build with the player program takes at least one.
# Usage: demo_run_test.sh SOURCE-DIR BUILD-DIR FOLDER
set -uo pipefail
source_dir=$1 build=$2 run=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

bash "$source_dir/scripts/run_demo.sh" --dir "$run" "$build" > "$run.out" 2>&1
rc=$?
cat "$run.out"
results="$run/results"
[ "$rc" -eq 0 ] || fail "the demo ended with $rc"
[ -d "$results" ] || { echo "FAIL: no results in $run"; exit 1; }

while read -r pid; do
  [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || fail "process $pid still runs"
done < "$results/pids.txt"
[ "$(wc -l < "$results/exit-codes.txt")" -eq "$(wc -l < "$results/pids.txt")" ] ||
  fail "not every started process was ended by the demo"
while read -r name code; do
  [ "$code" = 0 ] || fail "$name ended with $code"
done < "$results/exit-codes.txt"

files=$(wc -l < "$results/audio-before.md5")
[ "$files" -ge 8 ] || fail "only $files files in the sample library"
cmp -s "$results/audio-before.md5" "$results/audio-after.md5" || fail "audio changed"

# "  N. Title  <- /path/Music/rel" lines of the identification, against the
# catalogue's values for that file.
placed=0
while IFS=$'\t' read -r number title file; do
  placed=$((placed + 1))
  rel=${file#*/samples/player/Music/}
  want=$(awk -F '\t' -v f="$rel" '$1 == f { print $5 "\t" $2 }' "$results/expected.tsv")
  [ "$want" = "$number"$'\t'"$title" ] || fail "$rel identified as $number. $title, not ${want/$'\t'/. }"
done < <(sed -n 's/^  \([0-9]*\)\. \(.*\)  <- \(.*\)$/\1\t\2\t\3/p' "$results/identify.txt" |
  sed 's/  (by tags)$//')
tracks=$(cut -f 2,3,4 "$results/expected.tsv" | sort -u | wc -l)
[ "$placed" -eq "$tracks" ] || fail "$placed files placed for $tracks tracks"

if [ -f "$results/applied.txt" ]; then
  while IFS=$'\t' read -r rel title artist album number year; do
    got=$(awk -F '\t' -v f="$rel" '$1 == f { sub(/\/.*/, "", $5); print $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 }' \
      "$results/tags-after.tsv")
    [ "$got" = "$title"$'\t'"$artist"$'\t'"$album"$'\t'"$number"$'\t'"$year" ] ||
      fail "$rel holds \"$got\" after apply"
  done < "$results/applied.txt"
else
  cmp -s "$results/tags-before.tsv" "$results/tags-after.tsv" || fail "tags changed without an apply"
fi

shots=0
while read -r name path size; do
  shots=$((shots + 1))
  got=$(identify -format '%m %wx%h' "$path" 2>/dev/null)
  [ "$got" = "PNG $size" ] || fail "screenshot $name is \"$got\", not a PNG of $size"
  deviation=$(identify -format '%[fx:standard_deviation]' "$path" 2>/dev/null)
  awk -v d="${deviation:-0}" 'BEGIN { exit !(d > 0.01) }' || fail "screenshot $name is blank"
done < "$results/screenshots.txt"
if [ -x "$build/platform/player/player_program/kv_player" ] && [ "$shots" -eq 0 ]; then
  fail "no screenshot of the docked window"
fi

echo "$((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
[ "$failures" -eq 0 ]
