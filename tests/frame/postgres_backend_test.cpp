// What only the PostgreSQL backend has: exam databases as schemas, the names as a
// person types them in psql, the pool's limit, the advisory lock of Application.Lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "frame/postgres_uri.h"
#include "quorix/database.h"
#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using ::testing::HasSubstr;

class PostgresBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::OnPostgres()) GTEST_SKIP() << "PostgreSQL only";
    site_ = std::make_unique<testing::TestSite>();
  }

  Variant One(const std::string& sql, std::span<const Variant> params = {}) {
    Recordset rs;
    rs.Open(sql, site_->db(), params);
    return rs.Eof() ? Variant() : rs.Field(0);
  }

  // Of this test's database only: other tests hold theirs at the same time.
  std::int64_t AdvisoryLocksHeld() {
    return One(std::string("SELECT Count(*) FROM pg_locks WHERE ") + kOwnAdvisoryLocks).ToInt64();
  }

  static constexpr const char* kOwnAdvisoryLocks =
      "locktype = 'advisory' AND granted AND database = "
      "(SELECT oid FROM pg_database WHERE datname = current_database())";

  std::unique_ptr<testing::TestSite> site_;
};

// No server needed: what of a URI a message may show.
TEST(PostgresUriTest, MessagesShowTheUriWithoutAnyPassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"postgresql://quorix:s3cret@db.example/quorix", "postgresql://quorix@db.example/quorix"},
      {"postgresql://quorix@db.example/quorix?password=s3cret",
       "postgresql://quorix@db.example/quorix"},
      {"postgresql://db.example/quorix?sslmode=require&password=s3cret&connect_timeout=5",
       "postgresql://db.example/quorix?sslmode=require&connect_timeout=5"},
      {"postgresql://u:a@b.example?password=x&password=y", "postgresql://u@b.example"},
      {"postgresql:///quorix?host=/run/postgresql&passfile=/x",
       "postgresql:///quorix?host=/run/postgresql&passfile=/x"},
      {"postgresql://db.example/quorix", "postgresql://db.example/quorix"},
      // An "@" in the query is no user part.
      {"postgresql://db.example/q?application_name=a@b",
       "postgresql://db.example/q?application_name=a@b"},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(Describe(uri), shown) << uri;
}

TEST_F(PostgresBackendTest, TablesAndColumnsFoldToLowerCaseAndReadBackAsTheLibrarySpellsThem) {
  const Variant values[] = {"试题", 3};
  site_->db().Execute("INSERT INTO Question (Question_Title, Question_Type) VALUES (?, ?)", values);
  // As psql shows them, unquoted.
  EXPECT_EQ(One("SELECT Count(*) FROM information_schema.columns WHERE table_name = 'question' "
                "AND column_name = 'question_title'"),
            Variant(1));
  EXPECT_EQ(One("select question_title from question"), Variant("试题"));
  const QueryResult result =
      site_->db().backend().Query("SELECT Question_Id, question_type FROM [Question]", {});
  EXPECT_EQ(result.columns, (std::vector<std::string>{"Question_Id", "Question_Type"}));
  EXPECT_EQ(result.table, "Question");
  EXPECT_EQ(site_->db().backend().QuoteIdentifier("Question_Title"), "\"question_title\"");
}

