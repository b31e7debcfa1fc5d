#!/usr/bin/env bash
# Lints the client's QML: builds the qmllint target of every QML module (all_qmllint,
# created by qt_add_qml_module) and fails when qmllint prints any warning or error,
# since Qt 6.4's qmllint does not exit non-zero on every kind of warning.
#   scripts/check-qml.sh [preset]   (default: dev; the tree is configured when needed)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

preset="${1:-dev}"
if [ ! -f "build/$preset/build.ninja" ]; then
  cmake --preset "$preset" >/dev/null
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

status=0
# -k 0: lint every module even after one failed, so one run lists every warning.
cmake --build --preset "$preset" --target all_qmllint -- -k 0 >"$log" 2>&1 || status=$?

findings="$(grep -cE '^(Warning|Error): ' "$log" || true)"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  # The findings with their source lines, without ninja's command lines.
  grep -vE '^(\[[0-9]+/[0-9]+\] |FAILED: |cd /|ninja: )' "$log" >&2 || true
  echo "check-qml: ${findings} qmllint finding(s); the lint build exited with ${status}" >&2
  exit 1
fi
echo "check-qml: no qmllint warnings"
