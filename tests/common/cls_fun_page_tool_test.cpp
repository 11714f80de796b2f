// Cls_Fun through the page runner: the methods by name, with the argument conversions
// that a page's call makes (JSON integers for doubles, texts for 16-bit integers).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;

// Sends all calls as one request and parses the report. Status 0 is expected even when a call
// fails, because such a failure is told inside the report. The check does not stop the test, so
// output that is not JSON raises from the parse.
json RunPage(const json& calls, const json& server_variables = json::object()) {
  const testing::PageRun run =
      testing::RunPageTool(json{{"server_variables", server_variables}, {"calls", calls}}.dump());
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

json FunCall(const char* method, json args) {
  return {{"object", "f"}, {"progid", "QuorixExam.Cls_Fun"}, {"method", method}, {"args", args}};
}

// Results carry their type beside their value, so a text "5" and a number 5 would not compare
// equal.
json Text(const char* value) { return {{"type", "string"}, {"value", value}}; }
const json kEmpty = {{"type", "empty"}, {"value", nullptr}};

// One run with sixteen calls, so the results must come back in call order, one for each call. The
// arguments mix numbers and texts on purpose: "16" for the MD5 form and "2" for a page number must
// convert. The AlertString call with bounds 5 and 2 passes only because its null check type
// selects neither test.
TEST(FunPageToolTest, EveryMethodAnswersByName) {
  const json report = RunPage(
      {FunCall("HTMLEncode", {"<b>'x'</b>\n"}), FunCall("HTMLDncode", {"&lt;br /&gt;&#39;"}),
       FunCall("BeSelect", {2, "2"}), FunCall("BeCheck", {"a", "b"}),
       FunCall("SelectCategory", {"5"}), FunCall("GetNowUrl", json::array()),
       FunCall("MD5", {"abc", 16}), FunCall("MD5", {"中", 32}), FunCall("MD5", {"中", "16"}),
       FunCall("ShowNum", {"12", "请输入数字！"}),
       FunCall("ShowString", {"abc", 1, 50, 0, "短", "长"}), FunCall("AlertNum", {"-3", "有误！"}),
       FunCall("AlertString", {"abc", 1, 3, "2", "短", "长"}),
       FunCall("AlertString", {"abc", 5, 2, nullptr, "短", "长"}),
       FunCall("ShowPageCode", {"l?p=", "2", 3, 2, "2"}), FunCall("OnEndPage", json::array())},
      {{"Script_Name", "/a.asp"}, {"QUERY_STRING", "x=1"}});
  EXPECT_EQ(report["error"], nullptr) << report.dump();
  EXPECT_EQ(report["results"],
            json::array({Text("&lt;b&gt;&#39;x&#39;&lt;/b&gt;<br />"), Text("\n'"),
                         Text(" selected='selected'"), kEmpty, Text("操作题"), Text("/a.asp?x=1"),
                         Text("3cd24fb0d6963f7d"), Text("6cba308f8d5f2b49971dbb43879a078c"),
                         Text("8d5f2b49971dbb43"), kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                         kEmpty}));
  // Page 2 makes the first page and the previous page the same target, so one opening tag serves
  // both links.
  const std::string link =
      "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','l?p=1');\">";
  EXPECT_EQ(report["response"]["body"],
            link + "第一页</a>&nbsp;" + link +
                "上一页</a>&nbsp;下一页&nbsp;尾页&nbsp;2条/页&nbsp;共2页/3条&nbsp;当前第2页&nbsp;"
                "<select name=\"Change_Page\" id=\"Change_Page\" onChange=\"SetRContent("
                "'MainRight','l?p='+this.options[this.selectedIndex].value);\"><option "
                "value=\"1\">第1页</option><option value=\"2\" selected=\"selected\">第2页</option>"
                "</select>");
  // Passing checks and the written page bar leave the page open.
  EXPECT_EQ(report["response"]["ended"], false);
}

// The two families of checks fail differently: the Show methods return "quorix" and write the bare
// message, while the Alert methods return empty and write a script. Both end the page.
TEST(FunPageToolTest, FailedChecksAnswerAndEndThePage) {
  const struct {
    json call;
    json result;
    std::string body;
  } cases[] = {
      {FunCall("ShowString", {"", 1, 50, 0, "请输入名称！", "名称太长！"}), Text("quorix"),
       "请输入名称！"},
      {FunCall("ShowString", {std::string(51, 'x'), 1, 50, 0, "短", "名称太长！"}), Text("quorix"),
       "名称太长！"},
      {FunCall("ShowNum", {nullptr, "请输入数字！"}), Text("quorix"), "请输入数字！"},
      {FunCall("ShowNum", {json{{"empty", true}}, "请输入数字！"}), Text("quorix"), "请输入数字！"},
      {FunCall("AlertNum", {"1a", "编号有误！"}), kEmpty,
       "<Script>alert('编号有误！');location.href='javascript:history.go(-1)';</Script>"},
      {FunCall("AlertString", {"abcd", 1, 3, "0", "短", "太长！"}), kEmpty,
       "<Script>alert('太长！');location.href='javascript:history.go(-1)';</Script>"},
      {FunCall("AlertInfo", {"It's done", "Main.asp"}), kEmpty,
       "<Script>alert('It\\'s done');location.href='Main.asp';</Script>"},
  };
  for (const auto& c : cases) {
    // The call after the one that ended the page does not run.
    const json report = RunPage({c.call, FunCall("BeCheck", {"y", "y"})});
    // Ending the page is a normal outcome, not an error of the run.
    EXPECT_EQ(report["error"], nullptr) << report.dump();
    // One result for two calls: the BeCheck call, which would have answered with an attribute,
    // left none.
    EXPECT_EQ(report["results"], json::array({c.result})) << c.call.dump();
    EXPECT_EQ(report["response"]["body"], c.body) << c.call.dump();
    EXPECT_EQ(report["response"]["ended"], true) << c.call.dump();
  }
}

// A value that cannot convert raises an error before the method answers. 40000 is over the 16-bit
// limit of 32767, and a count of arguments that is wrong is reported without any argument number.
TEST(FunPageToolTest, ArgumentsThatDoNotConvertAreReportedAsErrors) {
  const struct {
    json call;
    std::string message;
  } cases[] = {
      {FunCall("ShowPageCode", {"l?p=", 1, 40000, 10, 1}),
       "Cls_Fun.ShowPageCode: argument 3: Overflow: 40000 does not fit a 16-bit integer"},
      {FunCall("ShowString", {"abc", "one", 50, 0, "短", "长"}),
       "Cls_Fun.ShowString: argument 2: Type mismatch: 'one' is not a number"},
      {FunCall("MD5", {nullptr, 32}),
       "Cls_Fun.MD5: argument 1: Invalid use of Null: a text was expected"},
      {FunCall("AlertString", {"abc", 1, 2, "two", "短", "长"}),
       "Cls_Fun.AlertString: argument 4 (CheckType): Type mismatch: 'two' is not a number"},
      {FunCall("ShowNum", {"1"}), "Cls_Fun.ShowNum takes 2 arguments, 1 given"},
  };
  for (const auto& c : cases) {
    // json::array is spelled out because braces around a single json value may be read as a copy
    // of that value instead of a list of one.
    const json report = RunPage(json::array({c.call}));
    // Calls are counted from 0, whereas the argument numbers in the messages count from 1.
    EXPECT_EQ(report["error"]["call"], 0) << report.dump();
    EXPECT_EQ(report["error"]["message"], c.message);
    // The failed call adds neither a result nor any output.
    EXPECT_EQ(report["results"], json::array());
    EXPECT_EQ(report["response"]["body"], "");
  }
}

}  // namespace
}  // namespace quorix