TEST_F(PostgresBackendTest, ValuesReadBackAsOnSqlite) {
  Recordset rs;
  rs.Open("SELECT * FROM [Paper] WHERE Paper_Id = 0", site_->db());
  rs.AddNew();
  rs.SetField("Paper_StartTime", "2026-01-05 08:30:15");
  rs.SetField("Paper_AllNum", 12.5);
  rs.SetField("Paper_State", true);
  rs.Update();
  EXPECT_EQ(rs.Field("Paper_Id"), Variant(1));
  rs.Close();
  rs.Open(
      "SELECT Paper_StartTime, Paper_AllNum, Paper_State, 1 = 1, Paper_Id > 5, Count(*) OVER () "
      "FROM Paper",
      site_->db());
  EXPECT_EQ(rs.Field(0), Variant(MakeDate(2026, 1, 5, 8, 30, 15)));
  EXPECT_EQ(rs.Field(1), Variant(12.5));
  EXPECT_EQ(rs.Field(2), Variant(-1));  // a true stored as the scripting language's -1
  EXPECT_EQ(rs.Field(3), Variant(1));   // a boolean expression as SQLite's 1 and 0
  EXPECT_EQ(rs.Field(4), Variant(0));
  EXPECT_EQ(rs.Field(5), Variant(1));
  // A fraction compared with a whole-number column matches nothing, without an error.
  const Variant fraction[] = {1.5};
  EXPECT_EQ(One("SELECT Count(*) FROM Paper WHERE Paper_Id = ?", fraction), Variant(0));
  const Variant whole[] = {1.0};
  EXPECT_EQ(One("SELECT Count(*) FROM Paper WHERE Paper_Id = ?", whole), Variant(1));
}

TEST_F(PostgresBackendTest, ErrorsCarryTheServersMessageAndNoPassword) {
  const std::string message =
      testing::ErrorOf([&] { site_->db().Execute("DELETE FROM NoSuchTable"); });
  EXPECT_THAT(message, HasSubstr("relation \"nosuchtable\" does not exist"));
  EXPECT_THAT(message, HasSubstr("DELETE FROM NoSuchTable"));
  Connection conn;
  const std::string refused = testing::ErrorOf(
      [&] { conn.Open("postgresql://quorix:secret99@127.0.0.1:1/nowhere?connect_timeout=2"); });
  EXPECT_THAT(refused, HasSubstr("cannot connect to postgresql://quorix@127.0.0.1:1/nowhere"));
  EXPECT_EQ(refused.find("secret99"), std::string::npos) << refused;
}

TEST_F(PostgresBackendTest, AFailedStatementInATransactionUndoesOnlyItself) {
  Connection& db = site_->db();
  {
    Transaction transaction(db);
    db.Execute("INSERT INTO Question (Question_Title) VALUES ('kept')");
    EXPECT_THROW(db.Execute("INSERT INTO Question (Question_Id) VALUES ('not a number')"), Error);
    db.Execute("INSERT INTO Question (Question_Title) VALUES ('after')");
    transaction.Commit();
  }
  EXPECT_EQ(One("SELECT Count(*) FROM Question"), Variant(2));
  {
    Transaction transaction(db);
    db.Execute("INSERT INTO Question (Question_Title) VALUES ('rolled back')");
  }
  EXPECT_EQ(One("SELECT Count(*) FROM Question"), Variant(2));
}

TEST_F(PostgresBackendTest, AnExamDatabaseIsASchemaOfTheDatabaseThatConnStr2Names) {
  site_->AddExamDatabase(12);
  EXPECT_EQ(One("SELECT Count(*) FROM information_schema.tables WHERE table_schema = 'paper12' "
                "AND table_name = 'users'"),
            Variant(1));
  Connection exam;
  exam.Open(site_->ConnStr2() + "/Paper12.mdb");
  exam.Execute("INSERT INTO Users (Users_LoginName) VALUES ('temp1')");
  EXPECT_EQ(One("SELECT Users_LoginName FROM paper12.Users"), Variant("temp1"));
  // The main database's tables are not seen from an exam's, nor the other way.
  EXPECT_THROW(exam.Execute("SELECT * FROM Paper"), Error);
  EXPECT_THROW(site_->db().Execute("SELECT * FROM Users"), Error);
  exam.Close();
  // A connection that came back from an exam's schema serves the main database again.
  for (int i = 0; i < 3; ++i) {
    Connection main;
    main.Open(site_->ConnStr());
    EXPECT_NO_THROW(main.Execute("SELECT * FROM Paper"));
  }
  // A missing exam database is an error naming it; it is not created.
  const std::string missing =
      testing::ErrorOf([&] { exam.Open(site_->ConnStr2() + "/Paper13.mdb"); });
  EXPECT_THAT(missing, HasSubstr("Paper13.mdb does not exist"));
  EXPECT_EQ(One("SELECT Count(*) FROM pg_namespace WHERE nspname = 'paper13'"), Variant(0));
  // Creating one twice fails and leaves the first.
  EXPECT_THROW(site_->AddExamDatabase(12), Error);
  EXPECT_EQ(One("SELECT Count(*) FROM paper12.users"), Variant(1));
}

