#!/usr/bin/env bash
# The soak: MINUTES (default 10) of bounded mixed traffic on loopback against a Release
# quorix-host on a demo site, then whether it stayed sound: no errors, memory and open
# files flat after the first minute's warm-up.
#
#   bench/soak/soak.sh BUILD_DIR [MINUTES]
#
# BUILD_DIR holds quorix-db, quorix-exam-load and tools/quorix-host/quorix-host. The
# traffic, at a fixed concurrency all the way:
#   examinees  EXAMINEE_LOOPS loops of quorix-exam-load rounds, EXAMINEES each round
#              (login, home, start page, start, sheet, hand-in, result) on the demo
#              paper, which may be taken again and handed in with blanks; a pause of
#              SOAK_PAUSE seconds (default 0.2) between rounds; the client sends no
#              autosaves (bench/host/autosave.lua loads /Save.asp). Each loop takes its
#              rounds' examinees in turn from SOAK_POOL (default 20) groups of its own,
#              so that an examinee's results (the home page lists them all) grow as on
#              an exam day rather than by hundreds a minute; SOAK_POOL=1 sends the same
#              examinees round and round
#   admins     ADMINS connections of admin_load.py (login, question list, an import
#              preview that is never stored, paper list, logout)
# Every minute one line: the host's VmRSS, open files, threads, requests and errors so
# far; at the end a verdict line (PASS or FAIL, the growth from minute 2 to the end in
# MB and %, open files, errors) and the status 0 for PASS. Needs sqlite3 and python3.
set -euo pipefail

build=$(cd "${1:?usage: bench/soak/soak.sh BUILD_DIR [MINUTES]}" && pwd)
minutes=${2:-10}
examinee_loops=${SOAK_EXAMINEE_LOOPS:-2}
examinees=${SOAK_EXAMINEES:-8}
pool=${SOAK_POOL:-20}
admins=${SOAK_ADMINS:-4}
pause=${SOAK_PAUSE:-0.2}
[[ $minutes =~ ^[0-9]+$ ]] && ((minutes >= 2 && minutes <= 600)) ||
  { echo "MINUTES must be 2 to 600 (the first minute is the warm-up)" >&2; exit 2; }
for tool in "$build/quorix-db" "$build/quorix-exam-load" "$build/tools/quorix-host/quorix-host"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
for tool in sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/host/start_host.sh
source "$here/../host/start_host.sh"
work=$(mktemp -d)
loaders=()
cleanup() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loaders[@]}"; do wait "$pid" 2>/dev/null || true; done
  quorix_stop_host
  rm -rf "$work"
}
trap cleanup EXIT

# The demo site; its paper 1 may be taken again, so that the same examinees go round,
# and handed in with blanks (the client answers every second question); soak1..soakN
# (N the loops times the pool times the examinees of a round) in the demo student's
# class.
"$build/quorix-db" demo "$work/data" >/dev/null
students=$((examinee_loops * pool * examinees))
sqlite3 "$work/data/main.db" "
  UPDATE Paper SET Paper_ReDo = 1, Paper_Check = 0 WHERE Paper_Id = 1;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $students)
  INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes)
  SELECT 'soak' || i, 'pass' || i, '考生' || i, 1 FROM n;"
head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/data/admin-password"
quorix_start_host "$build/tools/quorix-host/quorix-host" "$work" "$work/data"
seconds=$((minutes * 60))
end=$((SECONDS + seconds))

# One loop of examinee rounds until the end; each round's totals go to its log.
examinee_loop() {
  local loop=$1 log=$work/examinees.$1 round=0
  while ((SECONDS < end)); do
    local block=$((loop * pool + round % pool))
    round=$((round + 1))
    "$build/quorix-exam-load" --address "$host_address" --examinees "$examinees" \
      --login-prefix soak --first $((block * examinees + 1)) --paper 1 --threads 1 \
      --deadline 60 >"$log.round" 2>&1 || true
    grep '^RESULT' "$log.round" >>"$log" || echo "RESULT done=0 errors=$examinees" >>"$log"
    grep '^error at' "$log.round" >>"$work/errors" || true
    sleep "$pause"
  done
}
for ((loop = 0; loop < examinee_loops; ++loop)); do
  examinee_loop "$loop" &
  loaders+=($!)
done
python3 "$here/admin_load.py" "$host_address" "$work/data/admin-password" "$admins" "$seconds" \
  >"$work/admins" 2>>"$work/errors" &
loaders+=($!)

status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$host_pid/status"; }
exams() { cat "$work"/examinees.* 2>/dev/null | sed -n 's/.* done=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }'; }
exam_errors() { cat "$work"/examinees.* 2>/dev/null | sed -n 's/.* errors=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }'; }
admin_errors() { grep -c '^admin error' "$work/errors" 2>/dev/null || true; }
echo "host pid $host_pid at $host_address: $examinee_loops x $examinees examinees, $admins administrators"
printf '%6s %10s %6s %8s %8s %13s %12s\n' minute rss_kb files threads exams exam_errors admin_errors
rss=() files=()
for ((minute = 1; minute <= minutes; ++minute)); do
  wait_for=$((end - seconds + minute * 60 - SECONDS))
  ((wait_for > 0)) && sleep "$wait_for"
  kill -0 "$host_pid" 2>/dev/null || { echo "the host ended:"; tail -20 "$work/host.log"; exit 1; }
  rss+=("$(status VmRSS)")
  files+=("$(find "/proc/$host_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)")
  printf '%6d %10s %6s %8s %8s %13s %12s\n' "$minute" "${rss[-1]}" "${files[-1]}" \
    "$(status Threads)" "$(exams)" "$(exam_errors)" "$(admin_errors)"
done
for pid in "${loaders[@]}"; do wait "$pid" || true; done
loaders=()

admin_line=$(cat "$work/admins")
errors=$(($(exam_errors) + $(admin_errors)))
echo "exams: $(exams) in $minutes minutes; administrators: ${admin_line#ADMIN }"
echo "host 5xx answers in its log: $(grep -cE ' (GET|POST|HEAD) [^ ]+ 5[0-9][0-9] ' "$work/host.log" || true)"
if [ -s "$work/errors" ]; then
  echo "first errors:"
  sort "$work/errors" | uniq -c | sort -rn | head -5 | cut -c1-300
fi
echo "errors: $errors"
echo "open files: minute 2 ${files[1]}, minute $minutes ${files[-1]}"
# Flat: memory and open files at the end within SOAK_FLAT_PERCENT (default 10) above
# minute 2's.
flat_percent=${SOAK_FLAT_PERCENT:-10}
within() { awk -v a="$1" -v b="$2" -v limit="$flat_percent" 'BEGIN { exit !(b <= a * (1 + limit / 100)) }'; }
grown=$(awk -v a="${rss[1]}" -v b="${rss[-1]}" \
  'BEGIN { printf "%+.1f MB (%+.1f%%)", (b - a) / 1024, 100 * (b - a) / a }')
memory_flat=no files_flat=no
within "${rss[1]}" "${rss[-1]}" && memory_flat=yes
within "${files[1]}" "${files[-1]}" && files_flat=yes
verdict=PASS
((errors == 0)) && [ "$memory_flat" = yes ] && [ "$files_flat" = yes ] || verdict=FAIL
echo "verdict: $verdict: memory $grown from minute 2 (${rss[1]} kB) to minute $minutes" \
  "(${rss[-1]} kB), flat within $flat_percent%: $memory_flat; open files ${files[1]} ->" \
  "${files[-1]}, flat: $files_flat; errors $errors"
[ "$verdict" = PASS ]
