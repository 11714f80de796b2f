// The examinee's road through the page runner, on the demo site: login, drawing, the
// answer sheet and the grading of a posted form, each a page request of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Each test gets a demo site of its own in a temporary directory, so nothing one test writes there
// reaches another.
class ExamRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is quoted for the shell. A failed command ends SetUp with a fatal failure, and
    // GoogleTest then skips the test body.
    const std::string command =
        std::string(QUORIX_DB_BIN) + " demo '" + dir_.File("site") + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    application_ = {{"ConnStr", "sqlite:" + dir_.File("site/main.db")},
                    {"ConnStr2", "sqlite:" + dir_.File("site/papers")}};
  }

  // Runs one page with one call of a Cls_Exam; answers the report.
  json Page(const std::string& method, json args, json cookies = json::object(),
            json form = json::object()) {
    // A request keeps nothing from the one before: whatever cookies or form fields a page needs
    // must be passed in again by the caller.
    const json description = {{"application", application_},
                              {"cookies", cookies},
                              {"form", form},
                              {"calls", json::array({{{"object", "exam"},
                                                      {"progid", "QuorixExam.Cls_Exam"},
                                                      {"method", method},
                                                      {"args", args}}})}};
    const testing::PageRun run = testing::RunPageTool(description.dump());
    EXPECT_EQ(run.status, 0) << run.err;
    json report = json::parse(run.out);
    // This check is not fatal, so after a page error the caller still receives the report and
    // carries on with it.
    EXPECT_TRUE(report["error"].is_null()) << report.dump();
    return report;
  }

  testing::TempDir dir_;
  json application_;
};

// Each step feeds the next: the login's Users_Paper cookie goes with all later requests, the drawn
// lists become the arguments of WriteQuestion, and GetFraction gets the same lists with the posted
// form.
TEST_F(ExamRoad, LoginDrawSheetAndGrade) {
  // A student of the student list logs in, then a temporary account.
  const json student = Page("UsersLogin", json::array(), json::object(),
                            {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}});
  EXPECT_EQ(student["response"]["body"], "登录成功！");
  EXPECT_EQ(student["response"]["cookies"].back(), json::array({"ExamType", "1"}));

  const json login = Page("UsersLogin", json::array(), json::object(),
                          {{"Users_LoginName", "temp1"}, {"Users_LoginPass", "temp123"}});
  EXPECT_EQ(login["response"]["body"], "登录成功！");
  std::string paper;
  // Cookies are name and value pairs. The loop does not stop at a match, so the last Users_Paper
  // wins if there are several.
  for (const json& cookie : login["response"]["cookies"]) {
    if (cookie[0] == "Users_Paper") paper = cookie[1];
  }
  ASSERT_FALSE(paper.empty()) << login.dump();
  const json cookies = {{"Users_Paper", paper}};

  const json drawing = Page("GetQuestion", json::array(), cookies);
  const std::string drawn = drawing["results"][0]["value"];
  // The pieces are views into drawn, which must stay alive and unchanged while lists is used. The
  // size check guards the indexing by type below.
  const std::vector<std::string_view> lists = SplitText(drawn, "||");
  ASSERT_EQ(lists.size(), 6u) << drawn;
  json list_args = json::array();
  for (std::string_view list : lists) list_args.push_back(std::string(list));

  const json sheet = Page("WriteQuestion", list_args, cookies);
  const std::string sheet_body = sheet["response"]["body"];

  // Answer every question rightly, reading the answers from the bank.
  Connection bank;
  // The same database the pages use, opened directly, so that the answers come from the stored
  // questions and not from the sheet under test.
  bank.Open(application_["ConnStr"].get<std::string>());
  json form = json::object();
  std::array<int, kQuestionTypes> asked{};
  for (int type = 0; type < kQuestionTypes; ++type) {
    // A list such as ",7,9," splits into "", "7", "9" and "", so the empty pieces at the ends are
    // skipped. A list with no ids is "," and leaves its count at 0.
    for (std::string_view id : SplitText(lists[type], ",")) {
      if (id.empty()) continue;
      ++asked[type];
      const std::string field = "QuestionA" + std::string(id);
      EXPECT_THAT(sheet_body, HasSubstr("name=\"" + field + "\"")) << field;
      Recordset rs;
      const Variant key[] = {Variant(std::stoi(std::string(id)))};
      rs.Open("Select Question_Answer From Question Where Question_Id=?", bank, key);
      ASSERT_FALSE(rs.Eof());
      const std::string answer =
          rs.Field(std::size_t{0}).IsNull() ? "" : rs.Field(std::size_t{0}).ToText();
      // Several letters are stored as one text: "A、C" becomes the two form values "A" and "C".
      if (type == 2) {
        json letters = json::array();
        for (std::string_view letter : SplitText(answer, "、"))
          letters.push_back(std::string(letter));
        form[field] = letters;  // check boxes: one value per box
      } else {
        // Types 0 to 3 are counted as right or wrong, so they need the stored answer. The last two
        // only need some text, and the id makes each one distinct.
        form[field] = type <= 3 ? answer : "我的答案 " + std::string(id);
      }
    }
  }
  // Added only now because WriteQuestion above takes the six lists alone.
  list_args.push_back(0);
  const json grading = Page("GetFraction", list_args, cookies, form);
  const std::string record = grading["results"][0]["value"];
  const std::vector<std::string_view> fields = SplitText(record, "-^123AA456^-");
  ASSERT_EQ(fields.size(), 8u) << record;
  // Field 0 is the sheet, so the count for a type stands at 1 + type. With each answer right, it
  // must equal the number of questions asked.
  for (int type = 0; type <= 3; ++type) {
    EXPECT_EQ(fields[1 + type], std::to_string(asked[type])) << "type " << type << ": " << record;
  }
  // Entries are joined by this separator: three short answers hold two of them and split into
  // three pieces.
  EXPECT_EQ(SplitText(fields[6], "|cccddd|").size(), static_cast<std::size_t>(asked[4]));
  // Without this, a draw with no counted questions would pass the loop above by comparing 0 with
  // 0.
  EXPECT_GT(asked[0] + asked[1] + asked[2] + asked[3], 0);
}

}  // namespace
}  // namespace quorix
