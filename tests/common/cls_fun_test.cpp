// Cls_Fun as pages and the owner classes call it: by name, with variant arguments,
// answering into the bound page's response.
#include "common/cls_fun.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"

namespace quorix {
namespace {

// One page request with a bound Cls_Fun.
class FunPage {
 public:
  // The members are built in declaration order, so the page exists before the object is bound to
  // it.
  explicit FunPage(PageInput input = {})
      : page_(std::move(input)), fun_(CreateObject("QuorixExam.Cls_Fun")) {
    quorix::Call(*fun_, "OnStartPage", page_.Context());
  }
  // Runs before the members are destroyed, so the object lets go of a page that is still alive. An
  // Error raised here would end the test program, as a destructor does not let exceptions out by
  // default.
  ~FunPage() { quorix::Call(*fun_, "OnEndPage"); }

  template <class... A>
  Variant Call(std::string_view method, A&&... args) {
    // The qualifier is needed: inside the class the plain name Call finds this member and hides
    // the free function.
    return quorix::Call(*fun_, method, std::forward<A>(args)...);
  }
  const std::string& body() const { return page_.Output().body; }
  bool ended() const { return page_.Output().ended; }

 private:
  // Must stay declared before fun_: members are destroyed in reverse order, so the page outlives
  // the object that was bound to it.
  MemoryPage page_;
  ObjectRef fun_;
};

// Repeats the whole piece, not a byte, so a multi-byte character stays intact; zero times or fewer
// gives an empty text.
std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The alert that shows a message and sends the browser one page back.
std::string AlertBack(std::string_view message) {
  // The message goes in as it is. A test whose message holds a quote or backslash must pass the
  // escaped form, as AlertBack("It\\'s") does.
  return "<Script>alert('" + std::string(message) +
         "');location.href='javascript:history.go(-1)';</Script>";
}

// What ShowString and ShowNum return when a check fails; the Alert methods return empty in that
// case, so their tests look at the body and the end of the page.
const Variant kFailure = Variant("quorix");

// The message of the Error that the call raises.
template <class Fn>
std::string ErrorOf(Fn&& call) {
  // Only an Error is turned into text; any other exception passes on to the test framework. The
  // fixed text for no error makes a call that wrongly succeeds show up as a plain mismatch.
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// --- DisplayWidth --------------------------------------------------------------------

TEST(DisplayWidthTest, CountsSingleByteAsOneAndDoubleByteAsTwo) {
  // Outer blanks are dropped before counting, inner ones are not: " 中 a " becomes "中 a", which is
  // 2 + 1 + 1 = 4. The codes 1, 2 and 3 count 2 + 2 + 1 = 5, which fixes the border between the
  // low codes and the rest.
  const struct {
    std::string text;
    int width;
  } cases[] = {
      {"  ab  ", 2},
      {"", 0},
      {"    ", 0},
      {"中文", 4},
      {" 中 a ", 4},              // inner blanks count
      {"\tab\t", 4},              // a tab is not trimmed and counts 1
      {std::string("\0", 1), 2},  // codes 0 to 2 count 2
      {"\x01\x02\x03", 5},
      {"€", 1},                  // written as the single byte 0x80
      {"é", 2},                  // a double-byte character of the code page
      {"ก", 1},                  // not in the code page: a question mark
      {"\xc2\xa0x\xc2\xa0", 3},  // a no-break space is not a blank to trim
      {"😀", 2},                  // two lone surrogates, each a question mark
      {"a\xff", 2},              // an ill-formed byte: U+FFFD, a question mark
      {"ab\xe4\xb8", 3},         // a sequence cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Cls_Fun::DisplayWidth(c.text), c.width) << c.text;
}

// --- ShowString ----------------------------------------------------------------------

TEST(ShowStringTest, AnswersTheMessageOfTheFirstFailingBound) {
  // Check type 0 tests both bounds, 1 only the lower and 2 only the upper; 3 and -1 test nothing.
  // The limits sit on the edge: 25 double-byte characters have width 50 and pass, one more letter
  // makes 51 and fails. With a lower bound of 2.5, width 2 fails and width 3 passes, so the bound
  // is not rounded to 2.
  const struct {
    std::string text;
    double short_len;
    double long_len;
    std::int16_t check_type;
    std::optional<std::string> message;  // nothing: the text passes
  } cases[] = {
      {"   ", 1, 50, 0, "太短！"},
      {"a", 1, 50, 0, std::nullopt},
      {std::string(50, 'a'), 1, 50, 0, std::nullopt},
      {std::string(51, 'a'), 1, 50, 0, "太长！"},
      {Repeat("中", 25), 1, 50, 0, std::nullopt},
      {Repeat("中", 25) + "a", 1, 50, 0, "太长！"},
      {std::string(500, 'a'), 1, 50, 1, std::nullopt},
      {"", 1, 50, 1, "太短！"},
      {"", 1, 50, 2, std::nullopt},
      {std::string(51, 'a'), 1, 50, 2, "太长！"},
      {"", 1, 50, 3, std::nullopt},
      {std::string(51, 'a'), 1, 50, -1, std::nullopt},
      {"ab", 2.5, 50, 0, "太短！"},  // bounds are compared as doubles
      {"abc", 2.5, 50, 0, std::nullopt},
      {"abc", 5, 2, 0, "太短！"},  // failing both: the lower bound's message only
  };
  for (const auto& c : cases) {
    // A new page for each case, because a failed check ends the page and the body would carry over
    // into the next comparison.
    FunPage page;
    const Variant result =
        page.Call("ShowString", c.text, c.short_len, c.long_len, c.check_type, "太短！", "太长！");
    const std::string label = c.text.substr(0, 10) + " type " + std::to_string(c.check_type);
    // Result, body and end of page are checked together, since a failure must show in all three
    // and a pass in none.
    if (c.message) {
      EXPECT_EQ(result, kFailure) << label;
      EXPECT_EQ(page.body(), *c.message) << label;
      EXPECT_TRUE(page.ended()) << label;
    } else {
      EXPECT_TRUE(result.IsEmpty()) << label;
      EXPECT_EQ(page.body(), "") << label;
      EXPECT_FALSE(page.ended()) << label;
    }
  }
}

// --- ShowNum -------------------------------------------------------------------------

TEST(ShowNumTest, PassesNumbersAndAnswersErrStrForEverythingElse) {
  // Numbers pass whether they come as values or as texts, with blanks around them allowed. Empty,
  // null and a date fail, and so does "1e", whose exponent has no digits.
  const struct {
    Variant check;
    bool passes;
  } cases[] = {
      {Variant("12"), true},    {Variant("-3"), true},
      {Variant("2.5"), true},   {Variant(" 7 "), true},
      {Variant("1e3"), true},   {Variant(7), true},
      {Variant(2.5), true},     {Variant(std::int16_t{0}), true},
      {Variant(""), false},     {Variant(), false},
      {Variant::Null(), false}, {Variant("abc"), false},
      {Variant("1a"), false},   {Variant("1e"), false},
      {Variant(" "), false},    {Variant(Date{}), false},
  };
  for (const auto& c : cases) {
    FunPage page;
    const Variant result = page.Call("ShowNum", c.check, "请输入数字！");
    // Texts are shown in quotes so that "" and " " can be told apart in a failure; other values
    // are named by their type.
    const std::string label = c.check.TypeName() == "string" ? "'" + c.check.ToText() + "'"
                                                             : std::string(c.check.TypeName());
    if (c.passes) {
      EXPECT_TRUE(result.IsEmpty()) << label;
      EXPECT_EQ(page.body(), "") << label;
      EXPECT_FALSE(page.ended()) << label;
    } else {
      EXPECT_EQ(result, kFailure) << label;
      EXPECT_EQ(page.body(), "请输入数字！") << label;
      EXPECT_TRUE(page.ended()) << label;
    }
  }
}

TEST(ShowNumTest, ErrStrIsWrittenAsItsText) {
  // The message need not be a text: 12 is written as "12", while empty and null write nothing. The
  // check still fails and returns its failure value in each case.
  const struct {
    Variant err;
    std::string written;
  } cases[] = {{Variant(12), "12"}, {Variant(), ""}, {Variant::Null(), ""}};
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("ShowNum", "x", c.err), kFailure);
    EXPECT_EQ(page.body(), c.written) << c.err.TypeName();
  }
  FunPage page;
  // An object has no text form, so it raises an error that names the argument by position and name
  // instead of being written.
  EXPECT_EQ(ErrorOf([&] { page.Call("ShowNum", "x", CreateObject("QuorixExam.Cls_Fun")); }),
            "Cls_Fun.ShowNum: argument 2 (ErrStr): Type mismatch: an object was given where a "
            "text was expected");
}

// --- AlertInfo, AlertNum, AlertString ------------------------------------------------

TEST(AlertInfoTest, WritesTheAlertAndEnds) {
  // Only the exact text "1" as target means one page back; " 1" and "" are written as addresses.
  // Both arguments are escaped for a quoted script string: quotes and backslashes get a backslash,
  // line breaks become \r and \n, and "</" becomes "<\/" so that the text cannot close the script
  // element. A lone "<" needs no change.
  const struct {
    std::string info;
    std::string go_url;
    std::string written;
  } cases[] = {
      {"登录成功！", "1",
       "<Script>alert('登录成功！');location.href='javascript:history.go(-1)';</Script>"},
      {"请先登录！", "Main.asp", "<Script>alert('请先登录！');location.href='Main.asp';</Script>"},
      {"x", "", "<Script>alert('x');location.href='';</Script>"},
      {"x", " 1", "<Script>alert('x');location.href=' 1';</Script>"},
      {"It's", "1", AlertBack("It\\'s")},
      {"a\\b", "1", AlertBack("a\\\\b")},
      {"one\r\ntwo", "1", AlertBack("one\\r\\ntwo")},
      {"</Script><b>", "1", AlertBack("<\\/Script><b>")},
      {"a<b", "1", AlertBack("a<b")},
      {"&#39;&lt;br /&gt;", "1", AlertBack("&#39;&lt;br /&gt;")},  // an encoded text stays
      {"x", "list.asp?a='1'</",
       "<Script>alert('x');location.href='list.asp?a=\\'1\\'<\\/';</Script>"},
  };
  for (const auto& c : cases) {
    FunPage page;
    // The return value is empty although the page has ended, so a caller cannot learn from it that
    // the alert was shown.
    EXPECT_TRUE(page.Call("AlertInfo", c.info, c.go_url).IsEmpty());
    EXPECT_EQ(page.body(), c.written);
    EXPECT_TRUE(page.ended()) << c.info;
  }
}

TEST(AlertNumTest, AlertsOnlyForTextsThatAreNotNumbersAndReturnsEmpty) {
  // Signs, a missing digit before the point, exponents and outer blanks are accepted. Grouping
  // commas and hexadecimal notation are not, so "1,000" and "0x10" raise the alert.
  const struct {
    std::string check;
    bool passes;
  } cases[] = {
      {"12", true}, {"-3", true},   {" 2.5 ", true}, {"+.5", true},    {"1E-2", true},
      {"", false},  {"abc", false}, {"1a", false},   {"1,000", false}, {"0x10", false},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_TRUE(page.Call("AlertNum", c.check, "编号有误！").IsEmpty()) << c.check;
    EXPECT_EQ(page.body(), c.passes ? "" : AlertBack("编号有误！")) << c.check;
    EXPECT_EQ(page.ended(), !c.passes) << c.check;
  }
}

TEST(AlertStringTest, CheckTypeIsComparedByNumericValue) {
  // A text of width 3 against bounds that it fails on both sides unless a test is off.
  const struct {
    // Width 3 lies below the lower bound 5 and above the upper bound 2, so the message shows which
    // test ran: types 0 and 1 give the short message, 2 the long one. With 1.5 neither test runs,
    // which shows that the type is compared as it is and not rounded first.
    Variant check_type;
    std::string written;
  } cases[] = {
      {Variant(0), AlertBack("太短！")},
      {Variant(1), AlertBack("太短！")},
      {Variant(2), AlertBack("太长！")},
      {Variant(3), ""},
      {Variant("1"), AlertBack("太短！")},
      {Variant(" 2 "), AlertBack("太长！")},
      {Variant(2.0), AlertBack("太长！")},
      {Variant(std::int16_t{2}), AlertBack("太长！")},
      {Variant(1.5), ""},
      {Variant(), AlertBack("太短！")},  // empty counts as 0
      {Variant(false), AlertBack("太短！")},
      {Variant::Null(), ""},  // a null selects neither test
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_TRUE(
        page.Call("AlertString", "abc", 5.0, 2.0, c.check_type, "太短！", "太长！").IsEmpty());
    EXPECT_EQ(page.body(), c.written) << c.check_type.TypeName() << " " << c.written;
    // The page ends exactly when something was written; a skipped test must leave it open.
    EXPECT_EQ(page.ended(), !c.written.empty());
  }
}

TEST(AlertStringTest, BoundsAreInclusiveAndMeasuredAsWidths) {
  // With bounds 3 and 4, "中文a" has width 5 and is too long, while " 中 " trims to width 2 and is
  // too short. Byte counts would give other answers, as each of these characters takes three bytes
  // in UTF-8.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"中文", ""},     // width 4, the upper bound
      {"  中a  ", ""},  // width 3, the lower bound
      {"中文a", AlertBack("太长！")},
      {" 中 ", AlertBack("太短！")},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_TRUE(
        page.Call("AlertString", c.text, 3.0, 4.0, Variant(0), "太短！", "太长！").IsEmpty());
    EXPECT_EQ(page.body(), c.written) << c.text;
  }
}

TEST(AlertStringTest, ACheckTypeThatIsNoNumberIsRefused) {
  // Such a type is an error of the caller and not of the examined text, so it raises an Error and
  // leaves the body empty, although "abc" is also wider than the upper bound 2.
  const struct {
    Variant check_type;
    std::string message;
  } cases[] = {
      {Variant("abc"),
       "Cls_Fun.AlertString: argument 4 (CheckType): Type mismatch: 'abc' is not a number"},
      {Variant(CreateObject("QuorixExam.Cls_Fun")),
       "Cls_Fun.AlertString: argument 4 (CheckType): Type mismatch: an object was given where a "
       "number "
       "was expected"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(ErrorOf([&] { page.Call("AlertString", "abc", 1.0, 2.0, c.check_type, "短", "长"); }),
              c.message);
    EXPECT_EQ(page.body(), "");
  }
}

TEST(ChecksTest, AnsweringWithoutABoundPageRaises) {
  // OnStartPage is left out on purpose, so the object has no page to write to.
  const ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
  // The empty text fails the lower bound 1, and the answer to that failure is what needs the page.
  EXPECT_THROW(Call(*fun, "ShowString", "", 1.0, 50.0, std::int16_t{0}, "短", "长"), Error);
  EXPECT_THROW(Call(*fun, "AlertInfo", "x", "1"), Error);
  // A check that passes answers nothing, so it needs no page.
  EXPECT_TRUE(Call(*fun, "ShowNum", "5", "x").IsEmpty());
}

// --- HTMLEncode, HTMLDncode ----------------------------------------------------------

TEST(HtmlEncodeTest, ReplacesInPassOrder) {
  // Line feeds are paired from the left: three give one "<p></p>" and one "<br />", four give two
  // pairs. A tab becomes "&nbsp;", while blanks stay blanks. Tags typed by the user come out as
  // entities, unlike the tags made from line feeds.
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"a\nb", "a<br />b"},
      {"a\n\nb", "a<p></p>b"},
      {"a\n\n\nb", "a<p></p><br />b"},
      {"a\n\n\n\nb", "a<p></p><p></p>b"},
      {"a\r\nb", "a<br />b"},
      {"a\n\r\nb", "a<p></p>b"},  // the carriage return goes before line feeds pair up
      {"a&b", "a&b"},
      {"It's", "It&#39;s"},
      {"<>", "&lt;&gt;"},
      {"\"q\"", "&quot;q&quot;"},
      {"a\tb  c", "a&nbsp;b  c"},
      {"<br />", "&lt;br /&gt;"},
      {"&lt;", "&lt;"},  // an ampersand is not encoded, so this does not turn into &amp;lt;
      {"中文\n", "中文<br />"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("HTMLEncode", c.text), Variant(c.encoded)) << c.text;
  }
}

