// quorix-page end to end: the report format that acceptance checks rely on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;

// Sends one description through the tool and parses its report. The status must be 0 even when a
// call raises, because such an error is part of the report; 2 is for descriptions that cannot be
// used. The status check is not fatal, so output that is no JSON makes the parse throw and fails
// the test as well.
json RunOk(const json& description) {
  const testing::PageRun run = testing::RunPageTool(description.dump());
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

class PageToolTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so rows that one test adds to the site are not
  // seen by the next.
  testing::TestSite site;
  // Needed where calls read the database, as UsersLogin does. The tests of plain text methods
  // leave the application variables out.
  json Application() const { return {{"ConnStr", site.ConnStr()}, {"ConnStr2", site.ConnStr2()}}; }
};

TEST_F(PageToolTest, CreatesBindsAndEndsEachClass) {
  for (const char* progid : {"QuorixExam.Cls_Fun", "QuorixExam.Cls_Fso", "QuorixExam.Cls_Paper",
                             "QuorixExam.Cls_Question", "QuorixExam.Cls_Exam"}) {
    // In these nested braces a list made up of pairs that start with a string becomes a JSON
    // object, and other lists become arrays. The extra level after "calls" therefore makes an
    // array that holds one call object.
    const json report =
        RunOk({{"application", Application()},
               {"calls", {{{"object", "o"}, {"progid", progid}, {"method", "OnEndPage"}}}}});
    EXPECT_EQ(report["error"], nullptr) << progid << ": " << report.dump();
    // An empty result still takes its slot, so results[i] belongs to call i.
    EXPECT_EQ(report["results"], json::array({{{"type", "empty"}, {"value", nullptr}}})) << progid;
    EXPECT_EQ(report["response"]["charset"], "utf-8") << progid;
    // 65001 is the Windows code page number of UTF-8, so it has to agree with the charset.
    EXPECT_EQ(report["response"]["codepage"], 65001) << progid;
    EXPECT_EQ(report["response"]["ended"], false);
    EXPECT_EQ(report["response"]["body"], "");
    EXPECT_EQ(report["response"]["cookies"], json::array());
    EXPECT_EQ(report["lock_held_after"], false);
  }
}

// Only the first call gives a progid; the later ones reach the same object through its alias "f".
// Method names ignore case, as "beselect" shows, and "args" may be left out. BeSelect matches the
// number 3 with the text "3" but not "a" with "A". The text "2.5" has to select type 2, not 3, and
// an argument written as {"empty": true} encodes to an empty string.
TEST_F(PageToolTest, ResultsArgumentsAndFormLists) {
  const json report = RunOk({
      {"form", {{"Many", {"v1", "v2"}}}},
      {"server_variables", {{"Script_Name", "/list.asp"}, {"QUERY_STRING", "page=2"}}},
      {"calls",
       {{{"object", "f"},
         {"progid", "QuorixExam.Cls_Fun"},
         {"method", "BeSelect"},
         {"args", {3, "3"}}},
        {{"object", "f"}, {"method", "beselect"}, {"args", {"a", "A"}}},
        {{"object", "f"}, {"method", "SelectCategory"}, {"args", {"2.5"}}},
        {{"object", "f"}, {"method", "GetNowUrl"}},
        {{"object", "f"}, {"method", "HTMLEncode"}, {"args", {json{{"empty", true}}}}}}},
  });
  EXPECT_EQ(report["error"], nullptr) << report.dump();
  EXPECT_EQ(report["results"], json::parse(R"([{"type":"string","value":" selected='selected'"},
                            {"type":"empty","value":null},
                            {"type":"string","value":"多选题"},
                            {"type":"string","value":"/list.asp?page=2"},
                            {"type":"string","value":""}])"));
}

// Calls are counted from 0. Call 0 leaves its result, call 1 fails because 40000 is above 32767,
// the largest 16-bit signed integer, and call 2 does not run, so one result remains.
TEST_F(PageToolTest, ARaisingCallStopsTheListAndIsReported) {
  const json report = RunOk({{"calls",
                              {{{"object", "f"},
                                {"progid", "QuorixExam.Cls_Fun"},
                                {"method", "BeCheck"},
                                {"args", {"x", "x"}}},
                               {{"object", "f"}, {"method", "SelectCategory"}, {"args", {40000}}},
                               {{"object", "f"}, {"method", "BeCheck"}, {"args", {"y", "y"}}}}}});
  ASSERT_EQ(report["results"].size(), 1u) << report.dump();
  EXPECT_EQ(report["error"]["call"], 1);
  EXPECT_EQ(report["error"]["message"],
            "Cls_Fun.SelectCategory: argument 1: Overflow: 40000 does not fit a 16-bit integer");
  // A JSON null is not the same argument as {"empty": true}: HTMLEncode raises for the first and
  // returns an empty string for the second.
  const json null_arg = RunOk({{"calls",
                                {{{"object", "f"},
                                  {"progid", "QuorixExam.Cls_Fun"},
                                  {"method", "HTMLEncode"},
                                  {"args", {nullptr}}}}}});
  EXPECT_EQ(null_arg["error"]["call"], 0);
  // A class that cannot be created is reported like a failing call, with exit status 0, which
  // RunOk checks.
  const json unknown =
      RunOk({{"calls", {{{"object", "x"}, {"progid", "QuorixExam.Cls_None"}, {"method", "Go"}}}}});
  EXPECT_EQ(unknown["error"]["message"],
            "Cannot create object: no class is registered as 'QuorixExam.Cls_None'");
}

