#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# OST_JOBS sets the number of parallel compile jobs; new jobs wait while the
# machine's load is above the core count, so several builds can share it.
# OST_TARGETS (blank-separated) builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
# Jobs: the cores this process may run on; the load limit: the machine's
# cores, whose load average counts every process, pinned or not.
cores=$(nproc)
machine=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$cores")
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${OST_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" "${targets[@]}" -- -j "${OST_JOBS:-$cores}" -l "$((machine + 2))"