TEST(HtmlEncodeTest, DecodeReversesInPassOrder) {
  // Entities are resolved before tags are looked for, which is why an encoded tag also ends up as
  // a line break. "&amp;lt;" stays whole because "&lt;" does not occur in it, and "&&gt;;" loses
  // only its inner entity, giving "&>;".
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"&lt;br /&gt;", "\n"},  // decoded first, then taken as a line break
      {"&lt;p&gt;&lt;/p&gt;", "\n\n"},
      {"&nbsp;", "\t"},
      {"&quot;&#39;", "\"'"},
      {"<p></p><br />", "\n\n\n"},
      {"&amp;lt;", "&amp;lt;"},
      {"&AMP;&LT;", "&AMP;&LT;"},  // matching is case-sensitive
      {"&&gt;;", "&>;"},
      {"\r\n", "\r\n"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("HTMLDncode", c.text), Variant(c.decoded)) << c.text;
  }
}

// The replacements as plain passes, one after the other, each over the whole text:
// the model that the one-scan encoding and decoding must match.
std::string SequentialPasses(
    std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> passes) {
  // Within a pass the search goes on after the piece just replaced, so new text is not searched
  // again until the next pass. For "\n\n\n" the pair pass takes the first two feeds, and the third
  // is left for the pass after it. The searched piece must not be empty, or the loop would find it
  // at the same place without end.
  for (const auto& [from, to] : passes) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, done)) {
      out.append(text, done, hit - done).append(to);
      done = hit + from.size();
    }
    // Appends what follows the last hit; without a hit, done is 0 and the whole text is copied
    // unchanged.
    text = out.append(text, done);
  }
  return text;
}

