#!/usr/bin/env bash
# Installs what building, running and testing Parlora needs on Debian 12.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache clang lld libclang-rt-14-dev pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qt6-qpa-plugins
  qt6-l10n-tools libqt6sql6-sqlite libqt6opengl6-dev libgl-dev libegl-dev libxkbcommon-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qcoro-qt6-dev qtkeychain-qt6-dev libsodium-dev libicu-dev libfontconfig-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth openbox trayer x11-utils xdotool python3-xlib
  dbus dbus-x11 gnome-keyring libsecret-tools

)
# Node.js with npm (a machine may already carry its own build of Node that bundles npm).
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ ! -d /var/lib/apt/lists ] || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v lock)" ] \
     || ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
  fi
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages used by the tests (the reference SignalR client), exactly as locked;
# installed again whenever the lock file changes.
node_dir="$here/tests/node"
if [ -f "$node_dir/package-lock.json" ] && ! cmp -s "$node_dir/package-lock.json" "$node_dir/node_modules/.parlora-lock"; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$node_dir/package-lock.json" "$node_dir/node_modules/.parlora-lock"
fi
