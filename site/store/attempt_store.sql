-- The examinees' attempts: the six id lists drawn, the paper's row as it
-- stood then (its points and settings hold for the whole attempt), when the clock
-- started and for how many minutes (0: no limit), whether it was handed in, its result
-- and the drawn questions that the bank no longer held at the grading. At most one
-- attempt per examinee and exam is under way. SiteAttempt_Sheet is empty: the sheet is
-- in SiteSheet (it held the sheet of attempts started before that table was made).
CREATE TABLE IF NOT EXISTS SiteAttempt (
  SiteAttempt_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Users_Id INTEGER NOT NULL,
  ExamType INTEGER NOT NULL,
  Paper_Id INTEGER NOT NULL,
  SiteAttempt_Questions TEXT NOT NULL,
  SiteAttempt_Sheet TEXT NOT NULL,
  SiteAttempt_Paper TEXT NOT NULL,
  SiteAttempt_Started INTEGER NOT NULL,
  SiteAttempt_Minutes INTEGER NOT NULL,
  SiteAttempt_Submitted INTEGER NOT NULL DEFAULT 0,
  SiteAttempt_Result INTEGER,
  SiteAttempt_Removed TEXT
);
CREATE INDEX IF NOT EXISTS SiteAttempt_Examinee ON SiteAttempt (Users_Id, ExamType, Paper_Id);
CREATE UNIQUE INDEX IF NOT EXISTS SiteAttempt_UnderWay ON SiteAttempt (Users_Id, ExamType, Paper_Id)
  WHERE SiteAttempt_Submitted = 0;
-- The attempts under way are found through SiteAttempt_UnderWay, which holds only them;
-- an index of SiteAttempt_Submitted beside it cost every hand-in a page of its own.
DROP INDEX IF EXISTS SiteAttempt_Open;
CREATE INDEX IF NOT EXISTS SiteAttempt_OfResult ON SiteAttempt (SiteAttempt_Result);
-- The answer sheet of an attempt as it was written at the start (its options in the
-- order the examinee sees them). Written once and only read then, apart from the
-- attempt's row, which changes at the hand-in: an update rewrites the whole row, and
-- the sheet is most of it.
CREATE TABLE IF NOT EXISTS SiteSheet (
  SiteAttempt_Id INTEGER NOT NULL PRIMARY KEY,
  SiteSheet_Html TEXT NOT NULL
);
-- The last saved answer of each question of an attempt, as the sheet's field sent it.
CREATE TABLE IF NOT EXISTS SiteAnswer (
  SiteAttempt_Id INTEGER NOT NULL,
  Question_Id INTEGER NOT NULL,
  SiteAnswer_Value TEXT NOT NULL,
  SiteAnswer_Saved INTEGER NOT NULL,
  PRIMARY KEY (SiteAttempt_Id, Question_Id)
);
