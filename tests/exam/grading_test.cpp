/*
 * Checks how SheetGrader turns questions and posted answers into one record: the sheet's markup,
 * four counts of correct answers and three lists of answers. A test adjusts paper_ where it needs
 * to, gets a grader from Sheet, passes questions to Grade in sheet order and reads the result from
 * Record. Grade yields nothing when it accepts an answer, and a message when completeness is
 * demanded and the answer is empty. Counts stand at index 1 + type and answer lists at 2 + type,
 * so fill-in questions, type 3, have both.
 */
#include "exam/grading.h"

#include <gtest/gtest.h>

#include "common/cls_fun.h"

namespace quorix::exam {
namespace {

// Posted text cannot bring this marker into a record, since AnswersCannotBreakTheRecord expects
// each "^" of an answer as "&#94;".
constexpr std::string_view kSep = "-^123AA456^-";

// A sheet graded with the library's own HTMLEncode.
class Grading : public ::testing::Test {
 protected:
  // Half credit is the starting point for all tests here; those about other percentages set their
  // own before making a grader.
  Grading() { paper_.composition.partial_percent = 50; }

  // The encoder captures this fixture, so a grader must not outlive it. Tests that change paper_
  // do so before calling this.
  SheetGrader Sheet(bool completeness_demanded = false) {
    return SheetGrader(paper_, completeness_demanded,
                       [this](const std::string& text) { return fun_.HTMLEncode(text); });
  }

  // The record's fields after the graded sheet's markup.
  static std::vector<std::string> FieldsOf(const std::string& record) {
    // Index 0 is the markup itself. The pieces are copied because SplitText gives views, and
    // callers pass a temporary record that is gone once the call's statement ends.
    std::vector<std::string> fields;
    for (std::string_view piece : SplitText(record, kSep)) fields.emplace_back(piece);
    return fields;
  }

