#!/usr/bin/env bash
# Load test of the HTTP page host, side by side in one run: the examinee login of one
# student among 10,000 against a page that writes one line; a normal request while
# 2,000 connections trickle their heads a byte every 3 seconds; the host's memory with
# 10,000 idle keep-alive connections; and, given a build of an older host, its login
# figure on the same data.
#
#   bench/host/run.sh BUILD_DIR [SECONDS] [OLD_BUILD_DIR]
#
# Builds nothing: BUILD_DIR (and OLD_BUILD_DIR) must hold quorix-db and
# tools/quorix-host/quorix-host-bench (Release builds for figures worth reporting).
# Needs wrk, sqlite3 and python3. Every client runs on loopback for a bounded time.
set -euo pipefail

build=${1:?usage: bench/host/run.sh BUILD_DIR [SECONDS] [OLD_BUILD_DIR]}
seconds=${2:-10}
old_build=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
host_bin=$build/tools/quorix-host/quorix-host-bench
db_bin=$build/quorix-db
old_bin=${old_build:+$old_build/tools/quorix-host/quorix-host-bench}
for tool in "$host_bin" "$db_bin" $old_bin; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets quorix-db and quorix-host-bench" >&2; exit 1; }
done
for tool in wrk sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
# Room for 10,000 connections on both ends, and the clients' own files.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
host_pid=
client_pid=
stop_host() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid"
    wait "$host_pid" || true
  fi
  host_pid=
}
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
  stop_host
  rm -rf "$work"
}
trap cleanup EXIT

# The demo site, and 10,000 more students in the class of its demo student.
"$db_bin" demo "$work/data" >/dev/null
sqlite3 "$work/data/main.db" "
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
  INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes)
  SELECT 'bench' || i, 'pass' || i, '考生' || i, 1 FROM n;"
mkdir "$work/www"

# wait_for PATTERN FILE TENTHS: until a line of FILE matches, at most TENTHS / 10 s.
wait_for() {
  for _ in $(seq "$3"); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
}

# start_host BINARY [FLAGS...]: sets host_pid and address.
start_host() {
  local bin=$1
  shift
  "$bin" --site "$work/www" --listen 127.0.0.1:0 --secret-file "$work/secret" \
    --conn-str "sqlite:$work/data/main.db" --conn-str2 "sqlite:$work/data/papers" "$@" \
    >"$work/host.out" 2>"$work/host.log" &
  host_pid=$!
  wait_for "listening on" "$work/host.out" 50
  address=$(sed -n 's/^quorix-host: listening on \(http:[^ ]*\)\/$/\1/p' "$work/host.out")
  [ -n "$address" ] || { echo "the host did not start:" >&2; cat "$work/host.log" >&2; exit 1; }
  port=${address##*:}
}

export QUORIX_BENCH_DIR=$here QUORIX_BENCH_LOGIN=bench5000 QUORIX_BENCH_PASSWORD=pass5000

# path connections script [seconds] -> "RESULT ..." line of report.lua
run() {
  local path=$1 connections=$2 script=$3 time=${4:-$seconds}
  wrk -t2 -c"$connections" -d"${time}s" --timeout 5s -s "$script" "$address$path" |
    grep '^RESULT' | sed 's/^RESULT //'
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
row() {
  printf '%-40s %10s %9s %9s %9s %7s\n' "$1" "$(field rps "$2")" "$(field p50 "$2")" \
    "$(field p99 "$2")" "$(field requests "$2")" "$(field failed "$2")"
}
memory() { awk "/$1/ { print \$2 }" "/proc/$host_pid/status"; }
warm_up() {
  wrk -t2 -c16 -d2s "$address/bench/Line.asp" >/dev/null
  wrk -t2 -c16 -d2s -s "$here/login.lua" "$address/Login.asp" >/dev/null
}

# The idle connections are kept for the whole run.
start_host "$host_bin" --keep-alive-timeout 600
login_body=$(python3 - "$address" <<'PY' 2>/dev/null || true
import sys, urllib.request
request = urllib.request.Request(sys.argv[1] + "/Login.asp",
    data=b"Users_LoginName=bench5000&Users_LoginPass=pass5000", method="POST")
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
print(opener.open(request, timeout=5).read().decode())
PY
)
echo "login answer: ${login_body:-?}"
# An attempt of the same student under way, for the autosave: its cookies, its id and
# the answer field of its first true/false question.
eval "$(python3 - "$address" <<'PY'
import re, sys, urllib.parse, urllib.request, http.cookiejar
jar = http.cookiejar.CookieJar()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                     urllib.request.HTTPCookieProcessor(jar))
post = lambda path, form: opener.open(sys.argv[1] + path,
                                      urllib.parse.urlencode(form).encode(), timeout=5).read()
post("/Login.asp", {"Users_LoginName": "bench5000", "Users_LoginPass": "pass5000"})
post("/Main.asp", {"Paper_Id": "1"})
sheet = post("/Exam.asp", {}).decode()
print("QUORIX_BENCH_ATTEMPT=" + re.search(r'data-attempt="(\d+)"', sheet).group(1))
print("QUORIX_BENCH_FIELD=" + re.search(r'name="(QuestionA\d+)" onclick', sheet).group(1))
print("QUORIX_BENCH_COOKIE='" + "; ".join(c.name + "=" + c.value for c in jar) + "'")
PY
)"
export QUORIX_BENCH_ATTEMPT QUORIX_BENCH_FIELD QUORIX_BENCH_COOKIE

