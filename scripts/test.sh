#!/usr/bin/env bash
# Installs dependencies, checks the layers and the formatting, builds
# everything and runs every test.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/check-format.sh"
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

# The model self-test must exit 0 and pass every built type; only the
# measured-spectrum type fails by design (its set-up needs a file chooser).
rm -f model-test-log.txt
"$dir/bin/ostrafel" test-all-models
if grep -n "Test FAILED!" model-test-log.txt | grep -v "Test FAILED! (Spectrum)$"; then
  echo "model self-test: a built type failed (see $dir/model-test-log.txt)" >&2
  exit 1
fi
if ! grep -q "Test PASSED." model-test-log.txt; then
  echo "model self-test: no type passed (see $dir/model-test-log.txt)" >&2
  exit 1
fi
