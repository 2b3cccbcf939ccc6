#!/usr/bin/env bash
# Installs dependencies, checks the layers and the formatting, builds the
# program and the tests and runs every test, then builds the benchmarks,
# and the fuzz targets with clang and runs each for a few seconds.
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize  every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   --tsan      the model and fit tests, which evaluate in parallel, and the
#               fit thread's protocol tests under
#               ThreadSanitizer; tests/tsan.supp holds what TBB's uninstrumented
#               hand-offs between pool threads would otherwise report
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Everything, the browser of the report check at the end included, before
# the build.
"$root/scripts/install-deps.sh" --all
"$root/scripts/check-layers.sh"
"$root/scripts/check-format.sh"
if [ "${1:-}" = "--tsan" ]; then
  dir=$root/build-tsan
  OST_TARGETS="test_core_model test_core_fit test_app_fit_thread" \
    "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOST_TSAN=ON -DOST_BENCH=OFF
  export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  cd "$dir/bin"
  for t in test_core_model test_core_fit test_app_fit_thread; do
    echo "== $t under ThreadSanitizer"
    "./$t" --gtest_brief=1
  done
  exit 0
fi
if [ "${1:-}" = "--sanitize" ]; then
  dir=$root/build-asan
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DOST_SANITIZE=ON -DOST_BENCH=OFF
else
  dir=$root/build
  # The program and the tests first; the benchmarks and the tools build
  # after the tests (below), so that the tests' results come sooner.
  OST_TARGETS="app/shell/all resources/all ost_test_programs" "$root/scripts/build.sh" "$dir"
fi
export QT_QPA_PLATFORM=offscreen
cd "$dir"
fuzz=""
if [ "${1:-}" != --sanitize ]; then
  # The fuzz targets, built with clang and run for 5 s each, so that they
  # cannot rot unseen. Each is a fuzz.sh run of its own, all started together
  # as they share one build, the quick one. They run beside the tests at the lowest
  # priority, on the time the tests leave, in a process group of their own,
  # which ends with this script.
  set -m
  (
    pids=()
    for src in "$root"/fuzz/*_fuzz.cpp; do
      OST_FUZZ_QUICK=1 nice -n 19 "$root/scripts/fuzz.sh" "$(basename "$src" .cpp)" 5 &
      pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    exit "$status"
  ) >fuzz-output.txt 2>&1 &
  fuzz=$!
  set +m
  trap '[ -z "$fuzz" ] || kill -- -"$fuzz" 2>/dev/null || true' EXIT
fi
# One process more than cores: the window's and the script models' tests
# spend much of their time waiting (idle stretches, time limits, a fit's
# thread), and another test uses the core meanwhile.
ctest --output-on-failure -j "$(($(nproc) + 1))"

# The benchmarks and the tools, so that they cannot rot: built beside the
# self-test and the report check, which mostly wait.
bench=""
if [ "${1:-}" != --sanitize ]; then
  set -m
  nice -n 10 "$root/scripts/build.sh" "$dir" >bench-build.txt 2>&1 &
  bench=$!
  set +m
  trap '[ -z "$fuzz" ] || kill -- -"$fuzz" 2>/dev/null || true
        [ -z "$bench" ] || kill -- -"$bench" 2>/dev/null || true' EXIT
fi

# The model self-test must exit 0 and pass every built type; only the
# measured-spectrum type fails by design (its set-up needs a file chooser).
# It runs on one core beside the report check, which mostly waits for the
# browser.
rm -f model-test-log.txt model-test-output.txt
"$dir/bin/ostrafel" test-all-models >model-test-output.txt 2>&1 &
self_test=$!
report=0
"$root/scripts/check-report.sh" "$dir" || report=$?
self_test_status=0
wait "$self_test" || self_test_status=$?
cat model-test-output.txt
if [ "$self_test_status" -ne 0 ]; then
  echo "model self-test: exit status $self_test_status (see $dir/model-test-log.txt)" >&2
  exit 1
fi
if grep -n "Test FAILED!" model-test-log.txt | grep -v "Test FAILED! (Spectrum)$"; then
  echo "model self-test: a built type failed (see $dir/model-test-log.txt)" >&2
  exit 1
fi
if ! grep -q "Test PASSED." model-test-log.txt; then
  echo "model self-test: no type passed (see $dir/model-test-log.txt)" >&2
  exit 1
fi
# The example script models are loaded at start-up and tested like the rest.
if ! grep -q "^Testing Lorentz singlet \[script\]$" model-test-log.txt; then
  echo "model self-test: the script models were not loaded (see $dir/model-test-log.txt)" >&2
  exit 1
fi

# The report of a fitted spectrum, rendered by Chromium, shows its figure
# (checked above).
[ "$report" -eq 0 ] || exit "$report"

if [ -n "$bench" ]; then
  bench_status=0
  wait "$bench" || bench_status=$?
  bench=""
  if [ "$bench_status" -ne 0 ]; then
    cat bench-build.txt
    echo "benchmarks: the build failed (see $dir/bench-build.txt)" >&2
    exit 1
  fi
fi

if [ -n "$fuzz" ]; then
  fuzz_status=0
  wait "$fuzz" || fuzz_status=$?
  fuzz=""
  cat fuzz-output.txt
  if [ "$fuzz_status" -ne 0 ]; then
    echo "fuzz targets: a build failed or a target crashed (see $dir/fuzz-output.txt)" >&2
    exit 1
  fi
fi
