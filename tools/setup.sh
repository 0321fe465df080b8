#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need, where missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  qt6-base-dev libgl-dev libcli11-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth xdotool openbox x11-utils imagemagick fonts-dejavu-core
  util-linux time
  dpkg-dev binutils file lintian desktop-file-utils appstream bash-completion man-db
  libicu-dev uchardet enca python3-chardet python3-charset-normalizer
  # Translations the charset detector's letter models and its benchmark pages are made from.
  coreutils bash dpkg tar diffutils wget libc-l10n gettext binutils-common git libglib2.0-data
  libgtk2.0-common libgdk-pixbuf2.0-common gsettings-desktop-schemas xkb-data shared-mime-info
  appstream at-spi2-common iso-codes
  # The detection benchmark's second source of text: other packages' translations.
  apt libapt-pkg6.0 findutils grep sed login gnupg-l10n procps psmisc libpam-runtime libgnutls30
  libavahi-common-data libgstreamer1.0-0 python-apt-common
  nlohmann-json3-dev parallel groff-base
  # The recipes for many machines: their merge (jq) and the Kubernetes manifest read by their test.
  jq python3-yaml
  # The JSON report checked against its schema.
  python3-jsonschema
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
