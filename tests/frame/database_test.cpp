// The record set layer on a real SQLite file.
#include "quorix/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "quorix/error.h"
#include "support/test_support.h"

namespace quorix {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  testing::TestSite site;
  Connection& db = site.db();

  void AddQuestion(const char* title, int type, int category) {
    const Variant values[] = {title, type, category};
    db.Execute(
        "INSERT INTO Question (Question_Title, Question_Type, Question_Category) VALUES (?, ?, ?)",
        values);
  }
};

TEST_F(DatabaseTest, RowsInQueryOrderWithFieldsByNameAndIndex) {
  AddQuestion("a", 0, 1);
  AddQuestion("b", 1, 1);
  AddQuestion("c", 0, 2);
  Recordset rs;
  const Variant type[] = {0};
  rs.Open("SELECT * FROM [Question] WHERE Question_Type = ? ORDER BY Question_Id DESC", db, type);
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field("question_title").ToText(), "c");  // names ignore letter case
  EXPECT_EQ(rs.Field("Question_Category"), Variant(2));
  rs.MoveNext();
  EXPECT_EQ(rs.Field("Question_Title").ToText(), "a");
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
  EXPECT_THROW(rs.Field("Question_Title"), Error);
  rs.MoveNext();  // at the end it stays at the end
  EXPECT_TRUE(rs.Eof());
  rs.Close();

  rs.Open("SELECT Count(*) FROM [Question]", db);
  EXPECT_EQ(rs.Field(0), Variant(3));
  EXPECT_THROW(rs.Field("Nope"), Error);
}

TEST_F(DatabaseTest, AddNewOnAnEmptyResultAssignsTheKey) {
  Recordset rs;
  const Variant none[] = {"no such title"};
  rs.Open("SELECT * FROM [Question] WHERE Question_Title = ?", db, none);
  EXPECT_TRUE(rs.Eof());
  rs.AddNew();
  rs.SetField("Question_Title", "new");
  rs.SetField("Question_Type", "2.5");  // a text into a whole-number column: half to even
  rs.SetField("Question_Category", "3.5");
  rs.Update();
  const Variant id = rs.Field("Question_Id");
  EXPECT_GT(id.ToInt32(), 0);
  rs.Close();

  rs.Open("SELECT * FROM [Question]", db);
  EXPECT_EQ(rs.Field("Question_Id"), id);
  EXPECT_EQ(rs.Field("Question_Type"), Variant(2));
  EXPECT_EQ(rs.Field("Question_Category"), Variant(4));
  EXPECT_TRUE(rs.Field("Question_Answer").IsNull());
}

TEST_F(DatabaseTest, ValuesAreConvertedToTheirColumnsKind) {
  Recordset rs;
  rs.Open("SELECT * FROM [Paper] WHERE Paper_Id = 0", db);
  rs.AddNew();
  EXPECT_THROW(rs.SetField("Paper_State", "abc"), Error);
  EXPECT_THROW(rs.SetField("Paper_StartTime", "not a date"), Error);
  rs.SetField("Paper_StartTime", "2026/1/5 8:00");
  rs.SetField("Paper_AllNum", "2.5");  // keeps its fraction
  rs.SetField("Paper_Name", 12);
  rs.Update();
  rs.Close();
  rs.Open("SELECT Paper_StartTime, Paper_AllNum, Paper_Name FROM [Paper]", db);
  EXPECT_EQ(rs.Field("Paper_StartTime"), Variant(MakeDate(2026, 1, 5, 8)));
  EXPECT_EQ(rs.Field("Paper_AllNum"), Variant(2.5));
  EXPECT_EQ(rs.Field("Paper_Name"), Variant("12"));
  rs.Close();
  // The stored text is the canonical form that date comparisons in queries rely on.
  rs.Open("SELECT CAST(Paper_StartTime AS TEXT) FROM Paper", db);
  EXPECT_EQ(rs.Field(0).ToText(), "2026-01-05 08:00:00");
}

