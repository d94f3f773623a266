#!/usr/bin/env bash
# Sets up, builds and runs the main job on a generated sample library, in a
# temporary folder that is removed afterwards (--keep keeps it and prints its
# path). The build is the plain Release one that CI builds too
# (scripts/build_release.sh); scripts/run_demo.sh says what the run does.
#
# Usage: scripts/demo.sh [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export KV_RELEASE_BUILD_DIR=${KV_DEMO_BUILD_DIR:-build/release}
bash scripts/build_release.sh

exec bash scripts/run_demo.sh "$@" "$KV_RELEASE_BUILD_DIR"