std::string EncodeModel(const std::string& text) {
  // The order matters in three places. Angle brackets are encoded before the line feeds, or the
  // inserted tags would be encoded too. Carriage returns go before the pairs, so that "\n\r\n"
  // counts as two feeds. Pairs go before single feeds, or no pair would be left to find.
  return SequentialPasses(text, {{">", "&gt;"},
                                 {"<", "&lt;"},
                                 {"\"", "&quot;"},
                                 {"'", "&#39;"},
                                 {"\t", "&nbsp;"},
                                 {"\r", ""},
                                 {"\n\n", "<p></p>"},
                                 {"\n", "<br />"}});
}

std::string DecodeModel(const std::string& text) {
  // The brackets come first so that "&lt;br /&gt;" turns into a tag, which the last pass then
  // turns into a line feed. With the tag passes in front, it would stay as "<br />".
  return SequentialPasses(text, {{"&gt;", ">"},
                                 {"&lt;", "<"},
                                 {"&nbsp;", "\t"},
                                 {"&quot;", "\""},
                                 {"&#39;", "'"},
                                 {"<p></p>", "\n\n"},
                                 {"<br />", "\n"}});
}

// Every text of up to `length` pieces, each piece from `pieces`.
void ForEveryJoin(const std::vector<std::string_view>& pieces, int length,
                  const std::function<void(const std::string&)>& check) {
  // Holds the pieces chosen on the current path; its size is the depth of the recursion. Ten
  // pieces up to length 5 make 1 + 10 + 100 + 1,000 + 10,000 + 100,000 = 111,111 texts, so a
  // longer length quickly becomes slow.
  std::vector<std::size_t> at;
  std::string text;
  // A named std::function, because a lambda cannot call itself by its own name when declared with
  // auto. The references it captures stay valid, as it runs only inside this function.
  const std::function<void()> grow = [&] {
    // Checked before the depth test, so the empty text and every shorter join are covered as well
    // as the longest ones.
    check(text);
    if (static_cast<int>(at.size()) == length) return;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      // Remembers the byte length, since the pieces differ in size; cutting back to it removes
      // exactly the piece added in this round.
      const std::size_t mark = text.size();
      text += pieces[p];
      at.push_back(p);
      grow();
      at.pop_back();
      text.resize(mark);
    }
  };
  grow();
}

