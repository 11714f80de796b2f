// quorix-db on PostgreSQL: empty databases and the demo in a database of the server,
// and the copy of a SQLite site with its keys, sequences and row counts.
#include <gtest/gtest.h>

#include <set>

#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using testing::RunDbTool;

std::set<std::string> ColumnsOf(Connection& db, const std::string& table) {
  std::set<std::string> names;
  for (const ColumnInfo& column : db.backend().Columns(table)) names.insert(column.name);
  return names;
}

Variant One(Connection& db, const std::string& sql) {
  Recordset rs;
  rs.Open(sql, db);
  return rs.Eof() ? Variant() : rs.Field(0);
}

class DbToolPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::OnPostgres()) GTEST_SKIP() << "PostgreSQL only";
    database_ = std::make_unique<testing::PostgresDatabase>();
  }
  const std::string& Uri() const { return database_->uri(); }

  std::unique_ptr<testing::PostgresDatabase> database_;
};

TEST_F(DbToolPostgresTest, InitAndDemoMakeTheTablesInTheDatabaseAndItsSchemas) {
  ASSERT_EQ(RunDbTool("init-exam '" + Uri() + "/Paper7.mdb'"), 0);
  EXPECT_NE(RunDbTool("init-exam '" + Uri() + "/Paper7.mdb'"), 0);
  ASSERT_EQ(RunDbTool("demo --postgres '" + Uri() + "'"), 0);
  EXPECT_NE(RunDbTool("demo --postgres '" + Uri() + "'"), 0);  // never over a site
  EXPECT_NE(RunDbTool("init-main '" + Uri() + "'"), 0);
  Connection db;
  db.Open(Uri());
  EXPECT_EQ(
      ColumnsOf(db, "Question"),
      (std::set<std::string>{"Question_Id", "Question_Title", "Question_Content", "Question_Answer",
                             "Question_Type", "Question_Category", "Question_Admin"}));
  EXPECT_TRUE(ColumnsOf(db, "StudentList").count("Department_Name"));
  EXPECT_EQ(One(db, "SELECT Count(DISTINCT Question_Type) FROM Question"), Variant(6));
  // The demo's papers came with their ids; a new one follows them.
  db.Execute("INSERT INTO Paper (Paper_Name) VALUES ('new')");
  EXPECT_EQ(One(db, "SELECT Max(Paper_Id) FROM Paper"), Variant(3));
  for (int paper : {1, 2, 7}) {
    Connection exam;
    exam.Open(Uri() + "/Paper" + std::to_string(paper) + ".mdb");
    EXPECT_EQ(ColumnsOf(exam, "Users"), (std::set<std::string>{"Users_Id", "Users_LoginName",
                                                               "Users_LoginPass", "Users_Name"}));
  }
}

TEST_F(DbToolPostgresTest, MigrateCopiesEveryDatabaseWithItsKeysAndTheSitesOwnTables) {
  testing::TempDir dir;
  ASSERT_EQ(RunDbTool("demo " + dir.File("site")), 0);
  {
    Connection main;
    main.Open("sqlite:" + dir.File("site/main.db"));
    main.Execute(
        "CREATE TABLE SiteResult (SiteResult_Id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "SiteResult_Score REAL, SiteResult_At DATETIME, SiteResult_Note TEXT)");
    main.Execute("INSERT INTO SiteResult VALUES (40, 2.5, '2026-01-05 10:00:00', 'it''s')");
    main.Execute("DELETE FROM Question WHERE Question_Id = 3");  // a gap in the keys
    Connection exam;
    exam.Open("sqlite:" + dir.File("site/papers/Paper2.mdb"));
    exam.Execute("INSERT INTO Users (Users_Id, Users_LoginName) VALUES (9, 'temp9')");
  }
  ASSERT_EQ(RunDbTool("migrate " + dir.File("site") + " '" + Uri() + "'"), 0);
  Connection db;
  db.Open(Uri());
  EXPECT_EQ(One(db, "SELECT Count(*) FROM Question"), Variant(35));
  EXPECT_EQ(One(db, "SELECT Count(*) FROM Question WHERE Question_Id = 3"), Variant(0));
  EXPECT_EQ(One(db, "SELECT Student_Name FROM StudentList"), Variant("张三"));
  Recordset rs;
  rs.Open("SELECT * FROM SiteResult", db);
  EXPECT_EQ(rs.Field("SiteResult_Id"), Variant(40));
  EXPECT_EQ(rs.Field("SiteResult_Score"), Variant(2.5));
  EXPECT_EQ(rs.Field("SiteResult_At"), Variant(MakeDate(2026, 1, 5, 10)));
  EXPECT_EQ(rs.Field("SiteResult_Note"), Variant("it's"));
  rs.Close();
  // Keys assigned from now on follow the copied ones.
  db.Execute("INSERT INTO SiteResult (SiteResult_Score) VALUES (1)");
  EXPECT_EQ(One(db, "SELECT Max(SiteResult_Id) FROM SiteResult"), Variant(41));
  Connection exam;
  exam.Open(Uri() + "/Paper2.mdb");
  exam.Execute("INSERT INTO Users (Users_LoginName) VALUES ('new')");
  EXPECT_EQ(One(exam, "SELECT Users_Id FROM Users WHERE Users_LoginName = 'new'"), Variant(10));
  // A second copy into the same database is refused and changes nothing.
  EXPECT_NE(RunDbTool("migrate " + dir.File("site") + " '" + Uri() + "'"), 0);
  EXPECT_EQ(One(db, "SELECT Count(*) FROM Question"), Variant(35));
}

TEST_F(DbToolPostgresTest, ADatabaseThatCannotBeCopiedLeavesNothingOfItself) {
  testing::TempDir dir;
  ASSERT_EQ(RunDbTool("demo " + dir.File("site")), 0);
  {
    Connection exam;
    exam.Open("sqlite:" + dir.File("site/papers/Paper2.mdb"));
    // SQLite keeps any text in a date column; PostgreSQL refuses it.
    exam.Execute("CREATE TABLE Seen (Seen_Id INTEGER PRIMARY KEY, Seen_At DATETIME)");
    exam.Execute("INSERT INTO Seen (Seen_At) VALUES ('2026-01-05 10:00:00'), ('soon')");
  }
  EXPECT_EQ(RunDbTool("migrate " + dir.File("site") + " '" + Uri() + "'"), 1);
  Connection db;
  db.Open(Uri());
  // The databases before it are kept whole; the failing one is not there at all.
  EXPECT_EQ(One(db, "SELECT Count(*) FROM Question"), Variant(36));
  EXPECT_EQ(One(db, "SELECT Count(*) FROM paper1.Users"), Variant(1));
  EXPECT_EQ(One(db, "SELECT Count(*) FROM pg_namespace WHERE nspname = 'paper2'"), Variant(0));
  // A site without a main database is refused.
  EXPECT_EQ(RunDbTool("migrate " + dir.File("nowhere") + " '" + Uri() + "'"), 1);
  EXPECT_EQ(RunDbTool("migrate " + dir.File("site") + " sqlite:" + dir.File("x.db")), 1);
}

}  // namespace
}  // namespace quorix