  Cls_Fun fun_;
  ExamPaper paper_;
};

TEST_F(Grading, CorrectTrueFalseAnswerShowsInTheTitleMarkedCorrect) {
  SheetGrader sheet = Sheet();
  // The row holds the title, then the options or reference answer, then the stored answer. The gap
  // to fill is the place between the two "&nbsp;" in the title.
  const QuestionRow row{"地球绕太阳公转（&nbsp;&nbsp;）", "", "对"};
  EXPECT_FALSE(sheet.Grade({kTrueFalse, 1, "57", row}, "对"));
  EXPECT_EQ(
      sheet.Record(),
      std::string(
          R"html(    <p style="margin-top:5px;">1.地球绕太阳公转（&nbsp;对&nbsp;）&nbsp;&nbsp;<span style="color:green">正确</span></p>)html") +
          "-^123AA456^-1-^123AA456^-0-^123AA456^-0-^123AA456^-0-^123AA456^--^123AA456^--^123AA456^"
          "-");
}

TEST_F(Grading, RecordHoldsTheCountsThenTheAnswersKeptForMarking) {
  // With vacancy at 1, fill-in answers are left for marking by hand: the count stays 0 although 北京
  // matches, and the answer is still listed.
  paper_.vacancy = 1;
  SheetGrader sheet = Sheet();
  sheet.Heading("<div>heading</div>");
  const QuestionRow true_false{"T（&nbsp;&nbsp;）", "", "对"};
  const QuestionRow multiple{"M（&nbsp;&nbsp;）", "A.x<br />B.y<br />C.z", "A、C"};
  const QuestionRow fill_in{"F（&nbsp;&nbsp;）", "", "北京"};
  const QuestionRow short_answer{"S", "参考", ""};
  EXPECT_FALSE(sheet.Grade({kTrueFalse, 1, "1", true_false}, "对"));
  EXPECT_FALSE(sheet.Grade({kMultipleChoice, 1, "2", multiple}, "A, C"));
  // One of the two letters is right, so this adds 0.5 to the 1 from the question before and the
  // record shows 1.5.
  EXPECT_FALSE(sheet.Grade({kMultipleChoice, 2, "3", multiple}, "A, B"));
  EXPECT_FALSE(sheet.Grade({kFillIn, 1, "7", fill_in}, "北京"));
  EXPECT_FALSE(sheet.Grade({kShortAnswer, 1, "9", short_answer}, "abc"));
  EXPECT_FALSE(sheet.Grade({kShortAnswer, 2, "10", short_answer}, "def"));
  const std::string record = sheet.Record();
  // Compares from the first separator on, which leaves out the markup. No practical task was
  // graded, so the last field is empty.
  EXPECT_EQ(record.substr(record.find(kSep)),
            "-^123AA456^-1-^123AA456^-0-^123AA456^-1.5-^123AA456^-0-^123AA456^-7|aaabbb|北京"
            "-^123AA456^-9|aaabbb|abc|cccddd|10|aaabbb|def-^123AA456^-");
  // rfind with position 0 matches only at the very start, so the heading must come before the
  // graded questions.
  EXPECT_EQ(record.rfind("<div>heading</div>", 0), 0u);
}

// Against the stored "A、C", an exact match scores 1, and any other answer with at least one right
// letter scores the paper's percentage. Wrong letters cost nothing extra: "A, B, C, D" still gets
// 0.5 at 50 percent. At 0 percent a partly right answer is shown as plainly wrong.
TEST_F(Grading, MultipleChoicePartialCredit) {
  const QuestionRow row{"M（&nbsp;&nbsp;）", "", "A、C"};
  const std::string partly =
      R"html(<span style="color:red">部分正确，给分50%&nbsp;&nbsp;正确答案：A、C</span>)html";
  const std::string wrong =
      R"html(<span style="color:red">错误&nbsp;&nbsp;正确答案：A、C</span>)html";
  const std::string right = R"html(<span style="color:green">正确</span>)html";
  const struct {
    std::int64_t percent;
    const char* posted;
    const char* score;
    std::string verdict;
  } cases[] = {
      {50, "A, C", "1", right},
      {50, "A、C", "1", right},
      {50, "A, B", "0.5", partly},
      {50, "B, D", "0", wrong},
      {50, "A, B, C, D", "0.5", partly},
      {50, "C, A", "0.5", partly},  // another order is no exact match
      {0, "A, B", "0", wrong},
      {0, "A, C", "1", right},
      {50, ",", "0", wrong},  // stray separators choose no letter
      {50, " , ,", "0", wrong},
      {25, "C", "0.25",
       R"html(<span style="color:red">部分正确，给分25%&nbsp;&nbsp;正确答案：A、C</span>)html"},
  };
  for (const auto& c : cases) {
    paper_.composition.partial_percent = c.percent;
    SheetGrader sheet = Sheet();
    EXPECT_FALSE(sheet.Grade({kMultipleChoice, 1, "2", row}, c.posted));
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[3], c.score) << c.posted << " at " << c.percent;
    // The blanks before and the closing tag after pin the verdict as the whole end of the title
    // line, so no other text can stand beside it.
    EXPECT_NE(fields[0].find("&nbsp;&nbsp;" + c.verdict + "</p>"), std::string::npos)
        << c.posted << ": " << fields[0];
  }
}

// Three times 10 percent must read "0.3". Adding 0.1 three times in binary floating point gives
// 0.30000000000000004, which must not show in the record.
TEST_F(Grading, PartialCreditAddsUp) {
  const QuestionRow row{"M", "", "A、C"};
  paper_.composition.partial_percent = 10;
  SheetGrader sheet = Sheet();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sheet.Grade({kMultipleChoice, i + 1, "2", row}, "A"));
  EXPECT_EQ(FieldsOf(sheet.Record())[3], "0.3");
}

