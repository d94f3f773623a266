#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder
# (build/fuzz) and runs each for a bounded time on its seed corpus: the ID3
# tag library, the ID3 media reader that stands on it (with zlib), and the
# player's XML library-file parser with the track index.
# Fails on any crash, hang or sanitizer report, and on any single allocation
# above 128 MB: no input of at most 16 KiB needs one.
#   KV_FUZZ_SECONDS  how long to fuzz each target (default 60)
#   KV_FUZZ_BUILD_DIR  build folder (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${KV_FUZZ_SECONDS:-60}
jobs=${KV_JOBS:-$(nproc)}

# Only the libraries under test are needed: tests and benchmarks stay out.
CC=clang CXX=clang++ cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_BUILD_FUZZERS=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target kv_id3_tag_fuzzer kv_gracenote_id3_fuzzer \
  kv_itunes_xml_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scratch files of unsynchronised rewrites go to a private temporary folder.
export TMPDIR="$work/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_fuzzer NAME BINARY SEED_FILE...
run_fuzzer() {
  local name=$1 binary=$2
  shift 2
  mkdir -p "$work/$name/corpus" "$work/tmp"
  cp "$@" "$work/$name/corpus/"
  "$binary" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=128 -max_len=16384 \
    -artifact_prefix="$work/$name/" -print_final_stats=1 "$work/$name/corpus"
  echo "fuzz: $name: no crash in ${seconds}s"
}

run_fuzzer id3_tag "$build/library/id3/fuzz/kv_id3_tag_fuzzer" tests/library/id3/corpus/*.mp3
run_fuzzer gracenote_id3 "$build/library/media/fuzz/kv_gracenote_id3_fuzzer" \
  tests/library/media/corpus/*.mp3
# The library-file seeds: the test fixtures shaped like players' files and
# small files of odd structure.
run_fuzzer itunes_xml "$build/library/itunes_xml/fuzz/kv_itunes_xml_fuzzer" \
  tests/library/itunes_xml/fixtures/*.xml tests/library/itunes_xml/corpus/*.xml