TEST_F(DatabaseTest, UpdateAndDeleteTheCurrentRow) {
  AddQuestion("a", 0, 1);
  AddQuestion("b", 0, 1);
  Recordset rs;
  rs.Open("SELECT * FROM [Question] ORDER BY Question_Id", db);
  rs.SetField("Question_Title", "changed");
  rs.Update();
  rs.MoveNext();
  rs.Delete();
  rs.Close();
  rs.Open("SELECT Question_Title FROM [Question]", db);
  ASSERT_EQ(rs.RecordCount(), 1u);
  EXPECT_EQ(rs.Field(0).ToText(), "changed");
  rs.Close();
  // A row deleted by someone else after it was read is not reported as updated.
  rs.Open("SELECT * FROM [Question]", db);
  db.Execute("DELETE FROM Question");
  rs.SetField("Question_Title", "gone");
  EXPECT_THROW(rs.Update(), Error);
  rs.Close();
  AddQuestion("c", 0, 1);
  rs.Open("SELECT Question_Title FROM [Question]", db);
  // Without the key in the selection the row cannot be changed.
  rs.SetField("Question_Title", "x");
  EXPECT_THROW(rs.Update(), Error);
}

TEST_F(DatabaseTest, WritesReachOnlyTheRowAndColumnTheyName) {
  AddQuestion("a", 0, 1);
  AddQuestion("b", 0, 1);
  Recordset rs;
  rs.Open("SELECT * FROM [Question] ORDER BY Question_Id", db);
  EXPECT_THROW(rs.SetField("Question_Id", 2), Error);  // the key names the row
  rs.Close();
  // A renamed column would be written under its new name: such a query is read-only.
  rs.Open("SELECT Question_Id, Question_Title AS Question_Answer FROM [Question]", db);
  EXPECT_THROW(rs.SetField("Question_Answer", "x"), Error);
  rs.Close();
  // A deleted row is not read as if it were there; the next one is.
  rs.Open("SELECT * FROM [Question] ORDER BY Question_Id", db);
  rs.Delete();
  EXPECT_THROW(rs.Field("Question_Title"), Error);
  EXPECT_THROW(rs.Update(), Error);
  rs.MoveNext();
  EXPECT_EQ(rs.Field("Question_Title").ToText(), "b");
  rs.Close();
  rs.Open("SELECT Question_Title, Question_Answer FROM [Question]", db);
  ASSERT_EQ(rs.RecordCount(), 1u);
  EXPECT_TRUE(rs.Field("Question_Answer").IsNull());
}