// Blanks around an answer are ignored, but letter case counts. The "x^2" row shows that a "^"
// still matches its stored form, although answers are listed with it encoded.
TEST_F(Grading, MarkedTypesCompareExactly) {
  const struct {
    int type;
    const char* stored;
    const char* posted;
    bool right;
  } cases[] = {
      {kTrueFalse, "对", "对", true},
      {kTrueFalse, "对", "错", false},
      {kTrueFalse, "对", " 对 ", true},
      {kSingleChoice, "B", "B", true},
      {kSingleChoice, "B", "b", false},
      {kSingleChoice, "", "", false},              // 未填 never matches
      {kFillIn, "北京、上海", "北京,上海", true},  // ASCII commas become 、
      {kFillIn, "北京 上海", "北京 上海", false},  // blanks are removed from the answer
      {kFillIn, "&lt;b&gt;", "<b>", true},         // answers are compared encoded
      {kFillIn, "x^2", "x^2", true},
  };
  for (const auto& c : cases) {
    SheetGrader sheet = Sheet();
    EXPECT_FALSE(sheet.Grade({c.type, 1, "4", QuestionRow{"Q", "", c.stored}}, c.posted));
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    ASSERT_EQ(fields.size(), 8u) << c.posted;
    // For example, kFillIn is 3, so its count is field 4.
    EXPECT_EQ(fields[1 + c.type], c.right ? "1" : "0") << c.posted << " against " << c.stored;
  }
}

// The same two answers are graded with marking by machine and by hand. Only the verdict and the
// count differ; the list of answers is the same in both. The sheet shows the question's number, 2
// or 3, while the list uses its id, 12 or 13.
TEST_F(Grading, FillInLineAndHandGrading) {
  const QuestionRow row{"中国的首都是（&nbsp;&nbsp;）。", "", "北京"};
  for (std::int64_t vacancy : {0, 1}) {
    paper_.vacancy = vacancy;
    SheetGrader sheet = Sheet();
    EXPECT_FALSE(sheet.Grade({kFillIn, 2, "12", row}, "北京"));
    EXPECT_FALSE(sheet.Grade({kFillIn, 3, "13", row}, "上海"));
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    const std::string by_hand = R"html(<span style="color:red">人工判分</span>)html";
    EXPECT_EQ(
        fields[0],
        std::string(
            R"html(    <p style="margin-top:5px;">2.中国的首都是（&nbsp;北京&nbsp;）。&nbsp;&nbsp;)html") +
            (vacancy ? by_hand : R"html(<span style="color:green">正确</span>)html") + "</p>" +
            R"html(    <p style="margin-top:5px;">3.中国的首都是（&nbsp;上海&nbsp;）。&nbsp;&nbsp;)html" +
            (vacancy ? by_hand
                     : R"html(<span style="color:red">错误&nbsp;&nbsp;正确答案：北京</span>)html") +
            "</p>");
    EXPECT_EQ(fields[4], vacancy ? "0" : "1");
    EXPECT_EQ(fields[5], "12|aaabbb|北京|cccddd|13|aaabbb|上海");
  }
}

// Options are split at the line break tag. The first already starts with its letter and stays as
// it is, while the image has none and gets "B." from its place.
TEST_F(Grading, ChoiceOptionsFollowInStoredOrder) {
  SheetGrader sheet = Sheet();
  const QuestionRow row{"Q（&nbsp;&nbsp;）", R"(A、上海<br /><img src="b.png" />)", "A"};
  EXPECT_FALSE(sheet.Grade({kSingleChoice, 1, "5", row}, "A"));
  EXPECT_EQ(
      FieldsOf(sheet.Record())[0],
      R"html(    <p style="margin-top:5px;">1.Q（&nbsp;A&nbsp;）&nbsp;&nbsp;<span style="color:green">正确</span></p>)html"
      R"html(    <p>A、上海</p>    <p>B.<img src="b.png" /></p>)html");
}

