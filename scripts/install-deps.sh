#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs; only what is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config ccache clang-format
      libfmt-dev libeigen3-dev libboost-dev libluajit-5.1-dev libtbb-dev
      qt6-base-dev libgl-dev adwaita-icon-theme libgtest-dev libgmock-dev
      libxml2-dev libxml2-utils)
# Benchmarks: Google Benchmark, and Ceres for bench/fit_vs_ceres.cpp.
pkgs+=(libbenchmark-dev libceres-dev)
[ "${1:-}" = "--fuzz" ] && pkgs+=(clang)
[ "${1:-}" = "--report" ] && pkgs+=(chromium)
[ "${1:-}" = "--screenshot" ] && pkgs+=(xvfb xauth)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