TEST_F(DatabaseTest, ATransactionInsideAnotherIsAPartThatRollsBackAlone) {
  const auto titles = [&] {
    std::string all;
    Recordset rs;
    rs.Open("SELECT Question_Title FROM Question ORDER BY Question_Id", db);
    for (; !rs.Eof(); rs.MoveNext()) all += rs.Field(0).ToText() + " ";
    return all;
  };
  {
    Transaction outer(db);
    EXPECT_TRUE(db.InTransaction());
    AddQuestion("first", 0, 1);
    {
      Transaction part(db);
      AddQuestion("undone", 0, 1);
    }  // not committed: only this part goes
    {
      Transaction part(db);
      AddQuestion("second", 0, 1);
      {
        Transaction inner(db);
        AddQuestion("third", 0, 1);
        inner.Commit();
      }
      part.Commit();
    }
    outer.Commit();
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(titles(), "first second third ");
  {
    Transaction outer(db);
    Transaction part(db);
    AddQuestion("gone with the outer one", 0, 1);
    part.Commit();
  }  // a part committed is still undone with its outer transaction
  EXPECT_EQ(titles(), "first second third ");
  Transaction again(db);  // the connection is out of every transaction: a new one begins
  AddQuestion("fourth", 0, 1);
  again.Commit();
  EXPECT_EQ(titles(), "first second third fourth ");
}

TEST_F(DatabaseTest, AStatementTextHoldsOneStatement) {
  AddQuestion("a", 0, 1);
  EXPECT_THROW(db.Execute("UPDATE Question SET Question_Type = 1; DELETE FROM Question"), Error);
  EXPECT_NO_THROW(db.Execute("UPDATE Question SET Question_Type = 2;  "));
  Recordset rs;
  rs.Open("SELECT Question_Type FROM Question", db);
  ASSERT_EQ(rs.RecordCount(), 1u);
  EXPECT_EQ(rs.Field(0), Variant(2));
}

TEST_F(DatabaseTest, BoundTextsNeverChangeTheStatement) {
  AddQuestion("a", 0, 1);
  Recordset rs;
  const Variant evil[] = {"x' OR '1'='1"};
  rs.Open("SELECT * FROM [Question] WHERE Question_Title = ?", db, evil);
  EXPECT_TRUE(rs.Eof());
  const Variant wrong_count[] = {"a", "b"};
  rs.Close();
  EXPECT_THROW(rs.Open("SELECT * FROM [Question] WHERE Question_Title = ?", db, wrong_count),
               Error);
}

TEST_F(DatabaseTest, ConnectionRules) {
  Connection conn;
  EXPECT_THROW(conn.Execute("SELECT 1"), Error);  // closed
  conn.Open(site.ConnStr());
  try {
    conn.Open(site.ConnStr());
    ADD_FAILURE() << "an open connection was opened again";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Connection.Open: the connection is already open");
  }
  conn.Close();
  EXPECT_FALSE(conn.IsOpen());
  const std::string missing = (site.root() / "nope.db").string();
  try {
    conn.Open("sqlite:" + missing);
    ADD_FAILURE() << "a missing database was opened";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_THROW(conn.Open(""), Error);
  EXPECT_THROW(conn.Open("oracle:x"), Error);
  // An exam database is a file named by ConnStr2 + "/Paper" + id + ".mdb".
  site.AddExamDatabase(12);
  conn.Open(site.ConnStr2() + "/Paper12.mdb");
  Recordset rs;
  rs.Open("SELECT * FROM [Users]", conn);
  EXPECT_TRUE(rs.Eof());
}

TEST_F(DatabaseTest, AReopenedFileStartsCleanAndAReplacedFileIsSeen) {
  const std::string path = (site.root() / "again.db").string();
  CreateDatabase(path, MainSchemaSql());
  {
    Connection conn;
    conn.Open("sqlite:" + path);
    conn.Execute("BEGIN");
    conn.Execute("INSERT INTO Question (Question_Title) VALUES ('uncommitted')");
  }  // closed with the transaction open
  {
    Connection conn;
    conn.Open("sqlite:" + path);
    Recordset rs;
    rs.Open("SELECT Count(*) FROM Question", conn);
    EXPECT_EQ(rs.Field(0), Variant(0));
    rs.Close();
    EXPECT_NO_THROW(conn.Execute("BEGIN"));  // no transaction carried over
    conn.Execute("ROLLBACK");
  }
  // A new file at the same path is the one opened next, not the old one.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  CreateDatabase(path, ExamSchemaSql());
  Connection conn;
  conn.Open("sqlite:" + path);
  Recordset rs;
  EXPECT_NO_THROW(rs.Open("SELECT * FROM Users", conn));
}

// A write from inside a streamed read, after the file was replaced, cannot move the
// connection to the new file: the read still steps the old one. It fails, and the
// read goes on; the first write after the read is made in the new file.
TEST_F(DatabaseTest, AWriteDuringAReadOfAReplacedFileFailsAndTheReadGoesOn) {
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's files";
  const std::string path = (site.root() / "swapped.db").string();
  CreateDatabase(path, MainSchemaSql());
  Connection conn;
  conn.Open("sqlite:" + path);
  for (int i = 0; i < 3; ++i) conn.Execute("INSERT INTO Question (Question_Title) VALUES ('old')");
  int rows = 0;
  std::string error;
  conn.ForEachRow("SELECT Question_Title FROM Question", {}, [&](std::span<Variant> row) {
    EXPECT_EQ(row[0].ToText(), "old");
    if (rows++ != 0) return;
    for (const char* part : {"", "-wal", "-shm"}) std::filesystem::remove(path + part);
    CreateDatabase(path, MainSchemaSql());
    try {
      conn.Execute("INSERT INTO Question (Question_Title) VALUES ('during')");
    } catch (const Error& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(rows, 3);
  EXPECT_NE(error.find("replaced"), std::string::npos) << error;
  conn.Execute("INSERT INTO Question (Question_Title) VALUES ('after')");
  Connection fresh;
  fresh.Open("sqlite:" + path);
  Recordset rs;
  rs.Open("SELECT Question_Title FROM Question", fresh);
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field(0).ToText(), "after");
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
}

// The questions that a copy of the database file alone holds, without its WAL: what
// checkpoints have copied back into the file. Null when the copy caught a checkpoint
// half done.
Variant RowsInTheFileAlone(const std::string& path) {
  const std::string copy = path + ".alone";
  std::filesystem::remove(copy);
  std::filesystem::remove(copy + "-wal");
  std::filesystem::copy_file(path, copy);
  try {
    Connection conn;
    conn.Open("sqlite:" + copy);
    Recordset rs;
    rs.Open("SELECT Count(*) FROM Question", conn);
    return rs.Field(0);
  } catch (const Error&) {
    return Variant::Null();
  }
}

// Commits of 6 MB, more than SQLite's own checkpoint lets a WAL grow before a commit
// copies it back. With background checkpoints no commit does: the file alone holds
// none of the rows until the thread of the file, here at its end only, has copied them
// and emptied the WAL. Without them (before and after) the commits checkpoint as SQLite
// does by itself.
TEST_F(DatabaseTest, WithBackgroundCheckpointsNoCommitCopiesTheWalBack) {
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's WAL";
  const std::string path = (site.root() / "busy.db").string();
  const std::filesystem::path wal = path + "-wal";
  const auto autocheckpoint = [&] {
    Connection conn;
    conn.Open("sqlite:" + path);
    return conn.backend().Query("PRAGMA wal_autocheckpoint", {}).rows.at(0).at(0).ToText();
  };
  const auto write = [&] {
    Connection conn;
    conn.Open("sqlite:" + path);
    const std::string text(100000, 'x');
    for (int i = 0; i < 60; ++i) {
      const Variant values[] = {text};
      conn.Execute("INSERT INTO Question (Question_Title) VALUES (?)", values);
    }
  };
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "in the commits");
    std::filesystem::remove(path);
    std::filesystem::remove(wal);
    CreateDatabase(path, MainSchemaSql());
    if (!background) {
      EXPECT_EQ(autocheckpoint(), "1000");
      write();
      EXPECT_GT(RowsInTheFileAlone(path).ToInt64(), 0);
      continue;
    }
    {
      const BackgroundCheckpoints checkpoints(std::chrono::hours(1));
      EXPECT_THROW(BackgroundCheckpoints{}, Error);
      EXPECT_EQ(autocheckpoint(), "0");
      write();
      EXPECT_EQ(RowsInTheFileAlone(path), Variant(0));
      EXPECT_GT(std::filesystem::file_size(wal), 4u << 20);
    }
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    EXPECT_EQ(RowsInTheFileAlone(path), Variant(60));
    EXPECT_EQ(autocheckpoint(), "1000");  // the pooled handle follows
  }
}

// Under a stream of writes, with a reader that keeps its connection, the thread's ticks
// copy the WAL back and start it over once it holds a few megabytes, so that its file
// does not grow with what is written; once the writes pause, the file is emptied while
// the checkpoints stay on. Ticks of 10 ms start it over every 200 ms at most; the writes
// leave a moment between them, as a site's do, in which the checkpoint takes its turn.
TEST_F(DatabaseTest, BackgroundCheckpointsKeepTheWalSmallWhileTheyRunAndEmptyItInAPause) {
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's WAL";
  const std::string path = (site.root() / "busy.db").string();
  const std::filesystem::path wal = path + "-wal";
  CreateDatabase(path, MainSchemaSql());
  const BackgroundCheckpoints checkpoints(std::chrono::milliseconds(10));
  Connection conn;
  conn.Open("sqlite:" + path);
  Connection reader;
  reader.Open("sqlite:" + path);
  const std::string text(20000, 'x');
  std::int64_t rows = 0;
  std::uintmax_t largest = 0;
  const auto written = [&] { return static_cast<std::uintmax_t>(rows) * text.size(); };
  // Until six times the largest WAL is written, for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((rows < 500 || written() < 6 * largest) && std::chrono::steady_clock::now() < deadline) {
    const Variant values[] = {text};
    conn.Execute("INSERT INTO Question (Question_Title) VALUES (?)", values);
    ++rows;
    Recordset rs;
    rs.Open("SELECT Count(*) FROM Question", reader);
    EXPECT_EQ(rs.Field(0).ToInt64(), rows);
    largest = std::max(largest, std::filesystem::file_size(wal));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(largest, 3u << 20);
  EXPECT_GE(written(), 6 * largest);
  std::uintmax_t size = largest;
  for (int wait = 0; wait < 400 && (size = std::filesystem::file_size(wal)) != 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(RowsInTheFileAlone(path), Variant::FromInt64(rows));
  Recordset rs;
  rs.Open("SELECT Count(*), Sum(Length(Question_Title)) FROM Question", reader);
  EXPECT_EQ(rs.Field(0).ToInt64(), rows);
  EXPECT_EQ(rs.Field(1).ToInt64(), rows * 20000);
}

// A database appears at its path only with all its tables: a schema that fails leaves
// nothing behind, and an existing file is never overwritten.
TEST_F(DatabaseTest, CreatingADatabaseIsAllOrNothing) {
  const std::filesystem::path folder = site.root() / "made";
  std::filesystem::create_directory(folder);
  const std::string path = (folder / "x.db").string();
  EXPECT_THAT(
      testing::ErrorOf([&] { CreateDatabase(path, "CREATE TABLE A (a INTEGER); CREATE TABLE ("); }),
      ::testing::HasSubstr("Cannot create the tables of '" + path + "'"));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  CreateDatabase(path, "CREATE TABLE A (a INTEGER);");
  EXPECT_EQ(testing::ErrorOf([&] { CreateDatabase(path, ExamSchemaSql()); }),
            "The database file '" + path + "' exists already");
  Connection conn;
  conn.Open("sqlite:" + path);
  EXPECT_NO_THROW(conn.Execute("SELECT a FROM A"));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("x.db"))
        << "a temporary file stays: " << entry.path();
  }
}

TEST_F(DatabaseTest, AConnectionThatOutlivesItsThreadsIdleFilesClosesItself) {
  const std::string conn_str = site.ConnStr();
  std::thread([&] {
    // Made before the thread's pool of idle files, so destroyed after it.
    thread_local Connection outliving;
    outliving.Open(conn_str);
  }).join();  // AddressSanitizer reports a use after free here without the guard
  Connection again;
  EXPECT_NO_THROW(again.Open(conn_str));
}

TEST_F(DatabaseTest, ARecordSetOutlivesItsClosedConnection) {
  AddQuestion("a", 0, 1);
  Connection conn;
  conn.Open(site.ConnStr());
  Recordset rs;
  rs.Open("SELECT * FROM [Question]", conn);
  conn.Close();
  rs.SetField("Question_Title", "still works");
  EXPECT_NO_THROW(rs.Update());
}

TEST_F(DatabaseTest, ConcurrentWritersWaitInsteadOfFailing) {
  constexpr int kThreads = 8, kRows = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Connection conn;
      conn.Open(site.ConnStr());
      for (int i = 0; i < kRows; ++i) {
        Recordset rs;
        rs.Open("SELECT * FROM [Question] WHERE Question_Id = 0", conn);
        rs.AddNew();
        rs.SetField("Question_Title", "t");
        rs.Update();
      }
    });
  }
  for (auto& t : threads) t.join();
  Recordset rs;
  rs.Open("SELECT Count(*) FROM Question", db);
  EXPECT_EQ(rs.Field(0), Variant(kThreads * kRows));
}

