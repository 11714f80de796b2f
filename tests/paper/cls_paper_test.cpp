// Cls_Paper on a page in memory and a fresh main database: the stored rows of both
// drawing modes, the order of the form's tests, the settings' edge cases, the counts
// against the bank, duplicates, edits, simultaneous adds and the lock on errors.
#include "paper/cls_paper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "paper/paper_forms.h"
#include "quorix/object.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using testing::Fields;
using ::testing::HasSubstr;
using testing::TestSite;
using testing::ValidForm;
using testing::With;
using Row = std::map<std::string, std::string>;  // column -> stored text, NULL as "<null>"

// What one page leaves behind: the method's return value, the text it wrote and whether it ended
// the response. The defaulted comparison covers all three, so one EXPECT_EQ on a page also catches
// a right message sent with the wrong ending.
struct PageResult {
  Variant result;
  std::string body;
  bool ended = false;
  friend bool operator==(const PageResult&, const PageResult&) = default;
  // Found by GoogleTest through argument-dependent lookup when a comparison fails. An Empty result
  // is printed as its type name alone, without asking it for text.
  friend void PrintTo(const PageResult& r, std::ostream* os) {
    *os << r.result.TypeName() << " " << (r.result.IsEmpty() ? "" : r.result.ToText()) << ", \""
        << r.body << '"' << (r.ended ? " (ended)" : " (open)");
  }
};

// A failed test of the form: no return value, the message as the whole body, and the response
// ended.
PageResult Refused(std::string message) { return {Variant(), std::move(message), true}; }
// The same shape with the response left open. It fits outcomes that are settled after the form's
// tests, such as a duplicate name or a missing paper.
PageResult Told(std::string message) { return {Variant(), std::move(message), false}; }
// A successful add returns the new row's id as a 32-bit integer. Tests that compare with it
// therefore also fix the numbering, which starts at 1 in each test's new database.
PageResult Added(std::int32_t id) { return {Variant(id), "新考试添加成功！", false}; }
// A successful edit has no return value, so only the message tells it from the other open pages.
const PageResult kEdited = Told("考试修改成功！");

// Appends the whole piece each time, so a multi-byte character is repeated as a character and not
// cut; times 0 gives an empty string.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Only the id cookie is set. Without an AdminType002 of 3 the question counts cover the whole
// bank, not just administrator 7's questions.
const Fields kAdmin7 = {{"AdminId002", "7"}};

// GoogleTest builds a new fixture for each test, so papers, questions and ids never carry over
// from one test to the next. Within a test, pages share state only through the database of site_.
class PaperTest : public ::testing::Test {
 protected:
  // One page: OnStartPage, the method, OnEndPage. The lock is never left held.
  PageResult Run(std::string_view method, const Fields& form, const Fields& cookies,
                 std::vector<Variant> args = {}) {
    // A new page and a new object for each call, so nothing a method keeps in its object can reach
    // the next call.
    MemoryPage page(Input(form, cookies));
    ObjectRef paper = CreateObject("QuorixExam.Cls_Paper");
    Call(*paper, "OnStartPage", page.Context());
    // When the method raises, the error leaves Run here: OnEndPage and the lock check below are
    // skipped. Tests that need both after an error run the page by hand.
    const Variant result = paper->Invoke(method, args);
    Call(*paper, "OnEndPage");
    // End reports whether the lock was still held, so it is asked after OnEndPage, when the object
    // has had its last chance to let go.
    EXPECT_FALSE(page.End()) << method << " left the application lock held";
    return {result, page.Output().body, page.Output().ended};
  }

  PageResult Add(const Fields& form, const Fields& cookies = kAdmin7) {
    return Run("PaperAdd", form, cookies);
  }
  // paper_now decides whether the composition (drawing mode, points, counts) is rewritten: 1 does
  // so, while 0, 2 and -1 leave it as stored. It travels as a 16-bit Variant.
  PageResult Edit(const Fields& form, std::int16_t paper_now, const Fields& cookies = kAdmin7) {
    return Run("PaperEdit", form, cookies, {Variant(paper_now)});
  }

  PageInput Input(const Fields& form, const Fields& cookies) const {
    // Starts from the site's own input and lays the test's values over it. Each form field gets
    // exactly one value, while the cookies are replaced as a whole.
    PageInput input = site_.Input();
    for (const auto& [name, value] : form) input.form[name] = {value};
    input.cookies = cookies;
    return input;
  }

  // The types are 0 true/false, 1 single choice, 2 multiple choice, 3 fill-in, 4 short answer and
  // 5 practical, as the form's messages name them. No category row is created here; a test that
  // draws by category must also call AddCategories, or its counts are not looked at.
  void AddQuestions(int type, int count, int category = 1, int admin = 7) {
    for (int i = 0; i < count; ++i) {
      const Variant values[] = {"题目", std::int32_t{type}, std::int32_t{category},
                                std::int32_t{admin}};
      site_.db().Execute(
          "INSERT INTO Question (Question_Title, Question_Type, Question_Category, "
          "Question_Admin) VALUES (?, ?, ?, ?)",
          values);
    }
  }

  // The ids are given explicitly so that a test can leave gaps, such as 1, 2, 5, and show that the
  // categories are walked by id and not by position.
  void AddCategories(std::initializer_list<int> ids) {
    for (int id : ids) {
      const Variant values[] = {std::int32_t{id}};
      site_.db().Execute("INSERT INTO QuestionCategory (QuestionCategory_Id) VALUES (?)", values);
    }
  }

  std::vector<Row> Papers() {
    Recordset rs;
    // The order by id makes back() the newest paper and front() the first one, which the tests
    // below rely on.
    rs.Open("SELECT * FROM Paper ORDER BY Paper_Id", site_.db());
    std::vector<Row> rows;
    for (; !rs.Eof(); rs.MoveNext()) {
      Row& row = rows.emplace_back();
      // Only the listed columns are read, so a column missing from kColumns takes part in no
      // comparison.
      for (const char* column : kColumns) {
        const Variant& value = rs.Field(column);
        // NULL gets its own marker so that it cannot pass for an empty string, which is a proper
        // stored value for the upload types and the class list.
        row[column] = value.IsNull() ? "<null>" : value.ToText();
      }
    }
    return rows;
  }

  // The one stored paper (the test fails when there is not exactly one).
  Row OnlyPaper() {
    std::vector<Row> rows = Papers();
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
    // empty Row below keeps front() from being called on an empty vector.
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows.front();
  }

  // A test that compares a whole Row must supply each of these keys. StoredSettings gives 14 of
  // the 26; the other 12 are the id, the name, the drawing mode and the composition columns.
  static constexpr const char* kColumns[] = {
      "Paper_Id",           "Paper_Name",      "Paper_StartTime", "Paper_EndTime",
      "Paper_State",        "Paper_ReDo",      "Paper_Type",      "Paper_FileType",
      "Paper_Check",        "Paper_Num",       "Paper_AllNum",    "Paper_Vacancy",
      "Paper_Content",      "Paper_Question0", "Paper_Question1", "Paper_Question2",
      "Paper_Question3",    "Paper_Question4", "Paper_Question5", "Paper_Practise",
      "Paper_QuestionTrue", "Paper_ExamTime",  "Paper_ExamType",  "Paper_ExamClasses",
      "Paper_ChangeOption", "Paper_Admin"};

  TestSite site_;
};

