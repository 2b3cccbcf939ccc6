#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs; only what is missing.
# Options (any number): --report (Chromium for scripts/check-report.sh),
# --screenshot (Xvfb), --fuzz (clang), --all (everything scripts/test.sh
# needs: the build, --report and --fuzz).
# Another package manager may hold the dpkg lock (a fresh machine runs its
# unattended upgrades at boot): the script waits for it, up to
# OST_APT_WAIT seconds (default 1800).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config ccache clang-format
      libfmt-dev libeigen3-dev libboost-dev libluajit-5.1-dev libtbb-dev
      qt6-base-dev libgl-dev adwaita-icon-theme libgtest-dev libgmock-dev
      libxml2-dev libxml2-utils lld)
# Qt's own translations: the standard buttons and dialogs in Russian.
pkgs+=(qt6-translations-l10n)
# Benchmarks: Google Benchmark, and Ceres for bench/fit_vs_ceres.cpp.
pkgs+=(libbenchmark-dev libceres-dev)
# clang only recommends its sanitizer and libFuzzer runtimes.
fuzz=(clang libclang-rt-dev)
for option in "$@"; do
  case "$option" in
    --fuzz) pkgs+=("${fuzz[@]}") ;;
    --report) pkgs+=(chromium) ;;
    --all) pkgs+=(chromium "${fuzz[@]}") ;;
    --screenshot) pkgs+=(xvfb xauth) ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Runs apt-get; while another package manager holds a lock (apt-get says
# so: "Could not get lock ..."), waits and tries again, up to OST_APT_WAIT
# seconds in all.
apt_get() {
  local waited=0 limit=${OST_APT_WAIT:-1800} log status
  log=$(mktemp)
  while :; do
    status=0
    LC_ALL=C DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=60 "$@" \
      2>"$log" || status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ]; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qE "Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock" \
        "$log" || [ "$waited" -ge "$limit" ]; then
      rm -f "$log"
      echo "install-deps: apt-get $* failed" >&2
      return "$status"
    fi
    echo "install-deps: another package manager is busy; waiting..." >&2
    sleep 10
    waited=$((waited + 10))
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
