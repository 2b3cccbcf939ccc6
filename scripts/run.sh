#!/usr/bin/env bash
# Installs dependencies, builds, and starts the program's main window.
# Where there is no display and QT_QPA_PLATFORM chooses no platform it says
# so and runs the model self-test instead, which writes model-test-log.txt
# into build/. Arguments are passed to the program ("test-all-models" runs
# the self-test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
if [ "$#" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
   [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are not set): running the model self-test instead."
  set -- test-all-models
fi
exec "$root/build/bin/ostrafel" "$@"
