-- An exam's own database: its temporary accounts.
CREATE TABLE Users (
  Users_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Users_LoginName TEXT,
  Users_LoginPass TEXT,
  Users_Name TEXT
);
CREATE INDEX Users_Login ON Users (Users_LoginName);
