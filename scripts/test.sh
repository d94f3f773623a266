#!/usr/bin/env bash
# Sets up, builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${KV_TEST_BUILD_DIR:-build/sanitize}
jobs=${KV_JOBS:-$(nproc)}
cmake -S . -B "$build" -DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

# Leaks fail a test; tests/lsan_suppressions.txt lets through only what
# third-party libraries keep for the life of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
# (The same options as cmake/KvHelpers.cmake gives every test.)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Window tests need an X display; xvfb-run gives every run its own.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 "$@"