TEST(HtmlEncodeTest, OneScanMatchesThePassesInOrder) {
  // Used directly and without a page, because encoding and decoding only turn one text into
  // another.
  Cls_Fun fun;
  // Texts where the order of the passes decides: tags typed encoded, entities cut or
  // doubled, carriage returns inside runs of line feeds.
  for (const std::string text : {"&amp;lt;",       "&amp;lt;br /&amp;gt;",
                                 "&lt;br /&gt;",   "&lt;br />",
                                 "<br /&gt;",      "&lt;p&gt;&lt;/p&gt;",
                                 "<p>&lt;/p>",     "<p></p></p>",
                                 "<p><p></p></p>", "<<br />>",
                                 "<br /><br />",   "&&gt;gt;",
                                 "&lt;&gt;",       "&l&gt;t;",
                                 "&nbsp&nbsp;;",   "&#39&#39;;",
                                 "&quot;&quot",    "<br />&lt;br /&gt;<p></p>",
                                 "\n\r\n\r\r\n",   "\r\n\r\n\n",
                                 "\n\r",           "\r",
                                 "\n<\n>\n\n\t\n", "\"'\t\r\n&<>"}) {
    EXPECT_EQ(fun.HTMLEncode(text), EncodeModel(text)) << text;
    EXPECT_EQ(fun.HTMLDncode(text), DecodeModel(text)) << text;
  }
  // And every short join of the pieces the passes look for.
  ForEveryJoin(
      {"a", "<", ">", "\"", "'", "\t", "\r", "\n", "&", "中"}, 5,
      [&](const std::string& text) { ASSERT_EQ(fun.HTMLEncode(text), EncodeModel(text)) << text; });
  // Cut entities are among the pieces, so joins such as "&" and "lt;" form an entity across a
  // border. Eighteen pieces up to length 4 give 111,151 texts.
  ForEveryJoin({"&gt;", "&lt;", "&nbsp;", "&quot;", "&#39;", "&", "lt;", "gt;", "<", ">", "p", "/",
                "br", " ", "\n", "<p></p>", "<br />", "x"},
               4, [&](const std::string& text) {
                 // A failed ASSERT leaves only this lambda, so the remaining joins are still
                 // checked and may report as well.
                 ASSERT_EQ(fun.HTMLDncode(text), DecodeModel(text)) << text;
               });
}

