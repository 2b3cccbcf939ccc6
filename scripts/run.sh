#!/usr/bin/env bash
# Installs dependencies, builds, and runs the program. Without arguments it
# runs the model self-test, which writes model-test-log.txt into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
if [ "$#" -eq 0 ]; then
  set -- test-all-models
fi
exec "$root/build/bin/ostrafel" "$@"
