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
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/$t" --gtest_brief=1
done
echo "release smoke: demo"
# The demo's own check: its processes end cleanly, no audio changes, the
# identification matches the catalogue, screenshots are real pictures.
if ! bash tests/tools/demo/demo_run_test.sh "$PWD" "$build" "$build/demo-smoke" \
  > "$build/demo-smoke.log" 2>&1; then
  cat "$build/demo-smoke.log"
  echo "release smoke: the demo failed" >&2
  exit 1
fi
rm -rf "$build/demo-smoke"
echo "release smoke: passed"
