-- One drawing per examinee and exam: the six id lists the sheet is written from and
-- graded against, when its clock started, and whether it was handed in.
CREATE TABLE IF NOT EXISTS SiteDraw (
  Users_Id INTEGER NOT NULL,
  ExamType INTEGER NOT NULL,
  Paper_Id INTEGER NOT NULL,
  SiteDraw_Questions TEXT NOT NULL,
  SiteDraw_Started INTEGER NOT NULL,
  SiteDraw_Submitted INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS SiteDraw_Examinee ON SiteDraw (Users_Id, ExamType, Paper_Id);
