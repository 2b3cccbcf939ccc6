#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  dir=$root/build-asan
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DOST_SANITIZE=ON -DOST_BENCH=OFF
else
  dir=$root/build
  "$root/scripts/build.sh" "$dir"
fi
export QT_QPA_PLATFORM=offscreen
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
