#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (preset fuzz) and runs each for the given
# number of seconds (default 60), FUZZ_JOBS targets at a time (default: one per core; the
# build uses as many jobs). Each target starts from its seed corpus tests/fuzz/corpus/<name>
# (and its dictionary <name>.dict when there is one); what it finds new goes to
# build-fuzz/corpus/<name>, so later runs go on from there.
# A crash leaves its input as build-fuzz/crashes/<name>/crash-* and fails the script.
#   [FUZZ_JOBS=n] scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs_max=${FUZZ_JOBS:-$(nproc)}
if ! [[ $jobs_max =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_JOBS must be a positive whole number, not '$jobs_max'" >&2
  exit 2
fi
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs_max"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

run_one() {
  local name=$1
  local corpus=build-fuzz/corpus/$name crashes=build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/"
              -timeout=10 -rss_limit_mb=2048)
  if [ -f "tests/fuzz/$name.dict" ]; then args+=(-dict="tests/fuzz/$name.dict"); fi
  local seeds=()
  if [ -d "tests/fuzz/corpus/$name" ]; then seeds+=("tests/fuzz/corpus/$name"); fi
  local code=0
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/tests/fuzz/$name" "${args[@]}" "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 \
    || code=$?
  echo "$code" >"build-fuzz/$name.status"
}

status=0
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  rm -f "build-fuzz/$name.status"
  run_one "$name" &
done
wait
for name in "${targets[@]}"; do
  if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" = 0 ]; then result=ok; else result=FAILED; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$name.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "build-fuzz/$name.log" | tail -1 || true)
  files=$(find "build-fuzz/corpus/$name" -type f | wc -l)
  echo "$name: $result, ${runs:-0} runs, $cov, corpus $files files"
  if [ "$result" = FAILED ]; then tail -40 "build-fuzz/$name.log"; fi
done
exit $status