// --- Streamed reads and table versions ----------------------------------------------

namespace streamed {

// Rows as ForEachRow hands them over, each value as text ("null" for a null).
std::vector<std::string> StreamedRows(Connection& conn, std::string_view sql,
                                      std::span<const Variant> params = {}) {
  std::vector<std::string> rows;
  conn.ForEachRow(sql, params, [&](std::span<Variant> row) {
    std::string text;
    for (const Variant& value : row) {
      text += (text.empty() ? "" : "|") + (value.IsNull() ? std::string("null") : value.ToText());
    }
    rows.push_back(text);
  });
  return rows;
}

// A backend that knows one query, for the layer's defaults.
class OneQueryBackend final : public Backend {
 public:
  QueryResult Query(std::string_view, std::span<const Variant>) override {
    QueryResult result;
    result.columns = {"a", "b"};
    result.rows = {{Variant(1), Variant("x")}, {Variant(2), Variant::Null()}};
    return result;
  }
  std::int64_t Execute(std::string_view, std::span<const Variant>) override { return 0; }
  std::int64_t LastInsertId() override { return 0; }
  const std::vector<ColumnInfo>& Columns(std::string_view) override { return columns_; }
  std::string QuoteIdentifier(std::string_view name) const override { return std::string(name); }
  std::size_t MaxParameters() const override { return 1; }
  std::string_view BeginWrite() const override { return "BEGIN"; }
  void ApplySchema(std::string_view) override {}

