#!/usr/bin/env bash
# Installs what building, running and testing Parlora needs on Debian 12.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache clang lld libclang-rt-14-dev pkg-config git clang-format clazy
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qt6-qpa-plugins qt6-svg-dev libqt6svg6
  qt6-l10n-tools libqt6sql6-sqlite libqt6opengl6-dev libgl-dev libegl-dev libxkbcommon-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qcoro-qt6-dev qtkeychain-qt6-dev libsodium-dev libicu-dev libfontconfig-dev
  libgtest-dev libbenchmark-dev
  libqt6sql6-psql postgresql redis-server openssl wrk
  libxcb1-dev libx11-dev
  xvfb xauth openbox trayer x11-utils xdotool python3-xlib
  dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin python3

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

# In a git checkout, the tracked hooks (scripts/hooks: clang-format on staged files) run on
# commit, unless the checkout already has hooks of its own.
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1 \
   && [ -z "$(git -C "$here" config --get core.hooksPath || true)" ]; then
  own_hooks=$(cd "$here" && find "$(git rev-parse --git-path hooks)" -maxdepth 1 -type f ! -name '*.sample' 2>/dev/null || true)
  if [ -z "$own_hooks" ]; then
    git -C "$here" config core.hooksPath scripts/hooks
  else
    echo "git hooks of this checkout kept; scripts/hooks not installed"
  fi
fi