warm_up
wrk -t2 -c16 -d2s -s "$here/autosave.lua" "$address/Save.asp" >/dev/null
line64=$(run /bench/Line.asp 64 "$here/report.lua")
login64=$(run /Login.asp 64 "$here/login.lua")
line16=$(run /bench/Line.asp 16 "$here/report.lua")
save64=$(run /Save.asp 64 "$here/autosave.lua")
peak_kb=$(memory VmHWM)
threads=$(memory Threads)

# A normal request while 2,000 connections trickle (each cut at the head deadline and
# opened again).
python3 "$here/slow_clients.py" trickle "$port" 2000 $((seconds + 8)) 3 >"$work/trickle.out" &
client_pid=$!
sleep 5
line_trickle=$(run /bench/Line.asp 4 "$here/report.lua")
wait "$client_pid" || true
client_pid=

# 10,000 idle keep-alive connections.
rss_before_kb=$(memory VmRSS)
python3 "$here/slow_clients.py" idle "$port" 10000 120 /bench/Line.asp >"$work/idle.out" &
client_pid=$!
wait_for '^ready' "$work/idle.out" 1200
idle_ready=$(sed -n 's/^ready //p' "$work/idle.out")
sleep 1
rss_idle_kb=$(memory VmRSS)
threads_idle=$(memory Threads)
line_idle=$(run /bench/Line.asp 4 "$here/report.lua" 3)
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
client_pid=
stop_host

old_login64=
if [ -n "$old_bin" ]; then
  start_host "$old_bin"
  warm_up
  old_line64=$(run /bench/Line.asp 64 "$here/report.lua")
  old_login64=$(run /Login.asp 64 "$here/login.lua")
  stop_host
fi

printf '%-40s %10s %9s %9s %9s %7s\n' page req/s p50_ms p99_ms requests failed
row "one-line page, 64 conns" "$line64"
row "login page, 64 conns" "$login64"
row "one-line page, 16 conns" "$line16"
row "autosave of an answer, 64 conns" "$save64"
row "one-line page, 4 conns, 2000 trickling" "$line_trickle"
row "one-line page, 4 conns, ${idle_ready:-0} idle" "$line_idle"
if [ -n "$old_login64" ]; then
  row "older host: one-line page, 64 conns" "$old_line64"
  row "older host: login page, 64 conns" "$old_login64"
fi
ratio=$(awk -v a="$(field rps "$login64")" -v b="$(field rps "$line64")" 'BEGIN { printf "%.2f", a / b }')
echo "login / one-line requests per second at 64 connections: $ratio (target >= 0.50)"
save_ratio=$(awk -v a="$(field rps "$save64")" -v b="$(field rps "$line64")" 'BEGIN { printf "%.2f", a / b }')
echo "autosave / one-line requests per second at 64 connections: $save_ratio (target >= 0.50, 0 failed)"
echo "one-line median at 16 connections: $(field p50 "$line16") ms (target < 1 ms)"
echo "one-line p99 while 2000 connections trickle: $(field p99 "$line_trickle") ms (target < 50 ms;" \
  "$(sed -n 's/^connections opened //p' "$work/trickle.out") trickling connections opened)"
echo "host memory with ${idle_ready:-0} idle connections: $((rss_idle_kb / 1024)) MB" \
  "(before them $((rss_before_kb / 1024)) MB; target < 200 MB); threads $threads_idle"
if [ -n "$old_login64" ]; then
  echo "login at 64 connections, this host / older host: $(field rps "$login64") / $(field rps "$old_login64")" \
    "req/s (target >= 1)"
else
  echo "login at 64 connections: $(field rps "$login64") req/s (target >= 50000 without an older host)"
fi
echo "host peak memory under load: $((peak_kb / 1024)) MB; threads: $threads"