 private:
  std::vector<ColumnInfo> columns_;
};

}  // namespace streamed

TEST_F(DatabaseTest, ForEachRowHandsOverTheRowsOfTheQueryInOrder) {
  AddQuestion("a", 0, 1);
  AddQuestion("b", 1, 1);
  AddQuestion("c", 0, 2);
  const Variant type[] = {0};
  constexpr std::string_view sql =
      "SELECT Question_Id, Question_Title, Question_Answer FROM [Question] WHERE "
      "Question_Type = ? ORDER BY Question_Id DESC";
  EXPECT_EQ(streamed::StreamedRows(db, sql, type),
            (std::vector<std::string>{"3|c|null", "1|a|null"}));
  // The values are those of a record set of the same query, dates as dates.
  const Variant period[] = {Date{86400 * 3}, Date{86400 * 4}};
  db.Execute("INSERT INTO Paper (Paper_StartTime, Paper_EndTime) VALUES (?, ?)", period);
  db.ForEachRow("SELECT Paper_StartTime, Paper_EndTime FROM Paper", {}, [](std::span<Variant> row) {
    EXPECT_EQ(row[0], Variant(Date{86400 * 3}));
    EXPECT_EQ(row[1], Variant(Date{86400 * 4}));
  });
  EXPECT_TRUE(streamed::StreamedRows(db, sql, std::vector<Variant>{Variant(7)}).empty());
  EXPECT_THROW(streamed::StreamedRows(db, sql), Error);  // a value missing
  EXPECT_THROW(streamed::StreamedRows(db, "SELECT Nothing FROM Question"), Error);
}

