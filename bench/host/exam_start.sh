#!/usr/bin/env bash
# The exam-start load: N examinees of the demo site's student list, each on its own
# keep-alive connection, take a paper drawing 50 of a 10,000-question bank from login
# to result, all released at once; the one-line page at the same N in the same run
# gives the ratio. Afterwards every examinee's result must be stored exactly once.
#
#   bench/host/exam_start.sh BUILD_DIR N [OTHER_BUILD_DIR]
#
# BUILD_DIR holds quorix-db, quorix-exam-load and tools/quorix-host/quorix-host-bench
# (a Release build for figures worth reporting). OTHER_BUILD_DIR, when given, is a build
# of other code (quorix-db and quorix-host-bench): the same client loads it in the same
# run, after the first, for the comparison. N is at most 10000. Environment:
#   QUORIX_LOAD_DEADLINE  seconds the whole run may take (default 900)
#   QUORIX_LOAD_THREADS   client threads (default 8: with 4, each was 80% busy at
#                         N = 10,000, and a busy client reads its answers late, which
#                         counts in the steps' times)
#   QUORIX_LOAD_RELEASE   connect or login: what the examinees do before the release
#   QUORIX_LOAD_ROUNDS    rounds (default 1); the builds take turns, each on a fresh site
#   QUORIX_LOAD_WARM      0: no warm-up exam before the crowd
#   QUORIX_HOST_FLAGS     more flags for the hosts, e.g. "--threads 1024"
#   QUORIX_LOAD_TIMELINE  MS: the exam road's answers per step and the host's busy cores
#                         in each MS after the release
# Needs sqlite3. Loopback only.
set -euo pipefail

build=$(cd "${1:?usage: bench/host/exam_start.sh BUILD_DIR N [OTHER_BUILD_DIR]}" && pwd)
examinees=${2:?usage: bench/host/exam_start.sh BUILD_DIR N [OTHER_BUILD_DIR]}
other=${3:+$(cd "$3" && pwd)}
deadline=${QUORIX_LOAD_DEADLINE:-900}
client_threads=${QUORIX_LOAD_THREADS:-8}
release=${QUORIX_LOAD_RELEASE:-connect}
rounds=${QUORIX_LOAD_ROUNDS:-1}
timeline=${QUORIX_LOAD_TIMELINE:+--timeline $QUORIX_LOAD_TIMELINE}
read -r -a host_flags <<<"${QUORIX_HOST_FLAGS:-}"
readonly paper=3 questions=50 bank=10000

[[ $examinees =~ ^[0-9]+$ ]] && ((examinees >= 1 && examinees <= 10000)) ||
  { echo "N must be 1 to 10000" >&2; exit 2; }
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1 && rounds <= 10)) ||
  { echo "QUORIX_LOAD_ROUNDS must be 1 to 10" >&2; exit 2; }
client=$build/quorix-exam-load
for tool in "$client" "$build/quorix-db" "$build/tools/quorix-host/quorix-host-bench" \
            ${other:+"$other/quorix-db" "$other/tools/quorix-host/quorix-host-bench"}; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "missing sqlite3" >&2; exit 1; }