TEST_F(PostgresBackendTest, ThePoolWaitsForAConnectionUpToItsDeadline) {
  const ConnectionPoolLimits saved = GetConnectionPoolLimits();
  CloseIdleConnections();
  SetConnectionPoolLimits({2, std::chrono::milliseconds(300)});
  {
    Connection second;
    second.Open(site_->ConnStr());  // the site's own is the first
    Connection third;
    EXPECT_THAT(testing::ErrorOf([&] { third.Open(site_->ConnStr()); }),
                HasSubstr("all 2 connections"));
    // One that comes back within the wait is handed on.
    std::thread giver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      second.Close();
    });
    EXPECT_NO_THROW(third.Open(site_->ConnStr()));
    giver.join();
  }
  SetConnectionPoolLimits(saved);
  EXPECT_THROW(SetConnectionPoolLimits({0, std::chrono::milliseconds(1)}), Error);
}

TEST_F(PostgresBackendTest, AnIdleSessionThatTheServerClosedIsNotHandedOut) {
  Variant pid;
  {
    Connection conn;
    conn.Open(site_->ConnStr());
    Recordset rs;
    rs.Open("SELECT pg_backend_pid()", conn);
    pid = rs.Field(0);
  }  // back in the pool, idle
  const Variant which[] = {pid};
  EXPECT_EQ(One("SELECT pg_terminate_backend(?)", which), Variant(1));
  // The server ends the session soon after (its last message and the closed socket
  // follow its leaving the activity list); the next open must not get it.
  for (int i = 0;
       i < 100 && One("SELECT Count(*) FROM pg_stat_activity WHERE pid = ?", which) != Variant(0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Connection again;
  again.Open(site_->ConnStr());
  EXPECT_NO_THROW(again.Execute("SELECT * FROM Paper"));
}

TEST_F(PostgresBackendTest, TheApplicationLockHoldsTheDatabaseLockUntilReleased) {
  PageInput input = site_->Input();
  {
    MemoryPage page(input);
    Application& application =
        *std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->application();
    application.Lock();
    EXPECT_EQ(AdvisoryLocksHeld(), 1);
    application.Lock();  // again by the same request
    application.UnLock();
    EXPECT_EQ(AdvisoryLocksHeld(), 1);
    application.UnLock();
    EXPECT_EQ(AdvisoryLocksHeld(), 0);
    application.Lock();
    EXPECT_TRUE(page.End());  // the request ends holding it
    EXPECT_EQ(AdvisoryLocksHeld(), 0);
  }
  // Without a reachable database the lock is refused, and the process's lock is free.
  input.application["ConnStr"] = "postgresql://quorix@127.0.0.1:1/nowhere?connect_timeout=2";
  MemoryPage page(input);
  Application& application =
      *std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->application();
  EXPECT_THAT(testing::ErrorOf([&] { application.Lock(); }), HasSubstr("cannot connect"));
  EXPECT_FALSE(SiteLock::Process().HeldBy(&application));
  EXPECT_FALSE(page.End());
}

TEST_F(PostgresBackendTest, AHeldLockKeepsAnotherSessionWaiting) {
  MemoryPage page(site_->Input());
  Application& application =
      *std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->application();
  application.Lock();
  // Another host's session cannot take the key while this request holds it.
  EXPECT_EQ(One(std::string("SELECT pg_try_advisory_lock(objid::bigint | (classid::bigint << 32)) "
                            "FROM pg_locks WHERE ") +
                kOwnAdvisoryLocks),
            Variant(0));
  application.UnLock();
  EXPECT_EQ(AdvisoryLocksHeld(), 0);
}

}  // namespace
}  // namespace quorix