// A statement stays prepared with its file; after a change of the schema its rows come
// with the columns and kinds the table has now, in both kinds of read.
TEST_F(DatabaseTest, AQueryPreparedBeforeAChangeOfTheSchemaReadsTheTableAsItIsNow) {
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's statements kept prepared per file";
  db.Execute("CREATE TABLE Shape (A TEXT, B DATETIME)");
  const Variant row[] = {"x", Date{86400 * 2}};
  db.Execute("INSERT INTO Shape (A, B) VALUES (?, ?)", row);
  constexpr std::string_view sql = "SELECT * FROM Shape";
  const auto read = [&] {
    QueryResult result = db.backend().Query(sql, {});
    std::vector<Variant> streamed;
    db.ForEachRow(
        sql, {}, [&](std::span<Variant> values) { streamed.assign(values.begin(), values.end()); });
    EXPECT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows.empty() ? std::vector<Variant>{} : result.rows.front(), streamed);
    return std::pair(result.columns, streamed);
  };
  EXPECT_EQ(read(), std::pair(std::vector<std::string>{"A", "B"},
                              std::vector<Variant>{Variant("x"), Variant(Date{86400 * 2})}));

  db.Execute("ALTER TABLE Shape RENAME COLUMN B TO Kept");
  db.Execute("ALTER TABLE Shape ADD COLUMN C INTEGER DEFAULT 7");
  EXPECT_EQ(read(),
            std::pair(std::vector<std::string>{"A", "Kept", "C"},
                      std::vector<Variant>{Variant("x"), Variant(Date{86400 * 2}), Variant(7)}));

  // The same name declared as text now: the stored text is no longer read as a date.
  db.Execute("DROP TABLE Shape");
  db.Execute("CREATE TABLE Shape (A TEXT, Kept TEXT)");
  const Variant text[] = {"y", "1970-01-03"};
  db.Execute("INSERT INTO Shape (A, Kept) VALUES (?, ?)", text);
  EXPECT_EQ(read(), std::pair(std::vector<std::string>{"A", "Kept"},
                              std::vector<Variant>{Variant("y"), Variant("1970-01-03")}));
}

