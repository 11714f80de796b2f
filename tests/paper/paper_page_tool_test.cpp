// Papers through the page runner, one request per run: a paper added by type and one
// by category are stored as their texts are defined, and an examinee's drawing then
// takes its questions from them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "quorix/composition.h"
#include "quorix/date.h"
#include "support/page_forms.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;

// In seconds, the unit of Date::seconds.
constexpr std::int64_t kDay = 24 * 60 * 60;

// The fixture reaches one site in two ways: questions are inserted and papers read through
// site_.db(), while the pages run in the tool, which opens the databases by their connection
// strings. What one page run leaves for the next is therefore only what it stored.
class PaperPageToolTest : public ::testing::Test {
 protected:
  // One page with one call; answers the report.
  json Page(const char* progid, const char* method, json args, json form, json cookies) {
    // The tool gets the whole request as one JSON document, with a list holding a single call. The
    // connection strings have to be those of site_, or the page would work on other data than
    // PaperRow reads.
    const json description = {
        {"application", {{"ConnStr", site_.ConnStr()}, {"ConnStr2", site_.ConnStr2()}}},
        {"form", std::move(form)},
        {"cookies", std::move(cookies)},
        {"calls",
         {{{"object", "o"}, {"progid", progid}, {"method", method}, {"args", std::move(args)}}}}};
    const testing::PageRun run = testing::RunPageTool(description.dump());
    // This check does not stop the helper, so a failed run is logged with its error text before
    // parse throws on output that is not JSON.
    EXPECT_EQ(run.status, 0) << run.err;
    json report = json::parse(run.out);
    EXPECT_EQ(report["error"], nullptr) << report.dump();
    EXPECT_EQ(report["lock_held_after"], false);
    return report;
  }

  json AddPaper(json form) {
    return Page("QuorixExam.Cls_Paper", "PaperAdd", json::array(), std::move(form),
                {{"AdminId002", "7"}});
  }

  // Each question's type and category by id.
  void AddQuestions(int type, int category, int count) {
    for (int i = 0; i < count; ++i) {
      const Variant values[] = {"题目", std::int32_t{type}, std::int32_t{category}};
      site_.db().Execute(
          "INSERT INTO Question (Question_Title, Question_Type, Question_Category, "
          "Question_Admin) VALUES (?, ?, ?, 7)",
          values);
      // The key has to be read straight after its insert, before the next row replaces it.
      bank_[site_.db().backend().LastInsertId()] = {type, category};
    }
  }

  json PaperRow(std::int64_t id) {
    Recordset rs;
    const Variant key[] = {Variant::FromInt64(id)};
    rs.Open(
        "SELECT Paper_Name, Paper_StartTime, Paper_EndTime, Paper_Type, Paper_Num, Paper_AllNum, "
        "Paper_Content, Paper_Question0, Paper_Question1, Paper_Question2, Paper_Question3, "
        "Paper_Question4, Paper_Question5, Paper_FileType, Paper_Admin FROM Paper "
        "WHERE Paper_Id = ?",
        site_.db(), key);
    json row = json::array();
    // A missing paper gives an empty array, so the comparison with the expected row fails with
    // both values shown.
    if (rs.Eof()) return row;
    // The 15 is the number of columns in the SELECT and must change with it. All values are taken
    // as text, so counts and scores are compared as "10" or "75".
    for (std::size_t i = 0; i < 15; ++i) row.push_back(rs.Field(i).ToText());
    return row;
  }

  // The six drawn lists of an examinee of that paper, as ids.
  std::vector<std::vector<std::int64_t>> Draw(std::int64_t paper_id) {
    const json report = Page("QuorixExam.Cls_Exam", "GetQuestion", json::array(), json::object(),
                             {{"Users_Paper", std::to_string(paper_id)}});
    EXPECT_EQ(report["results"][0]["type"], "string") << report.dump();
    std::vector<std::vector<std::int64_t>> lists;
    const std::string drawn = report["results"][0]["value"].get<std::string>();
    for (std::string_view list : SplitText(drawn, "||")) {
      std::vector<std::int64_t>& ids = lists.emplace_back();
      for (std::string_view id : SplitText(list, ",")) {
        // A type without questions has an empty list, and stoll throws on empty text.
        if (!id.empty()) ids.push_back(std::stoll(std::string(id)));
      }
    }
    return lists;
  }

  testing::TestSite site_;
  std::map<std::int64_t, std::pair<int, int>> bank_;  // id -> type, category
};

