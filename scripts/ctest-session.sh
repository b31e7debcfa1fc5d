#!/usr/bin/env bash
# Runs inside the private D-Bus session that scripts/test.sh opens: unlocks a
# throw-away Secret Service keyring, then runs ctest for the dev and fuzz builds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

export XDG_DATA_HOME="$(mktemp -d /tmp/parlora-test-data.XXXXXX)"
export XDG_CONFIG_HOME="$(mktemp -d /tmp/parlora-test-config.XXXXXX)"
# An empty password creates and unlocks the login keyring of this session only.
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true

status=0
ctest --preset dev || status=$?
if [ -d build/fuzz ] && [ -f build/fuzz/CTestTestfile.cmake ]; then
  ctest --test-dir build/fuzz --output-on-failure || status=$?
fi
rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
exit $status
