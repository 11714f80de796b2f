-- The site's administrators, with salted password hashes.
CREATE TABLE IF NOT EXISTS SiteAdmin (
  SiteAdmin_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  SiteAdmin_Name TEXT NOT NULL,
  SiteAdmin_Password TEXT NOT NULL,
  SiteAdmin_Type INTEGER NOT NULL
);
-- Two first logins at once may both try to make the first administrator.
CREATE UNIQUE INDEX IF NOT EXISTS SiteAdmin_ByName ON SiteAdmin (SiteAdmin_Name);

-- A login's signed cookies cannot be taken back from a browser; its row here can:
-- the logout deletes it, and it expires. The token is kept as its digest.
CREATE TABLE IF NOT EXISTS SiteAdminLogin (
  SiteAdminLogin_Token TEXT NOT NULL,
  SiteAdmin_Id INTEGER NOT NULL,
  SiteAdminLogin_Expires INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS SiteAdminLogin_ByToken ON SiteAdminLogin (SiteAdminLogin_Token);
