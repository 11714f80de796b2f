# Sourced by scripts/test: a throw-away PostgreSQL server for the tests. The server
# refuses to run as root, so as root its folder belongs to the "postgres" user of
# Debian's package (or "nobody") and its programs run as that user.
#
#   quorix_postgres_start   sets QUORIX_TEST_POSTGRES to the server's URI, or answers 1
#   quorix_postgres_stop    stops the server and removes its folder
QUORIX_PG_BIN=""
QUORIX_PG_DIR=""
QUORIX_PG_USER=""

quorix_postgres_bin() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ] && QUORIX_PG_BIN=$dir
  done
  [ -n "$QUORIX_PG_BIN" ]
}

# Runs a server program as the server's owner.
quorix_postgres_run() {
  if [ -n "$QUORIX_PG_USER" ]; then
    runuser -u "$QUORIX_PG_USER" -- "$@"
  else
    "$@"
  fi
}

# A loopback port that the kernel hands out as free; the server binds it right after.
quorix_free_port() {
  if command -v python3 >/dev/null; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  else
    echo $((49152 + RANDOM % 16000))
  fi
}

quorix_postgres_start() {
  quorix_postgres_bin || return 1
  if [ "$(id -u)" -eq 0 ]; then
    if id postgres >/dev/null 2>&1; then QUORIX_PG_USER=postgres; else QUORIX_PG_USER=nobody; fi
  fi
  QUORIX_PG_DIR=$(mktemp -d /tmp/quorix-pg.XXXXXX)
  chmod 755 "$QUORIX_PG_DIR"
  [ -n "$QUORIX_PG_USER" ] && chown "$QUORIX_PG_USER" "$QUORIX_PG_DIR"
  if ! quorix_postgres_run "$QUORIX_PG_BIN/initdb" -D "$QUORIX_PG_DIR/data" -U quorix \
    --auth=trust -E UTF8 --locale=C.UTF-8 >"$QUORIX_PG_DIR/initdb.log" 2>&1; then
    cat "$QUORIX_PG_DIR/initdb.log" >&2
    return 1
  fi
  local port attempt
  for attempt in 1 2 3 4 5; do
    port=$(quorix_free_port)
    # Durability does not matter for a server that lives as long as the tests.
    if quorix_postgres_run "$QUORIX_PG_BIN/pg_ctl" -D "$QUORIX_PG_DIR/data" -w -t 60 \
      -l "$QUORIX_PG_DIR/server.log" \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $QUORIX_PG_DIR -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off -c max_connections=400" \
      start >/dev/null 2>&1; then
      export QUORIX_TEST_POSTGRES="postgresql://quorix@127.0.0.1:$port/postgres"
      return 0
    fi
  done
  cat "$QUORIX_PG_DIR/server.log" >&2 2>/dev/null
  return 1
}

quorix_postgres_stop() {
  [ -n "$QUORIX_PG_DIR" ] || return 0
  if [ -f "$QUORIX_PG_DIR/data/postmaster.pid" ]; then
    quorix_postgres_run "$QUORIX_PG_BIN/pg_ctl" -D "$QUORIX_PG_DIR/data" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$QUORIX_PG_DIR"
  QUORIX_PG_DIR=""
}