// The bank is cut to fit the papers. Type 0 has 6 + 4 = 10 questions, and types 1 and 2 have 5
// each, so the first paper must draw all of them; type 4 has 3, of which it takes 2. One type 4
// question lies in category 1, where the second paper must not pick it, because it asks for
// category 5.
TEST_F(PaperPageToolTest, PapersByTypeAndByCategoryAreStoredAndDrawnFrom) {
  for (int id : {1, 2, 5}) {
    const Variant values[] = {std::int32_t{id}};
    site_.db().Execute("INSERT INTO QuestionCategory (QuestionCategory_Id) VALUES (?)", values);
  }
  AddQuestions(0, 1, 6);
  AddQuestions(0, 2, 4);
  AddQuestions(1, 1, 5);
  AddQuestions(2, 2, 5);
  AddQuestions(4, 5, 2);
  AddQuestions(4, 1, 1);

  // Open from yesterday to a month from now, typed as a date picker sends them.
  const std::string start = FormatDate(Date{Today().seconds - kDay}).substr(0, 16);
  const std::string end = FormatDate(Date{Today().seconds + 30 * kDay}).substr(0, 10);
  // Sixteen characters keep the time down to the minute and ten keep the date alone; the stored
  // texts have the absent parts filled with zeros.
  const std::string stored_start = start + ":00", stored_end = end + " 00:00:00";

  json by_type = testing::PaperForm("按题型", start, end);
  // The blank counts of types 3 and 5 are stored as 0 and are not refused.
  for (const auto& [field, count] : {std::pair{"All0", "10"},
                                     {"All1", "5"},
                                     {"All2", "5"},
                                     {"All3", ""},
                                     {"All4", "2"},
                                     {"All5", ""}}) {
    by_type[field] = count;
  }
  const json added = AddPaper(by_type);
  EXPECT_EQ(added["results"], json::array({{{"type", "int"}, {"value", 1}}}));
  EXPECT_EQ(added["response"]["body"], "新考试添加成功！");
  EXPECT_EQ(added["response"]["ended"], false);
  EXPECT_EQ(PaperRow(1),
            json::array({"按题型", stored_start, stored_end, "0", "2||3||4-50||0||10||0", "75",
                         "10||5||5||0||2||0&||&", "10", "5", "5", "0", "2", "0", "doc/zip", "7"}));

  json by_category = testing::PaperForm("按分类", start, end);
  by_category["Paper_Type"] = "1";
  by_category["Category1A0"] = "5";
  by_category["Category1A1"] = "3";
  by_category["Category2A0"] = "2";
  by_category["Category5A4"] = "1";
  by_category["All0"] = "abc";  // not read when drawing by category
  const json added_by_category = AddPaper(by_category);
  EXPECT_EQ(added_by_category["results"], json::array({{{"type", "int"}, {"value", 2}}}));
  // The totals add up over the categories: type 0 has 5 + 2 = 7, so the score is 7*2 + 3*3 + 1*10
  // = 33.
  EXPECT_EQ(PaperRow(2),
            json::array({"按分类", stored_start, stored_end, "1", "2||3||4-50||0||10||0", "33",
                         "0||0||0||0||0||0&||&1|AA|5||3||0||0||0||0&--&2|AA|2||0||0||0||0||0&--&"
                         "5|AA|0||0||0||0||1||0&--&",
                         "7", "3", "0", "0", "1", "0", "doc/zip", "7"}));

  // Every drawn id is a question of its list's type, in the category asked for, once.
  const auto check_drawn = [&](std::int64_t paper, const std::map<std::pair<int, int>, int>& want) {
    // Counts are kept per type and category. Paper 1 draws from any category, so its questions are
    // all counted under category 0, which no question in the bank has.
    std::map<std::pair<int, int>, int> got;
    std::set<std::int64_t> seen;
    const std::vector<std::vector<std::int64_t>> lists = Draw(paper);
    // A failed ASSERT leaves only this lambda, which must return void for it. It guards the
    // indexing of lists below, as the next one keeps bank_[id] from inserting an unknown id.
    ASSERT_EQ(lists.size(), 6u);
    for (int type = 0; type < 6; ++type) {
      for (std::int64_t id : lists[type]) {
        ASSERT_TRUE(bank_.count(id)) << id;
        EXPECT_EQ(bank_[id].first, type) << id;
        EXPECT_TRUE(seen.insert(id).second) << id << " drawn twice";
        ++got[{type, paper == 1 ? 0 : bank_[id].second}];
      }
    }
    EXPECT_EQ(got, want) << "paper " << paper;
  };
  check_drawn(1, {{{0, 0}, 10}, {{1, 0}, 5}, {{2, 0}, 5}, {{4, 0}, 2}});
  check_drawn(2, {{{0, 1}, 5}, {{1, 1}, 3}, {{0, 2}, 2}, {{4, 5}, 1}});
}

}  // namespace
}  // namespace quorix
