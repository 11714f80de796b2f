#!/usr/bin/env bash
# Load test of the HTTP page host: the examinee login of one student among 10,000
# against a page that writes one line, side by side in one run.
#
#   bench/host/run.sh BUILD_DIR [SECONDS]
#
# Builds nothing: BUILD_DIR must hold quorix-db and tools/quorix-host/quorix-host-bench
# (a Release build for figures worth reporting). Needs wrk and sqlite3.
set -euo pipefail

build=${1:?usage: bench/host/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
host_bin=$build/tools/quorix-host/quorix-host-bench
db_bin=$build/quorix-db
for tool in "$host_bin" "$db_bin"; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets quorix-db and quorix-host-bench" >&2; exit 1; }
done
for tool in wrk sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid"
    wait "$host_pid" || true
  fi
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

"$host_bin" --site "$work/www" --listen 127.0.0.1:0 --secret-file "$work/secret" \
  --conn-str "sqlite:$work/data/main.db" --conn-str2 "sqlite:$work/data/papers" \
  >"$work/host.out" 2>"$work/host.log" &
host_pid=$!
for _ in $(seq 50); do
  grep -q "listening on" "$work/host.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^quorix-host: listening on \(http:[^ ]*\)\/$/\1/p' "$work/host.out")
[ -n "$address" ] || { echo "the host did not start:" >&2; cat "$work/host.log" >&2; exit 1; }

export QUORIX_BENCH_DIR=$here QUORIX_BENCH_LOGIN=bench5000 QUORIX_BENCH_PASSWORD=pass5000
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

# name connections script -> "RESULT ..." line of report.lua
run() {
  local path=$1 connections=$2 script=$3
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 5s -s "$script" "$address$path" |
    grep '^RESULT' | sed 's/^RESULT //'
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# Warm up both pages.
wrk -t2 -c16 -d2s "$address/bench/Line.asp" >/dev/null
wrk -t2 -c16 -d2s -s "$here/login.lua" "$address/Login.asp" >/dev/null
wrk -t2 -c16 -d2s -s "$here/autosave.lua" "$address/Save.asp" >/dev/null

line64=$(run /bench/Line.asp 64 "$here/report.lua")
login64=$(run /Login.asp 64 "$here/login.lua")
line16=$(run /bench/Line.asp 16 "$here/report.lua")
save64=$(run /Save.asp 64 "$here/autosave.lua")

printf '%-28s %10s %9s %9s %9s %7s\n' page req/s p50_ms p99_ms requests failed
for row in "one-line page, 64 conns|$line64" "login page, 64 conns|$login64" \
           "one-line page, 16 conns|$line16" "autosave of an answer, 64|$save64"; do
  name=${row%%|*} r=${row#*|}
  printf '%-28s %10s %9s %9s %9s %7s\n' "$name" "$(field rps "$r")" "$(field p50 "$r")" \
    "$(field p99 "$r")" "$(field requests "$r")" "$(field failed "$r")"
done
ratio=$(awk -v a="$(field rps "$login64")" -v b="$(field rps "$line64")" 'BEGIN { printf "%.2f", a / b }')
echo "login / one-line requests per second at 64 connections: $ratio (target >= 0.50)"
save_ratio=$(awk -v a="$(field rps "$save64")" -v b="$(field rps "$line64")" 'BEGIN { printf "%.2f", a / b }')
echo "autosave / one-line requests per second at 64 connections: $save_ratio (target >= 0.50, 0 failed)"
echo "one-line median at 16 connections: $(field p50 "$line16") ms (target < 1 ms)"
echo "host peak memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$host_pid/status")"
echo "host threads: $(awk '/Threads/ { print $2 }' "/proc/$host_pid/status")"
