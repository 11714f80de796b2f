// The paper's write paths with every database call failing in turn: the error reaches
// the page, the lock is free, and the Paper table holds the whole write or none of it.
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

#include "paper/paper_forms.h"

namespace quorix {
namespace {

using testing::SweepFaults;
using testing::TestSite;
using testing::WritePath;

// Two categories, a true/false question in each, and one paper (id 1) of
// administrator 7 that draws one of them.
void BankAndPaper(TestSite& site) {
  site.db().Execute("INSERT INTO QuestionCategory (QuestionCategory_Id) VALUES (1), (2)");
  site.db().Execute(
      "INSERT INTO Question (Question_Title, Question_Answer, Question_Type, Question_Category, "
      "Question_Admin) VALUES ('甲（&nbsp;&nbsp;）', '对', 0, 1, 7), "
      "('乙（&nbsp;&nbsp;）', '错', 0, 2, 7)");
  site.db().Execute(
      "INSERT INTO Paper (Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, Paper_Type, "
      "Paper_Num, Paper_AllNum, Paper_Content, Paper_Question0, Paper_Admin) VALUES ('旧考试', "
      "'2024-05-01 08:00:00', '2024-05-31 00:00:00', 0, 0, '2||0||0||0||0||0', 2, "
      "'1||0||0||0||0||0&||&', 1, 7)");
}

// The valid form, drawing by type or from both categories, naming paper 1 for edits.
testing::Fields PaperForm(std::string name, std::string type) {
  return testing::With(testing::ValidForm(std::move(name)), {{"Paper_Type", std::move(type)},
                                                             {"All0", "2"},
                                                             {"Category1A0", "1"},
                                                             {"Category2A0", "1"},
                                                             {"Id", "1"}});
}

WritePath Path(std::string method, std::map<std::string, std::string> form,
               std::vector<Variant> args = {}) {
  return {BankAndPaper,
          [form = std::move(form)](TestSite& site) {
            PageInput input = site.Input();
            for (const auto& [name, value] : form) input.form[name] = {value};
            input.cookies = {{"AdminId002", "7"}, {"AdminType002", "1"}};
            return input;
          },
          testing::MethodCall("QuorixExam.Cls_Paper", std::move(method), std::move(args))};
}

TEST(PaperFaults, EveryWriteIsWholeOrNone) {
  // The faulty backend forwards to SQLite files; the PostgreSQL run has nothing to add.
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's fault backend";
  const struct {
    const char* name;
    WritePath path;
  } cases[] = {
      {"add by type", Path("PaperAdd", PaperForm("期中考试", "0"))},
      {"add by category", Path("PaperAdd", PaperForm("期末考试", "1"))},
      {"edit settings", Path("PaperEdit", PaperForm("改名", "0"), {Variant(std::int16_t{0})})},
      {"edit composition", Path("PaperEdit", PaperForm("改名", "1"), {Variant(std::int16_t{1})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(SweepFaults(c.path), 0);
  }
}

}  // namespace
}  // namespace quorix
