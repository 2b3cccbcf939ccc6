#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# OST_JOBS sets the number of parallel compile jobs; new jobs wait while the
# machine's load is above the core count, so several builds can share it.
# OST_TARGETS (blank-separated) builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build}")
shift || true
# Jobs: the cores this process may run on; the load limit: the machine's
# cores, whose load average counts every process, pinned or not.
cores=$(nproc)
machine=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$cores")
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${OST_TARGETS:-}; do targets+=(--target "$t"); done
# The compiler and linker on transparent huge pages where the kernel gives
# them only on request: about a sixth less build time, from fewer page
# faults and TLB misses (scripts/huge_pages_preload.c). Only the build's
# own processes load it.
preload=${LD_PRELOAD:-}
if grep -qs '\[madvise\]' /sys/kernel/mm/transparent_hugepage/enabled &&
  cc -O2 -shared -fPIC -o "$dir/huge_pages_preload.so" "$root/scripts/huge_pages_preload.c" -ldl; then
  preload="$dir/huge_pages_preload.so${preload:+:$preload}"
fi
LD_PRELOAD=$preload cmake --build "$dir" "${targets[@]}" -- -j "${OST_JOBS:-$cores}" -l "$((machine + 2))"
