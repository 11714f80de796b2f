-- The graded sheets. SiteResult_TimedOut tells how the sheet came in: 0 in time, 1 at
-- the end of the time, 2 too late (refused, nothing graded).
CREATE TABLE IF NOT EXISTS SiteResult (
  SiteResult_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Users_Id INTEGER NOT NULL,
  ExamType INTEGER NOT NULL,
  Paper_Id INTEGER NOT NULL,
  Users_Name TEXT,
  SiteResult_Score REAL,
  SiteResult_FullScore REAL,
  SiteResult_TrueFalse REAL,
  SiteResult_Single REAL,
  SiteResult_Multiple REAL,
  SiteResult_FillIn REAL,
  SiteResult_FillInAnswers TEXT,
  SiteResult_ShortAnswers TEXT,
  SiteResult_PracticalAnswers TEXT,
  SiteResult_Sheet TEXT,
  SiteResult_TimedOut INTEGER,
  SiteResult_Time DATETIME
);
CREATE INDEX IF NOT EXISTS SiteResult_Examinee ON SiteResult (Users_Id, ExamType, Paper_Id);
