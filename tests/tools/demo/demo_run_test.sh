#!/usr/bin/env bash
# Runs the demo in FOLDER and checks what it left there:
#  - it ended with 0, and every process it started has ended, each with 0;
#  - no file's audio changed;
#  - the clean-up showed every album of the catalogue with its confidence;
#  - after the apply every file holds the catalogue's title, artist, album,
#    track number and year; at the end the undone album's files hold their
#    own tags again and every other file still the catalogue's;
#  - every file has a cover at the end (the apply's, or the repair's for the
#    album applied without one);
#  - three screenshots (docked, albums shown, applied), each a PNG of the
#    window's size that is not one colour.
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

catalogue_albums=$(cut -f 4 "$results/expected.tsv" | sort -u | wc -l)
shown=$(grep -c '^    album .*confidence [0-9]* (' "$results/cleanup.txt" || true)
[ "$shown" -eq "$catalogue_albums" ] || fail "$shown albums shown for $catalogue_albums in the catalogue"

# tags(file, table): title, artist, album, track number, year.
tags() { awk -F '\t' -v f="$1" '$1 == f { sub(/\/.*/, "", $5); print $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 }' "$2"; }
[ -s "$results/applied.txt" ] || fail "no file was applied"
[ -s "$results/undone.txt" ] || fail "no album was undone"
while IFS=$'\t' read -r rel title artist album number year; do
  right="$title"$'\t'"$artist"$'\t'"$album"$'\t'"$number"$'\t'"$year"
  cover=$(awk -F '\t' -v f="$rel" '$1 == f { print $7 }' "$results/tags-after.tsv")
  if grep -qxF -- "$rel" "$results/undone.txt"; then
    [ "$(tags "$rel" "$results/tags-applied.tsv")" = "$right" ] || fail "$rel was not applied before its undo"
    [ "$(tags "$rel" "$results/tags-after.tsv")" = "$(tags "$rel" "$results/tags-before.tsv")" ] ||
      fail "$rel does not hold its own tags after the undo"
    [ "$cover" = yes ] || fail "$rel lost the cover of the apply"
  elif grep -qxF -- "$rel" "$results/applied.txt"; then
    [ "$(tags "$rel" "$results/tags-after.tsv")" = "$right" ] ||
      fail "$rel holds \"$(tags "$rel" "$results/tags-after.tsv")\" after the apply"
    [ "$cover" = yes ] || fail "$rel has no cover at the end"
  else
    # Left pending (a second copy of a track the album holds already).
    grep -qF -- "pending: " "$results/cleanup.txt" || fail "$rel was neither applied nor pending"
    [ "$(tags "$rel" "$results/tags-after.tsv")" = "$(tags "$rel" "$results/tags-before.tsv")" ] ||
      fail "$rel changed though it was not applied"
  fi
done < "$results/expected.tsv"
applied=$(cat "$results/applied.txt" "$results/undone.txt" | wc -l)
[ "$applied" -ge 8 ] || fail "only $applied files applied"

shots=0
while read -r name path size; do
  shots=$((shots + 1))
  got=$(identify -format '%m %wx%h' "$path" 2>/dev/null)
  [ "$got" = "PNG $size" ] || fail "screenshot $name is \"$got\", not a PNG of $size"
  deviation=$(identify -format '%[fx:standard_deviation]' "$path" 2>/dev/null)
  awk -v d="${deviation:-0}" 'BEGIN { exit !(d > 0.01) }' || fail "screenshot $name is blank"
done < "$results/screenshots.txt"
[ "$shots" -eq 3 ] || fail "$shots screenshots, not 3"

echo "$((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
[ "$failures" -eq 0 ]
