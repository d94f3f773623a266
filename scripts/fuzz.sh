#!/usr/bin/env bash
# Builds the libFuzzer targets (the ID3 tag library, the XML library-file
# parser) with clang in their own build folder (build/fuzz) and runs each
# for a bounded time on its seed corpus.
# Fails on any crash, hang or sanitizer report, and on any single allocation
# above 128 MB: no input of at most 16 KiB needs one.
#   KV_FUZZ_SECONDS  how long to fuzz (default 60)
#   KV_FUZZ_BUILD_DIR  build folder (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${KV_FUZZ_SECONDS:-60}
jobs=${KV_JOBS:-$(nproc)}

# Only the fuzzed libraries are needed: tests and benchmarks stay out of this build.
CC=clang CXX=clang++ cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_BUILD_FUZZERS=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target kv_id3_tag_fuzzer kv_itunes_xml_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/tmp"
cp tests/library/id3/corpus/*.mp3 "$work/corpus/"

# Scratch files of unsynchronised rewrites go to a private temporary folder.
export TMPDIR="$work/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/library/id3/fuzz/kv_id3_tag_fuzzer" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=128 -max_len=16384 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"

# The library-file parser: the test fixtures shaped like players' files and
# the small seeds of odd structure.
mkdir -p "$work/xml_corpus"
cp tests/library/itunes_xml/fixtures/*.xml tests/library/itunes_xml/corpus/*.xml "$work/xml_corpus/"
"$build/library/itunes_xml/fuzz/kv_itunes_xml_fuzzer" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=128 -max_len=16384 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/xml_corpus"
echo "fuzz: no crash in ${seconds}s per target"
