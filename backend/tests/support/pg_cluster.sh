#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks.
#
#   pg_cluster.sh start DIR     initdb + start; prints the server URL (postgresql://...)
#   pg_cluster.sh stop DIR      stops the server and removes DIR
#   pg_cluster.sh url DIR       prints the URL of a started cluster
#
# The server listens only on a Unix socket inside DIR (no TCP port to collide with anything),
# trusts its own user "veyra" (a superuser) and runs as an unprivileged user: when started by
# root, as "postgres" (created by the Debian package). VEYRA_PG_FSYNC=off trades crash safety
# of the throw-away cluster for speed (tests); benchmarks keep the default (on).
# DIR must be short: the socket path DIR/.s.PGSQL.5432 has to fit in 107 bytes.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|url DIR" >&2; exit 2; }

bindir="$(pg_config --bindir 2>/dev/null || true)"
for v in 15 16 17; do
  [ -x "$bindir/initdb" ] && break
  bindir="/usr/lib/postgresql/$v/bin"
done
[ -x "$bindir/initdb" ] || { echo "[pg] initdb not found (install postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

url() { echo "postgresql://veyra@/postgres?host=$dir&port=5432"; }

stop() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$cmd" in
  start)
    if [ ${#dir} -gt 90 ]; then echo "[pg] socket directory path too long: $dir" >&2; exit 1; fi
    stop
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U veyra --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
max_connections = 400
shared_buffers = 32MB
fsync = ${VEYRA_PG_FSYNC:-on}
EOF
    # The socket directory must be reachable by the clients (tests run as the invoking user).
    chmod 755 "$dir"
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    url
    ;;
  stop) stop ;;
  url) url ;;
  *) echo "usage: $0 start|stop|url DIR" >&2; exit 2 ;;
esac