TEST(HtmlEncodeTest, DecodingAnEncodedTextGivesItBack) {
  // Holds only for texts like these. A carriage return would be lost in encoding, and an entity or
  // tag typed as such would be decoded to something else: a typed "&lt;" comes back as "<".
  for (const std::string text : {"plain", "a < b > c", "\"quoted\" and 'single'", "tab\there",
                                 "one\ntwo\n\nthree\n\n\n", "中文 & more", "\n"}) {
    FunPage page;
    const Variant encoded = page.Call("HTMLEncode", text);
    // An encoded text holds no single quote, so it cannot end a string that is delimited by single
    // quotes.
    EXPECT_EQ(encoded.ToText().find('\''), std::string::npos) << text;
    EXPECT_EQ(page.Call("HTMLDncode", encoded), Variant(text)) << text;
  }
}

// --- BeSelect, BeCheck, SelectCategory, GetNowUrl ------------------------------------

TEST(ChoiceMarksTest, EqualTextsGiveTheAttribute) {
  // Both values are compared as texts: the number 3 equals "3", and an empty value equals "".
  // Letter case and trailing blanks count. The attribute begins with a blank so that it can follow
  // another one directly inside a tag.
  const struct {
    const char* method;
    Variant first;
    Variant second;
    Variant expected;
  } cases[] = {
      {"BeSelect", "3", "3", " selected='selected'"},
      {"BeSelect", 3, "3", " selected='selected'"},
      {"BeSelect", "a", "A", Variant()},
      {"BeSelect", "3", "3 ", Variant()},
      {"BeSelect", "", Variant(), " selected='selected'"},
      {"BeCheck", "x", "x", " checked='checked'"},
      {"BeCheck", "x", "y", Variant()},
      {"BeCheck", 2.5, "2.5", " checked='checked'"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call(c.method, c.first, c.second), c.expected) << c.method;
  }
}