// The settings of ValidForm as stored, for the rows below.
Row StoredSettings() {
  // The id, the name, the drawing mode, the points and the counts are left out because they differ
  // from test to test; each test merges in its own.
  return {{"Paper_StartTime", "2024-05-01 08:00:00"},
          {"Paper_EndTime", "2024-05-31 00:00:00"},
          {"Paper_State", "0"},
          {"Paper_ReDo", "0"},
          {"Paper_FileType", "jpg/doc"},
          {"Paper_Check", "1"},
          {"Paper_Vacancy", "0"},
          {"Paper_Practise", "0"},
          {"Paper_QuestionTrue", "0"},
          {"Paper_ExamTime", "90"},
          {"Paper_ExamType", "0"},
          {"Paper_ExamClasses", ""},
          {"Paper_ChangeOption", "1"},
          {"Paper_Admin", "7"}};
}

Row Merged(Row row, const Row& more) {
  // Assignment and not a map insert, because insert would keep the old value of a key that is
  // already there and the overrides would be lost.
  for (const auto& [column, value] : more) row[column] = value;
  return row;
}

// Points 2, 3, 4 with 50 % partial credit, none, 10, none.
const Fields kExamplePoints = {
    {"Num0", "2"}, {"Num1", "3"},  {"Num2", "4"}, {"Paper_Multiselect", "50"},
    {"Num3", ""},  {"Num4", "10"}, {"Num5", ""}};

// --- The stored rows ----------------------------------------------------------------

TEST_F(PaperTest, AddByTypeStoresCountsTotalsAndFullScore) {
  // The bank holds exactly as many questions as the form asks for, so each count is accepted at
  // its upper limit. Type 3 has none, and its empty count asks for none.
  AddQuestions(0, 10);
  AddQuestions(1, 5);
  AddQuestions(2, 5);
  AddQuestions(4, 2);
  const Fields form = With(
      With(ValidForm(), kExamplePoints),
      {{"All0", "10"}, {"All1", "5"}, {"All2", "5"}, {"All3", ""}, {"All4", "2"}, {"All5", ""}});
  EXPECT_EQ(Add(form), Added(1));
  // The full score is 10 × 2 + 5 × 3 + 5 × 4 + 2 × 10 = 75; the 50 % partial credit shows only as
  // the suffix in 4-50 and does not lower it. Empty points and counts are stored as 0. In
  // Paper_Content the six counts stand before the &||& mark, and the category part after it is
  // empty.
  EXPECT_EQ(OnlyPaper(), Merged(StoredSettings(), {{"Paper_Id", "1"},
                                                   {"Paper_Name", "期中考试"},
                                                   {"Paper_Type", "0"},
                                                   {"Paper_Num", "2||3||4-50||0||10||0"},
                                                   {"Paper_AllNum", "75"},
                                                   {"Paper_Content", "10||5||5||0||2||0&||&"},
                                                   {"Paper_Question0", "10"},
                                                   {"Paper_Question1", "5"},
                                                   {"Paper_Question2", "5"},
                                                   {"Paper_Question3", "0"},
                                                   {"Paper_Question4", "2"},
                                                   {"Paper_Question5", "0"}}));
}

TEST_F(PaperTest, AddByCategoryStoresEachCategorysCounts) {
  // Category 5 follows 2, so the field names Category5A4 and the stored 5|AA| must come from the
  // id itself.
  AddCategories({1, 2, 5});
  AddQuestions(0, 5, 1);
  AddQuestions(1, 3, 1);
  AddQuestions(0, 2, 2);
  AddQuestions(4, 1, 5);
  // A count field is named Category, the category's id, A and the question type: Category1A0 is
  // the number of true/false questions from category 1. Fields that are not posted count as 0.
  const Fields form = With(With(ValidForm(), kExamplePoints), {{"Paper_Type", "1"},
                                                               {"All0", ""},
                                                               {"Category1A0", "5"},
                                                               {"Category1A1", "3"},
                                                               {"Category2A0", "2"},
                                                               {"Category5A4", "1"}});
  EXPECT_EQ(Add(form), Added(1));
  // Here the part before &||& is all zeros, and each category adds its id, |AA|, six counts and a
  // closing &--&. The Paper_Question columns hold sums over the categories: type 0 gives 5 + 2 =
  // 7. The full score is 7 × 2 + 3 × 3 + 1 × 10 = 33.
  EXPECT_EQ(OnlyPaper(),
            Merged(StoredSettings(),
                   {{"Paper_Id", "1"},
                    {"Paper_Name", "期中考试"},
                    {"Paper_Type", "1"},
                    {"Paper_Num", "2||3||4-50||0||10||0"},
                    {"Paper_AllNum", "33"},
                    {"Paper_Content",
                     "0||0||0||0||0||0&||&1|AA|5||3||0||0||0||0&--&2|AA|2||0||0||0||0||0&--&"
                     "5|AA|0||0||0||0||1||0&--&"},
                    {"Paper_Question0", "7"},
                    {"Paper_Question1", "3"},
                    {"Paper_Question2", "0"},
                    {"Paper_Question3", "0"},
                    {"Paper_Question4", "1"},
                    {"Paper_Question5", "0"}}));
}

// --- The order of the tests ---------------------------------------------------------

// One test of the form: what breaks it and the message it answers.
struct Step {
  // Form values that make this test fail. They are laid over a form that is otherwise valid, so
  // they must also undo whatever a later step does to the same field.
  Fields breaks;
  std::string message;
  // The administrator's id comes from a cookie, so no form value can break it and the step needs a
  // flag.
  bool drop_admin = false;
  // False for an outcome that is told without ending the response, such as the missing paper.
  bool ends = true;
};

// Step i is checked with every step from i on broken at once (step i's own values
// applied last): its message must win, so no later test runs before it.
template <class Submit>
void ExpectFirstFailureWins(const std::vector<Step>& steps, const Fields& valid, Submit submit) {
  // The steps before i stay valid in round i, so reaching message i shows that they passed, and
  // getting it instead of a later one shows the order.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Fields form = valid;
    bool drop_admin = false;
    // Counts down from the last step to i; the decrement inside the condition lets an unsigned
    // index stop correctly at i = 0. Going backwards matters for fields shared by several steps:
    // in round 3 of TextSteps the reversed dates of step 5 go in first and are then overwritten by
    // abc and 2024-13-01, so the start time's format message wins.
    for (std::size_t j = steps.size(); j-- > i;) {
      form = With(form, steps[j].breaks);
      // Once set it stays set for the round. Rounds after the administrator step begin beyond it
      // and so get a valid cookie again.
      drop_admin = drop_admin || steps[j].drop_admin;
    }
    const PageResult expected{Variant(), steps[i].message, steps[i].ends};
    EXPECT_EQ(submit(form, drop_admin), expected) << "step " << i << ": " << steps[i].message;
  }
}

// The tests that add and edit both run first, in this order. Both dates must be present before
// either format is looked at, and both must be readable before they are compared.
std::vector<Step> TextSteps() {
  return {
      {{{"Paper_Name", ""}}, "请输入考试名称！"},
      {{{"Paper_StartTime", ""}}, "请选择开始时间！"},
      {{{"Paper_EndTime", ""}}, "请选择结束时间！"},
      {{{"Paper_StartTime", "2024-13-01"}}, "开始时间格式不正确！"},
      {{{"Paper_EndTime", "abc"}}, "结束时间格式不正确！"},
      {{{"Paper_StartTime", "2024-05-02"}, {"Paper_EndTime", "2024-05-01 23:59:59"}},
       "结束时间不能早于开始时间！"},
      {{{"Paper_FileType", Repeat("a", 256)}}, "操作题上传文件类型不能大于255个字符！"},
  };
}

