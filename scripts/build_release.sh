#!/usr/bin/env bash
# Builds the plain Release configuration, tests and benchmarks included, in
# build/release (KV_RELEASE_BUILD_DIR): the build users run, and the one CI
# builds beside the sanitized one.
#   KV_JOBS  parallel jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF \
  -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${KV_JOBS:-$(nproc)}"
