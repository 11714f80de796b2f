-- The files that examinees uploaded for practical tasks, by their stored name
-- ("Paper12/<random>.doc" under the uploads folder).
CREATE TABLE IF NOT EXISTS SiteUpload (
  SiteUpload_Name TEXT NOT NULL,
  SiteUpload_Original TEXT,
  Users_Id INTEGER,
  ExamType INTEGER,
  Paper_Id INTEGER,
  Question_Id INTEGER,
  SiteUpload_Size INTEGER,
  SiteUpload_Time DATETIME
);
CREATE UNIQUE INDEX IF NOT EXISTS SiteUpload_ByName ON SiteUpload (SiteUpload_Name);
