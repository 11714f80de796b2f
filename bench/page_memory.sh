#!/usr/bin/env bash
# Peak memory of quorix-page, one process for one page, drawing 100 questions from a
# bank of 1,000,000 matching ones and, side by side, from a bank of 1,000. The first
# must stay under 30 MB.
#
#   bench/page_memory.sh BUILD_DIR
#
# Builds nothing: BUILD_DIR must hold quorix-db and quorix-page (a Release build for
# figures worth reporting). Needs sqlite3 and GNU time (/usr/bin/time).
set -euo pipefail

build=${1:?usage: bench/page_memory.sh BUILD_DIR}
for tool in "$build/quorix-db" "$build/quorix-page"; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets quorix-db and quorix-page" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "missing sqlite3" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (the Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/main.db
"$build/quorix-db" init-main "$db" >/dev/null

# True/false questions make the large bank, single-choice ones the small one; paper 1
# draws 100 of the first, paper 2 100 of the second.
sqlite3 "$db" <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO Question (Question_Title, Question_Content, Question_Answer, Question_Type,
                      Question_Category, Question_Admin)
SELECT '判断题' || i, '', '对', 0, 1 + i % 20, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO Question (Question_Title, Question_Content, Question_Answer, Question_Type,
                      Question_Category, Question_Admin)
SELECT '单选题' || i, 'A<br />B', 'A', 1, 1, 1 FROM n;
INSERT INTO Paper (Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, Paper_Type,
                   Paper_Check, Paper_Num, Paper_Content, Paper_Question0, Paper_Question1,
                   Paper_Question2, Paper_Question3, Paper_Question4, Paper_Question5,
                   Paper_Practise, Paper_Vacancy, Paper_ChangeOption, Paper_AllNum)
VALUES ('大题库', date('now', '-1 day'), date('now', '+1 day'), 0, 0, 0,
        '1||1||1||1||1||1', '100||0||0||0||0||0&||&', 100, 0, 0, 0, 0, 0, 1, 0, 0, 100),
       ('小题库', date('now', '-1 day'), date('now', '+1 day'), 0, 0, 0,
        '1||1||1||1||1||1', '0||100||0||0||0||0&||&', 0, 100, 0, 0, 0, 0, 1, 0, 0, 100);
COMMIT;
SQL

peak() {  # paper id -> the page's peak resident memory in KiB
  printf '{"application": {"ConnStr": "sqlite:%s"}, "cookies": {"Users_Paper": "%s"},
    "calls": [{"object": "exam", "progid": "QuorixExam.Cls_Exam", "method": "GetQuestion",
    "args": []}]}' "$db" "$1" >"$work/page$1.json"
  /usr/bin/time -f '%M' -o "$work/peak$1" "$build/quorix-page" "$work/page$1.json" >"$work/out$1.json"
  grep -q '"error": *null' "$work/out$1.json" || grep -q '"error":null' "$work/out$1.json" ||
    { echo "quorix-page failed for paper $1:" >&2; cat "$work/out$1.json" >&2; exit 1; }
  grep -Eq '"value": *"[|]*,[0-9]' "$work/out$1.json" ||
    { echo "paper $1 drew nothing:" >&2; head -c 400 "$work/out$1.json" >&2; exit 1; }
  cat "$work/peak$1"
}

large=$(peak 1)
small=$(peak 2)
echo "quorix-page drawing 100 of 1,000,000: peak ${large} KiB ($((large / 1024)) MiB)"
echo "quorix-page drawing 100 of 1,000:     peak ${small} KiB ($((small / 1024)) MiB)"
if [ $((large * 1024)) -lt 30000000 ]; then
  echo "under 30 MB: yes"
else
  echo "under 30 MB: NO"
  exit 1
fi