# The client and the host each hold N connections.
ulimit -n "$(ulimit -Hn)"
(($(ulimit -n) >= examinees + 256)) ||
  { echo "ulimit -n is $(ulimit -n): $examinees connections need $((examinees + 256))" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/host/start_host.sh
source "$here/start_host.sh"

end=$((SECONDS + deadline))
left() { local l=$((end - SECONDS)); ((l > 0)) || { echo "the run's deadline passed" >&2; exit 1; }; echo "$l"; }

work=$(mktemp -d)
trap 'quorix_stop_host; rm -rf "$work"' EXIT

# The demo site of a build, with students bench1..benchN (and bench0, who warms the
# host up) in its student list (passwords stored as the login compares them: the
# form's text as given), a bank of 10,000 questions of the
# four graded types, and paper 3 drawing 50 of them, which takes a sheet with blanks
# (Paper_Check 0): the examinees answer every second question.
make_site() {
  local db_bin=$1 dir=$2
  "$db_bin" demo "$dir" >/dev/null
  timeout "$(left)" sqlite3 "$dir/main.db" "
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $examinees)
    INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes)
    SELECT 'bench' || i, 'pass' || i, '考生' || i, 1 FROM n;
    -- Copies of the demo's true/false, choice and fill-in questions (its first 28).
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n
                            WHERE i < $bank - (SELECT count(*) FROM Question))
    INSERT INTO Question (Question_Title, Question_Content, Question_Answer, Question_Type,
                          Question_Category, Question_Admin)
    SELECT '第' || n.i || '题 ' || q.Question_Title, q.Question_Content, q.Question_Answer,
           q.Question_Type, q.Question_Category, q.Question_Admin
    FROM n JOIN Question q ON q.Question_Id = 1 + (n.i - 1) % 28;
    INSERT INTO Paper SELECT $paper, '载荷测验', Paper_StartTime, Paper_EndTime, Paper_State,
      Paper_ReDo, 0, Paper_FileType, 0, Paper_Num, 145, Paper_Vacancy,
      '15||15||10||10||0||0&||&', 15, 15, 10, 10, 0, 0, 0, Paper_QuestionTrue, Paper_ExamTime,
      0, '', Paper_ChangeOption, Paper_Admin
    FROM Paper WHERE Paper_Id = 1;
    COMMIT;"
  sqlite3 "$dir/papers/Paper1.mdb" ".backup '$dir/papers/Paper$paper.mdb'"
  [ "$(sqlite3 "$dir/main.db" "SELECT count(*) FROM Question")" = "$bank" ] ||
    { echo "the bank was not made" >&2; exit 1; }
}

