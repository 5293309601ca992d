#!/usr/bin/env bash
# Installs the Debian packages the comparison scripts under bench/compare/ use
# (numpy, scipy, OpenCV, h5py, astropy). Not needed to build, run or test Corvane.
set -euo pipefail
PKGS=(python3-numpy python3-scipy python3-opencv python3-h5py python3-astropy)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