// Needs a bank with one question of type 0 and one of type 2: All2 = 2 is then one too many, and
// 1e10 is beyond the empty type 3. The percentage step sets Num2 to 4 because a percentage without
// points is dropped. 1e400 as points is no number, while -0.4 as a count is negative although it
// would round to 0. The last step blanks all six counts, so it can only speak once each one has
// passed.
std::vector<Step> CompositionSteps() {
  return {
      {{{"Num0", "a"}}, "判断题分值必须是数字！"},
      {{{"Num1", "-1"}}, "单选题分值不能是负数！"},
      {{{"Num2", "x"}}, "多选题分值必须是数字！"},
      {{{"Num2", "4"}, {"Paper_Multiselect", "3e9"}}, "多选题部分得分百分比超出范围！"},
      {{{"Num3", "1a"}}, "填空题分值必须是数字！"},
      {{{"Num4", "-0.5"}}, "简答题分值不能是负数！"},
      {{{"Num5", "1e400"}}, "操作题分值必须是数字！"},
      {{{"All0", "abc"}}, "所有判断题抽题个数必须是数字！"},
      {{{"All1", "-1"}}, "所有单选题抽题个数不能是负数！"},
      {{{"All2", "2"}}, "所有多选题个数超出库中试题数量！"},
      {{{"All3", "1e10"}}, "所有填空题个数超出库中试题数量！"},
      {{{"All4", "-0.4"}}, "所有简答题抽题个数不能是负数！"},
      {{{"All5", "x"}}, "所有操作题抽题个数必须是数字！"},
      {{{"All0", ""}, {"All1", ""}, {"All2", ""}, {"All3", ""}, {"All4", ""}, {"All5", ""}},
       "至少要有一道试题！"},
  };
}

// Appends the lists in argument order, which is the order the tests then expect. A bare braced
// list cannot be deduced for Lists, so callers spell out std::vector<Step>.
template <class... Lists>
std::vector<Step> Joined(const Lists&... lists) {
  std::vector<Step> steps;
  (steps.insert(steps.end(), lists.begin(), lists.end()), ...);
  return steps;
}

TEST_F(PaperTest, AddRunsItsTestsInOrderAndStoresNothingOnFailure) {
  // One question of type 0 lets the valid form pass; the one of type 2 gives CompositionSteps its
  // bound of 1.
  AddQuestions(0, 1);
  AddQuestions(2, 1);
  // 128 times "1," makes 256 characters, one over the limit, and the class list is measured only
  // when the exam type is 1. That step therefore sets the type itself, over the x of the later
  // exam type step.
  const std::vector<Step> steps =
      Joined(TextSteps(),
             std::vector<Step>{
                 {{{"Paper_ExamType", "1"}, {"Paper_ExamClasses", Repeat("1,", 128)}},
                  "选择的考试班级太多了哦！"},
                 {{{"Paper_Check", ""}}, "请选择是否判断答题完全！"},
                 {{{"Paper_State", "x"}}, "请选择考试状态！"},
                 {{{"Paper_ReDo", "1a"}}, "请选择是否允许重考！"},
                 {{{"Paper_Type", ""}}, "请选择抽题类型！"},
                 {{{"Paper_QuestionTrue", "是"}}, "请选择考题是否固定！"},
                 {{{"Paper_Vacancy", "."}}, "请选择填空题判分方式！"},
                 {{{"Paper_ExamTime", "九十"}}, "考试时长必须是数字！"},
                 {{{"Paper_ExamType", "x"}}, "请选择考生调用方式！"},
                 {{{"Paper_ChangeOption", ""}}, "请选择是否开启选择题打乱选项顺序！"},
                 {{{"Paper_Practise", "-"}}, "请选择是考试还是练习！"},
                 {{}, "管理员身份无效，请重新登录！", true},
             },
             CompositionSteps());
  // The broken cookie set still carries an administrator type, so it is the missing id alone that
  // is refused.
  ExpectFirstFailureWins(steps, ValidForm(), [&](const Fields& form, bool drop_admin) {
    return Add(form, drop_admin ? Fields{{"AdminType002", "1"}} : kAdmin7);
  });
  // Checked once after all the rounds: none of the refused forms stored a row.
  EXPECT_EQ(Papers(), std::vector<Row>{});
}

TEST_F(PaperTest, EditRunsItsTestsInOrderAndLeavesTheRowOnFailure) {
  AddQuestions(0, 1);
  AddQuestions(2, 1);
  // The edit needs a real paper 1, otherwise each round after the id test would be about a missing
  // paper only.
  ASSERT_EQ(Add(ValidForm()), Added(1));
  const std::vector<Row> before = Papers();
  // The order differs from the add: the basic settings come first, then the id, then the drawing
  // mode, the fill-in scoring and the practice setting that belong to the composition. There is no
  // administrator step. Because id 999 is in the last step, each composition step runs against a
  // missing paper and still has to answer first.
  const std::vector<Step> steps =
      Joined(TextSteps(),
             std::vector<Step>{
                 {{{"Paper_Check", "x"}}, "请选择是否判断答题完全！"},
                 {{{"Paper_State", ""}}, "请选择考试状态！"},
                 {{{"Paper_ReDo", "x"}}, "请选择是否允许重考！"},
                 {{{"Paper_QuestionTrue", ""}}, "请选择考题是否固定！"},
                 {{{"Paper_ExamTime", "1:30"}}, "考试时长必须是数字！"},
                 {{{"Paper_ChangeOption", "x"}}, "请选择是否开启选择题打乱选项顺序！"},
                 {{{"Id", "x"}}, "系统参数错误！"},
                 {{{"Paper_Type", "x"}}, "请选择抽题类型！"},
                 {{{"Paper_Vacancy", ""}}, "请选择填空题判分方式！"},
                 {{{"Paper_Practise", "x"}}, "请选择是考试还是练习！"},
             },
             CompositionSteps(),
             // A bad count is told before the missing paper.
             std::vector<Step>{{{{"Id", "999"}}, "考试不存在！", false, false}});
  // Edit reads neither the exam type nor the class list, so breaking them is harmless.
  const Fields valid =
      With(ValidForm(),
           {{"Id", "1"}, {"Paper_ExamType", "x"}, {"Paper_ExamClasses", Repeat("1,", 200)}});
  // paper_now is 1 because the composition tests run only then. The administrator flag is ignored,
  // as no edit step sets it.
  ExpectFirstFailureWins(steps, valid, [&](const Fields& form, bool) { return Edit(form, 1); });
  EXPECT_EQ(Papers(), before);
}

// --- Settings -----------------------------------------------------------------------

