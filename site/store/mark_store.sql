-- What each question of a graded sheet earned, one row per result and question, kept
-- when the sheet is graded so that the marks, the export and the statistics outlive a
-- question deleted from the bank. Questions graded by the library have their points
-- at once; a question graded by hand (short answer, practical task, fill-in when the
-- paper says so) has SiteMark_Points null until a teacher marks it. SiteMark_Answer is
-- the answer as the grading collected it (HTML-encoded; a practical task's stored file
-- name).
CREATE TABLE IF NOT EXISTS SiteMark (
  SiteMark_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  SiteResult_Id INTEGER NOT NULL,
  Question_Id INTEGER NOT NULL,
  Question_Type INTEGER NOT NULL,
  SiteMark_Position INTEGER NOT NULL,
  SiteMark_MaxPoints REAL NOT NULL,
  SiteMark_ByHand INTEGER NOT NULL,
  SiteMark_Points REAL,
  SiteMark_Answer TEXT,
  SiteMark_Comment TEXT,
  SiteMark_Admin INTEGER,
  SiteMark_Time DATETIME
);
CREATE UNIQUE INDEX IF NOT EXISTS SiteMark_ByResult ON SiteMark (SiteResult_Id, Question_Id);
-- Which question each mark is of, in the order of the questions, for the statistics of
-- the bank's questions. Kept apart and filled in batches (MarkStore::ListByQuestion):
-- as an index of SiteMark, each hand-in would write a leaf page of it for each of its
-- questions, and on a bank of thousands of questions nearly every one a different page.
CREATE TABLE IF NOT EXISTS SiteMarkQuestion (
  SiteMark_Id INTEGER NOT NULL PRIMARY KEY,
  Question_Id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS SiteMarkQuestion_ByQuestion ON SiteMarkQuestion (Question_Id);
-- The marks of a result as its hand-in wrote them, until MarkStore::UnpackPending
-- writes them into SiteMark: a crowd's hand-ins share the database's one writer, and
-- one row a hand-in costs it a small part of one row a question. SiteMarkPending_Marks
-- is in the form of MarkStore's PackOutcomes.
CREATE TABLE IF NOT EXISTS SiteMarkPending (
  SiteResult_Id INTEGER NOT NULL PRIMARY KEY,
  SiteMarkPending_Marks TEXT NOT NULL
);
-- The results whose marks SiteMarkQuestion does not hold yet.
CREATE TABLE IF NOT EXISTS SiteMarkUnlisted (
  SiteResult_Id INTEGER NOT NULL PRIMARY KEY
);
DROP INDEX IF EXISTS SiteMark_ByQuestion;
-- The marks of a site from before these tables are listed once.
INSERT INTO SiteMarkUnlisted (SiteResult_Id)
  SELECT DISTINCT SiteResult_Id FROM SiteMark
  WHERE NOT EXISTS (SELECT 1 FROM SiteMarkQuestion) AND NOT EXISTS (SELECT 1 FROM SiteMarkUnlisted)
  ON CONFLICT DO NOTHING;

-- A result's total: the automatic score (SiteResult_Score) plus the marks given so
-- far, and how many hand-graded answers still wait for a mark (0: the score is
-- final). Written with the result and then in each transaction that writes its
-- marks. SiteScore_Started is when the examinee's clock started.
CREATE TABLE IF NOT EXISTS SiteScore (
  SiteResult_Id INTEGER NOT NULL PRIMARY KEY,
  SiteScore_Total REAL NOT NULL,
  SiteScore_Waiting INTEGER NOT NULL,
  SiteScore_Started DATETIME
);
