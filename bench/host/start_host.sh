# shellcheck shell=bash
# Sourced by the host's load scripts. quorix_start_host HOST_BIN DIR DATA_DIR [FLAGS...]
# starts the host on a free loopback port with the site that quorix-db demo made in
# DATA_DIR (main.db, papers/), its own files (site folder, secret, output) in DIR, and
# sets host_pid and host_address (HOST:PORT). quorix_stop_host stops it, if it runs.
quorix_start_host() {
  local host_bin=$1 dir=$2 data=$3
  shift 3
  mkdir -p "$dir/www"
  "$host_bin" --site "$dir/www" --listen 127.0.0.1:0 --secret-file "$dir/secret" \
    --conn-str "sqlite:$data/main.db" --conn-str2 "sqlite:$data/papers" "$@" \
    >"$dir/host.out" 2>"$dir/host.log" &
  host_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$dir/host.out" 2>/dev/null && break
    sleep 0.1
  done
  host_address=$(sed -n 's|^quorix-host: listening on http://\([^/ ]*\)/$|\1|p' "$dir/host.out")
  [ -n "$host_address" ] || { echo "the host did not start:" >&2; cat "$dir/host.log" >&2; exit 1; }
}

quorix_stop_host() {
  if [ -n "${host_pid:-}" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid"
    wait "$host_pid" || true
  fi
  host_pid=
}
