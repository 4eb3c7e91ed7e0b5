#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang and runs each for a bounded time from
# its seed corpus and its kept crash inputs, with a fixed seed. A crash, leak, timeout or out-of-memory
# input is copied to tests/fuzz/regressions/<target>/, where the replay test (fuzz_regressions_test)
# picks it up in every later test run, and the script fails.
#
#   tools/run-fuzzers.sh [TARGET...]        (default: every target)
#
# Environment: VQU_FUZZ_SECONDS (run time per target, default 30), VQU_FUZZ_JOBS (targets run at once,
# default 2), VQU_FUZZ_BUILD (build folder, default build-fuzz). Without clang it says so and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VQU_FUZZ_SECONDS:-30}"
jobs="${VQU_FUZZ_JOBS:-2}"
build="${VQU_FUZZ_BUILD:-build-fuzz}"

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "run-fuzzers: clang is not installed; fuzz targets skipped"
  exit 0
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for main in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$main" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQU_FUZZ=ON -DVQU_WERROR=ON \
  -DVQU_GUI=OFF >/dev/null
# A target that does not build is a failure of its own (status 3), not a finding.
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}" || {
  echo "run-fuzzers: the fuzz targets do not build"
  exit 3
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run TARGET: fuzzes one target in its own folder; the kept corpus is never written to.
run() {
  local target="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$dir/corpus/" 2>/dev/null || true
  cp tests/fuzz/regressions/"$target"/* "$dir/corpus/" 2>/dev/null || true
  local status=0
  nice "$build/tests/fuzz/${target}_fuzz" -seed=1 -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  local summary
  summary="$(grep -E '^#[0-9]+.*DONE' "$dir/log" | tail -n 1 || true)"
  local speed
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")"
  if [ "$status" -eq 0 ]; then
    printf '%-16s ok      %s  (%s exec/s)\n' "$target" "${summary#*DONE   }" "${speed:-?}"
    return 0
  fi
  printf '%-16s FAILED  (exit %d); log:\n' "$target" "$status"
  tail -n 40 "$dir/log" | sed 's/^/    /'
  local kept="tests/fuzz/regressions/$target"
  mkdir -p "$kept"
  for found in "$dir"/artifacts/*; do
    [ -f "$found" ] || continue
    local same=""
    for old in "$kept"/*; do
      if [ -f "$old" ] && cmp -s "$found" "$old"; then same="$old"; fi
    done
    if [ -n "$same" ]; then
      echo "    $(basename "$found") is $same, kept already"
    else
      cp "$found" "$kept"/
      echo "    kept $(basename "$found") in $kept/"
    fi
  done
  return 1
}

status=0
running=0
for target in "${targets[@]}"; do
  run "$target" >"$work/$target.result" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do cat "$work/$target.result"; done
exit $status