TEST_F(DatabaseTest, AReadInsideForEachRowOfTheSameTextIsRefusedAndTheOuterReadGoesOn) {
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's own statement stepping";
  for (const char* title : {"a", "b", "c"}) AddQuestion(title, 0, 1);
  constexpr std::string_view sql = "SELECT Question_Title FROM Question ORDER BY Question_Id";
  std::vector<std::string> outer;
  std::string inner_error;
  db.ForEachRow(sql, {}, [&](std::span<Variant> row) {
    outer.push_back(row[0].ToText());
    if (outer.size() == 1) {
      inner_error = testing::ErrorOf([&] { streamed::StreamedRows(db, sql); });
      // Another text runs well meanwhile.
      EXPECT_EQ(streamed::StreamedRows(db, "SELECT Count(*) FROM Question"),
                std::vector<std::string>{"3"});
    }
  });
  EXPECT_EQ(outer, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NE(inner_error.find("still running"), std::string::npos) << inner_error;
  // A callback that raises leaves the statement ready for the next read from the start.
  EXPECT_THROW(db.ForEachRow(sql, {}, [](std::span<Variant>) { throw Error("stop"); }), Error);
  EXPECT_EQ(streamed::StreamedRows(db, sql), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DatabaseTest, ABackendWithoutItsOwnStreamingReadsThroughQueryAndKeepsNoVersion) {
  streamed::OneQueryBackend backend;
  std::vector<std::string> rows;
  backend.ForEachRow("any", {}, [&](std::span<Variant> row) {
    rows.push_back(row[0].ToText() + "|" + (row[1].IsNull() ? "null" : row[1].ToText()));
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"1|x", "2|null"}));
  EXPECT_EQ(backend.TableVersion("Question"), std::nullopt);
}

TEST_F(DatabaseTest, TheVersionOfQuestionChangesWithEveryChangeThatMovesAnId) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  AddQuestion("a", 0, 1);
  AddQuestion("b", 1, 2);
  Connection other;  // another connection sees the changes too
  other.Open(site.ConnStr());
  const struct {
    const char* change;
    bool moves;
  } cases[] = {
      {"INSERT INTO Question (Question_Title, Question_Type) VALUES ('c', 0)", true},
      {"DELETE FROM Question WHERE Question_Title = 'c'", true},
      {"UPDATE Question SET Question_Type = 2 WHERE Question_Title = 'a'", true},
      {"UPDATE Question SET Question_Category = 3 WHERE Question_Title = 'a'", true},
      {"UPDATE Question SET Question_Id = 10 WHERE Question_Title = 'a'", true},
      {"UPDATE Question SET Question_Title = 'd', Question_Content = 'x', Question_Answer = 'y', "
       "Question_Admin = 4 WHERE Question_Title = 'b'",
       false},
      {"DELETE FROM Question WHERE Question_Title = 'nothing'", false},
      {"INSERT INTO QuestionCategory (QuestionCategory_Name) VALUES ('c')", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::int64_t> before = other.backend().TableVersion("Question");
    ASSERT_TRUE(before.has_value());
    db.Execute(c.change);
    const std::optional<std::int64_t> after = other.backend().TableVersion("Question");
    EXPECT_EQ(before != after, c.moves) << c.change;
  }
  // A change rolled back leaves the version as it was.
  const std::optional<std::int64_t> before = other.backend().TableVersion("Question");
  db.Execute("BEGIN");
  db.Execute("DELETE FROM Question");
  db.Execute("ROLLBACK");
  EXPECT_EQ(other.backend().TableVersion("Question"), before);
  // A table without a version, and a database without the versions (an exam database).
  EXPECT_EQ(db.backend().TableVersion("Paper"), std::nullopt);
  site.AddExamDatabase(3);
  Connection exam;
  exam.Open(site.ConnStr2() + "/Paper3.mdb");
  EXPECT_EQ(exam.backend().TableVersion("Question"), std::nullopt);
}

TEST_F(DatabaseTest, ThePortableMainSchemaIsTheMainSchemaWithoutTheTriggers) {
  const std::string_view full = MainSchemaSql(), portable = PortableMainSchemaSql();
  EXPECT_TRUE(full.starts_with(portable));
  EXPECT_EQ(portable.find("TRIGGER"), std::string_view::npos);
  EXPECT_NE(portable.find("CREATE TABLE TableVersion"), std::string_view::npos);
  EXPECT_NE(full.find("CREATE TRIGGER", portable.size()), std::string_view::npos);
}

}  // namespace
}  // namespace quorix
