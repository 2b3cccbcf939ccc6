#!/usr/bin/env bash
# Starts the main window under Xvfb with a demo spectrum and model, runs a
# fit and saves the window as a PNG for a person to look at.
# Usage: scripts/screenshot.sh [output.png]   (default build/window.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/window.png}")
"$root/scripts/install-deps.sh" --screenshot
OST_TARGETS=window_screenshot "$root/scripts/build.sh" "$root/build"
export XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
  "$root/build/bin/window_screenshot" "$out" 1100 760
echo "Saved $out"