TEST(ChoiceMarksTest, SelectCategoryNamesTheSixTypes) {
  // The numbers 0 to 5 have a name, and the text "4" is converted first. The neighbours 6 and -1
  // and the largest 16-bit value give empty rather than an error.
  const struct {
    Variant type;
    Variant name;
  } cases[] = {
      {0, "判断题"}, {1, "单选题"},  {2, "多选题"},   {3, "填空题"},   {4, "简答题"},
      {5, "操作题"}, {6, Variant()}, {-1, Variant()}, {"4", "简答题"}, {32767, Variant()},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("SelectCategory", c.type), c.name) << c.type.ToText();
  }
}

TEST(ChoiceMarksTest, GetNowUrlIsThePathAQuestionMarkAndTheQuery) {
  // The question mark is written even when there is no query, and an absent variable counts as an
  // empty text, so a request without variables gives just "?".
  const struct {
    std::map<std::string, std::string> variables;
    std::string url;
  } cases[] = {
      {{{"Script_Name", "/admin/list.asp"}, {"QUERY_STRING", "page=2&t=1"}},
       "/admin/list.asp?page=2&t=1"},
      {{{"Script_Name", "/admin/list.asp"}}, "/admin/list.asp?"},
      {{}, "?"},
  };
  for (const auto& c : cases) {
    PageInput input;
    input.server_variables = c.variables;
    FunPage page(input);
    EXPECT_EQ(page.Call("GetNowUrl"), Variant(c.url));
  }
}

// --- ShowPageCode --------------------------------------------------------------------

std::string Link(std::string_view url, std::string_view page, std::string_view label) {
  // Takes the address and page number in the form they have in the output; a test with special
  // characters passes them already escaped.
  return "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','" + std::string(url) +
         std::string(page) + "');\">" + std::string(label) + "</a>";
}

// The script adds the value of the chosen option to the address, so the quote after the address
// closes the string before the plus sign.
std::string Select(std::string_view url, std::string_view options) {
  return "<select name=\"Change_Page\" id=\"Change_Page\" onChange=\"SetRContent('MainRight','" +
         std::string(url) + "'+this.options[this.selectedIndex].value);\">" + std::string(options) +
         "</select>";
}

TEST(ShowPageCodeTest, WritesTheWholeBarOfAMiddlePage) {
  // The expected bar is written out in full here, without Link and Select, so that a mistake in
  // those helpers cannot hide a change of the output. On page 2 of 3 the next and the last page
  // are both 3.
  FunPage page;
  EXPECT_TRUE(page.Call("ShowPageCode", "list?page=", 2, 25, 10, 3).IsEmpty());
  EXPECT_EQ(
      page.body(),
      "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','list?page=1');\">"
      "第一页</a>&nbsp;"
      "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','list?page=1');\">"
      "上一页</a>&nbsp;"
      "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','list?page=3');\">"
      "下一页</a>&nbsp;"
      "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','list?page=3');\">"
      "尾页</a>"
      "&nbsp;10条/页&nbsp;共3页/25条&nbsp;当前第2页&nbsp;"
      "<select name=\"Change_Page\" id=\"Change_Page\" "
      "onChange=\"SetRContent('MainRight','list?page='+this.options[this.selectedIndex].value);\">"
      "<option value=\"1\">第1页</option>"
      "<option value=\"2\" selected=\"selected\">第2页</option>"
      "<option value=\"3\">第3页</option>"
      "</select>");
  EXPECT_FALSE(page.ended());
}

