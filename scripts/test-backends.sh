#!/usr/bin/env bash
# Sourced by scripts/ctest-session.sh (and usable on its own: `source scripts/test-backends.sh`):
# starts a private PostgreSQL and a private Redis on free loopback ports for the service tests,
# exports PARLORA_TEST_POSTGRES_URL and PARLORA_TEST_REDIS_URL, and defines
# parlora_stop_test_backends to stop both and remove their files.
#
# PostgreSQL refuses to run as root: under root the cluster belongs to the postgres system
# user (Debian's package creates it), else to the calling user. The cluster keeps nothing
# worth keeping, so it runs without fsync.

parlora_backends_dir=""
parlora_pg_bin=""
parlora_pg_user=""
parlora_redis_pid=""

parlora_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

parlora_as_pg_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$parlora_pg_user" -- "$@"; else "$@"; fi
}

parlora_start_test_backends() {
  parlora_backends_dir="$(mktemp -d /tmp/parlora-backends.XXXXXX)"
  chmod 755 "$parlora_backends_dir"
  parlora_pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
  if [ -n "$parlora_pg_bin" ] && [ -x "$parlora_pg_bin/initdb" ]; then
    parlora_pg_user="$(id -un)"
    if [ "$(id -u)" -eq 0 ]; then
      parlora_pg_user=postgres
      id -u postgres >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin postgres
    fi
    local pg_dir="$parlora_backends_dir/postgres" pg_port
    mkdir -p "$pg_dir"
    chown "$parlora_pg_user" "$pg_dir"
    pg_port="$(parlora_free_port)"
    if parlora_as_pg_user "$parlora_pg_bin/initdb" -D "$pg_dir/data" -U parlora --auth=trust \
         --encoding=UTF8 --locale=C >"$parlora_backends_dir/initdb.log" 2>&1 \
       && parlora_as_pg_user "$parlora_pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
         -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$pg_dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
         start >/dev/null; then
      export PARLORA_TEST_POSTGRES_URL="postgresql://parlora@127.0.0.1:$pg_port/postgres"
    else
      echo "test-backends: PostgreSQL did not start" >&2
      cat "$parlora_backends_dir/initdb.log" "$pg_dir/server.log" >&2 2>/dev/null || true
    fi
  else
    echo "test-backends: no PostgreSQL server binaries (postgresql package); PostgreSQL tests skip" >&2
  fi
  if command -v redis-server >/dev/null 2>&1; then
    local redis_port
    redis_port="$(parlora_free_port)"
    redis-server --bind 127.0.0.1 --port "$redis_port" --save '' --appendonly no \
      --dir "$parlora_backends_dir" --logfile "$parlora_backends_dir/redis.log" &
    parlora_redis_pid=$!
    for _ in $(seq 1 100); do
      if redis-cli -p "$redis_port" ping >/dev/null 2>&1; then break; fi
      sleep 0.05
    done
    export PARLORA_TEST_REDIS_URL="redis://127.0.0.1:$redis_port"
  else
    echo "test-backends: no redis-server (redis-server package); backplane tests skip" >&2
  fi
}

parlora_stop_test_backends() {
  if [ -n "$parlora_redis_pid" ]; then kill "$parlora_redis_pid" 2>/dev/null || true; wait "$parlora_redis_pid" 2>/dev/null || true; fi
  if [ -n "$parlora_backends_dir" ] && [ -d "$parlora_backends_dir/postgres/data" ]; then
    parlora_as_pg_user "$parlora_pg_bin/pg_ctl" -D "$parlora_backends_dir/postgres/data" -m immediate stop \
      >/dev/null 2>&1 || true
  fi
  if [ -n "$parlora_backends_dir" ]; then rm -rf "$parlora_backends_dir"; fi
  parlora_backends_dir=""
  parlora_redis_pid=""
}
