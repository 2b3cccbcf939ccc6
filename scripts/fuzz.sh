#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a while.
# Usage: scripts/fuzz.sh <target> [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --fuzz
dir=$root/build-fuzz
CXX=clang++ "$root/scripts/build.sh" "$dir" -DOST_FUZZ=ON -DOST_SANITIZE=ON -DOST_TESTS=OFF -DOST_BENCH=OFF
target=${1:?fuzz target name}
mkdir -p "$dir/corpus/$target"
"$dir/bin/$target" -max_total_time="${2:-60}" "$dir/corpus/$target"