TEST_F(PaperTest, WidthsAreCountedOnTheEncodedText) {
  AddQuestions(0, 1);
  // The limit is 255, measured after encoding: 64 × "&lt;" is 256, and 43 quotes at six characters
  // each are 258. A Chinese character counts as two, so 128 of them make 256. Fifty digits pass
  // the time's width limit and fail as a date; fifty-one fail on width. The exam type is compared
  // as a number, so 1.0 turns the class test on just as 1 does.
  const struct {
    Fields changes;
    std::string message;
  } refused[] = {
      {{{"Paper_Name", "   "}}, "请输入考试名称！"},
      {{{"Paper_Name", Repeat("a", 256)}}, "考试名称不能大于255个字符！"},
      {{{"Paper_Name", Repeat("<", 64)}}, "考试名称不能大于255个字符！"},  // 64 × "&lt;"
      {{{"Paper_Name", Repeat("考", 128)}}, "考试名称不能大于255个字符！"},
      {{{"Paper_StartTime", Repeat("1", 50)}}, "开始时间格式不正确！"},
      {{{"Paper_StartTime", Repeat("1", 51)}}, "开始时间不能大于50个字符！"},
      {{{"Paper_EndTime", Repeat("1", 51)}}, "分结束时间不能大于50个字符！"},
      {{{"Paper_FileType", Repeat("a", 256)}}, "操作题上传文件类型不能大于255个字符！"},
      {{{"Paper_FileType", Repeat("\"", 43)}}, "操作题上传文件类型不能大于255个字符！"},
      {{{"Paper_ExamType", "1"}, {"Paper_ExamClasses", Repeat("9", 256)}},
       "选择的考试班级太多了哦！"},
      {{{"Paper_ExamType", "1.0"}, {"Paper_ExamClasses", Repeat("9", 256)}},
       "选择的考试班级太多了哦！"},
      // Not 1: the class test is skipped and the exam type's own test refuses it.
      {{{"Paper_ExamType", "abc"}, {"Paper_ExamClasses", Repeat("9", 256)}},
       "请选择考生调用方式！"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Add(With(ValidForm(), c.changes)), Refused(c.message)) << c.message;
  }
  EXPECT_EQ(Papers(), std::vector<Row>{});

  // The largest values that still fit: 63 × "&lt;" is 252, and 127 Chinese characters are 254,
  // with the outer blanks trimmed before measuring. With exam type 1 the class list is measured
  // before it is wrapped in commas, so 255 digits are stored as 257 characters and an empty list
  // becomes two commas. With the other types it is neither measured nor wrapped; only its blanks
  // go.
  const struct {
    Fields changes;
    std::string column;
    std::string stored;
  } stored[] = {
      {{{"Paper_Name", Repeat("a", 255)}}, "Paper_Name", Repeat("a", 255)},
      {{{"Paper_Name", Repeat("<", 63)}}, "Paper_Name", Repeat("&lt;", 63)},
      {{{"Paper_Name", "  " + Repeat("考", 127) + "  "}}, "Paper_Name", Repeat("考", 127)},
      {{{"Paper_FileType", Repeat("a", 255)}}, "Paper_FileType", Repeat("a", 255)},
      {{{"Paper_FileType", ""}}, "Paper_FileType", ""},
      {{{"Paper_ExamType", "1"}, {"Paper_ExamClasses", Repeat("9", 255)}},
       "Paper_ExamClasses",
       "," + Repeat("9", 255) + ","},
      {{{"Paper_ExamType", "1"}, {"Paper_ExamClasses", ""}}, "Paper_ExamClasses", ",,"},
      {{{"Paper_ExamType", "1"}, {"Paper_ExamClasses", "3, 7"}}, "Paper_ExamClasses", ",3,7,"},
      {{{"Paper_ExamType", "0"}, {"Paper_ExamClasses", "3, 7"}}, "Paper_ExamClasses", "3,7"},
      {{{"Paper_ExamType", "2"}, {"Paper_ExamClasses", Repeat("9, ", 150)}},
       "Paper_ExamClasses",
       Repeat("9,", 150)},
  };
  for (std::size_t i = 0; i < std::size(stored); ++i) {
    // Each case needs its own name, since a second paper of the same name by administrator 7 would
    // be refused as a duplicate. Cases that test the name itself replace it.
    Fields form = With(ValidForm("宽度" + std::to_string(i)), stored[i].changes);
    ASSERT_EQ(Add(form).body, "新考试添加成功！") << stored[i].column << " case " << i;
    EXPECT_EQ(Papers().back().at(stored[i].column), stored[i].stored) << "case " << i;
  }
}

TEST_F(PaperTest, AFullScoreBeyondAnyNumberIsRefused) {
  // Two questions of 1.7e308 points each add up to 3.4e308, beyond the largest double of about
  // 1.8e308, though the points and the count are each acceptable alone. One such question still
  // fits.
  AddQuestions(0, 2);
  EXPECT_EQ(Add(With(ValidForm(), {{"Num0", "1.7e308"}, {"All0", "2"}})),
            Refused("试卷总分超出范围！"));
  EXPECT_EQ(Add(With(ValidForm(), {{"Num0", "1.7e308"}, {"All0", "1"}})).body, "新考试添加成功！");
}

TEST_F(PaperTest, TimesMustBeDatesAndAreStoredInTheStoredForm) {
  AddQuestions(0, 1);
  // Equal start and end are allowed. A missing time becomes midnight, missing seconds become 00,
  // and one-digit parts are padded: 2024-5-1 8:05 is stored as 2024-05-01 08:05:00. The 29th of
  // February passes because 2024 is a leap year.
  const struct {
    std::string start, end;
    std::string stored_start, stored_end;
  } accepted[] = {
      {"2024-05-01", "2024-05-01", "2024-05-01 00:00:00", "2024-05-01 00:00:00"},
      {"2024-5-1 8:05", "2024/6/30 23:59:59", "2024-05-01 08:05:00", "2024-06-30 23:59:59"},
      {"2024/05/01 08:05:09", "2024-05-01 08:05:09", "2024-05-01 08:05:09", "2024-05-01 08:05:09"},
      {"2024-02-29 12:00", "2025-01-01", "2024-02-29 12:00:00", "2025-01-01 00:00:00"},
      // What a date-and-time input of a browser sends.
      {"2024-05-01T08:00", "2024-05-02T17:30", "2024-05-01 08:00:00", "2024-05-02 17:30:00"},
  };
  for (std::size_t i = 0; i < std::size(accepted); ++i) {
    const Fields form =
        With(ValidForm("时间" + std::to_string(i)),
             {{"Paper_StartTime", accepted[i].start}, {"Paper_EndTime", accepted[i].end}});
    ASSERT_EQ(Add(form).body, "新考试添加成功！") << accepted[i].start;
    // Papers is ordered by id, so the last row is the one just added.
    const Row row = Papers().back();
    EXPECT_EQ(row.at("Paper_StartTime"), accepted[i].stored_start);
    EXPECT_EQ(row.at("Paper_EndTime"), accepted[i].stored_end);
  }

  // 2023 has no 29th of February, a day-first date is not read, and an hour without minutes is no
  // time. In the last case the end is midnight, one second before the start.
  const struct {
    std::string start, end, message;
  } refused[] = {
      {"2023-02-29", "2024-05-01", "开始时间格式不正确！"},
      {"01/05/2024", "2024-05-01", "开始时间格式不正确！"},
      {"2024-05-01 25:00", "2024-05-02", "开始时间格式不正确！"},
      {"明天", "2024-05-02", "开始时间格式不正确！"},
      {"2024-05-01", "2024-05-01 8", "结束时间格式不正确！"},
      {"2024-05-01", "2024-05-01'", "结束时间格式不正确！"},
      {"2024-05-01 00:00:01", "2024-05-01", "结束时间不能早于开始时间！"},
  };
  // The accepted cases left rows behind, so the check at the end compares with this number and not
  // with zero.
  const std::size_t stored = Papers().size();
  for (const auto& c : refused) {
    const Fields form =
        With(ValidForm("时间错"), {{"Paper_StartTime", c.start}, {"Paper_EndTime", c.end}});
    EXPECT_EQ(Add(form), Refused(c.message)) << c.start << " / " << c.end;
    // The same dates through an edit of the existing paper 1: the id is valid, so the message can
    // only come from the shared date tests.
    EXPECT_EQ(Edit(With(form, {{"Id", "1"}}), 0), Refused(c.message)) << c.start << " / " << c.end;
  }
  EXPECT_EQ(Papers().size(), stored);
}

