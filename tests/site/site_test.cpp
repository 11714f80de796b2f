// The site's own modules: the administrators' password hashes and the form token
// check, the reading of the library's exam texts and the score, and the site's tables
// (kept drawings, results, the first administrator).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pages/admin_auth.h"
#include "pages/attempt_finish.h"
#include "pages/credentials.h"
#include "pages/grading.h"
#include "pages/html.h"
#include "pages/question_outcome.h"
#include "quorix/error.h"
#include "store/site_data.h"
#include "support/test_support.h"

namespace quorix::site {
namespace {

constexpr int kFewIterations = 1000;  // the scheme is the same; the tests stay quick

// The stored text carries the scheme and the number of iterations, so VerifyPassword reads the
// number from there. That is why a hash made with 1000 iterations verifies just as one made with
// the default does.
TEST(PasswordHash, VerifiesOnlyThePasswordItWasMadeFrom) {
  const std::string stored = HashPassword("s3cret-密码", kFewIterations);
  EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$1000$")) << stored;
  EXPECT_TRUE(VerifyPassword("s3cret-密码", stored));
  // Neither blanks nor case are forgiven: the password with a blank after it, or with a capital
  // first letter, is another password. The empty one and a mere beginning fail as well.
  for (const char* wrong : {"", "s3cret", "s3cret-密码 ", "S3cret-密码"}) {
    EXPECT_FALSE(VerifyPassword(wrong, stored)) << wrong;
  }
  // A fresh salt each time: the same password never gives the same text twice.
  EXPECT_NE(HashPassword("s3cret-密码", kFewIterations), stored);
  // Without a second argument the default of 600000 iterations applies. This is the one hash in
  // the test made at full cost.
  EXPECT_TRUE(HashPassword("x").starts_with("pbkdf2-sha256$600000$"));
}

TEST(PasswordHash, DamagedStoredTextsNeverMatch) {
  const std::string stored = HashPassword("pw", kFewIterations);
  std::string altered = stored;
  // The last digit becomes '1' if it was '0' and '0' otherwise, so the text differs from the
  // stored one whatever the random salt made of it.
  altered.back() = altered.back() == '0' ? '1' : '0';
  const std::string hash = stored.substr(stored.rfind('$') + 1);
  // The texts are damaged in different places: no structure at all, a changed hash, another scheme
  // name, an iteration count of zero or of a letter, an empty salt, and a hash one digit short.
  // VerifyPassword has to answer false to each and must not throw, so a damaged row is just a
  // failed login.
  const std::vector<std::string> damaged = {
      "",
      "pw",
      altered,
      "pbkdf2-sha1$1000$00$" + hash,
      "pbkdf2-sha256$0$00$" + hash,
      "pbkdf2-sha256$x$00$" + hash,
      "pbkdf2-sha256$1000$$" + hash,
      "pbkdf2-sha256$1000$00$" + hash.substr(1),
  };
  for (const std::string& text : damaged) EXPECT_FALSE(VerifyPassword("pw", text)) << text;
  // Making a hash is stricter than checking one: a count of zero throws, so no text is produced
  // that could not be verified later.
  EXPECT_THROW(HashPassword("pw", 0), Error);
}

TEST(FormToken, MatchesOnlyTheSameNonEmptyToken) {
  // The argument is a number of bytes, and each byte is written as two hex digits: 32 bytes give
  // 64 characters.
  const std::string token = RandomHex(32);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(RandomHex(32), token);
  struct Case {
    std::string login, posted;
    bool matches;
  };
  // A token that is one character short or one too long has to fail, and so does a difference in
  // the last character. Two empty texts are equal and still do not match; otherwise a session
  // without a token would accept a form without one.
  const Case cases[] = {
      {token, token, true},
      {token, token.substr(0, 63), false},
      {token, token + "0", false},
      {token, "", false},
      {"", "", false},
      {"abc", "abd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenMatches(c.login, c.posted), c.matches) << c.login << " / " << c.posted;
  }
}

TEST(FormToken, TablesKeepItsSha256) {
  // These are the well-known SHA-256 values of "abc" and of the empty text, in lower-case hex.
  // They pin the form in which tokens are kept: with any other spelling, logins already in the
  // table would no longer be found.
  EXPECT_EQ(TokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(TokenDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ParseGradingRecord, SplitsTheEightFields) {
  // Seven separators make eight fields: the sheet, four counts, and three texts of answers. The
  // record ends with a separator, so its last field is there but empty, and the practical answers
  // come out as "".
  const GradedSheet graded = ParseGradingRecord(
      "<p>sheet</p>-^123AA456^-1-^123AA456^-0-^123AA456^-1.5-^123AA456^-0-^123AA456^-"
      "7|aaabbb|北京-^123AA456^-9|aaabbb|abc|cccddd|10|aaabbb|def-^123AA456^-");
  EXPECT_EQ(graded.sheet, "<p>sheet</p>");
  EXPECT_EQ(graded.counts, (std::array<double, 4>{1, 0, 1.5, 0}));
  EXPECT_EQ(graded.fill_in_answers, "7|aaabbb|北京");
  EXPECT_EQ(graded.short_answers, "9|aaabbb|abc|cccddd|10|aaabbb|def");
  EXPECT_EQ(graded.practical_answers, "");
}

TEST(ParseGradingRecord, RefusesAnotherShape) {
  // The first record has six separators and so seven fields. In the second the x is the second
  // count but the third field, and the message numbers it by field, with the sheet as 1. An empty
  // record still counts as one field.
  const std::pair<const char*, const char*> cases[] = {
      {"h-^123AA456^-1-^123AA456^-0-^123AA456^-0-^123AA456^-0-^123AA456^--^123AA456^-",
       "The grading record has 7 fields instead of 8"},
      {"h-^123AA456^-1-^123AA456^-x-^123AA456^-0-^123AA456^-0-^123AA456^--^123AA456^--^123AA456^-",
       "The grading record's count 3 'x' is not a number"},
      {"", "The grading record has 1 fields instead of 8"},
  };
  for (const auto& [record, message] : cases) {
    // The exception is caught by hand because its text is checked too; a record that is accepted
    // has to be reported as a failure explicitly, as nothing would be thrown then.
    try {
      ParseGradingRecord(record);
      ADD_FAILURE() << "accepted " << record;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// Makes a paper with the columns that CompositionOf is given here. Only the points per type vary
// between tests; the numbers of questions stay at 3, 3, 2, 2, 1 and 1.
Record PaperRow(const std::string& points) {
  return Record(
      {"Paper_Type", "Paper_Num", "Paper_Content", "Paper_Question0", "Paper_Question1",
       "Paper_Question2", "Paper_Question3", "Paper_Question4", "Paper_Question5", "Paper_AllNum"},
      {0, points, "3||3||2||2||1||1&||&", 3, 3, 2, 2, 1, 1, 49.0});
}

TEST(Score, CountsTimesThePointsOfTheFourGradedTypes) {
  struct Case {
    std::string points;
    std::array<double, 4> counts;
    double score;
  };
  // The first case gives 2*2 + 3*3 + 1.5*4 + 2*3 = 25. The last two of the six points, 10 and 10,
  // do not enter any score here. A fraction without a "-" is kept: two questions at 2.5 give 5,
  // while at 2.5-50 they give 4.
  const Case cases[] = {
      {"2||3||4-50||3||10||10", {2, 3, 1.5, 2}, 2 * 2 + 3 * 3 + 1.5 * 4 + 2 * 3},
      // The part before "-" counts, as a whole number: 2.5-50 gives 2.
      {"2||3||2.5-50||3||10||10", {0, 0, 2, 0}, 4},
      {"2||3||2.5||3||10||10", {0, 0, 2, 0}, 5},
      {"0.5||0||0||1.5||10||10", {3, 3, 0, 1}, 3 * 0.5 + 1.5},
      {"2||3||4||3||10||10", {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // Only the counts are filled in, so the score depends on nothing else in the graded sheet.
    GradedSheet graded;
    graded.counts = c.counts;
    EXPECT_DOUBLE_EQ(ScoreOf(graded, CompositionOf(PaperRow(c.points))), c.score) << c.points;
  }
  // The row says 49, and the numbers of questions times their points come to the same: 3*2 + 3*3 +
  // 2*4 + 2*3 + 10 + 10. Unlike the score, the full score includes the last two types.
  EXPECT_DOUBLE_EQ(CompositionOf(PaperRow("2||3||4-50||3||10||10")).full_score, 49);
}

TEST(SplitDrawnSet, SplitsIntoSixLists) {
  // Five "||" separate six lists, and two of them in a row enclose an empty one. A list keeps its
  // outer commas, as in ",12,7,". A text with fewer lists, down to the empty text, throws and is
  // not filled up with empty lists.
  const auto lists = SplitDrawnSet(",12,7,||||,40,||||||");
  EXPECT_EQ(lists, (std::array<std::string, 6>{",12,7,", "", ",40,", "", "", ""}));
  EXPECT_THROW(SplitDrawnSet(",1,||,2,"), Error);
  EXPECT_THROW(SplitDrawnSet(""), Error);
}

// Every test starts with empty tables on a site of its own. The key is made of the examinee's id,
// the kind of exam and the paper: examinee 3, kind 1, paper 12.
class SiteTables : public ::testing::Test {
 protected:
  testing::TestSite site;
  SiteData data{site.ConnStr(), site.ConnStr2()};
  const ExamKey key{3, 1, 12};
};

// One attempt is followed through its whole life: drawn, asked for again, submitted, drawn anew,
// submitted again and restarted. Each step relies on the state that the step before has left in
// the table, so the order cannot be changed.
TEST_F(SiteTables, KeepsTheFirstDrawingUntilItIsSubmitted) {
  EXPECT_FALSE(data.attempts.Find(key));
  const KeptDraw first = data.attempts.Keep(key, ",1,||||||||||", 1000);
  EXPECT_EQ(first.questions, ",1,||||||||||");
  // A second request of the same examinee while the exam runs keeps the first.
  EXPECT_EQ(data.attempts.Keep(key, ",2,||||||||||", 2000).questions, ",1,||||||||||");
  // The same examinee in another exam, or another examinee, has a drawing of his own.
  EXPECT_EQ(data.attempts.Keep({3, 0, 12}, ",5,||||||||||", 1000).questions, ",5,||||||||||");
  // All three parts of the key tell drawings apart. Here the paper alone differs, in the line
  // above the kind of exam, and each gets the questions it asked to keep.
  EXPECT_EQ(data.attempts.Keep({3, 1, 13}, ",6,||||||||||", 1000).questions, ",6,||||||||||");

  ResultRow result;
  result.users_name = "张三";
  result.score = 25;
  result.full_score = 49;
  // Store is given the start time of the drawing it belongs to. It answers with the new result's
  // id and marks the attempt as submitted, which is how a second call with the same time is
  // recognised and gets no id.
  const auto id = data.results.Store(key, 1000, result);
  ASSERT_TRUE(id);
  // The same sheet a second time (a double click, a second tab) is not stored again.
  EXPECT_FALSE(data.results.Store(key, 1000, result));
  EXPECT_TRUE(data.results.Has(key));
  EXPECT_FALSE(data.results.Has({3, 0, 12}));
  // The owner is given with paper 0, although the result belongs to paper 12: for exam type 1 the
  // paper is not compared.
  EXPECT_EQ(data.results.Find(*id, {3, 1, 0})->Number("SiteResult_Score"), 25);
  EXPECT_EQ(data.results.Of({3, 1, 0}).size(), 1u);

  // After the submission a new drawing replaces it; a restart keeps the questions.
  EXPECT_TRUE(data.attempts.Find(key)->submitted);
  // The same call kept the old questions earlier; now that the attempt is submitted, it takes the
  // new ones, starts at 3000 and is open again.
  const KeptDraw next = data.attempts.Keep(key, ",2,||||||||||", 3000);
  EXPECT_EQ(next.questions, ",2,||||||||||");
  EXPECT_FALSE(next.submitted);
  EXPECT_EQ(next.started, 3000);
  // A result for this key exists already, and this one is stored all the same, because it belongs
  // to the drawing started at 3000. A key can therefore have several results, one for each drawing
  // handed in.
  ASSERT_TRUE(data.results.Store(key, 3000, result));
  // Unlike Keep, Restart takes no questions: it opens the submitted attempt again with those it
  // has and a new start time.
  const KeptDraw again = data.attempts.Restart(key, 4000);
  EXPECT_EQ(again.questions, ",2,||||||||||");
  EXPECT_EQ(again.started, 4000);
  EXPECT_FALSE(again.submitted);
}

TEST_F(SiteTables, ResultOfAnOutdatedDrawingIsNotStored) {
  data.attempts.Keep(key, ",1,||||||||||", 1000);
  // The drawing started at 1000, so a sheet that names 999 comes from another one. Nothing is
  // stored for it, and the attempt gets no result.
  EXPECT_FALSE(data.results.Store(key, 999, ResultRow{}));
  EXPECT_FALSE(data.results.Has(key));
}

// Every paper's database counts its temporary accounts from 1: a temporary account
// owns the results of its own paper only, a student those of every paper.
TEST_F(SiteTables, ResultsBelongToTheirOwnerOnly) {
  // The four keys share the user id 1 and differ in the kind of exam and the paper, so the id
  // alone cannot tell whose result it is.
  const ExamKey keys[] = {{1, 0, 1}, {1, 0, 2}, {1, 1, 1}, {1, 1, 2}};
  std::vector<std::int64_t> ids;
  for (const ExamKey& k : keys) {
    data.attempts.Keep(k, ",1,||||||||||", 1000);
    // value() throws if a result was not stored, so ids stays in step with keys and ids[i] belongs
    // to keys[i].
    ids.push_back(data.results.Store(k, 1000, ResultRow{}).value());
  }
  struct Case {
    ResultOwner owner;
    std::vector<std::int64_t> owned;  // newest first
  };
  // With kind 0 the paper has to match, so paper 1 gives ids[0] alone and paper -1 gives nothing.
  // With kind 1 the owner's paper 0 is ignored, and the results of papers 1 and 2 come back, the
  // newest first. User 2 owns nothing.
  const Case cases[] = {
      {{1, 0, 1}, {ids[0]}}, {{1, 0, 2}, {ids[1]}}, {{1, 1, 0}, {ids[3], ids[2]}},
      {{1, 0, -1}, {}},      {{2, 1, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner.users_id) + "/" + std::to_string(c.owner.exam_type) + "/" +
                 std::to_string(c.owner.paper_id));
    std::vector<std::int64_t> listed;
    for (const Record& result : data.results.Of(c.owner))
      listed.push_back(result.Whole("SiteResult_Id"));
    EXPECT_EQ(listed, c.owned);
    // The list and the single lookup have to agree. A result that is not in the owner's list must
    // not be found by its id either, or a page could show another examinee's result to whoever
    // asks for its number.
    for (std::int64_t id : ids) {
      const bool owned = std::find(c.owned.begin(), c.owned.end(), id) != c.owned.end();
      EXPECT_EQ(data.results.Find(id, c.owner).has_value(), owned) << id;
    }
  }
}

TEST_F(SiteTables, AdministratorLoginsLiveUntilTheyExpireOrEnd) {
  const std::string token = RandomHex(32);
  // The last two arguments are the time at which the login expires and the present time: this one
  // is made at 1000 and ends at 2000.
  data.admins.AddLogin(1, token, 2000, 1000);
  struct Case {
    std::int64_t admin;
    std::string token;
    std::int64_t now;
    bool live;
  };
  // The login is live at 1999 and over at 2000, so the expiry time itself no longer counts. The
  // token has to belong to the administrator named. Its digest is no token: LoginLive hashes what
  // it is given, so a value read from the table does not log anyone in.
  const Case cases[] = {
      {1, token, 1999, true}, {1, token, 2000, false},       {2, token, 1500, false},
      {1, "", 1500, false},   {1, token + "0", 1500, false}, {1, TokenDigest(token), 1500, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data.admins.LoginLive(c.admin, c.token, c.now), c.live)
        << c.admin << " " << c.token << " " << c.now;
  }
  // The table holds the token's digest, not the token.
  EXPECT_EQ(SelectRows(site.db(), "SELECT SiteAdminLogin_Token FROM SiteAdminLogin")[0].Text(
                "SiteAdminLogin_Token"),
            TokenDigest(token));

  // A new login drops the expired ones; a logout ends its own login only.
  const std::string other = RandomHex(32);
  // At 2500 the first login, which ended at 2000, has expired; adding a new one removes its row,
  // which is why a single row is left.
  data.admins.AddLogin(1, other, 9000, 2500);
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteAdminLogin").size(), 1u);
  const std::string third = RandomHex(32);
  data.admins.AddLogin(1, third, 9000, 2500);
  // Both logins belong to administrator 1 and run until 9000, so the one that ends is picked by
  // its token and not by the administrator.
  data.admins.EndLogin(other);
  EXPECT_FALSE(data.admins.LoginLive(1, other, 3000));
  EXPECT_TRUE(data.admins.LoginLive(1, third, 3000));
}

TEST_F(SiteTables, MakesTheFirstAdministratorFromThePasswordFile) {
  data.admins.EnsureFirst(site.root() / "admin-password");  // no file: no administrator
  EXPECT_FALSE(data.admins.Find("admin"));
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before EnsureFirst reads it. The line break at the end is not part of the password, as the
  // check below shows.
  std::ofstream(site.root() / "admin-password") << "Zq8-first\n";
  data.admins.EnsureFirst(site.root() / "admin-password");
  const auto admin = data.admins.Find("admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->type, 1);
  EXPECT_TRUE(VerifyPassword("Zq8-first", admin->password_hash));
  EXPECT_EQ(data.admins.ById(admin->id)->name, "admin");
  // Once there is an administrator the file is not read again.
  std::ofstream(site.root() / "admin-password") << "changed\n";
  // The file now says "changed", and the first password still verifies: an existing administrator
  // is left as he is, so editing the file does not reset a password.
  data.admins.EnsureFirst(site.root() / "admin-password");
  EXPECT_TRUE(VerifyPassword("Zq8-first", data.admins.Find("admin")->password_hash));
}

}  // namespace
}  // namespace quorix::site

namespace quorix::site {
namespace {

TEST(SchemaStatements, SplitsAtTheSemicolonThatEndsALineAndDropsComments) {
  // A comment goes together with the blanks before it, and a line that is all comment leaves
  // nothing. Blanks and a carriage return after the closing semicolon are allowed. The semicolon
  // itself is not part of the statement, while the line breaks inside it are kept.
  const auto statements = SchemaStatements(
      "-- heading\nCREATE TABLE A (\n  A_Id INTEGER, -- the key\n  A_Name TEXT\n);\n\n"
      "CREATE INDEX A_ByName ON A (A_Name);  \r\n");
  EXPECT_EQ(statements,
            (std::vector<std::string>{"CREATE TABLE A (\n  A_Id INTEGER,\n  A_Name TEXT\n)",
                                      "CREATE INDEX A_ByName ON A (A_Name)"}));
  // A script that stops before a closing semicolon is refused as a whole, although its first
  // statement is complete. The message quotes the unfinished one.
  EXPECT_EQ(testing::ErrorOf(
                [] { SchemaStatements("CREATE TABLE A (A_Id INTEGER);\nCREATE TABLE B (\n"); }),
            "The schema script ends inside a statement: CREATE TABLE B (");
}

// Databases made before the tables came from the .sql files hold them in their first
// shape (keys declared in the table); they keep working.
TEST(SiteSchemas, RunTwiceAndOnTheTablesOfTheFirstShape) {
  testing::TestSite site;
  // The old tables are made before any script runs, so the scripts meet tables that exist already
  // and have to leave them usable.
  site.db().backend().ApplySchema(
      "CREATE TABLE SiteDraw (Users_Id INTEGER NOT NULL, ExamType INTEGER NOT NULL, "
      "Paper_Id INTEGER NOT NULL, SiteDraw_Questions TEXT NOT NULL, SiteDraw_Started INTEGER "
      "NOT NULL, SiteDraw_Submitted INTEGER NOT NULL DEFAULT 0, "
      "PRIMARY KEY (Users_Id, ExamType, Paper_Id));\n"
      "CREATE TABLE SiteAdmin (SiteAdmin_Id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "SiteAdmin_Name TEXT NOT NULL UNIQUE, SiteAdmin_Password TEXT NOT NULL, "
      "SiteAdmin_Type INTEGER NOT NULL);\n");
  for (std::string_view script : SiteSchemas()) RunSchema(site.db(), script);
  SiteData data(site.ConnStr(), site.ConnStr2());  // runs them again
  const ExamKey key{1, 1, 1};
  EXPECT_EQ(data.attempts.Keep(key, ",1,||||||||||", 100).questions, ",1,||||||||||");
  // A second drawing for the same key has to run into the unique key and give back the first one.
  // This would fail if the scripts and the old tables together left the key without a unique rule.
  EXPECT_EQ(data.attempts.Keep(key, ",2,||||||||||", 200).questions, ",1,||||||||||");
  data.admins.Add("admin", "pw", 1);
  EXPECT_THROW(data.admins.Add("admin", "other", 1), Error);
  // The unique indexes of the files hold on new databases too.
  testing::TestSite fresh;
  // On a new database the uniqueness comes from the scripts alone, so the same two rules are
  // checked again: one administrator per name and one open drawing per key.
  SiteData made(fresh.ConnStr(), fresh.ConnStr2());
  made.admins.Add("admin", "pw", 1);
  EXPECT_THROW(made.admins.Add("admin", "other", 1), Error);
  EXPECT_EQ(made.attempts.Keep(key, ",1,||||||||||", 100).started, 100);
  EXPECT_EQ(made.attempts.Keep(key, ",2,||||||||||", 200).started, 100);
}

// A site whose sheets were kept in the attempt's row and whose marks were found by an
// index of SiteMark: its sheets still show, and its marks count in the statistics of
// the bank with those of the results stored afterwards, once each.
TEST(SiteSchemas, KeepTheSheetsAndMarksOfAnEarlierSite) {
  testing::TestSite site;
  for (std::string_view script : SiteSchemas()) RunSchema(site.db(), script);
  Connection& db = site.db();
  // The scripts first make the present tables, then those that an earlier site did not have are
  // dropped and its index is put back. This gives the old layout without keeping a copy of its
  // statements.
  db.Execute("DROP TABLE SiteSheet");
  db.Execute("DROP TABLE SiteMarkQuestion");
  db.Execute("DROP TABLE SiteMarkUnlisted");
  db.Execute("CREATE INDEX SiteMark_ByQuestion ON SiteMark (Question_Id)");
  // The sheet is in the attempt's own row here, under the id 5 by which it is asked for below.
  db.Execute(
      "INSERT INTO SiteAttempt (SiteAttempt_Id, Users_Id, ExamType, Paper_Id, "
      "SiteAttempt_Questions, SiteAttempt_Sheet, SiteAttempt_Paper, SiteAttempt_Started, "
      "SiteAttempt_Minutes) VALUES (5, 1, 1, 1, ',1,||||||||||', '<p>旧答卷</p>', '', 100, 0)");
  db.Execute(
      "INSERT INTO SiteResult (SiteResult_Id, Users_Id, ExamType, Paper_Id, SiteResult_Score, "
      "SiteResult_FullScore) VALUES (7, 1, 1, 1, 2, 4)");
  // Result 7 has two marks: question 1 earned 2 points and question 2 earned 0. They stand in
  // SiteMark without being listed anywhere by question.
  db.Execute(
      "INSERT INTO SiteMark (SiteResult_Id, Question_Id, Question_Type, SiteMark_Position, "
      "SiteMark_MaxPoints, SiteMark_ByHand, SiteMark_Points) VALUES (7, 1, 0, 0, 2, 0, 2), "
      "(7, 2, 0, 1, 2, 0, 0)");
  // This run makes the dropped tables again and has to take over the old sheet and note result 7
  // for listing. The run after it must not take over anything a second time.
  for (std::string_view script : SiteSchemas()) RunSchema(db, script);
  for (std::string_view script : SiteSchemas()) RunSchema(db, script);  // once is enough

  SiteData data(site.ConnStr(), site.ConnStr2());
  EXPECT_EQ(data.attempts.Sheet(5), "<p>旧答卷</p>");
  const ExamKey key{2, 1, 1};
  ResultRow row;
  row.score = 2;
  row.full_score = 4;
  const std::vector<QuestionOutcome> outcomes = {{1, 0, 0, 2, false, 0.0, ""},
                                                 {2, 0, 1, 2, false, 2.0, ""}};
  data.attempts.Keep(key, ",1,2,||||||||||", 100);
  // Store hands the id of the new result to the function, since the marks need it and it is not
  // known earlier.
  ASSERT_TRUE(data.results.Store(
      key, 100, row, [&](std::int64_t id) { data.marks.AddGraded(id, row.score, outcomes, 100); }));
  // The first call lists the old and the new marks; the second finds no backlog and must not add
  // anything.
  data.marks.ListByQuestion();
  data.marks.ListByQuestion();
  // A multiset keeps equal pairs, so a mark listed twice would show up; a set would hide it.
  std::multiset<std::pair<std::int64_t, double>> earned;
  for (const Record& mark : data.reports.BankEarned({1, 2, 3})) {
    earned.emplace(mark.Whole("Question_Id"), mark.Number("SiteMark_Points"));
  }
  // Questions 1 and 2 have one mark each from result 7, 2 and 0 points, and one each from the new
  // result, 0 and 2. Question 3 was asked for as well and has none.
  EXPECT_EQ(earned, (std::multiset<std::pair<std::int64_t, double>>{
                        {1, 2.0}, {1, 0.0}, {2, 0.0}, {2, 2.0}}));
  EXPECT_TRUE(SelectRows(db, "SELECT * FROM SiteMarkUnlisted").empty());
}

// However long the backlog of results whose marks are not listed, every mark is listed
// once and the backlog is gone, batch after batch.
TEST(SiteSchemas, ListTheMarksOfAnyBacklog) {
  testing::TestSite site;
  SiteData data(site.ConnStr(), site.ConnStr2());
  constexpr std::int64_t kResults = 1201;  // two full batches and one short one
  {
    // The rows are written straight into the tables, as a backlog that has built up. A single
    // transaction saves a commit for each of the 2402 inserts.
    Transaction transaction(site.db());
    for (std::int64_t id = 1; id <= kResults; ++id) {
      const Variant params[] = {Variant::FromInt64(id), Variant::FromInt64(id % 7)};
      site.db().Execute(
          "INSERT INTO SiteMark (SiteResult_Id, Question_Id, Question_Type, SiteMark_Position, "
          "SiteMark_MaxPoints, SiteMark_ByHand) VALUES (?, ?, 0, 0, 1, 0)",
          params);
      // The statement has one placeholder, so it gets a span over the first parameter, the
      // result's id, and not the whole array.
      site.db().Execute("INSERT INTO SiteMarkUnlisted (SiteResult_Id) VALUES (?)",
                        std::span<const Variant>(params, 1));
    }
    transaction.Commit();
  }
  // A single call has to work off the whole backlog and not stop after its first batch.
  data.marks.ListByQuestion();
  const auto count = [&](const char* sql) { return SelectRows(site.db(), sql).front().Whole("n"); };
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM SiteMarkQuestion"), kResults);
  // The plain count above would also be right if one mark were missing and another listed twice
  // under a wrong id. The join counts just the entries that point to an existing mark with the
  // same question.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM SiteMarkQuestion JOIN SiteMark ON "
                  "SiteMark.SiteMark_Id = SiteMarkQuestion.SiteMark_Id AND "
                  "SiteMark.Question_Id = SiteMarkQuestion.Question_Id"),
            kResults);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM SiteMarkUnlisted"), 0);
}

// A hand-in's marks wait in one row: its result page reads them there, and what reads
// SiteMark gets them exactly as they were graded, whatever bytes an answer holds.
TEST(PendingMarks, ComeBackAsTheyWereGradedWhateverTheAnswerHolds) {
  testing::TestSite site;
  SiteData data(site.ConnStr(), site.ConnStr2());
  // The outcomes are chosen to be hard to pack: 0.1 + 0.2 is not the double 0.3 and needs all its
  // digits, one answer holds control characters, separators and a line break, and another is over
  // 10000 bytes long. Points may be absent, 0 or positive, and these have to stay apart.
  const std::vector<QuestionOutcome> outcomes = {
      {11, 0, 0, 2, false, 2.0, ""},
      {12, 1, 1, 0.1 + 0.2, false, 0.0, "12:ab"},
      {13, 3, 2, 5, true, std::nullopt, "3:abc\x1e\x1f|,\n-^123AA456^-"},
      {14, 4, 3, 1e-3, true, 0.0, std::string(10000, 'x') + "北京"},
      {15, 5, 4, 7.25, true, std::nullopt, "作业.zip"},
  };
  const ExamKey key{2, 1, 1};
  ResultRow row;
  row.score = 2;
  row.full_score = 15;
  data.attempts.Keep(key, ",11,12,13,14,15,||||||||||", 100);
  const auto id = data.results.Store(key, 100, row, [&](std::int64_t result_id) {
    data.marks.AddGraded(result_id, row.score, outcomes, 100);
  });
  ASSERT_TRUE(id);
  const Variant result[] = {Key(*id)};
  const auto count = [&](const std::string& table) {
    return SelectRows(site.db(), "SELECT * FROM " + table + " WHERE SiteResult_Id = ?", result)
        .size();
  };
  // After the hand-in the five outcomes are in one pending row, and SiteMark has none of them yet.
  EXPECT_EQ(count("SiteMark"), 0u);
  EXPECT_EQ(count("SiteMarkPending"), 1u);
  ASSERT_TRUE(data.marks.Score(*id));
  // Outcomes 13 and 15 wait for a mark by hand. Outcome 14 is marked by hand too, but its 0 points
  // are given, so it does not wait.
  EXPECT_EQ(data.marks.Score(*id)->waiting, 2);

  // Writes what the result page shows of each mark as one text, so that the rows read from the
  // pending marks can be compared with those read from SiteMark later.
  const auto shown = [&] {
    std::vector<std::string> rows;
    for (const Record& mark : data.marks.ShownOfResult(*id)) {
      rows.push_back(mark.Text("Question_Type") + " " + mark.Text("SiteMark_ByHand") + " " +
                     mark.Text("SiteMark_Points") + " " + mark.Text("SiteMark_MaxPoints") + " [" +
                     mark.Text("SiteMark_Comment") + "]");
    }
    return rows;
  };
  const std::vector<std::string> pending = shown();
  ASSERT_EQ(pending.size(), outcomes.size());
  // Type 3, marked by hand, no points yet, 5 at most. The missing points are an empty text, hence
  // the two blanks.
  EXPECT_EQ(pending[2], "3 1  5 []");

  // From here on the marks are in SiteMark: OfResult moves them there before it reads, in the
  // order in which they were graded.
  const std::vector<Record> marks = data.marks.OfResult(*id);  // unpacks first
  ASSERT_EQ(marks.size(), outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const QuestionOutcome& outcome = outcomes[i];
    const Record& mark = marks[i];
    EXPECT_EQ(mark.Whole("Question_Id"), outcome.question_id);
    EXPECT_EQ(mark.Whole("Question_Type"), outcome.type);
    EXPECT_EQ(mark.Whole("SiteMark_Position"), outcome.position);
    EXPECT_EQ(mark.Number("SiteMark_MaxPoints"), outcome.max_points);  // the same double
    EXPECT_EQ(mark.Whole("SiteMark_ByHand"), outcome.by_hand ? 1 : 0);
    // Missing points have to arrive as NULL and not as 0, or a mark that waits would look like an
    // answer that earned nothing.
    EXPECT_EQ(mark["SiteMark_Points"].IsNull(), !outcome.points) << i;
    if (outcome.points) {
      EXPECT_EQ(mark.Number("SiteMark_Points"), *outcome.points);
    }
    EXPECT_EQ(mark.Text("SiteMark_Answer"), outcome.answer) << i;
  }
  // The result page must look the same before and after the move. The pending row is gone by then,
  // and the result is noted once in SiteMarkUnlisted, where ListByQuestion will pick it up.
  EXPECT_EQ(shown(), pending);
  EXPECT_EQ(count("SiteMarkPending"), 0u);
  EXPECT_EQ(count("SiteMarkUnlisted"), 1u);
  EXPECT_EQ(data.marks.UnpackPending(10).read, 0u);
  EXPECT_EQ(data.marks.WaitingResults(1).size(), 1u);
}

// Two connections unpacking the same pending marks write them once: the second finds
// them taken, whichever backend's way of waiting it has.
TEST(PendingMarks, AreUnpackedOnceWhenTwoConnectionsTry) {
  testing::TestSite site;
  // Each SiteData has a connection of its own to the same database, as two hosts would have.
  SiteData first(site.ConnStr(), site.ConnStr2());
  SiteData second(site.ConnStr(), site.ConnStr2());
  constexpr std::int64_t kResults = 3;
  for (std::int64_t n = 1; n <= kResults; ++n) {
    const ExamKey key{n, 1, 1};
    first.attempts.Keep(key, ",1,2,||||||||||", 100);
    ASSERT_TRUE(first.results.Store(key, 100, ResultRow{}, [&](std::int64_t id) {
      first.marks.AddGraded(id, 0, {{1, 0, 0, 1, false, 1.0, ""}, {2, 0, 1, 1, false, 0.0, ""}},
                            100);
    }));
  }
  std::size_t by_first = 0, by_second = 0;
  {
    // The transaction is held open around the first unpacking, so its rows are written but not
    // committed while the second connection tries to take the same ones.
    Transaction transaction(first.db());
    by_first = first.marks.UnpackPending(10).written;
    std::thread other([&] { by_second = second.marks.UnpackPending(10).written; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach its wait
    // The commit lets the second connection go on. Should its thread start later than the pause
    // allows for, it finds nothing pending and the result is the same. The join has to come before
    // by_second is read.
    transaction.Commit();
    other.join();
  }
  // UnpackPending counts results, not marks: it reports 3, while SiteMark holds 6 rows, two for
  // each result.
  EXPECT_EQ(by_first, static_cast<std::size_t>(kResults));
  EXPECT_EQ(by_second, 0u);
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMark").size(),
            static_cast<std::size_t>(2 * kResults));
}

// A damaged pending row is named and kept, and holds back no other result's marks.
TEST(PendingMarks, ADamagedRowIsNamedAndKeptAndTheOthersGoOn) {
  testing::TestSite site;
  SiteData data(site.ConnStr(), site.ConnStr2());
  // Each value is written as its length, a colon and its text: "1:1", "1:0", "1:0", "1:1", "1:0",
  // "1:1" and last "0:" for the empty answer. No byte of an answer needs escaping this way.
  const std::string whole = "1:11:01:01:11:01:10:";  // one outcome, answered ""
  const std::string damaged[] = {
      "1:5",                   // ends inside an outcome
      "1:11:x1:01:11:01:10:",  // a type that is no number
      "9:1",                   // a length past the end
      whole + "3",             // a length without its text
  };
  for (const std::string& packed : damaged) {
    SCOPED_TRACE(packed);
    for (const char* table : {"SiteMarkPending", "SiteMark", "SiteMarkUnlisted"}) {
      site.db().Execute(std::string("DELETE FROM ") + table);
    }
    // The damaged row stands between two good ones, so both what comes before it and what comes
    // after it has to get through.
    const Variant rows[] = {Key(1), whole, Key(2), packed, Key(3), whole};
    site.db().Execute(
        "INSERT INTO SiteMarkPending (SiteResult_Id, SiteMarkPending_Marks) VALUES (?, ?), (?, ?), "
        "(?, ?)",
        rows);
    ::testing::internal::CaptureStderr();
    // Settle does not throw over the damaged row; it names the result on the error output, which
    // is captured here to be checked.
    data.marks.Settle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The pending marks of result 2 are damaged; they stay pending"),
              std::string::npos)
        << said;
    const auto left = SelectRows(site.db(), "SELECT SiteResult_Id FROM SiteMarkPending");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().Whole("SiteResult_Id"), 2);
    EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMark WHERE SiteResult_Id IN (1, 3)").size(),
              2u);
    // Asking for the damaged result itself is an error. An empty list would look like a result
    // without marks.
    EXPECT_THROW(data.marks.ShownOfResult(2), Error);
  }
  // Nor in a backlog of several batches whose first row is damaged.
  for (const char* table : {"SiteMarkPending", "SiteMark", "SiteMarkUnlisted"}) {
    site.db().Execute(std::string("DELETE FROM ") + table);
  }
  constexpr std::int64_t kResults = 1201;
  {
    Transaction transaction(site.db());
    for (std::int64_t id = 1; id <= kResults; ++id) {
      // The damaged row has the lowest id and stays in the table. The unpacking has to move past
      // it, as reading from the start each time would meet it again in every batch.
      const Variant row[] = {Key(id), id == 1 ? std::string("1:5") : whole};
      site.db().Execute(
          "INSERT INTO SiteMarkPending (SiteResult_Id, SiteMarkPending_Marks) VALUES (?, ?)", row);
    }
    transaction.Commit();
  }
  ::testing::internal::CaptureStderr();
  data.marks.Settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMarkPending").size(), 1u);
  // All 1200 good rows have one mark each, and the damaged one is all that is left pending.
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMark").size(),
            static_cast<std::size_t>(kResults - 1));
}

// The sweep unpacks pending marks only once this process's writes have paused.
TEST(PendingMarks, WaitForAPauseInTheWrites) {
  testing::TestSite site;
  SiteData data(site.ConnStr(), site.ConnStr2());
  const ExamKey key{2, 1, 1};
  data.attempts.Keep(key, ",1,||||||||||", 100);
  // The hand-in goes through Write, so it counts as a write of this process and starts the pause
  // that the sweep waits for.
  data.Write([&](SiteData& group) {
    ASSERT_TRUE(group.results.Store(key, 100, ResultRow{}, [&](std::int64_t id) {
      group.marks.AddGraded(id, 0, {{1, 0, 0, 1, false, 1.0, ""}}, 100);
    }));
  });
  // With an hour of quiet asked for, the write just made is too recent and the row stays pending.
  // A pause of zero is over at once, so the next call unpacks it.
  UnpackMarksWhileQuiet(data, std::chrono::hours(1));  // a write came just now
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMarkPending").size(), 1u);
  UnpackMarksWhileQuiet(data, std::chrono::milliseconds(0));
  EXPECT_TRUE(SelectRows(site.db(), "SELECT * FROM SiteMarkPending").empty());
  EXPECT_EQ(SelectRows(site.db(), "SELECT * FROM SiteMark").size(), 1u);
}

TEST(Html, EscapesTextAndKeepsRawMarkup) {
  Html html;
  html << Raw("<p");
  // Attribute writes the blank before the name and the quotes around the value, and it escapes
  // both kinds of quote inside. Text that looks escaped already is escaped again, "&amp;" to
  // "&amp;amp;", so it shows as it was given; markup has to be passed as Raw.
  html.Attribute("title", "a\"b'c") << Raw(">") << "<b>&amp;</b>" << std::string("'x'")
                                    << std::int64_t{-12} << Raw("<br />") << Raw("</p>");
  EXPECT_EQ(html.str(),
            "<p title=\"a&quot;b&#39;c\">&lt;b&gt;&amp;amp;&lt;/b&gt;&#39;x&#39;-12<br /></p>");
}

}  // namespace
}  // namespace quorix::site