// ShowNum gets text that is no number, writes the message and ends the response. Its own return
// value is still reported, but BeCheck after it leaves no result.
TEST_F(PageToolTest, NoCallRunsAfterTheResponseEnded) {
  const json report = RunOk({{"calls",
                              {{{"object", "f"},
                                {"progid", "QuorixExam.Cls_Fun"},
                                {"method", "ShowNum"},
                                {"args", {"abc", "请输入数字！"}}},
                               {{"object", "f"}, {"method", "BeCheck"}, {"args", {"y", "y"}}}}}});
  EXPECT_EQ(report["results"], json::parse(R"([{"type":"string","value":"quorix"}])"));
  EXPECT_EQ(report["response"]["body"], "请输入数字！");
  EXPECT_EQ(report["response"]["ended"], true);
}

TEST_F(PageToolTest, ALoginReportsItsCookiesInTheOrderSet) {
  site.db().Execute(
      "INSERT INTO Student (Student_Id, Student_LoginName, Student_LoginPass, Student_Name) "
      "VALUES (5, 'li', 'abc', '李四')");
  // The spaces around the posted name are dropped before the lookup, so " li " finds the student
  // li and the cookie holds the short form.
  const json report =
      RunOk({{"application", Application()},
             {"form", {{"Users_LoginName", " li "}, {"Users_LoginPass", "abc"}}},
             {"calls",
              {{{"object", "e"}, {"progid", "QuorixExam.Cls_Exam"}, {"method", "UsersLogin"}},
               {{"object", "e"}, {"method", "UsersLogin"}}}}});
  EXPECT_EQ(report["error"], nullptr) << report.dump();
  EXPECT_EQ(report["results"].size(), 1u);  // the response ended: the second call did not run
  EXPECT_EQ(report["response"]["body"], "登录成功！");
  // Cookies are reported as an array of name and value pairs, so this comparison also checks their
  // order. The student has no class, yet both class cookies are set, with empty values.
  EXPECT_EQ(report["response"]["cookies"],
            json::parse(R"([["Users_Id","5"],["Users_LoginName","li"],
                            ["Users_LoginPass","900150983cd24fb0d6963f7d28e17f72"],
                            ["Users_Name","李四"],["Users_Classes",""],["Users_ClassesId",""],
                            ["ExamType","1"]])"));
}

TEST_F(PageToolTest, AnAliasKeepsTheClassItWasCreatedAs) {
  // The second call repeats the alias with another progid. That is an error, not a new object,
  // even though the method asked for is the same one; the first result stays.
  const json report =
      RunOk({{"calls",
              {{{"object", "f"}, {"progid", "QuorixExam.Cls_Fun"}, {"method", "GetNowUrl"}},
               {{"object", "f"}, {"progid", "QuorixExam.Cls_Exam"}, {"method", "GetNowUrl"}}}}});
  EXPECT_EQ(report["results"].size(), 1u);
  EXPECT_EQ(report["error"]["call"], 1);
  EXPECT_EQ(report["error"]["message"], "object 'f' is a Cls_Fun, not QuorixExam.Cls_Exam");
}

// Covers text that is not JSON, values of the wrong type, a call without a method, and misspelt
// keys such as "call" and "arg", which must be refused rather than ignored.
TEST_F(PageToolTest, DescriptionsThatAreNotOfTheFormExitWithTwo) {
  for (const char* bad :
       {"", "{", "[]", R"({"calls": 3})", R"({"form": {"a": 1}})",
        R"({"calls": [{"object": "f"}]})",
        R"({"calls": [{"object": "f", "method": "M", "args": [[1]]}]})",
        R"({"calls": [{"object": "f", "method": "M", "args": [{"empty": false}]}]})",
        R"({"site_root": 5})", R"({"call": []})",
        R"({"calls": [{"object": "f", "method": "M", "arg": []}]})", R"({"form": {"a\nb": 1}})"}) {
    const testing::PageRun run = testing::RunPageTool(bad);
    EXPECT_EQ(run.status, 2) << bad;
    // Nothing may reach standard output, so a caller cannot take a failed run for a report.
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_NE(run.err.find("quorix-page: "), std::string::npos) << bad;
    // The message stays on one line even for the form name that contains a line break.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
}  // namespace quorix