TEST_F(PaperTest, ScriptTypesAreRemovedFromTheUploadTypes) {
  AddQuestions(0, 1);
  // The text is split at the slashes, empty pieces are dropped, and script types are matched
  // without regard to case while the pieces that stay keep their own. What is left is encoded
  // before storing, so a quote becomes &#39;. A list of nothing but script types is stored as an
  // empty string.
  const struct {
    std::string posted, stored;
  } cases[] = {
      {"jpg/doc//asp/js/zip", "jpg/doc/zip"},
      {"asp/PHP/Jsp/cer/ASPX/cdx/asa", ""},
      {"docx/rar/as/c/p/sp,c", "docx/rar"},  // contained in the list, so removed
      {" /JPG/Gif/ ", "JPG/Gif"},
      {"a<b/x'y", "a&lt;b/x&#39;y"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Fields form =
        With(ValidForm("类型" + std::to_string(i)), {{"Paper_FileType", cases[i].posted}});
    ASSERT_EQ(Add(form).body, "新考试添加成功！") << cases[i].posted;
    EXPECT_EQ(Papers().back().at("Paper_FileType"), cases[i].stored) << cases[i].posted;
  }
  // An edit filters the same way.
  EXPECT_EQ(Edit(With(ValidForm(), {{"Id", "1"}, {"Paper_FileType", "php/png"}}), 0), kEdited);
  // The edit went to paper 1, which is the first row and not the last.
  EXPECT_EQ(Papers().front().at("Paper_FileType"), "png");
}

// --- Composition --------------------------------------------------------------------

TEST_F(PaperTest, PointsTextAndFullScore) {
  // One question of each type and a count of 1 for each make the full score simply the sum of the
  // points.
  for (int type = 0; type < 6; ++type) AddQuestions(type, 1);
  const Fields one_of_each = {{"All0", "1"}, {"All1", "1"}, {"All2", "1"},
                              {"All3", "1"}, {"All4", "1"}, {"All5", "1"}};
  // A percentage is kept only with multiple-choice points and when it rounds to more than 0;
  // empty, unreadable and negative ones count as none. Halves go to the even number: 50.5 gives 50
  // and 51.5 gives 52. With a percentage, the multiple-choice points also enter the total rounded
  // that way, 2.5 as 2 and 3.5 as 4, while without one 2.5 stays 2.5. Points are stored as typed,
  // such as +2 or 1e1, and the last case totals 1.25 + 2 + 10 = 13.25.
  const struct {
    Fields points;
    std::string paper_num;
    std::string all_num;
  } cases[] = {
      {{{"Num0", ""}}, "0||0||0||0||0||0", "0"},
      {{{"Num0", ""}, {"Num2", ""}, {"Paper_Multiselect", "50"}}, "0||0||0||0||0||0", "0"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "0"}}, "0||0||4||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", ""}}, "0||0||4||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "abc"}}, "0||0||4||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "-5"}}, "0||0||4||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "0.4"}}, "0||0||4||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", " 30 "}}, "0||0||4-30||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "50.5"}}, "0||0||4-50||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "51.5"}}, "0||0||4-52||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "4"}, {"Paper_Multiselect", "2147483647"}},
       "0||0||4-2147483647||0||0||0",
       "4"},
      {{{"Num0", ""}, {"Num2", "2.5"}, {"Paper_Multiselect", "50"}}, "0||0||2.5-50||0||0||0", "2"},
      {{{"Num0", ""}, {"Num2", "3.5"}, {"Paper_Multiselect", "50"}}, "0||0||3.5-50||0||0||0", "4"},
      {{{"Num0", ""}, {"Num2", "2.5"}}, "0||0||2.5||0||0||0", "2.5"},
      {{{"Num0", "1.25"}, {"Num1", "+2"}, {"Num3", "0"}, {"Num4", "1e1"}, {"Num5", "-0"}},
       "1.25||+2||0||0||1e1||-0",
       "13.25"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The case's points go on last. Num0 is blanked in most cases so that only the multiple-choice
    // points make up the total.
    const Fields form =
        With(With(ValidForm("分值" + std::to_string(i)), one_of_each), cases[i].points);
    ASSERT_EQ(Add(form).body, "新考试添加成功！") << "case " << i;
    const Row row = Papers().back();
    EXPECT_EQ(row.at("Paper_Num"), cases[i].paper_num) << "case " << i;
    EXPECT_EQ(row.at("Paper_AllNum"), cases[i].all_num) << "case " << i;
  }
}