# Prints the client's report; leaves its RESULT line in $dir/NAME.result.
load() {
  local dir=$1 name=$2
  shift 2
  local budget
  budget=$(left)
  ((budget > 5)) || { echo "the run's deadline passed" >&2; exit 1; }
  "$client" --address "$address" --examinees "$examinees" --host-pid "$host_pid" \
    --threads "$client_threads" --deadline $((budget - 5)) "$@" | tee "$dir/$name.out" || true
  grep '^RESULT' "$dir/$name.out" >"$dir/$name.result" || echo "RESULT none" >"$dir/$name.result"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" "$2"; }

# One build's run: the one-line page, then the exam road, then the stored results.
measure() {
  local label=$1 bin_dir=$2 dir=$work/$1
  echo "=== $label: $bin_dir, $examinees examinees"
  make_site "$bin_dir/quorix-db" "$dir"
  local host_bin=$bin_dir/tools/quorix-host/quorix-host-bench queue=()
  # A host that bounds its queue of waiting pages gets room for the whole crowd: every
  # examinee has one request under way, and the target is no examinee turned away.
  if "$host_bin" --help | grep -q -- '--queue'; then queue=(--queue $((examinees + 1024))); fi
  quorix_start_host "$host_bin" "$dir" "$dir" "${queue[@]}" "${host_flags[@]}"
  address=$host_address
  # A few requests, and one exam of bench0, warm the host up (and let the site make its
  # tables before the crowd comes; QUORIX_LOAD_WARM=0 leaves that to the crowd).
  "$client" --address "$address" --examinees 8 --line /bench/Line.asp --deadline 10 >/dev/null || true
  if [ "${QUORIX_LOAD_WARM:-1}" != 0 ]; then
    "$client" --address "$address" --examinees 1 --first 0 --paper "$paper" \
      --expect-questions "$questions" --deadline 30 >"$dir/warm.out" ||
      { echo "the warm-up exam failed:"; cat "$dir/warm.out"; }
  fi
  load "$dir" line --line /bench/Line.asp --line-requests 8
  # The main database's WAL, sampled while the examinees write.
  (largest=0
   while kill -0 "$host_pid" 2>/dev/null; do
     size=$(stat -c %s "$dir/main.db-wal" 2>/dev/null || echo 0)
     ((size > largest)) && largest=$size && echo "$largest" >"$dir/wal"
     sleep 0.1
   done) &
  local sampler=$!
  # shellcheck disable=SC2086 # the flag and its value, or nothing
  load "$dir" exam --paper "$paper" --expect-questions "$questions" --release "$release" $timeline
  quorix_stop_host
  wait "$sampler" || true
  # What the host said besides its access lines (the reasons of its errors).
  echo "host log: $(grep -cE ' (GET|POST) [^ ]+ 5[0-9][0-9] ' "$dir/host.log" || true) answers 5xx;" \
    "other lines, most frequent first:"
  grep -vE ' (GET|POST|HEAD) [^ ]+ [0-9]{3} ' "$dir/host.log" | cut -d' ' -f2- | sort | uniq -c |
    sort -rn | head -5 | cut -c1-300 || true
  local examinee_results="
    SELECT count(r.SiteResult_Id) AS stored FROM Student s
    LEFT JOIN SiteResult r ON r.Users_Id = s.Student_Id AND r.ExamType = 1 AND r.Paper_Id = $paper
    WHERE s.Student_LoginName GLOB 'bench[1-9]*' GROUP BY s.Student_Id"
  echo "results stored per examinee of paper $paper:"
  sqlite3 "$dir/main.db" "
    SELECT CASE WHEN stored = 0 THEN 'none' WHEN stored = 1 THEN 'exactly once'
                ELSE 'more than once' END, count(*)
    FROM ($examinee_results) GROUP BY 1 ORDER BY 1;" | sed 's/|/: /; s/^/  /'
  sqlite3 "$dir/main.db" "SELECT count(*) FROM ($examinee_results) WHERE stored = 1" >"$dir/once"
  sqlite3 "$dir/main.db" "SELECT 'scores: min ' || min(SiteResult_Score) || ', mean ' ||
    round(avg(SiteResult_Score), 1) || ', max ' || max(SiteResult_Score) || ' of ' ||
    max(SiteResult_FullScore) FROM SiteResult WHERE Paper_Id = $paper" | sed 's/^/  /'
  echo "main database after the run: $(du -k "$dir/main.db" | cut -f1) kB;" \
    "its WAL at most $(($(cat "$dir/wal" 2>/dev/null || echo 0) / 1024)) kB during the run"
}

# The builds take turns, round after round, so that a passing load of the machine
# weighs on both alike.
labels=()
for ((round = 1; round <= rounds; ++round)); do
  measure "current.$round" "$build"
  labels+=("current.$round")
  if [ -n "$other" ]; then
    measure "other.$round" "$other"
    labels+=("other.$round")
  fi
done

echo "=== summary, $examinees examinees"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }
for label in "${labels[@]}"; do
  d=$work/$label
  printf '%-10s exams/s %7s  errors %5s  worst p99 %8s ms  road/one-line requests %s  stored once %s/%s  host peak %s kB  host CPU %s ms/exam\n' \
    "$label" "$(field exams_per_s "$d/exam.result")" "$(field errors "$d/exam.result")" \
    "$(field worst_p99_ms "$d/exam.result")" \
    "$(ratio "$(field requests_per_s "$d/exam.result")" "$(field requests_per_s "$d/line.result")")" \
    "$(cat "$d/once")" "$examinees" "$(field host_hwm_kb "$d/exam.result")" \
    "$(field host_cpu_ms_per_done "$d/exam.result")"
done
# The median over the rounds of a RESULT field of one build.
median() {
  local name=$1 label=$2 round
  for ((round = 1; round <= rounds; ++round)); do
    field "$name" "$work/$label.$round/exam.result"
  done | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "median over $rounds rounds: current $(median exams_per_s current) exams/s," \
  "worst p99 $(median worst_p99_ms current) ms"
if [ -n "$other" ]; then
  for ((round = 1; round <= rounds; ++round)); do
    echo "round $round: exams/s current / other: $(ratio \
      "$(field exams_per_s "$work/current.$round/exam.result")" \
      "$(field exams_per_s "$work/other.$round/exam.result")")"
  done
  echo "median over $rounds rounds: other $(median exams_per_s other) exams/s;" \
    "current / other: $(ratio "$(median exams_per_s current)" "$(median exams_per_s other)")"
  # The host's CPU per exam varies less from run to run than the rate on a busy machine.
  echo "median host CPU per exam: current $(median host_cpu_ms_per_done current) ms," \
    "other $(median host_cpu_ms_per_done other) ms; current / other:" \
    "$(ratio "$(median host_cpu_ms_per_done current)" "$(median host_cpu_ms_per_done other)")"
fi
