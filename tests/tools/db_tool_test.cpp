// quorix-db: the databases it makes hold every table and column the library reads.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using testing::RunDbTool;

std::set<std::string> ColumnsOf(Connection& db, const std::string& table) {
  std::set<std::string> names;
  Recordset rs;
  rs.Open("SELECT name FROM pragma_table_info(?)", db, std::vector<Variant>{Variant(table)});
  for (; !rs.Eof(); rs.MoveNext()) names.insert(rs.Field(0).ToText());
  return names;
}

const std::map<std::string, std::set<std::string>> kMainTables = {
    {"Paper", {"Paper_Id",           "Paper_Name",      "Paper_StartTime", "Paper_EndTime",
               "Paper_State",        "Paper_ReDo",      "Paper_Type",      "Paper_FileType",
               "Paper_Check",        "Paper_Num",       "Paper_AllNum",    "Paper_Vacancy",
               "Paper_Content",      "Paper_Question0", "Paper_Question1", "Paper_Question2",
               "Paper_Question3",    "Paper_Question4", "Paper_Question5", "Paper_Practise",
               "Paper_QuestionTrue", "Paper_ExamTime",  "Paper_ExamType",  "Paper_ExamClasses",
               "Paper_ChangeOption", "Paper_Admin"}},
    {"Question",
     {"Question_Id", "Question_Title", "Question_Content", "Question_Answer", "Question_Type",
      "Question_Category", "Question_Admin"}},
    {"QuestionCategory", {"QuestionCategory_Id"}},
    {"StudentList",
     {"Student_Id", "Student_LoginName", "Student_LoginPass", "Student_Name", "Department_Name",
      "Classes_Name", "Student_Classes"}},
};

// Checks one way only: columns beyond the list are accepted, so a schema may grow without a change
// here. EXPECT rather than ASSERT lets one run report all the missing columns.
void ExpectTables(Connection& db, const std::map<std::string, std::set<std::string>>& tables) {
  for (const auto& [table, columns] : tables) {
    const std::set<std::string> found = ColumnsOf(db, table);
    for (const std::string& column : columns) {
      EXPECT_TRUE(found.count(column)) << table << "." << column;
    }
  }
}

TEST(DbToolTest, DemoSiteHasEveryTableAndAFilledBank) {
  testing::TempDir dir;
  ASSERT_EQ(RunDbTool("demo " + dir.File("site")), 0);
  Connection db;
  db.Open("sqlite:" + dir.File("site/main.db"));
  ExpectTables(db, kMainTables);
  Recordset rs;
  // One row comes back per type present, so the loop's step count is the number of distinct types
  // and the summed counts are the size of the bank.
  rs.Open("SELECT Question_Type, Count(*) FROM Question GROUP BY Question_Type", db);
  int types = 0, questions = 0;
  for (; !rs.Eof(); rs.MoveNext(), ++types) questions += rs.Field(1).ToInt32();
  EXPECT_EQ(types, 6);
  EXPECT_GE(questions, 30);
  rs.Close();
  rs.Open("SELECT Paper_Id, Paper_Type FROM Paper WHERE Paper_State = 0 ORDER BY Paper_Id", db);
  // Fatal on purpose: with no rows the loop below would pass without opening a single exam
  // database.
  ASSERT_EQ(rs.RecordCount(), 2u);
  for (; !rs.Eof(); rs.MoveNext()) {
    Connection exam;
    // The exam files are SQLite databases in spite of their .mdb ending, hence the sqlite: prefix.
    exam.Open("sqlite:" + dir.File("site/papers/Paper" + rs.Field(0).ToText() + ".mdb"));
    ExpectTables(exam,
                 {{"Users", {"Users_Id", "Users_LoginName", "Users_LoginPass", "Users_Name"}}});
  }
  // A second demo into the same folder refuses instead of overwriting.
  EXPECT_NE(RunDbTool("demo " + dir.File("site")), 0);
}

TEST(DbToolTest, InitMakesEmptyDatabasesAndNeverOverwrites) {
  testing::TempDir dir;
  ASSERT_EQ(RunDbTool("init-main " + dir.File("m.db")), 0);
  ASSERT_EQ(RunDbTool("init-exam " + dir.File("Paper1.mdb")), 0);
  EXPECT_NE(RunDbTool("init-main " + dir.File("m.db")), 0);
  // Two words get past the argument count check, so this reaches the unknown command branch and
  // its status 2.
  EXPECT_EQ(RunDbTool("bogus x"), 2);
  Connection db;
  db.Open("sqlite:" + dir.File("m.db"));
  ExpectTables(db, kMainTables);
  Recordset rs;
  rs.Open("SELECT Count(*) FROM Question", db);
  EXPECT_EQ(rs.Field(0), Variant(0));
}

}  // namespace
}  // namespace quorix