TEST_F(PaperTest, CountsByTypeAgainstTheBank) {
  // Four questions of type 0 are the bound for the table below; the single one of type 1 serves
  // the comparison of 0 with an empty count.
  AddQuestions(0, 4);
  AddQuestions(1, 1);
  // A count is rounded before it is compared with the bank of 4, with halves going to the even
  // number: 3.5 becomes 4, 2.5 becomes 2, 4.4 passes as 4 and 4.6 fails as 5. The sign is looked
  // at before rounding, so -0.4 is refused. Numbers too large for an integer, even 1e400, are
  // answered as more than the bank holds.
  const struct {
    std::string all0;
    std::string result;  // the message, or the stored Paper_Content
  } cases[] = {
      {"4", "4||0||0||0||0||0&||&"},
      {"3.5", "4||0||0||0||0||0&||&"},
      {"2.5", "2||0||0||0||0||0&||&"},
      {"+1e0", "1||0||0||0||0||0&||&"},
      {"4.4", "4||0||0||0||0||0&||&"},
      {"5", "所有判断题个数超出库中试题数量！"},
      {"4.6", "所有判断题个数超出库中试题数量！"},
      {"2147483648", "所有判断题个数超出库中试题数量！"},
      {"1e400", "所有判断题个数超出库中试题数量！"},
      {"-1", "所有判断题抽题个数不能是负数！"},
      {"-0.4", "所有判断题抽题个数不能是负数！"},
      {"-1e400", "所有判断题抽题个数不能是负数！"},
      {"abc", "所有判断题抽题个数必须是数字！"},
      {"1,5", "所有判断题抽题个数必须是数字！"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Fields form = With(ValidForm("个数" + std::to_string(i)), {{"All0", cases[i].all0}});
    const PageResult page = Add(form);
    // Stored contents end in &, messages in a full-width exclamation mark, so the last character
    // tells which kind of result the case expects.
    if (cases[i].result.ends_with("&")) {
      ASSERT_EQ(page.body, "新考试添加成功！") << cases[i].all0;
      EXPECT_EQ(Papers().back().at("Paper_Content"), cases[i].result) << cases[i].all0;
    } else {
      EXPECT_EQ(page, Refused(cases[i].result)) << cases[i].all0;
    }
  }
  // The first five cases are the accepted ones; the next two papers therefore land at rows 5 and
  // 6.
  EXPECT_EQ(Papers().size(), 5u);

  // A count typed as 0 is the same as none.
  ASSERT_EQ(Add(With(ValidForm("零"), {{"All0", "0"}, {"All1", "1"}})).body, "新考试添加成功！");
  ASSERT_EQ(Add(With(ValidForm("空"), {{"All0", ""}, {"All1", "1"}})).body, "新考试添加成功！");
  const std::vector<Row> rows = Papers();
  for (const char* column : {"Paper_Content", "Paper_Question0", "Paper_Question1"}) {
    EXPECT_EQ(rows[5].at(column), rows[6].at(column)) << column;
  }
  EXPECT_EQ(rows[6].at("Paper_Content"), "0||1||0||0||0||0&||&");
  // An explicit 0 asks for nothing, so a form with no other count fails just like an empty one.
  EXPECT_EQ(Add(With(ValidForm("无"), {{"All0", "0"}})), Refused("至少要有一道试题！"));
}

TEST_F(PaperTest, DrawingModeDecidesWhichCountFieldsAreRead) {
  AddCategories({1});
  AddQuestions(0, 2, 1);
  // Unreadable in both kinds of count fields. Getting the message about having no question, and
  // not the one about numbers, shows that neither kind was read.
  const Fields both = {{"All0", "abc"}, {"Category1A0", "abc"}};
  // The mode is compared as a number but not rounded: 1.0 works as 1, while 0.4 is not taken as 0.
  // Any mode other than 0 and 1 passes the number test and then draws nothing, which ends in the
  // message that at least one question is needed.
  const struct {
    std::string paper_type;
    Fields counts;
    PageResult page;
    std::string content;
  } cases[] = {
      // By type: the category fields are not read.
      {"0", {{"All0", "2"}, {"Category1A0", "abc"}}, Added(1), "2||0||0||0||0||0&||&"},
      // By category: All0 to All5 are not read.
      {"1",
       {{"All0", "abc"}, {"Category1A0", "2"}},
       Added(2),
       "0||0||0||0||0||0&||&1|AA|2||0||0||0||0||0&--&"},
      {"1.0",
       {{"All0", ""}, {"Category1A0", "1"}},
       Added(3),
       "0||0||0||0||0||0&||&1|AA|1||0||0||0||0||0&--&"},
      {"2", {{"All0", "1"}, {"Category1A0", "1"}}, Refused("至少要有一道试题！"), ""},
      {"0.4", {{"All0", "1"}, {"Category1A0", "1"}}, Refused("至少要有一道试题！"), ""},
      {"-1", both, Refused("至少要有一道试题！"), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Fields form =
        With(With(ValidForm("模式" + std::to_string(i)), {{"Paper_Type", cases[i].paper_type}}),
             cases[i].counts);
    EXPECT_EQ(Add(form), cases[i].page) << "Paper_Type " << cases[i].paper_type;
    // An empty content marks the refused cases, which have no new row to look at.
    if (!cases[i].content.empty()) {
      EXPECT_EQ(Papers().back().at("Paper_Content"), cases[i].content);
      // The mode is stored as a plain number, so the typed 1.0 becomes 1.
      EXPECT_EQ(Papers().back().at("Paper_Type"), cases[i].paper_type == "0" ? "0" : "1");
    }
  }
}

TEST_F(PaperTest, ByCategoryWalksTheCategoriesAsTheyAreAtSaving) {
  // All0 is blanked because the drawing mode is 1 and the counts must come from the category
  // fields.
  const Fields by_category = {{"Paper_Type", "1"}, {"All0", ""}};
  // No category at all: nothing can be drawn.
  EXPECT_EQ(Add(With(ValidForm(), With(by_category, {{"Category1A0", "1"}}))),
            Refused("至少要有一道试题！"));

  // The form showed categories 1 and 2; since then 2 was removed and 3 added.
  AddCategories({1, 3});
  AddQuestions(0, 2, 1);
  AddQuestions(1, 1, 3);
  // The unreadable and negative values for category 2 are harmless, because that category no
  // longer exists and its fields are not read. Category 3 has no fields in the form and is stored
  // with six zeros.
  const Fields form = With(ValidForm(), With(by_category, {{"Category1A0", "2"},
                                                           {"Category1A1", ""},
                                                           {"Category2A0", "abc"},
                                                           {"Category2A1", "-4"}}));
  EXPECT_EQ(Add(form), Added(1));
  const Row row = OnlyPaper();
  EXPECT_EQ(row.at("Paper_Content"),
            "0||0||0||0||0||0&||&1|AA|2||0||0||0||0||0&--&3|AA|0||0||0||0||0||0&--&");
  EXPECT_EQ(row.at("Paper_Question0"), "2");

  // A category's own bank bounds its count, though the whole bank holds more; the
  // message names the type, not the category.
  AddQuestions(0, 5, 3);
  // The bank now holds 2 + 5 = 7 questions of type 0, yet category 1 has only 2, so 3 are too
  // many.
  EXPECT_EQ(Add(With(ValidForm("分类"), With(by_category, {{"Category1A0", "3"}}))),
            Refused("所有判断题个数超出库中试题数量！"));
  EXPECT_EQ(Add(With(ValidForm("分类"), With(by_category, {{"Category3A1", "2"}}))),
            Refused("所有单选题个数超出库中试题数量！"));
}

TEST_F(PaperTest, GetCategoryCountCountsTheBank) {
  // Type 0 has 3 + 2 + 1 = 6 questions, 5 of them in category 1; type 1 has 4, all in category 2.
  // Administrator 7 owns 3 + 1 = 4 of type 0 and none of type 1, and administrator 8 owns 2 of
  // type 0.
  AddQuestions(0, 3, 1, 7);
  AddQuestions(0, 2, 1, 8);
  AddQuestions(0, 1, 2, 7);
  AddQuestions(1, 4, 2, 8);
  const Fields own7 = {{"AdminType002", "3"}, {"AdminId002", "7"}};
  // A category of 0, below 0 or Empty means the whole bank. 1.5 is not rounded to a category: it
  // matches none and gives 0, where 1 would give 5. The administrator type is compared as a
  // number, so 3.0 restricts like 3. With type 3, a missing or unreadable id counts 0 questions
  // instead of all of them.
  const struct {
    Variant category, type;
    Fields cookies;
    std::int32_t count;
  } cases[] = {
      {std::int32_t{0}, std::int32_t{0}, {}, 6},
      {std::int32_t{1}, std::int32_t{0}, {}, 5},
      {std::int32_t{2}, std::int32_t{1}, {}, 4},
      {std::int32_t{-1}, std::int32_t{0}, {}, 6},
      {Variant(), std::int16_t{0}, {}, 6},
      {"2", " 0 ", {}, 1},
      {1.0, 0.0, {}, 5},
      {1.5, std::int32_t{0}, {}, 0},
      {std::int32_t{0}, std::int32_t{6}, {}, 0},
      {std::int32_t{1}, std::int32_t{0}, own7, 3},
      {std::int32_t{0}, std::int32_t{0}, own7, 4},
      {std::int32_t{0}, std::int32_t{1}, own7, 0},
      {std::int32_t{0}, std::int32_t{0}, {{"AdminType002", "3.0"}, {"AdminId002", "8"}}, 2},
      {std::int32_t{0}, std::int32_t{0}, {{"AdminType002", "1"}, {"AdminId002", "7"}}, 6},
      {std::int32_t{0}, std::int32_t{0}, {{"AdminType002", "3"}}, 0},
      {std::int32_t{0}, std::int32_t{0}, {{"AdminType002", "3"}, {"AdminId002", "7 or 1=1"}}, 0},
  };
  for (const auto& c : cases) {
    const PageResult page = Run("GetCategoryCount", {}, c.cookies, {c.category, c.type});
    // The method only returns its number: it writes nothing and leaves the response open.
    EXPECT_EQ(page, (PageResult{Variant(c.count), "", false}))
        << c.category.TypeName() << " " << c.category.ToText() << ", " << c.type.ToText();
  }
  // The variants are used only as numbers.
  const struct {
    Variant category, type;
    std::string named;
  } refused[] = {{"1 or 1=1", std::int32_t{0}, "CategoryId"},
                 {std::int32_t{0}, Variant::Null(), "QuestionType"}};
  for (const auto& c : refused) {
    EXPECT_THAT(
        [&] {
          // The error passes straight through Run to the matcher.
          Run("GetCategoryCount", {}, {}, {c.category, c.type});
        },
        ::testing::ThrowsMessage<Error>(HasSubstr("GetCategoryCount: " + c.named)));
  }
}

TEST_F(PaperTest, AnAdministratorOfType3CountsOnlyOwnQuestions) {
  AddQuestions(0, 3, 1, 7);
  AddQuestions(0, 5, 1, 8);
  const Fields own = {{"AdminType002", "3"}, {"AdminId002", "7"}};
  // The bank holds 8 questions of type 0, but only 3 belong to administrator 7, so 4 are already
  // too many for type 3.
  EXPECT_EQ(Add(With(ValidForm(), {{"All0", "4"}}), own),
            Refused("所有判断题个数超出库中试题数量！"));
  EXPECT_EQ(Add(With(ValidForm(), {{"All0", "3"}}), own), Added(1));
  // The same administrator id with type 1 may draw on all 3 + 5 = 8 questions.
  EXPECT_EQ(
      Add(With(ValidForm("全部"), {{"All0", "8"}}), {{"AdminType002", "1"}, {"AdminId002", "7"}}),
      Added(2));
}

// --- Add: duplicates and the read-back ----------------------------------------------

TEST_F(PaperTest, ANameIsUniquePerAdministrator) {
  // One question is enough for all these papers: adding a paper counts questions but does not use
  // them up.
  AddQuestions(0, 1);
  EXPECT_EQ(Add(ValidForm("期中'考试"), {{"AdminId002", "7"}}), Added(1));
  // The typed quote matches the stored entity.
  EXPECT_EQ(Add(ValidForm("期中'考试"), {{"AdminId002", "7"}}),
            Told("该考试已经存在，请重新选择！"));
  // A typed entity is left as it is and so equals the encoded quote of the stored name. The blanks
  // around the cookie's id do not make another administrator of it.
  EXPECT_EQ(Add(ValidForm("期中&#39;考试"), {{"AdminId002", " 7 "}}),
            Told("该考试已经存在，请重新选择！"));
  // The same name under another administrator is no duplicate, and the two refusals before it used
  // up no id.
  EXPECT_EQ(Add(ValidForm("期中'考试"), {{"AdminId002", "8"}}), Added(2));
  EXPECT_EQ(Add(ValidForm("期末考试"), {{"AdminId002", "7"}}), Added(3));

  const std::vector<Row> rows = Papers();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Paper_Name"), "期中&#39;考试");
  EXPECT_EQ(rows[1].at("Paper_Admin"), "8");

  // An edit may give a paper a name that its administrator uses already; adding that
  // name again is still refused.
  EXPECT_EQ(Edit(With(ValidForm("期中'考试"), {{"Id", "3"}}), 0), kEdited);
  EXPECT_EQ(Papers()[2].at("Paper_Name"), "期中&#39;考试");
  // Two papers of administrator 7 now bear this name; the test for duplicates asks only whether
  // there is one.
  EXPECT_EQ(Add(ValidForm("期中'考试")), Told("该考试已经存在，请重新选择！"));
  EXPECT_EQ(Papers().size(), 3u);
}

TEST_F(PaperTest, AnAdministratorIdThatIsNoWholeNumberIsRefused) {
  AddQuestions(0, 1);
  // No cookie, an empty one, a fraction and a number followed by text all get the same refusal. A
  // paper is stored under this id, so it must be a whole number.
  for (const Fields& cookies : {Fields{}, Fields{{"AdminId002", ""}}, Fields{{"AdminId002", "7.5"}},
                                Fields{{"AdminId002", "7 or 1"}}}) {
    EXPECT_EQ(Add(ValidForm(), cookies), Refused("管理员身份无效，请重新登录！"));
  }
  EXPECT_EQ(Papers(), std::vector<Row>{});
}

TEST_F(PaperTest, ARowThatCannotBeReadBackAnswersZero) {
  AddQuestions(0, 1);
  // The trigger deletes the row as soon as it is inserted, so the insert succeeds and only reading
  // the new paper back finds nothing.
  testing::CreateTrigger(site_.db(), "Vanish", "AFTER INSERT", "Paper", "",
                         "DELETE FROM Paper WHERE Paper_Id = NEW.Paper_Id");
  // The result is the integer 0 and not Empty, which sets this case apart from a refused form, and
  // the response stays open.
  EXPECT_EQ(Add(ValidForm()), (PageResult{Variant(std::int32_t{0}), "考试未正常入库！", false}));
}

// --- Edit ---------------------------------------------------------------------------

class PaperEditTest : public PaperTest {
 protected:
  void SetUp() override {
    // The bank covers what Changed asks for from category 1: 1 of 4 questions of type 0, and 2 of
    // 2 of type 3.
    AddCategories({1});
    AddQuestions(0, 4, 1);
    AddQuestions(3, 2, 1);
    // The ASSERT stops SetUp when the add fails, and GoogleTest then skips the test's body, so no
    // test runs against a missing paper.
    ASSERT_EQ(Add(With(ValidForm("原名"), {{"Paper_ExamType", "1"},
                                           {"Paper_ExamClasses", "3, 7"},
                                           {"Num0", "5"},
                                           {"All0", "4"}})),
              Added(1));
    // The row as added. Tests lay their expected changes over it, so each column they do not name
    // must have kept its value.
    stored_ = OnlyPaper();
  }

  // Every setting changed; the composition fields ask for by-category drawing.
  Fields Changed() const {
    // The exam type and the class list are posted with new values too, although an edit does not
    // write them; the expected rows keep the added ones.
    return {{"Id", "1"},
            {"Paper_Name", "新名"},
            {"Paper_StartTime", "2024/9/1"},
            {"Paper_EndTime", "2024-09-30 18:00"},
            {"Paper_FileType", "png/asp"},
            {"Paper_Check", "0"},
            {"Paper_State", "1"},
            {"Paper_ReDo", "1"},
            {"Paper_QuestionTrue", "1"},
            {"Paper_ExamTime", "120"},
            {"Paper_ChangeOption", "0"},
            {"Paper_ExamType", "0"},
            {"Paper_ExamClasses", "9"},
            {"Paper_Type", "1"},
            {"Paper_Vacancy", "1"},
            {"Paper_Practise", "1"},
            {"Num0", "1"},
            {"Num3", "2.5"},
            {"Category1A0", "1"},
            {"Category1A3", "2"}};
  }

  // What an edit writes whatever paper_now is. The posted png/asp is expected as png because the
  // edit also drops script types.
  const Row kChangedSettings = {{"Paper_Name", "新名"},
                                {"Paper_StartTime", "2024-09-01 00:00:00"},
                                {"Paper_EndTime", "2024-09-30 18:00:00"},
                                {"Paper_FileType", "png"},
                                {"Paper_Check", "0"},
                                {"Paper_State", "1"},
                                {"Paper_ReDo", "1"},
                                {"Paper_QuestionTrue", "1"},
                                {"Paper_ExamTime", "120"},
                                {"Paper_ChangeOption", "0"}};

  Row stored_;
};

TEST_F(PaperEditTest, WithoutPaperNowTheCompositionStaysAsStored) {
  // The composition's settings are neither read nor tested: empty ones pass.
  for (std::int16_t paper_now : {std::int16_t{0}, std::int16_t{2}, std::int16_t{-1}}) {
    // These values would each fail a test if the composition were read, so an edit that succeeds
    // shows it was left alone.
    const Fields form = With(Changed(), {{"Paper_Type", ""},
                                         {"Paper_Vacancy", ""},
                                         {"Paper_Practise", "x"},
                                         {"Num0", "abc"},
                                         {"Category1A0", "999"}});
    // Sent by administrator 8, while the row must still name 7 afterwards.
    EXPECT_EQ(Edit(form, paper_now, {{"AdminId002", "8"}}), kEdited) << paper_now;
    EXPECT_EQ(OnlyPaper(), Merged(stored_, kChangedSettings)) << paper_now;
  }
}

TEST_F(PaperEditTest, WithPaperNowTheCompositionIsRewritten) {
  EXPECT_EQ(Edit(Changed(), 1, {{"AdminId002", "8"}}), kEdited);  // not the adder
  // Id, administrator, exam type and classes stay as added.
  EXPECT_EQ(OnlyPaper(), Merged(Merged(stored_, kChangedSettings),
                                {{"Paper_Type", "1"},
                                 {"Paper_Vacancy", "1"},
                                 {"Paper_Practise", "1"},
                                 {"Paper_Num", "1||0||0||2.5||0||0"},
                                 {"Paper_AllNum", "6"},
                                 {"Paper_Content", "0||0||0||0||0||0&||&1|AA|1||0||0||2||0||0&--&"},
                                 {"Paper_Question0", "1"},
                                 {"Paper_Question3", "2"}}));
  // Makes sure the baseline really held the wrapped list of the add, so the equality above does
  // show that the posted 9 was ignored.
  EXPECT_EQ(stored_.at("Paper_ExamClasses"), ",3,7,");
}

TEST_F(PaperEditTest, TheIdNamesTheRow) {
  // Text that is no number ends the page as a bad parameter. A number that names no row only gets
  // told that the paper is missing, and 1e0 is among these although its value is 1.
  const struct {
    std::string id;
    PageResult page;
  } cases[] = {
      {"", Refused("系统参数错误！")}, {"abc", Refused("系统参数错误！")},
      {"1.5", Told("考试不存在！")},   {"1e0", Told("考试不存在！")},
      {"2", Told("考试不存在！")},     {"1 or 1=1", Refused("系统参数错误！")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Edit(With(Changed(), {{"Id", c.id}}), 1), c.page) << c.id;
  }
  // None of the cases touched paper 1, although paper_now was 1 and the rest of the form was
  // valid.
  EXPECT_EQ(OnlyPaper(), stored_);
  // Blanks around the id are accepted and the paper is found.
  EXPECT_EQ(Edit(With(Changed(), {{"Id", " 1 "}}), 0), kEdited);
}

// --- Concurrency and the lock -------------------------------------------------------

TEST_F(PaperTest, SimultaneousAddsOfOneNameStoreOnePaper) {
  AddQuestions(0, 1);
  constexpr int kPages = 8;
  // Holds each thread until all eight pages are ready, so that the calls of PaperAdd overlap
  // instead of running one after another.
  std::latch start(kPages);
  // Sized before the threads start: each one writes only its own element, so the vector never
  // grows and needs no lock.
  std::vector<PageResult> results(kPages);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPages; ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // The steps of Run are written out here because the wait has to come between OnStartPage and
      // PaperAdd.
      MemoryPage page(Input(ValidForm("同名考试"), kAdmin7));
      ObjectRef paper = CreateObject("QuorixExam.Cls_Paper");
      Call(*paper, "OnStartPage", page.Context());
      start.arrive_and_wait();
      const Variant result = Call(*paper, "PaperAdd");
      Call(*paper, "OnEndPage");
      results[i] = {result, page.Output().body, page.Output().ended};
    });
  }
  // The results may be read only after the join, which also makes the threads' writes visible
  // here.
  for (std::thread& thread : threads) thread.join();

  // Pages with any other answer are counted in neither number, so the two checks below also catch
  // an unexpected message or id.
  int added = 0, refused = 0;
  for (const PageResult& result : results) {
    if (result == Added(1)) ++added;
    if (result == Told("该考试已经存在，请重新选择！")) ++refused;
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(refused, kPages - 1);
  EXPECT_EQ(Papers().size(), 1u);
}

