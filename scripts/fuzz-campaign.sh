#!/usr/bin/env bash
# A fuzzing campaign (not part of CI): every fuzz target for a fixed number of inputs, spread
# over several processes, then each target's corpus merged back into
# fuzz/corpus/<target>/, which CI's short runs start from. Findings (crashes, leaks, timeouts,
# out-of-memory inputs) are kept in <out>/findings/; the summary gives inputs, time and
# findings per target.
#
#   scripts/fuzz-campaign.sh [--inputs N] [--jobs J] [--out DIR] [target...]
#
# --inputs: inputs per target (default 10,000,000), split evenly over the jobs.
# --jobs:   processes per target (default: the machine's cores, at most 6).
# --out:    where corpora, logs and findings go (default build-fuzz/campaign).
# The fuzz build (build-fuzz, clang, VELTRA_FUZZ=ON) is configured and built first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$(pwd)
inputs=10000000
cores=$(nproc 2>/dev/null || echo 2)
jobs=$(( cores < 6 ? cores : 6 ))
out="$here/build-fuzz/campaign"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --inputs) inputs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h|--help) sed -n 2,14p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVELTRA_FUZZ=ON -DVELTRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build-fuzz" -j "$jobs" --target veltra_fuzzers >/dev/null
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$here/build-fuzz/fuzz/targets.txt"

mkdir -p "$out/findings" "$out/logs"
per_job=$(( (inputs + jobs - 1) / jobs ))
summary="$out/summary.txt"
printf '%-16s %12s %8s %10s %9s\n' target inputs seconds inputs/s findings > "$summary"
for target in "${targets[@]}"; do
  program="$here/build-fuzz/fuzz/veltra_fuzz_$target"
  work="$out/corpus/$target"
  mkdir -p "$work"
  cp -n "$here/fuzz/corpus/$target"/* "$work"/ 2>/dev/null || true
  before=$(ls "$out/findings" | grep -c "^$target-" || true)
  start=$(date +%s)
  # Each job reads the shared corpus folder and adds to it; libFuzzer reloads it now and then,
  # so one job's discoveries feed the others.
  pids=()
  for j in $(seq 1 "$jobs"); do
    ASAN_OPTIONS=detect_leaks=1 "$program" -runs="$per_job" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -dict="$here/fuzz/dict/$target.dict" -reload=1 \
      -artifact_prefix="$out/findings/$target-" "$work" > "$out/logs/$target.$j.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  seconds=$(( $(date +%s) - start ))
  ran=$(cat "$out/logs/$target".*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s+=$1} END {print s+0}')
  found=$(( $(ls "$out/findings" | grep -c "^$target-" || true) - before ))
  # A job stopped by a finding leaves its count unprinted: say so rather than undercount.
  [ "$failed" -eq 0 ] || found="$found ($failed jobs stopped)"
  # Merged back into the seed corpus: only inputs that add coverage to it are copied (the
  # named seeds the seed writer made stay).
  "$program" -merge=1 -rss_limit_mb=2048 -timeout=10 "$here/fuzz/corpus/$target" "$work" \
    > "$out/logs/$target.merge.log" 2>&1
  printf '%-16s %12s %8s %10s %9s\n' "$target" "$ran" "$seconds" "$(( ran / (seconds > 0 ? seconds : 1) ))" "$found" >> "$summary"
done
cat "$summary"
echo "findings: $out/findings/ (reproduce with build-fuzz/fuzz/veltra_fuzz_<target> <file>)"
