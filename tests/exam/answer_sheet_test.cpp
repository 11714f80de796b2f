/*
 * Checks the HTML built for exam questions and section headings by comparing it with exact
 * expected strings, so a change of one attribute or space fails a test. Question tests go through
 * Block, which packs its arguments into a SheetQuestion and calls AnswerSheetBlock with the
 * thread's random source. Output in stored order is compared whole. Shuffled output with several
 * options varies from run to run, so ReadOptions first parses it into ShownOption records, whose
 * letters and text are then checked. Heading tests call SectionHeading directly with one
 * composition that is edited between the calls.
 */
#include "exam/answer_sheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "exam/exam_random.h"

namespace quorix::exam {
namespace {

// The id is a view and the row a reference, so both must last through the call; temporaries in a
// caller's argument list do.
std::string Block(int type, int number, std::string_view id, const QuestionRow& row,
                  bool shuffle = false) {
  return AnswerSheetBlock(SheetQuestion{type, number, id, row}, shuffle, ThreadRandom());
}

// Both buttons share one name, so the browser lets just one be chosen. The stored answer 对 leaves
// no checked mark in the markup.
TEST(AnswerSheetTest, TrueFalseQuestionOffersRadioButtonsForBothAnswers) {
  const QuestionRow row{"地球绕太阳公转（&nbsp;&nbsp;）", "", "对"};
  EXPECT_EQ(
      Block(kTrueFalse, 1, "57", row),
      R"html(<p style="margin-top:5px;">1.地球绕太阳公转（&nbsp;&nbsp;）</p>)html"
      R"html(<p><input type="radio" name="QuestionA57" onclick="Res('QuestionA57');" id="QuestionA57" value="对" />对</p>)html"
      R"html(<p><input type="radio" name="QuestionA57" onclick="Res('QuestionA57');" id="QuestionA57" value="错" />错</p>)html");
}

// The replaced marker includes its full-width brackets, so none remain around the input.
TEST(AnswerSheetTest, FillInTitleGetsOneAnswerFieldPerBlankMarker) {
  const struct {
    const char* title;
    const char* expected;
  } cases[] = {
      {"中国的首都是（&nbsp;&nbsp;）。",
       R"html(<p style="margin-top:5px;">1.中国的首都是<input name="QuestionA12" type="text" id="QuestionA12" onclick="Res('QuestionA12');" />。</p>)html"},
      // Without the marker there is no input.
      {"没有空位", R"html(<p style="margin-top:5px;">1.没有空位</p>)html"},
      // Every marker gets the one answer field.
      {"（&nbsp;&nbsp;）与（&nbsp;&nbsp;）",
       R"html(<p style="margin-top:5px;">1.<input name="QuestionA12" type="text" id="QuestionA12" onclick="Res('QuestionA12');" />与<input name="QuestionA12" type="text" id="QuestionA12" onclick="Res('QuestionA12');" /></p>)html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Block(kFillIn, 1, "12", QuestionRow{c.title, "", "北京"}), c.expected) << c.title;
  }
}

// The question number and the id play separate roles: task 2 with id 30 shows 2 in its title and
// upload prompt, while its field, frame and upload address use 30. The reference text 参考 of the
// short answer does not reach the page.
TEST(AnswerSheetTest, ShortAnswerAndPracticalTask) {
  EXPECT_EQ(
      Block(kShortAnswer, 1, "9", QuestionRow{"简述光合作用的过程。", "参考", ""}),
      R"html(<p style="margin-top:5px;">1.简述光合作用的过程。</p>)html"
      R"html(<p><textarea name="QuestionA9" onclick="Res('QuestionA9');" id="QuestionA9" cols="60" rows="8"></textarea></p>)html");
  EXPECT_EQ(
      Block(kPracticalTask, 2, "30", QuestionRow{"制作课程表。", "", ""}),
      R"html(<p style="margin-top:5px;">2.制作课程表。</p><p>)html"
      R"html(<input name="QuestionA30" onchange="Res('QuestionA30');" type="hidden" id="QuestionA30" value="" />)html"
      R"html(请按试题说明做题后上传文件<br />)html"
      R"html(<span style="color:#F00">操作题第2题答题文件上传：</span><iframe frameborder="0" width="290" height="30" scrolling="No" id="File30" name="File30" src="UpLoad.asp?Form=UsersDo&Input=QuestionA30"></iframe></p>)html");
}

// Content is split at the br tags and values follow position. Text pieces keep the letter they
// were stored with, but the third piece is an image with no letter, so "C." is put before it.
TEST(AnswerSheetTest, ChoiceOptionsInStoredOrder) {
  const QuestionRow row{"下列城市中，首都是（&nbsp;&nbsp;）",
                        R"(A、上海<br />B、北京<br /><img src="c.png" />)", "B"};
  const std::string expected_options =
      R"html(<p><input type="radio" name="QuestionA5" onclick="Res('QuestionA5');" id="QuestionA5" value="A" />A、上海</p>)html"
      R"html(<p><input type="radio" name="QuestionA5" onclick="Res('QuestionA5');" id="QuestionA5" value="B" />B、北京</p>)html"
      R"html(<p><input type="radio" name="QuestionA5" onclick="Res('QuestionA5');" id="QuestionA5" value="C" />C.<img src="c.png" /></p>)html";
  // The blank marker stays as plain text here, unlike in a fill-in title.
  const std::string line =
      R"html(<p style="margin-top:5px;">3.下列城市中，首都是（&nbsp;&nbsp;）</p>)html";
  EXPECT_EQ(Block(kSingleChoice, 3, "5", row), line + expected_options);
  // An image anywhere keeps the stored order although shuffling is asked for.
  EXPECT_EQ(Block(kSingleChoice, 3, "5", row, true), line + expected_options);

  // Multiple choice uses check boxes, all of one name.
  const std::string multiple = Block(kMultipleChoice, 1, "6", QuestionRow{"Q", "A.x<br />B.y", ""});
  EXPECT_EQ(
      multiple,
      R"html(<p style="margin-top:5px;">1.Q</p>)html"
      R"html(<p><input type="checkbox" name="QuestionA6" onclick="Res('QuestionA6');" id="QuestionA6" value="A" />A.x</p>)html"
      R"html(<p><input type="checkbox" name="QuestionA6" onclick="Res('QuestionA6');" id="QuestionA6" value="B" />B.y</p>)html");
}

// Empty content means no options at all, not one empty option.
TEST(AnswerSheetTest, ChoiceWithoutContentHasNoControls) {
  for (bool shuffle : {false, true}) {
    EXPECT_EQ(Block(kSingleChoice, 1, "5", QuestionRow{"Q", "", ""}, shuffle),
              R"html(<p style="margin-top:5px;">1.Q</p>)html");
  }
}

TEST(AnswerSheetTest, OptionsBeyondTheLettersAreNotShown) {
  std::string content;
  for (int i = 0; i < 30; ++i)
    content += (i ? "<br />" : "") + std::string("opt") + std::to_string(i);
  const std::string block = Block(kSingleChoice, 1, "5", QuestionRow{"Q", content, ""});
  // Counting from zero, option 25 is 'A' + 25 = 'Z', the last letter available.
  EXPECT_NE(block.find(R"(value="Z" />opt25</p>)"), std::string::npos);
  EXPECT_EQ(block.find("opt26"), std::string::npos);
}

// The shuffled options, read back as (shown letter, sent letter, text after the letter).
struct ShownOption {
  // Follows the display position, so it does not tell which stored option this is.
  char shown;
  // The value the form submits, which still identifies the stored option after a shuffle.
  char sent;
  std::string text;
};
std::vector<ShownOption> ReadOptions(const std::string& block) {
  // Static, so the pattern is compiled once for thousands of calls. It fits just check boxes of
  // question 6, and the text group stops at the next tag.
  static const std::regex option(
      R"re(<p><input type="checkbox" name="QuestionA6" onclick="Res\('QuestionA6'\);" id="QuestionA6" value="([A-Z])" />([A-Z])([^<]*)</p>)re");
  std::vector<ShownOption> shown;
  // Options that do not match are skipped silently, so callers check the count before using the
  // result.
  for (std::sregex_iterator it(block.begin(), block.end(), option), end; it != end; ++it) {
    shown.push_back({(*it)[2].str()[0], (*it)[1].str()[0], (*it)[3].str()});
  }
  return shown;
}

TEST(AnswerSheetTest, ShuffledOptionsShowTheirPlaceAndSendTheirStoredLetter) {
  const QuestionRow row{"Q", "A.x<br />B.y<br />C.z", ""};
  const std::map<char, std::string> text_of = {{'A', ".x"}, {'B', ".y"}, {'C', ".z"}};
  std::map<std::string, int> orders;  // the sent letters in display order
  constexpr int kRuns = 6000;
  for (int run = 0; run < kRuns; ++run) {
    const std::string block = Block(kMultipleChoice, 1, "6", row, true);
    const std::vector<ShownOption> shown = ReadOptions(block);
    ASSERT_EQ(shown.size(), 3u) << block;
    std::string order;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(shown[k].shown, static_cast<char>('A' + k));
      EXPECT_EQ(shown[k].text, text_of.at(shown[k].sent));
      // The order "CAB" means the page reads A.z, B.x, C.y and sends C, A, B.
      order += shown[k].sent;
    }
    ++orders[order];
  }
  // Every one of the six orders comes up about equally often (within 5 standard
  // deviations of kRuns / 6).
  ASSERT_EQ(orders.size(), 6u);
  const double expected = kRuns / 6.0;
  // Binomial deviation for a chance of 1/6: the square root of 6000 * 5/36 is about 28.9, so
  // counts from 856 to 1144 pass around the expected 1000.
  const double deviation = std::sqrt(kRuns * (1.0 / 6) * (5.0 / 6));
  for (const auto& [order, count] : orders) {
    EXPECT_LT(std::abs(count - expected), 5 * deviation) << order;
  }
}

TEST(AnswerSheetTest, ShuffledOptionLosesItsFirstCharacterWhole) {
  // A multi-byte first character goes as a whole, and one option shows under A.
  EXPECT_EQ(
      Block(kMultipleChoice, 1, "6", QuestionRow{"Q", "Ｂ、北京", ""}, true),
      R"html(<p style="margin-top:5px;">1.Q</p>)html"
      R"html(<p><input type="checkbox" name="QuestionA6" onclick="Res('QuestionA6');" id="QuestionA6" value="A" />A、北京</p>)html");
  // An empty option shows its place's letter alone.
  const std::vector<ShownOption> shown =
      ReadOptions(Block(kMultipleChoice, 1, "6", QuestionRow{"Q", "A.x<br />", ""}, true));
  ASSERT_EQ(shown.size(), 2u);
  // The two options may come in either order, so the text is checked by sent letter, not by
  // position.
  for (const ShownOption& option : shown) {
    EXPECT_EQ(option.text, option.sent == 'A' ? ".x" : "");
  }
}

TEST(SectionHeadingTest, PointsAsTheHeadingShowsThem) {
  PaperComposition composition;
  // Points and totals share one order: true/false, single choice, multiple choice, fill-in, short
  // answer, practical task. The type selects the slot, while the first argument selects just the
  // numeral.
  composition.points_text = {"2", "2.5", "2.5", "0", "10", "0"};
  composition.partial_percent = 50;
  composition.totals = {3, 1, 4, 0, 2, 7};
  EXPECT_EQ(SectionHeading(0, kTrueFalse, composition),
            R"html(<div class="MainLine">一、判断题（每题2分，共3题）</div>)html");
  EXPECT_EQ(SectionHeading(1, kSingleChoice, composition),
            R"html(<div class="MainLine">二、单选题（每题2.5分，共1题）</div>)html");
  // The same stored 2.5 that single choice shows in full appears here as 2, because multiple
  // choice points are shown as a whole number.
  EXPECT_EQ(SectionHeading(2, kMultipleChoice, composition),
            R"html(<div class="MainLine">三、多选题（每题2分，共4题）</div>)html");
  EXPECT_EQ(SectionHeading(3, kShortAnswer, composition),
            R"html(<div class="MainLine">四、简答题（每题10分，共2题）</div>)html");
  EXPECT_EQ(SectionHeading(5, kPracticalTask, composition),
            R"html(<div class="MainLine">六、操作题（每题0分，共7题）</div>)html");
  composition.points_text[2] = "3";
  EXPECT_EQ(SectionHeading(0, kMultipleChoice, composition),
            R"html(<div class="MainLine">一、多选题（每题3分，共4题）</div>)html");
  // Fill-in keeps its fraction, and a section with no questions still gets a heading.
  composition.points_text[3] = "1.5";
  EXPECT_EQ(SectionHeading(0, kFillIn, composition),
            R"html(<div class="MainLine">一、填空题（每题1.5分，共0题）</div>)html");
}

}  // namespace
}  // namespace quorix::exam