TEST_F(PaperTest, TheLockIsReleasedWhenTheDatabaseRefusesAValue) {
  AddQuestions(0, 1);
  ASSERT_EQ(Add(ValidForm()), Added(1));
  // The row that the failing edit aims at; it must come out unchanged.
  const std::vector<Row> before = Papers();
  // A number that passes its check but no whole-number column can hold.
  const Fields too_long = {{"Paper_ExamTime", "1e20"}, {"Id", "1"}};
  // The page is run by hand because the error would leave Run before its OnEndPage and its check
  // of the lock.
  for (const char* method : {"PaperAdd", "PaperEdit"}) {
    MemoryPage page(Input(With(ValidForm("另一场"), too_long), kAdmin7));
    ObjectRef paper = CreateObject("QuorixExam.Cls_Paper");
    Call(*paper, "OnStartPage", page.Context());
    // Comparing with a string_view compares the text; two plain character pointers would only be
    // compared as addresses.
    const std::vector<Variant> args = method == std::string_view("PaperEdit")
                                          ? std::vector<Variant>{std::int16_t{1}}
                                          : std::vector<Variant>{};
    // 1e20 is a readable number, so the form's tests let it pass, but it exceeds the 64-bit
    // integer range of about 9.2e18. The error names the column at fault.
    EXPECT_THAT([&] { paper->Invoke(method, args); },
                ::testing::ThrowsMessage<Error>(HasSubstr("Paper_ExamTime")))
        << method;
    Call(*paper, "OnEndPage");
    EXPECT_FALSE(page.End()) << method << " left the lock held";
  }
  // Neither the insert nor the update left a trace. The add that follows gets id 2, so the failed
  // insert used up no id either.
  EXPECT_EQ(Papers(), before);
  // The next page is not kept waiting.
  EXPECT_EQ(Add(ValidForm("另一场")), Added(2));
}