TEST(ShowPageCodeTest, LinksAndOptionsFollowThePagePosition) {
  // The expected bars follow two comparisons. Above page 1, first and previous are links, to 1 and
  // to the page less one; below the page count, next and last are links, to the page plus one and
  // to the count. So page 5 of 2 links back to 4, and page -1 of 1 links forward to 0.
  const std::string u = "p?n=";
  const std::string plain_front = "第一页&nbsp;上一页";
  const std::string plain_back = "下一页&nbsp;尾页";
  const struct {
    // The counts are shown as given and not worked out from one another: 99 rows at 7 a page still
    // read as 2 pages.
    std::int16_t nows, all_count, sizes, all_page;
    std::string written;
  } cases[] = {
      {1, 5, 10, 1,
       plain_front + "&nbsp;" + plain_back + "&nbsp;10条/页&nbsp;共1页/5条&nbsp;当前第1页&nbsp;" +
           Select(u, "<option value=\"1\" selected=\"selected\">第1页</option>")},
      {2, 15, 10, 2,
       Link(u, "1", "第一页") + "&nbsp;" + Link(u, "1", "上一页") + "&nbsp;" + plain_back +
           "&nbsp;10条/页&nbsp;共2页/15条&nbsp;当前第2页&nbsp;" +
           Select(u,
                  "<option value=\"1\">第1页</option>"
                  "<option value=\"2\" selected=\"selected\">第2页</option>")},
      {1, 30, 10, 3,
       plain_front + "&nbsp;" + Link(u, "2", "下一页") + "&nbsp;" + Link(u, "3", "尾页") +
           "&nbsp;10条/页&nbsp;共3页/30条&nbsp;当前第1页&nbsp;" +
           Select(u,
                  "<option value=\"1\" selected=\"selected\">第1页</option>"
                  "<option value=\"2\">第2页</option><option value=\"3\">第3页</option>")},
      {0, 0, 10, 0,
       plain_front + "&nbsp;" + plain_back + "&nbsp;10条/页&nbsp;共0页/0条&nbsp;当前第0页&nbsp;" +
           Select(u, "")},
      {3, 0, 10, 0,  // past the last page: first and previous are links
       Link(u, "1", "第一页") + "&nbsp;" + Link(u, "2", "上一页") + "&nbsp;" + plain_back +
           "&nbsp;10条/页&nbsp;共0页/0条&nbsp;当前第3页&nbsp;" + Select(u, "")},
      {5, 99, 7, 2,  // outside 1 to AllPage: no option selected; counts as passed
       Link(u, "1", "第一页") + "&nbsp;" + Link(u, "4", "上一页") + "&nbsp;" + plain_back +
           "&nbsp;7条/页&nbsp;共2页/99条&nbsp;当前第5页&nbsp;" +
           Select(u, "<option value=\"1\">第1页</option><option value=\"2\">第2页</option>")},
      {-1, 1, 1, 1,
       plain_front + "&nbsp;" + Link(u, "0", "下一页") + "&nbsp;" + Link(u, "1", "尾页") +
           "&nbsp;1条/页&nbsp;共1页/1条&nbsp;当前第-1页&nbsp;" +
           Select(u, "<option value=\"1\">第1页</option>")},
  };
  for (const auto& c : cases) {
    FunPage page;
    page.Call("ShowPageCode", u, c.nows, c.all_count, c.sizes, c.all_page);
    EXPECT_EQ(page.body(), c.written) << "Nows " << c.nows << " AllPage " << c.all_page;
  }
}

TEST(ShowPageCodeTest, PageUrlIsEscapedForTheScriptStringAndTheAttribute) {
  FunPage page;
  // The address passes through two layers. For the script string, the quote and the backslash get
  // a backslash; for the attribute around it, the double quote, ampersand and "<" become entities.
  // On page 1 of 1 there are no links, so the address shows only in the select.
  page.Call("ShowPageCode", "a.asp?k='x\"&y<z\\&p=", 1, 1, 1, 1);
  const std::string escaped = "a.asp?k=\\'x&quot;&amp;y&lt;z\\\\&amp;p=";
  EXPECT_EQ(page.body(),
            "第一页&nbsp;上一页&nbsp;下一页&nbsp;尾页"
            "&nbsp;1条/页&nbsp;共1页/1条&nbsp;当前第1页&nbsp;" +
                Select(escaped, "<option value=\"1\" selected=\"selected\">第1页</option>"));
  // Page 2 of 2 brings the links into play; comparing only the start of the body checks the first
  // link without spelling out the rest.
  FunPage linked;
  linked.Call("ShowPageCode", "中'", 2, 1, 1, 2);
  EXPECT_EQ(linked.body().substr(0, Link("中\\'", "1", "第一页").size()),
            Link("中\\'", "1", "第一页"));
}

TEST(ShowPageCodeTest, LineBreaksOfPageUrlStayInsideTheScriptString) {
  FunPage page;
  page.Call("ShowPageCode", "a\r\nb\n", 2, 1, 1, 2);
  const std::string& body = page.body();
  EXPECT_EQ(body.substr(0, Link("a\\r\\nb\\n", "1", "第一页").size()),
            Link("a\\r\\nb\\n", "1", "第一页"));
  // A raw line break would cut the script string in two. The bar has none of its own, so the whole
  // body can be searched.
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << body;
}

TEST(ShowPageCodeTest, WritesOneOptionPerPageUpToTheLargestCount) {
  FunPage page;
  // The largest 16-bit page count. A loop counter of that same width could not hold 32768 and so
  // would never pass the last page; this case shows that the loop ends and writes the last option
  // once.
  page.Call("ShowPageCode", "p=", 32767, 32767, 1, 32767);
  const std::string& body = page.body();
  EXPECT_NE(body.find(Link("p=", "32766", "上一页")), std::string::npos);
  EXPECT_NE(body.find("<option value=\"32767\" selected=\"selected\">第32767页</option></select>"),
            std::string::npos);
  std::size_t options = 0;
  // Stepping on by one character is enough, because the searched text cannot overlap itself.
  for (std::size_t at = body.find("<option "); at != std::string::npos;
       at = body.find("<option ", at + 1)) {
    ++options;
  }
  EXPECT_EQ(options, 32767u);
}

