#!/usr/bin/env bash
# Builds the plain Release configuration (scripts/build_release.sh) and
# smoke-tests it: the test programs that exercise the codec and plug-in
# libraries the way a release binary links them, then the demo run. The full
# test suite runs in the sanitized build (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_RELEASE_BUILD_DIR:-build/release}
export KV_RELEASE_BUILD_DIR="$build"
bash scripts/build_release.sh

smoke=(
  tests/library/quicktime/kv_library_quicktime_tests
  tests/plugin/ikivoro/kv_ikivoro_tests
)
for t in "${smoke[@]}"; do
  echo "release smoke: $t"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/$t" --gtest_brief=1
done
echo "release smoke: demo"
out=$(bash scripts/run_demo.sh "$build" 2>&1) || { printf '%s\n' "$out"; exit 1; }
# Every KivoroApp run of the demo must end in success.
if printf '%s\n' "$out" | grep -E '^\(exit code [1-9][0-9]*; 0 is success\)'; then
  printf '%s\n' "$out"
  echo "release smoke: a KivoroApp run of the demo failed" >&2
  exit 1
fi
echo "release smoke: passed"