TEST_F(PaperTest, AMethodAfterOnEndPageRaises) {
  AddQuestions(0, 1);
  // The arguments are ones the methods accept on a running page, so an error can only come from
  // calling them too late.
  const struct {
    const char* method;
    std::vector<Variant> args;
  } cases[] = {{"PaperAdd", {}},
               {"PaperEdit", {std::int16_t{1}}},
               {"GetCategoryCount", {std::int32_t{0}, std::int32_t{0}}}};
  for (const auto& c : cases) {
    MemoryPage page(Input(With(ValidForm(), {{"Id", "1"}}), kAdmin7));
    ObjectRef paper = CreateObject("QuorixExam.Cls_Paper");
    // A second object on the same page. Starting it after the paper has ended leaves the thread
    // with a current page, so the error must come from the paper's own ended state and not from
    // the lack of a page.
    ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
    Call(*paper, "OnStartPage", page.Context());
    Call(*paper, "OnEndPage");
    Call(*fun, "OnStartPage", page.Context());  // the thread is bound to the page again
    EXPECT_THROW(paper->Invoke(c.method, c.args), Error) << c.method;
    Call(*fun, "OnEndPage");
    // The late call must not have taken the lock on its way to the error.
    EXPECT_FALSE(page.End()) << c.method;
  }
  // PaperAdd had a valid form and a filled bank, so an empty table shows that it raised before
  // storing anything.
  EXPECT_EQ(Papers(), std::vector<Row>{});
}

}  // namespace
}  // namespace quorix
