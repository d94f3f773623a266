#!/usr/bin/env bash
# Sets up, builds and runs the main job on its demo data, in a temporary
# folder that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${KV_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${KV_JOBS:-$(nproc)}"

exec bash scripts/run_demo.sh "$build"