// --- MD5 -----------------------------------------------------------------------------

TEST(Md5Test, AsciiTextGivesTheStandardDigest) {
  // The lengths 55, 56, 63 and 64 surround the block limit: the padding takes at least one byte
  // and the length eight, so 55 + 9 fills the 64 bytes exactly and one more byte needs a second
  // block.
  const struct {
    std::string text;
    std::string digest;
  } cases[] = {
      // RFC 1321's test suite.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
      // Around the block boundary: 55 fits in one block, 56 needs two.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {Repeat("0123456789", 100), "427008b3fe192f663d665f56cd75716c"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("MD5", c.text, std::int16_t{32}), Variant(c.digest)) << c.text.size();
    // The short form is the middle of the full digest, sixteen characters from position 8; for
    // "abc" that is "3cd24fb0d6963f7d".
    EXPECT_EQ(page.Call("MD5", c.text, std::int16_t{16}), Variant(c.digest.substr(8, 16)))
        << c.text.size();
  }
}

TEST(Md5Test, EveryStypeButThirtyTwoGivesTheShortForm) {
  // Only the value 32, also when given as a text, selects the full digest. Anything else,
  // including empty, a negative number and the close neighbour 33, gives the short form and no
  // error.
  const struct {
    Variant stype;
    std::string digest;
  } cases[] = {
      {32, "900150983cd24fb0d6963f7d28e17f72"},
      {"32", "900150983cd24fb0d6963f7d28e17f72"},
      {16, "3cd24fb0d6963f7d"},
      {0, "3cd24fb0d6963f7d"},
      {-1, "3cd24fb0d6963f7d"},
      {33, "3cd24fb0d6963f7d"},
      {Variant(), "3cd24fb0d6963f7d"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("MD5", "abc", c.stype), Variant(c.digest)) << c.stype.ToText();
  }
}

TEST(Md5Test, DoubleByteCodesAreSignExtendedIntoTheirWord) {
  // Expected digests from an independent implementation of the word rule; the
  // character's position in its word decides which bytes its sign bits fill.
  const struct {
    // Zero to three letters in front move the same character through the four positions of a word.
    // Both its place and what follows it matter, so "中a" and "a中" are separate cases.
    std::string text;
    std::string digest;
  } cases[] = {
      {"中", "6cba308f8d5f2b49971dbb43879a078c"},
      {"a中", "5ccba97b33a7b638a06b421636e21954"},
      {"ab中", "6926fb63d8055adf0845246dbe4469a7"},
      {"abc中", "34a3d53acf9543d17b55ca74c71df56d"},
      {"中a", "20fed70a7ea1bf97548e4d125af88006"},
      {"中文考试系统", "5345e557ac7cc07dac30c24ad0ba1650"},
      {"é", "c205088a763ef3429d346f30a6b2eb54"},
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("MD5", c.text, std::int16_t{32}), Variant(c.digest)) << c.text;
  }
  FunPage page;
  // Cut from the middle of the full digest above, just as for ASCII texts.
  EXPECT_EQ(page.Call("MD5", "中", std::int16_t{16}), Variant("8d5f2b49971dbb43"));
  // Not the digest of the character's two bytes D6 D0.
  EXPECT_NE(page.Call("MD5", "中", std::int16_t{32}), Variant("5301da37e5ffca1823a5cef67488d4bf"));
}

TEST(Md5Test, CharactersOutsideTheCodePageAreQuestionMarks) {
  // Different texts share a digest here on purpose: whatever the code page lacks is hashed as "?",
  // so the first four rows agree. The emoji counts as two question marks and differs, while the
  // euro sign keeps a byte of its own.
  const struct {
    std::string text;
    std::string digest;
  } cases[] = {
      {"?", "d1457b72c3fb323a2671125aef3eab5d"},        {"ก", "d1457b72c3fb323a2671125aef3eab5d"},
      {"\xff", "d1457b72c3fb323a2671125aef3eab5d"},      // an ill-formed byte
      {"\xe4\xb8", "d1457b72c3fb323a2671125aef3eab5d"},  // a sequence cut short
      {"😀", "ea03fcb8c47822bce772cf6c07d0ebbb"},         // two lone surrogates: "??"
      {"€", "8d39dd7eef115ea6975446ef4082951f"},         // the single byte 0x80
  };
  for (const auto& c : cases) {
    FunPage page;
    EXPECT_EQ(page.Call("MD5", c.text, std::int16_t{32}), Variant(c.digest)) << c.text;
  }
}

}  // namespace
}  // namespace quorix
