#!/usr/bin/env bash
# Installs what building and testing Veyra needs. Idempotent: a machine that has
# everything passes through in a second or two.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libzstd-dev libsodium-dev
  libboost1.81-dev libssl-dev libsqlite3-dev libicu-dev
  libpoppler-cpp-dev poppler-utils libarchive-dev zip
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim libtesseract-dev libleptonica-dev
  fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth dbus-x11 gnome-keyring webkit2gtk-driver xdotool
  chromium
  imagemagick
  apache2 redis-server
  postgresql postgresql-contrib libpq-dev haproxy
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: install when the lock file changed since the last install.
npm_install() {
  local dir="$1"
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.veyra-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "[setup] npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_install "$here/web"
npm_install "$here/tests/e2e"
