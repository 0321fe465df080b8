#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need, where missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  qt6-base-dev libgl-dev libcli11-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  util-linux time
  nlohmann-json3-dev parallel groff-base bash-completion
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
