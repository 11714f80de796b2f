// The question record's text rules: paragraphs, answer marking in both variants, type
// refinement, the true/false check, bulk delete lists and the reading of import text.
#include "quorix/question_record.h"

#include <gtest/gtest.h>

#include "quorix/question_import.h"

namespace quorix::question {
namespace {

TEST(NormaliseParagraphsTest, EditorParagraphsBecomeLines) {
  struct Case {
    std::string_view posted;
    std::string_view normalised;
  };
  const Case cases[] = {
      {"<p>A、上海</p>\r\n<p>B、北京</p>", "A、上海<br />B、北京"},
      {"<p>A、上海</p>\r\n<p>B、北京</p>\r\n<p>C、广州</p>", "A、上海<br />B、北京<br />C、广州"},
      {"<p></p><p>题目</p><p></p>", "题目"},
      // A break other than CR LF between paragraphs stays as it came.
      {"<p>a</p>\n<p>b</p>", "a\nb"},
      {"<p>a</p><p>b</p>", "ab"},
      // Exact matching: other letter case and attributes are not paragraphs.
      {"<P>a</P>", "<P>a</P>"},
      {"<p class=\"x\">a</p>", "<p class=\"x\">a"},
      {"<img src=\"a.png\" /> 图", "<img src=\"a.png\" /> 图"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseParagraphs(c.posted), c.normalised) << c.posted;
}

TEST(AnswerCarryingTypeTest, OnlyTypesZeroToThreeCarryAnAnswer) {
  struct Case {
    std::string_view posted;
    std::optional<int> type;
  };
  const Case cases[] = {{"0", 0},
                        {"1", 1},
                        {"2", 2},
                        {"3", 3},
                        {"1.0", 1},
                        {"3e0", 3},
                        {"4", std::nullopt},
                        {"5", std::nullopt},
                        {"7", std::nullopt},
                        {"-1", std::nullopt},
                        // Judged as the whole-number column stores it (half to even).
                        {"2.5", 2},
                        {"0.5", 0},
                        {"3.5", std::nullopt},
                        {"1e999", std::nullopt},
                        {"abc", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(AnswerCarryingType(c.posted), c.type) << c.posted;
}

constexpr std::string_view kNoMarkForm = "未找到答案标识，请按格式填写！";
constexpr std::string_view kEmptyForm = "未找到试题答案，请按规则填写试题标题！";
constexpr std::string_view kImportFault = "未找到试题答案，请按格式填写！";
constexpr std::string_view kTwo =
    "试题标题中有两个用中文括号扩起的区域，请将非答案区域的中文括号改为英文括号！";

struct ExtractCase {
  std::string_view title;
  Operation operation;
  std::string_view failure;  // empty: accepted with the answer and stored title below
  std::string_view answer = "";
  std::string_view stored_title = "";
};

void ExpectExtraction(const ExtractCase& c) {
  const Extraction got = ExtractAnswer(c.title, c.operation);
  const int op = static_cast<int>(c.operation);
  EXPECT_EQ(got.failure, c.failure) << c.title << " operation " << op;
  if (!c.failure.empty()) return;
  EXPECT_EQ(got.marked.answer, c.answer) << c.title << " operation " << op;
  EXPECT_EQ(got.marked.stored_title, c.stored_title) << c.title << " operation " << op;
}

TEST(ExtractAnswerTest, FormCutsTheAnswerAndLeavesTheMarkerInPlace) {
  const ExtractCase cases[] = {
      {"地球绕太阳公转（对）", Operation::kAdd, "", "对", "地球绕太阳公转（&nbsp;&nbsp;）"},
      {"下列城市中，首都是（B）", Operation::kAdd, "", "B", "下列城市中，首都是（&nbsp;&nbsp;）"},
      {"以下属于水果的是（A、C）", Operation::kAdd, "", "A、C", "以下属于水果的是（&nbsp;&nbsp;）"},
      {"中国的首都是（北京）。", Operation::kAdd, "", "北京", "中国的首都是（&nbsp;&nbsp;）。"},
      // Markup of the editor stays in the title around the marker.
      {"<b>看图</b><img src=\"a.png\" />（C）", Operation::kEdit, "", "C",
       "<b>看图</b><img src=\"a.png\" />（&nbsp;&nbsp;）"},
  };
  for (const ExtractCase& c : cases) ExpectExtraction(c);
}

TEST(ExtractAnswerTest, FaultsAnsweredByEachVariant) {
  const ExtractCase cases[] = {
      {"没有答案的题目", Operation::kAdd, kNoMarkForm},
      {"没有答案的题目", Operation::kEdit, kNoMarkForm},
      {"没有答案的题目", Operation::kImport, kImportFault},
      {"半角括号(A)不算", Operation::kAdd, kNoMarkForm},
      {"半角括号(A)不算", Operation::kImport, kImportFault},
      {"只有开括号（A", Operation::kEdit, kNoMarkForm},
      {"只有闭括号A）", Operation::kImport, kImportFault},
      {"空答案（）", Operation::kAdd, kEmptyForm},
      {"空答案（）", Operation::kEdit, kEmptyForm},
      {"空答案（）", Operation::kImport, kImportFault},
      {"两个区域（A）和（B）", Operation::kAdd, kTwo},
      {"两个区域（A）和（B）", Operation::kEdit, kTwo},
      {"两个区域（A）和（B）", Operation::kImport, kTwo},
      {"第二对是空的（A）和（）", Operation::kAdd, kTwo},
      {"多一个开括号（A）（", Operation::kImport, kTwo},
      // An empty first region and a second pair: the form reports the empty answer,
      // the import the two regions.
      {"（）再（B）", Operation::kAdd, kEmptyForm},
      {"（）再（B）", Operation::kEdit, kEmptyForm},
      {"（）再（B）", Operation::kImport, kTwo},
      // A closing bracket before the opening one with nothing after it.
      {"先闭）后开（", Operation::kAdd, kEmptyForm},
      {"先闭）后开（", Operation::kImport, kImportFault},
  };
  for (const ExtractCase& c : cases) ExpectExtraction(c);
}

TEST(ExtractAnswerTest, BlanksAndLetterCaseByVariant) {
  const ExtractCase cases[] = {
      // Blanks inside the brackets: add keeps them, edit and import trim them; the
      // marker replaces the whole region either way.
      {"首都是（ A ）", Operation::kAdd, "", " A ", "首都是（&nbsp;&nbsp;）"},
      {"首都是（ A ）", Operation::kEdit, "", "A", "首都是（&nbsp;&nbsp;）"},
      {"首都是（ b ）", Operation::kImport, "", "B", "首都是（&nbsp;&nbsp;）"},
      {"水果（a、c）", Operation::kImport, "", "A、C", "水果（&nbsp;&nbsp;）"},
      {"水果（a、c）", Operation::kAdd, "", "a、c", "水果（&nbsp;&nbsp;）"},
      // Only blanks between the brackets.
      {"空白（  ）", Operation::kAdd, "", "  ", "空白（&nbsp;&nbsp;）"},
      {"空白（  ）", Operation::kEdit, kEmptyForm},
      {"空白（  ）", Operation::kImport, kImportFault},
      // No closing bracket after the opening one: the rest is the answer and the
      // title stays as it was.
      {"先闭）后开（答案", Operation::kAdd, "", "答案", "先闭）后开（答案"},
      {"先闭）后开（答案", Operation::kImport, "", "答案", "先闭）后开（答案"},
      // ASCII parentheses are ordinary text next to the answer region.
      {"f(x)的值是（2）", Operation::kImport, "", "2", "f(x)的值是（&nbsp;&nbsp;）"},
  };
  for (const ExtractCase& c : cases) ExpectExtraction(c);
}

TEST(RefineTypeTest, TheLetterSeparatorDecidesByOperation) {
  struct Case {
    Operation operation;
    int posted;
    std::string_view answer;
    int stored;
  };
  const Case cases[] = {
      {Operation::kAdd, 1, "B", 1},
      {Operation::kAdd, 1, "A、C", 2},
      {Operation::kAdd, 2, "D", 2},
      {Operation::kAdd, 2, "A、C", 2},
      {Operation::kEdit, 1, "B", 1},
      {Operation::kEdit, 1, "A、C", 2},
      {Operation::kEdit, 2, "D", 1},
      {Operation::kEdit, 2, "A、C", 2},
      {Operation::kImport, 1, "B", 1},
      {Operation::kImport, 1, "A、C", 2},
      {Operation::kImport, 2, "D", 2},
      {Operation::kAdd, 0, "对", 0},
      {Operation::kEdit, 3, "甲、乙", 3},
      {Operation::kImport, 3, "甲、乙", 3},
      // A comma is not the letter separator.
      {Operation::kEdit, 1, "A,C", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefineType(c.operation, c.posted, c.answer), c.stored)
        << "operation " << static_cast<int>(c.operation) << " type " << c.posted << " " << c.answer;
  }
  // The options are checked exactly where the form refines the type.
  EXPECT_TRUE(RefinesType(Operation::kAdd, 1));
  EXPECT_FALSE(RefinesType(Operation::kAdd, 2));
  EXPECT_TRUE(RefinesType(Operation::kEdit, 2));
  EXPECT_FALSE(RefinesType(Operation::kEdit, 0));
  EXPECT_FALSE(RefinesType(Operation::kEdit, 3));
}

TEST(TrueFalseTest, OnlyTheTwoAnswers) {
  EXPECT_TRUE(IsTrueFalseAnswer("对"));
  EXPECT_TRUE(IsTrueFalseAnswer("错"));
  for (std::string_view refused : {"对错", "是", "T", "", " 对", "对 ", "错误"}) {
    EXPECT_FALSE(IsTrueFalseAnswer(refused)) << refused;
  }
}

TEST(ParseIdListTest, WholeNumbersSeparatedBySingleCommas) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::string_view posted;
    std::optional<Ids> ids;
  };
  const Case cases[] = {
      {"3", Ids{3}},
      {"3, 5 ,7", Ids{3, 5, 7}},
      {" 3 ,  5 ", Ids{3, 5}},
      {"007,10", Ids{7, 10}},
      // Well formed, but too large for any key: names no row.
      {"99999999999999999999,4", Ids{4}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"3,,5", std::nullopt},
      {",3", std::nullopt},
      {"3,", std::nullopt},
      {"3;5", std::nullopt},
      {"3.5", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {"3\t,5", std::nullopt},
      {"3) Or (1=1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIdList(c.posted), c.ids) << c.posted;
}

// --- Reading import text --------------------------------------------------------------

struct Expected {
  std::string_view title;
  std::string_view content;
  std::optional<std::string_view> answer;
  std::optional<int> type;
};

void ExpectQuestions(const ImportPlan& plan, std::initializer_list<Expected> expected) {
  ASSERT_EQ(plan.questions.size(), expected.size());
  std::size_t i = 0;
  for (const Expected& e : expected) {
    const MarkedQuestion& q = plan.questions[i++];
    EXPECT_EQ(q.title, e.title) << "question " << i;
    EXPECT_EQ(q.content, e.content) << "question " << i;
    EXPECT_EQ(q.answer, e.answer ? std::optional<std::string>(*e.answer) : std::nullopt)
        << "question " << i;
    EXPECT_EQ(q.type, e.type) << "question " << i;
  }
}

TEST(PlanImportTest, ChoiceExampleWithLowerCaseLetters) {
  const ImportPlan plan = PlanImport(
      "下列城市中，首都是（B）<br />A、上海<br />B、北京<br />C、广州<p></p>"
      "以下属于水果的是（a、c）<br />A、苹果<br />B、白菜<br />C、香蕉",
      "1");
  EXPECT_EQ(plan.fault, "");
  ExpectQuestions(
      plan, {{"下列城市中，首都是（&nbsp;&nbsp;）", "A、上海<br />B、北京<br />C、广州", "B", 1},
             {"以下属于水果的是（&nbsp;&nbsp;）", "A、苹果<br />B、白菜<br />C、香蕉", "A、C", 2}});
}

TEST(PlanImportTest, AFaultyBlockStopsTheReadingAndNamesItsTitle) {
  struct Case {
    std::string_view text;
    std::string_view type;
    std::size_t good_blocks;
    std::string_view fault;
  };
  const Case cases[] = {
      {"甲（A）<br />A、x<p></p>乙（B）<br />B、y<p></p>丙没有答案<br />A、z<p></p>丁（C）<br />C",
       "1", 2, "丙没有答案未找到试题答案，请按格式填写！"},
      {"甲（A）（B）<br />A、x<p></p>乙（B）<br />B、y", "1", 0,
       "甲（A）（B）试题标题中有两个用中文括号扩起的区域，请将非答案区域的中文括号改为英文括号！"},
      {"地球是圆的（对）<p></p>地球是方的（是）<br />理由<p></p>月亮（错）", "0", 1,
       "地球是方的（&nbsp;&nbsp;）判断题答案必须是对或者错！"},
      {"空白（ ）<br />x", "3", 0, "空白（ ）未找到试题答案，请按格式填写！"},
      // Three line breaks in a row: the next block starts with a break, so its title
      // is empty and nothing stands in front of the message.
      {"甲（A）<br />A、x<p></p><br />乙（B）<br />B、y", "1", 1, "未找到试题答案，请按格式填写！"},
  };
  for (const Case& c : cases) {
    const ImportPlan plan = PlanImport(c.text, c.type);
    EXPECT_EQ(plan.questions.size(), c.good_blocks) << c.text;
    EXPECT_EQ(plan.fault, c.fault) << c.text;
  }
}

TEST(PlanImportTest, BlocksLinesAndTypesOfEachBlock) {
  // The refinement of one block does not carry over to the next; empty blocks from
  // three empty lines are skipped; a break at the very end leaves an empty last line.
  ExpectQuestions(
      PlanImport("甲（A、C）<br />A、x<br />C、y<p></p><p></p>乙（B）<br />B、y<br />", "1"),
      {{"甲（&nbsp;&nbsp;）", "A、x<br />C、y", "A、C", 2},
       {"乙（&nbsp;&nbsp;）", "B、y<br />", "B", 1}});
  // Posted multiple choice stays so with a single letter.
  ExpectQuestions(PlanImport("甲（d）<br />A<br />B<br />C<br />D", "2"),
                  {{"甲（&nbsp;&nbsp;）", "A<br />B<br />C<br />D", "D", 2}});
  // Short answer: brackets are text, the lines after the title are the answer.
  ExpectQuestions(PlanImport("简述（重点）<br />第一<br />第二<p></p>第二题<br />答", "4"),
                  {{"简述（重点）", "第一<br />第二", std::nullopt, std::nullopt},
                   {"第二题", "答", std::nullopt, std::nullopt}});
  // An empty title for type 5: stored, and only the empty title line leaves its content.
  ExpectQuestions(
      PlanImport("甲<br />乙<p></p><br />丙<br />丁", "5"),
      {{"甲", "乙", std::nullopt, std::nullopt}, {"", "丙<br />丁", std::nullopt, std::nullopt}});
  // A one-line block has no content.
  ExpectQuestions(PlanImport("甲（对）<p></p>乙（错）<br />", "0"),
                  {{"甲（&nbsp;&nbsp;）", "", "对", 0}, {"乙（&nbsp;&nbsp;）", "", "错", 0}});
}

}  // namespace
}  // namespace quorix::question
