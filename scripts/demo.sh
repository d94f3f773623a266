#!/usr/bin/env bash
# Sets up, builds and runs the main job on its demo data, in a temporary
# folder that is removed afterwards. The build is the plain Release one that
# CI builds too (scripts/build_release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export KV_RELEASE_BUILD_DIR=${KV_DEMO_BUILD_DIR:-build/release}
bash scripts/build_release.sh

exec bash scripts/run_demo.sh "$KV_RELEASE_BUILD_DIR"