TEST_F(Grading, ShortAnswersAndTasksWithReferenceInPractice) {
  const QuestionRow row{"简述（过程）。", "参考答案", ""};
  // Only the value 1 shows the reference answer; 0 and 2 both leave it out.
  for (std::int64_t practise : {0, 1, 2}) {
    paper_.practise = practise;
    SheetGrader sheet = Sheet();
    EXPECT_FALSE(sheet.Grade({kShortAnswer, 1, "9", row}, "abc"));
    EXPECT_FALSE(sheet.Grade({kPracticalTask, 1, "11", row}, "upload/a.doc"));
    const std::string reference =
        practise == 1 ? R"html(    <p style="margin-top:5px;">正确答案：参考答案</p>)html" : "";
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    // The brackets in this title hold text and no gap, so the title stays unchanged and the answer
    // gets a paragraph of its own.
    EXPECT_EQ(
        fields[0],
        R"html(    <p style="margin-top:5px;">1.简述（过程）。</p>    <p style="margin-top:5px;">abc</p>)html" +
            reference +
            R"html(    <p style="margin-top:5px;">1.简述（过程）。</p>    <p style="margin-top:5px;">upload/a.doc</p>)html" +
            reference)
        << practise;
    EXPECT_EQ(fields[6], "9|aaabbb|abc");
    EXPECT_EQ(fields[7], "11|aaabbb|upload/a.doc");
  }
}

// Separators inside an answer are removed, or the list would split in the wrong places. In the
// second case, taking out the inner "|aaabbb|" joins "|aaa" and "bbb|x" into "|aaabbb|x", so
// removal has to go on until only "x" is left.
TEST_F(Grading, AnswersCannotBreakTheRecord) {
  const struct {
    int type;
    const char* posted;
    const char* listed;
  } cases[] = {
      {kShortAnswer, "a|cccddd|b|aaabbb|c", "abc"},
      {kShortAnswer, "|aaa|aaabbb|bbb|x", "x"},  // a removal joins no new marker
      {kShortAnswer, "<b>'\"", "&lt;b&gt;&#39;&quot;"},
      {kShortAnswer, "1-^123AA456^-2", "1-&#94;123AA456&#94;-2"},
      {kPracticalTask, "|cccddd|", ""},  // nothing left: an empty answer
      {kFillIn, "a|cccddd|b", "ab"},
  };
  for (const auto& c : cases) {
    SheetGrader sheet = Sheet();
    const QuestionRow row{"Q（&nbsp;&nbsp;）", "", "zzz"};
    EXPECT_FALSE(sheet.Grade({c.type, 1, "9", row}, c.posted));
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    ASSERT_EQ(fields.size(), 8u) << c.posted;
    // An answer with nothing left after the removal is listed like one that was not given.
    const std::string listed = *c.listed ? c.listed : "未填";
    EXPECT_EQ(fields[2 + c.type], "9|aaabbb|" + listed) << c.posted;
  }
}

// An answer's own "|" beside a separator would spell another one, and so would an
// answer that is the entry separator without its "|"s: a list of such answers still
// reads back entry by entry.
TEST_F(Grading, AnswersBesideTheSeparatorsStayInTheirEntry) {
  for (const int type : {kFillIn, kShortAnswer, kPracticalTask}) {
    SheetGrader sheet = Sheet();
    const QuestionRow row{"Q（&nbsp;&nbsp;）", "", "zzz"};
    // Left as it is, "y|cccddd" followed by the separator would be cut right after "y", and the
    // rest would run into entry 10. Encoding the "|" prevents that.
    EXPECT_FALSE(sheet.Grade({type, 1, "9", row}, "y|cccddd"));
    EXPECT_FALSE(sheet.Grade({type, 2, "10", row}, "cccddd|x"));
    // The "|" before and after the bare word would complete a separator, so its first letter is
    // encoded. The bare "aaabbb" can stay: reading from the left, the entry's own "|aaabbb|" is
    // found first.
    EXPECT_FALSE(sheet.Grade({type, 3, "11", row}, "cccddd"));
    EXPECT_FALSE(sheet.Grade({type, 4, "12", row}, "aaabbb"));
    const std::vector<std::string> fields = FieldsOf(sheet.Record());
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[2 + type],
              "9|aaabbb|y&#124;cccddd|cccddd|10|aaabbb|cccddd&#124;x|cccddd|11|aaabbb|&#99;ccddd"
              "|cccddd|12|aaabbb|aaabbb")
        << type;
    const std::vector<std::string_view> entries = SplitText(fields[2 + type], "|cccddd|");
    ASSERT_EQ(entries.size(), 4u) << type;
    // Entries are separated first, and then each must give exactly an id and an answer.
    for (std::string_view entry : entries) {
      EXPECT_EQ(SplitText(entry, "|aaabbb|").size(), 2u) << entry;
    }
  }
}

