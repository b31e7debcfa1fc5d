#!/usr/bin/env bash
# Runs the dev and fuzz test suites against a private D-Bus session bus that holds an
# unlocked throw-away Secret Service keyring (scripts/test.sh calls it inside
# dbus-run-session; CI and developers do the same).
#
# The bus is this script's own: it can start every session service the machine offers
# except a keyring prompter and a second keyring, so a Secret Service call that would
# need a password prompt fails at once instead of waiting for a dialog nobody answers.
# No test starts before the keyring's default collection exists and is unlocked.
# Arguments go to the dev suite's ctest (for example -R keychain).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

work="$(mktemp -d /tmp/parlora-test-session.XXXXXX)"
bus_pid=""
keyring_pid=""
# The service tests' private PostgreSQL and Redis (PARLORA_TEST_POSTGRES_URL, PARLORA_TEST_REDIS_URL).
source "$here/scripts/test-backends.sh"
cleanup() {
  parlora_stop_test_backends
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$work/services" "$work/runtime"
chmod 700 "$work/runtime"

# The machine's session services, less the keyring prompters and keyring activation.
IFS=: read -ra data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "${data_dirs[@]}"; do
  for service in "$dir"/dbus-1/services/*.service; do
    [ -e "$service" ] || continue
    case "$(basename "$service")" in
      org.gnome.keyring.* | org.freedesktop.secrets.service | org.freedesktop.impl.portal.Secret.service) ;;
      *) [ -e "$work/services/$(basename "$service")" ] || ln -s "$service" "$work/services/" ;;
    esac
  done
done
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# --fork returns once the bus listens, after printing its address and process id.
bus_info="$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1 \
  2>"$work/bus.log")" || true
bus_address="$(sed -n 1p <<<"$bus_info")"
bus_pid="$(sed -n 2p <<<"$bus_info")"
if [ -z "$bus_address" ] || [ -z "$bus_pid" ]; then
  echo "ctest-session: the private D-Bus session bus did not start" >&2
  cat "$work/bus.log" >&2
  exit 1
fi
export DBUS_SESSION_BUS_ADDRESS="$bus_address"

# An empty password line creates and unlocks the login keyring of this session only.
printf '\n' | XDG_RUNTIME_DIR="$work/runtime" gnome-keyring-daemon --foreground --unlock \
  --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!

# Waits until the default collection answers over D-Bus with Locked = false.
default_collection_locked() {
  gdbus call --session --timeout 5 --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/aliases/default \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null
}
deadline=$((SECONDS + 60))
until [ "$(default_collection_locked)" = "(<false>,)" ]; do
  if ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "ctest-session: gnome-keyring-daemon exited before its login collection was ready" >&2
    cat "$work/keyring.log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "ctest-session: no unlocked default Secret Service collection after 60 s" >&2
    cat "$work/keyring.log" >&2
    exit 1
  fi
  sleep 0.05
done

parlora_start_test_backends

status=0
ctest --preset dev "$@" || status=$?
if [ -d build/fuzz ] && [ -f build/fuzz/CTestTestfile.cmake ]; then
  ctest --test-dir build/fuzz --output-on-failure || status=$?
fi
exit $status
