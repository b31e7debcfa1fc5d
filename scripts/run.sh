#!/usr/bin/env bash
# Installs what is missing, builds the release preset, starts a local parlora-service
# with demo data on loopback and starts Parlora against it. The service stops when
# the app ends. The demo accounts' password comes from PARLORA_DEMO_PASSWORD or is
# generated and printed below.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

data="${PARLORA_SERVICE_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/parlora-service-demo}"
mkdir -p "$data"
log="$data/service.log"

# The app's default service address is 127.0.0.1:5080; another free port when it is taken.
start_service() {
  build/release/service/parlora-service --listen "127.0.0.1:$1" --data "$data" --demo >"$log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 100); do
    if grep -q '^listening on ' "$log" 2>/dev/null; then return 0; fi
    if ! kill -0 "$service_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}
if ! start_service 5080 && ! start_service 0; then
  echo "parlora-service did not start; see $log" >&2
  exit 1
fi
trap 'kill "$service_pid" 2>/dev/null || true' EXIT

origin=$(sed -n 's/^listening on //p' "$log" | head -n 1)
echo "parlora-service: $origin (data in $data)"
grep -i 'demo' "$log" | grep -v '^listening' || true
[ -n "${PARLORA_DEMO_PASSWORD:-}" ] && echo "demo accounts use PARLORA_DEMO_PASSWORD"

PARLORA_API_ORIGIN="$origin" PARLORA_WEB_ORIGIN="$origin" build/release/host/parlora "$@"