// The lists are compared whole, so an answer of 1,048,576 characters may not be cut. The fill-in
// count stays 0 because beginning with the stored "x" is not a match.
TEST_F(Grading, MegabyteAnswerStaysOneEntry) {
  SheetGrader sheet = Sheet();
  const std::string posted(1 << 20, 'x');
  EXPECT_FALSE(sheet.Grade({kShortAnswer, 1, "9", QuestionRow{"S", "", ""}}, posted));
  EXPECT_FALSE(sheet.Grade({kFillIn, 1, "8", QuestionRow{"F", "", "x"}}, posted));
  const std::vector<std::string> fields = FieldsOf(sheet.Record());
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[4], "0");
  EXPECT_EQ(fields[5], "8|aaabbb|" + posted);
  EXPECT_EQ(fields[6], "9|aaabbb|" + posted);
}

// Blanks alone, or text that is only a separator, count as no answer. The message names the
// question by its title: the first four types lose the bracketed gap, so "中国的首都是（&nbsp;&nbsp;）。"
// becomes "中国的首都是。", while the short answer's title is kept whole.
TEST_F(Grading, EmptyAnswers) {
  const struct {
    int type;
    const char* title;
    const char* posted;
    const char* message;
  } cases[] = {
      {kTrueFalse, "地球绕太阳公转（&nbsp;&nbsp;）", "", "判断题“地球绕太阳公转”未作答！"},
      {kSingleChoice, "首都是（&nbsp;&nbsp;）", "   ", "单选题“首都是”未作答！"},
      {kMultipleChoice, "水果是（&nbsp;&nbsp;）", "", "多选题“水果是”未作答！"},
      {kFillIn, "中国的首都是（&nbsp;&nbsp;）。", " ", "填空题“中国的首都是。”未作答！"},
      {kShortAnswer, "简述（&nbsp;&nbsp;）", "", "简答题“简述（&nbsp;&nbsp;）”未作答！"},
      {kPracticalTask, "上传", "|aaabbb|", "操作题“上传”未作答！"},
  };
  for (const auto& c : cases) {
    const QuestionRow row{c.title, "", ""};
    SheetGrader demanding = Sheet(true);
    EXPECT_EQ(demanding.Grade({c.type, 1, "9", row}, c.posted), std::string(c.message));

    // The same answer is accepted when completeness is not demanded, and the sheet then shows 未填
    // in its place.
    SheetGrader lenient = Sheet(false);
    EXPECT_FALSE(lenient.Grade({c.type, 1, "9", row}, c.posted));
    const std::vector<std::string> fields = FieldsOf(lenient.Record());
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_NE(fields[0].find("未填"), std::string::npos) << c.message;
    // Both conditions hold for kFillIn: it is counted in field 4 and listed in field 5.
    if (c.type <= kFillIn) {
      EXPECT_EQ(fields[1 + c.type], "0") << c.message;
    }
    if (c.type >= kFillIn) {
      EXPECT_EQ(fields[2 + c.type], "9|aaabbb|未填") << c.message;
    }
  }
}

// Seven separators still make eight fields, so a reader can rely on the positions even when Grade
// was never called.
TEST_F(Grading, NothingGradedGivesZerosAndEmptyLists) {
  EXPECT_EQ(Sheet().Record(),
            "-^123AA456^-0-^123AA456^-0-^123AA456^-0-^123AA456^-0"
            "-^123AA456^--^123AA456^--^123AA456^-");
}

}  // namespace
}  // namespace quorix::exam
