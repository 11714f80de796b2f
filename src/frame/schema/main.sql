-- The main database: exams, the question bank and its categories, the student list.
CREATE TABLE Paper (
  Paper_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Paper_Name TEXT,
  Paper_StartTime DATETIME,
  Paper_EndTime DATETIME,
  Paper_State INTEGER,
  Paper_ReDo INTEGER,
  Paper_Type INTEGER,
  Paper_FileType TEXT,
  Paper_Check INTEGER,
  Paper_Num TEXT,
  Paper_AllNum REAL,
  Paper_Vacancy INTEGER,
  Paper_Content TEXT,
  Paper_Question0 INTEGER,
  Paper_Question1 INTEGER,
  Paper_Question2 INTEGER,
  Paper_Question3 INTEGER,
  Paper_Question4 INTEGER,
  Paper_Question5 INTEGER,
  Paper_Practise INTEGER,
  Paper_QuestionTrue INTEGER,
  Paper_ExamTime INTEGER,
  Paper_ExamType INTEGER,
  Paper_ExamClasses TEXT,
  Paper_ChangeOption INTEGER,
  Paper_Admin INTEGER
);
-- Open exams of today, and the duplicate-name test of an administrator.
CREATE INDEX Paper_Open ON Paper (Paper_State, Paper_StartTime, Paper_EndTime);
CREATE INDEX Paper_NameAdmin ON Paper (Paper_Name, Paper_Admin);

CREATE TABLE Question (
  Question_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Question_Title TEXT,
  Question_Content TEXT,
  Question_Answer TEXT,
  Question_Type INTEGER,
  Question_Category INTEGER,
  Question_Admin INTEGER
);
-- Drawing and counting by type and category, counting per owner, duplicate titles.
CREATE INDEX Question_TypeCategory ON Question (Question_Type, Question_Category);
CREATE INDEX Question_TypeAdmin ON Question (Question_Type, Question_Admin, Question_Category);
CREATE INDEX Question_TitleCategory ON Question (Question_Title, Question_Category);

-- A version per table whose rows readers keep in memory (the question ids that the
-- drawing keeps per type and category): it changes with every change of those rows,
-- so that a reader sees changes made by any connection of any process. Each backend
-- keeps it up to date in its own way (SQLite: main_sqlite.sql).
CREATE TABLE TableVersion (
  TableVersion_Table TEXT PRIMARY KEY,
  TableVersion_Value INTEGER
);
INSERT INTO TableVersion (TableVersion_Table, TableVersion_Value) VALUES ('Question', 0);
INSERT INTO TableVersion (TableVersion_Table, TableVersion_Value) VALUES ('QuestionRow', 0);

CREATE TABLE QuestionCategory (
  QuestionCategory_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  QuestionCategory_Name TEXT
);

CREATE TABLE Department (
  Department_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Department_Name TEXT
);

CREATE TABLE Classes (
  Classes_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Classes_Name TEXT,
  Classes_Department INTEGER
);

CREATE TABLE Student (
  Student_Id INTEGER PRIMARY KEY AUTOINCREMENT,
  Student_LoginName TEXT,
  Student_LoginPass TEXT,
  Student_Name TEXT,
  Student_Classes INTEGER
);
CREATE INDEX Student_Login ON Student (Student_LoginName);

-- The examinees with their class and department joined in.
CREATE VIEW StudentList AS
SELECT Student.Student_Id AS Student_Id,
       Student.Student_LoginName AS Student_LoginName,
       Student.Student_LoginPass AS Student_LoginPass,
       Student.Student_Name AS Student_Name,
       Department.Department_Name AS Department_Name,
       Classes.Classes_Name AS Classes_Name,
       Student.Student_Classes AS Student_Classes
FROM Student
LEFT JOIN Classes ON Classes.Classes_Id = Student.Student_Classes
LEFT JOIN Department ON Department.Department_Id = Classes.Classes_Department;
