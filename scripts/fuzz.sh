#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, the engine libraries instrumented
# for coverage and under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs them.
#
# Usage: scripts/fuzz.sh <target> [seconds]   one target (default 60 s)
#        scripts/fuzz.sh all [seconds]        every target side by side
#
# Targets: the fuzz/*_fuzz.cpp files (expression_fuzz, keyword_document_fuzz,
# model_file_fuzz, spectrum_document_fuzz), built in build-fuzz, with the
# engine libraries they link and nothing else. Each keeps its corpus in
# build-fuzz/corpus/<target>, writes a crashing input to
# build-fuzz/artifacts/<target>/ and logs to build-fuzz/logs/<target>.log
# (<target>.<process id>.log while another run of it writes that); a crash
# prints the end of the log and fails the run. "all" prints each
# target's runs, coverage and features at the end and fails when any target
# found a crash. Ten minutes each:
#     scripts/fuzz.sh all 600
# Runs started together share the folder: the first configures and builds
# while the others wait, and then find the targets built.
# OST_FUZZ_QUICK=1 builds in build-fuzz-quick instead, at -O0 and without
# debug information: in about half the time, for runs of a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?fuzz target name or all}
seconds=${2:-60}
targets=()
for src in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ "$target" != all ] && [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "fuzz.sh: no fuzz target $target (fuzz/*_fuzz.cpp)" >&2
  exit 2
fi
"$root/scripts/install-deps.sh" --fuzz
dir=$root/build-fuzz
build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${OST_FUZZ_QUICK:-}" ]; then
  dir+=-quick
  build=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0)
fi
mkdir -p "$dir"
(
  flock 9
  CC=clang CXX=clang++ OST_TARGETS="${targets[*]}" "$root/scripts/build.sh" "$dir" "${build[@]}" \
    -DOST_FUZZ=ON -DOST_SANITIZE=ON -DOST_TESTS=OFF -DOST_BENCH=OFF
) 9>"$dir/build.lock"

runs=("$target")
[ "$target" != all ] || runs=("${targets[@]}")
# Each run's log: <target>.log, or while another run of the target writes
# that, <target>.<process id>.log.
declare -A log
mkdir -p "$dir/logs"
for t in "${runs[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  log[$t]=$dir/logs/$t.log
  exec {fd}>>"${log[$t]}"
  flock -n "$fd" || log[$t]=$dir/logs/$t.$$.log
done

run_one() {
  local t=$1
  if ! "$dir/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" >"${log[$t]}" 2>&1; then
    tail -n 40 "${log[$t]}"
    return 1
  fi
}

if [ "$target" != all ]; then
  run_one "$target"
  echo "$target: $(grep -E '^#[0-9]+.*(DONE|pulse)' "${log[$target]}" | tail -n 1)"
  exit 0
fi

pids=()
for t in "${runs[@]}"; do
  run_one "$t" &
  pids+=($!)
done
failed=0
for i in "${!runs[@]}"; do
  t=${runs[$i]}
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -E '^#[0-9]+' "${log[$t]}" | tail -n 1)"
    grep -E '^stat::number_of_executed_units' "${log[$t]}" || true
  else
    echo "$t: FAILED (see ${log[$t]} and $dir/artifacts/$t/)"
    failed=1
  fi
done
exit $failed
