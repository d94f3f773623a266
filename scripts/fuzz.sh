#!/usr/bin/env bash
# Builds every libFuzzer target with clang in its own build folder and runs
# each, one after another, for a bounded time on its committed seeds
# (scripts/fuzz_targets.txt lists them). A target fails on any crash, hang or
# sanitizer report, and on any single allocation above 128 MB: no input of
# at most 16 KiB needs one. The run fails when any target failed; each
# finding's reproducer is kept and named at the end.
#
#   scripts/fuzz.sh [--long] [target...]
#     --long                 fuzz each target for KV_FUZZ_LONG_SECONDS instead
#     target...              only these targets (default: every listed one)
#   KV_FUZZ_SECONDS          seconds per target (default 20: CI's bounded run)
#   KV_FUZZ_LONG_SECONDS     seconds per target with --long (default 1800)
#   KV_FUZZ_BUILD_DIR        build folder (default build/fuzz)
#   KV_FUZZ_FINDINGS         folder for reproducers (default <build>/findings)
#   KV_FUZZ_KEEP_CORPUS=1    keep the inputs each run added, beside the findings
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${KV_FUZZ_SECONDS:-20}
jobs=${KV_JOBS:-$(nproc)}
list=scripts/fuzz_targets.txt

wanted=()
for arg in "$@"; do
  case "$arg" in
    --long) seconds=${KV_FUZZ_LONG_SECONDS:-1800} ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $arg" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done

# The targets to run: name, seed glob and options of each listed line.
names=() seeds=() options=()
while read -r name glob opts; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  if ((${#wanted[@]})) && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  names+=("$name") seeds+=("$glob") options+=("${opts:-}")
done <"$list"
for name in "${wanted[@]}"; do
  [[ " ${names[*]} " == *" $name "* ]] || { echo "fuzz: $name is not in $list" >&2; exit 2; }
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Only what the fuzzers need: tests and benchmarks stay out of this build.
CC=clang CXX=clang++ cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DKV_BUILD_FUZZERS=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target "${names[@]}"

findings=${KV_FUZZ_FINDINGS:-$build/findings}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Log files and scratch files of the code under test stay in the work folder.
export HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$findings/$name"
  # shellcheck disable=SC2086  # the glob is meant to expand
  cp ${seeds[$i]} "$corpus/"
  echo "fuzz: $name for ${seconds}s on $(ls "$corpus" | wc -l) seeds"
  # shellcheck disable=SC2086  # options are separate words
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -malloc_limit_mb=128 ${options[$i]} -artifact_prefix="$findings/$name/" \
      -print_final_stats=1 "$corpus" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
  fi
  if [[ "${KV_FUZZ_KEEP_CORPUS:-0}" == 1 ]]; then
    mkdir -p "$findings/$name/corpus" && cp "$corpus"/* "$findings/$name/corpus/"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; reproducers under $findings/"
  exit 1
fi
echo "fuzz: no finding in ${#names[@]} targets, ${seconds}s each"
