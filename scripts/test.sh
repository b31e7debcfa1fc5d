#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (ASan + UBSan, warnings as errors)
# and runs every test through ctest, with the X display and the private D-Bus
# session (holding an unlocked Secret Service) that some tests need.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh

# One style, lint-clean QML and a clean clazy pass, before any test runs.
bash scripts/check-format.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
bash scripts/check-qml.sh
bash scripts/check-static.sh

if [ -d tests/fuzz ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi

# An X server with a window manager and a tray host for the few tests that need one.
display_num=$(( 90 + RANDOM % 100 ))
while [ -e "/tmp/.X${display_num}-lock" ]; do display_num=$(( display_num + 1 )); done
export DISPLAY=":${display_num}"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/tmp/parlora-xvfb.log 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/tmp/parlora-openbox.log 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 >/tmp/parlora-trayer.log 2>&1 &
pids+=($!)

# Everything else runs inside a private D-Bus session with an unlocked keyring.
dbus-run-session -- bash "$here/scripts/ctest-session.sh"
