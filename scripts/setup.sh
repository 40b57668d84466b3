#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12, then the front end's
# packages. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libtomlplusplus-dev libcurl4-openssl-dev
  libsodium-dev libbrotli-dev libicu-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev webkit2gtk-driver xvfb xauth dbus-daemon dbus-x11
  x11-utils xdotool imagemagick chromium minisign iproute2
  # a font with Chinese glyphs for the window
  fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from outside Debian's packages; only install them when absent.
  if [[ $p == nodejs && -x "$(command -v node)" ]] || [[ $p == npm && -x "$(command -v npm)" ]]; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ ! -d ui/node_modules ]] || [[ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
