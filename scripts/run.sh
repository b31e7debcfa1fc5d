#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts Parlora.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

exec build/release/host/parlora "$@"
