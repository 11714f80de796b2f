// Cls_Question on a page in memory and a fresh main database: the form's checks and
// outcomes, deletes, the import, concurrent imports and the lock on database errors.
#include "question/cls_question.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "quorix/object.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using testing::TestSite;
using Fields = std::map<std::string, std::string>;

// One stored question: title, answer, type, category, admin, content; NULL as "<null>".
using Row = std::vector<std::string>;

// Keeps a NULL answer apart from an empty one in the expected rows. Rows writes it for any NULL
// column, but Store turns it back into NULL only in the answer.
const std::string kNone = "<null>";

// What a visitor gets from one request: the text written and whether the response was ended.
// Comparing the two together matters, since a failed check ends the response while a duplicate or
// a missing row leaves it open. PrintTo makes gtest show both in a failure.
struct PageResult {
  std::string body;
  bool ended = false;
  friend bool operator==(const PageResult&, const PageResult&) = default;
  friend void PrintTo(const PageResult& r, std::ostream* os) {
    *os << '"' << r.body << '"' << (r.ended ? " (ended)" : " (open)");
  }
};

// Runs Cls_Question the way a page does and looks at the results from outside, in the response and
// in the Question table. Run builds the request with Input and hands it to RunPage; tests that
// need several values in one field, or a failing call, build the input or the page themselves.
// Store and Rows go straight to the table and skip the form's checks.
class QuestionTest : public ::testing::Test {
 protected:
  // One page: OnStartPage, the method, OnEndPage. The lock is never left held.
  PageResult Run(std::string_view method, const Fields& form, const Fields& cookies = {},
                 const Fields& query = {}) {
    return RunPage(method, Input(form, cookies, query));
  }

  // Page and object are new for each call, so only the database carries anything from one request
  // to the next. The context has to be handed over before the method runs, and End comes after
  // OnEndPage because it reports whether the lock was still held then. The method itself answers
  // Empty; its outcome is in the response.
  PageResult RunPage(std::string_view method, PageInput input) {
    MemoryPage page(std::move(input));
    ObjectRef question = CreateObject("QuorixExam.Cls_Question");
    Call(*question, "OnStartPage", page.Context());
    const Variant result = Call(*question, method);
    EXPECT_TRUE(result.IsEmpty()) << method << " answered " << result.TypeName();
    Call(*question, "OnEndPage");
    EXPECT_FALSE(page.End()) << method << " left the application lock held";
    return {page.Output().body, page.Output().ended};
  }

  // Each field gets exactly one value. A field posted several times, such as ticked boxes, has to
  // be set on the PageInput directly.
  PageInput Input(const Fields& form, const Fields& cookies, const Fields& query) {
    PageInput input = site_.Input();
    for (const auto& [name, value] : form) input.form[name] = {value};
    input.cookies = cookies;
    input.query = query;
    return input;
  }

  // The administrator comes from a cookie and not from the form; the default 7 is the owner that
  // most expected rows name.
  PageResult Add(const Fields& form, std::string admin = "7") {
    return Run("QuestionAdd", form, {{"AdminId002", admin}});
  }
  // The defaults show up in the expected rows as category 2 and administrator 7.
  PageResult Import(std::string text, std::string type, std::string category = "2",
                    std::string admin = "7") {
    return Run(
        "ImporDo",
        {{"Question_Content", text}, {"Question_Type", type}, {"Question_Category", category}},
        {{"AdminId002", admin}});
  }

  // Ordering by key gives the rows in the order they were inserted, which the comparisons depend
  // on. Numbers are read as text as well, so a type is compared as "1".
  std::vector<Row> Rows() {
    Recordset rs;
    rs.Open(
        "SELECT Question_Title, Question_Answer, Question_Type, Question_Category, Question_Admin, "
        "Question_Content FROM Question ORDER BY Question_Id",
        site_.db());
    std::vector<Row> rows;
    for (; !rs.Eof(); rs.MoveNext()) {
      Row& row = rows.emplace_back();
      for (std::size_t i = 0; i < 6; ++i) {
        row.push_back(rs.Field(i).IsNull() ? kNone : rs.Field(i).ToText());
      }
    }
    return rows;
  }

  // Takes the columns in the order Rows returns them, so a stored row can be compared with itself
  // later. Nothing is cut or checked here: a title must already hold "（&nbsp;&nbsp;）" where its
  // answer was if the duplicate check is to find it. Returns the new key.
  std::int64_t Store(const Row& row) {
    const Variant values[] = {row[0], row[1] == kNone ? Variant::Null() : Variant(row[1]),
                              row[2], row[3],
                              row[4], row[5]};
    site_.db().Execute(
        "INSERT INTO Question (Question_Title, Question_Answer, Question_Type, Question_Category, "
        "Question_Admin, Question_Content) VALUES (?, ?, ?, ?, ?, ?)",
        values);
    return site_.db().backend().LastInsertId();
  }

  // Belongs to one test, so keys start afresh and a new question's id can be foreseen.
  TestSite site_;
};

// The content comes before the category in the parameters. The record's id is not part of it; the
// edit tests add it.
Fields Form(std::string title, std::string type, std::string content = "",
            std::string category = "1") {
  return {{"Question_Title", std::move(title)},
          {"Question_Type", std::move(type)},
          {"Question_Content", std::move(content)},
          {"Question_Category", std::move(category)}};
}

// The count is in pieces, not bytes: 5000 times "题" is 5000 characters but 15000 bytes of UTF-8.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A successful add leaves the response open, so the page can write more after it.
const PageResult kAdded{"新试题添加成功！", false};

// --- Add ----------------------------------------------------------------------------

TEST_F(QuestionTest, AddStoresEachTypeWithItsAnswerCutFromTheTitle) {
  // The answer is what stands between the full-width brackets, and the stored title keeps two hard
  // blanks in its place. The third form is posted as type 1 but its answer names two options, so
  // it is stored as type 2. Types 4 and 5 have no answer to cut and store NULL.
  const Fields forms[] = {
      Form("地球绕太阳公转（对）", "0"),
      Form("下列城市中，首都是（B）", "1", "<p>A、上海</p>\r\n<p>B、北京</p>\r\n<p>C、广州</p>"),
      Form("以下属于水果的是（A、C）", "1", "<p>A、苹果</p>\r\n<p>B、白菜</p>\r\n<p>C、香蕉</p>"),
      Form("<p>中国的首都是（北京）。</p>", "3"),
      Form("简述光合作用的过程。", "4", "<p>光能转化为化学能</p>", "3"),
      Form("用表格软件制作一张课程表并上传。", "5", "注明星期与节次"),
  };
  for (const Fields& form : forms) EXPECT_EQ(Add(form).body, kAdded.body);
  // Paragraph tags are gone from titles and options, and the option lines are joined by "<br />"
  // with none at the end.
  EXPECT_EQ(Rows(),
            (std::vector<Row>{
                {"地球绕太阳公转（&nbsp;&nbsp;）", "对", "0", "1", "7", ""},
                {"下列城市中，首都是（&nbsp;&nbsp;）", "B", "1", "1", "7",
                 "A、上海<br />B、北京<br />C、广州"},
                {"以下属于水果的是（&nbsp;&nbsp;）", "A、C", "2", "1", "7",
                 "A、苹果<br />B、白菜<br />C、香蕉"},
                {"中国的首都是（&nbsp;&nbsp;）。", "北京", "3", "1", "7", ""},
                {"简述光合作用的过程。", "<null>", "4", "3", "7", "光能转化为化学能"},
                {"用表格软件制作一张课程表并上传。", "<null>", "5", "1", "7", "注明星期与节次"},
            }));
}

// The blanks in "（ A ）" stay in the stored answer, which still counts as one option, so the type
// remains 1. QuestionEdit differs here and trims the answer. Numbers in the form may be written as
// "1.0" or " 3.0 " and are stored as 1 and 3.
TEST_F(QuestionTest, AddKeepsTheAnswerAsTypedAndTheTitleUntrimmed) {
  EXPECT_EQ(Add(Form("  首都是（ A ）  ", "1", "A、北京")).body, kAdded.body);
  // Type 7 passes its check and gets no answer handling; brackets stay text.
  EXPECT_EQ(Add(Form("其他（题型）", "7")).body, kAdded.body);
  // The category as the column holds it; the type as refined.
  EXPECT_EQ(Add(Form("首都（B）", "1.0", "A<br />B", " 3.0 ")).body, kAdded.body);
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"  首都是（&nbsp;&nbsp;）  ", " A ", "1", "1", "7", "A、北京"},
                        {"其他（题型）", "<null>", "7", "1", "7", ""},
                        {"首都（&nbsp;&nbsp;）", "B", "1", "3", "7", "A<br />B"},
                    }));
}

// Several forms have more than one fault, and their message shows which check comes first: title,
// then category, then type, then the answer. A Chinese character measures 2, so 5000 of them and
// one letter make 10001, just past the limit. In "（）再（B）" the empty first region is reported, not
// the fact that there are two.
TEST_F(QuestionTest, AddRefusesEachFaultWithItsMessageAndStoresNothing) {
  struct Case {
    Fields form;
    std::string_view message;
    std::string admin = "7";
  };
  // The administrator defaults to 7, so only the last three cases change it. The id 1.5 is refused
  // there, although a type or category may be written with a decimal point.
  const std::string han = "题";
  const Case cases[] = {
      {Form("   ", "4"), "请输入试题！"},
      {Form("", "4"), "请输入试题！"},
      // The title is checked before the category and the type.
      {Form("   ", "x", "", "x"), "请输入试题！"},
      {Form(Repeat("a", 10001), "4"), "试题不能大于10000个字符！"},
      {Form(Repeat(han, 5000) + "a", "4"), "试题不能大于10000个字符！"},
      {Form(Repeat(han, 5001), "4"), "试题不能大于10000个字符！"},
      // Markup counts: 9994 letters inside a bold tag measure 10001.
      {Form("<b>" + Repeat("a", 9994) + "</b>", "4"), "试题不能大于10000个字符！"},
      {Form("题目", "4", "", "abc"), "请选择试题分类！"},
      {Form("题目", "4", "", ""), "请选择试题分类！"},
      {Form("题目", "abc"), "请选择试题类型！"},
      {Form("题目", ""), "请选择试题类型！"},
      {Form("题目", "1", "A<br />B", "x"), "请选择试题分类！"},
      {Form("没有答案", "1", "A<br />B"), "未找到答案标识，请按格式填写！"},
      {Form("半角(A)", "3"), "未找到答案标识，请按格式填写！"},
      {Form("空（）", "1", "A<br />B"), "未找到试题答案，请按规则填写试题标题！"},
      {Form("（）再（B）", "1", "A<br />B"), "未找到试题答案，请按规则填写试题标题！"},
      {Form("两个（A）区域（B）", "2", "A<br />B"),
       "试题标题中有两个用中文括号扩起的区域，请将非答案区域的中文括号改为英文括号！"},
      {Form("地球是方的（是）", "0"), "判断题答案必须是对或者错！"},
      {Form("地球是方的（对错）", "0"), "判断题答案必须是对或者错！"},
      {Form("单选（A）", "1", ""), "请输入试题选项！"},
      {Form("单选（A）", "1", "<p></p>"), "请输入试题选项！"},
      {Form("单选（A）", "1", Repeat("a", 10001)), "试题选项不能大于10000个字符！"},
      {Form("简述。", "4"), "管理员身份无效，请重新登录！", "abc"},
      {Form("简述。", "4"), "管理员身份无效，请重新登录！", ""},
      {Form("简述。", "4"), "管理员身份无效，请重新登录！", "1.5"},
  };
  for (const Case& c : cases) {
    const PageResult result = Add(c.form, c.admin);
    // The title is cut in the failure message because some run to thousands of characters.
    EXPECT_EQ(result.body, c.message) << c.form.at("Question_Title").substr(0, 40);
    EXPECT_TRUE(result.ended) << c.message;
  }
  // Checked once at the end: a row stored by any of the cases would still be there.
  EXPECT_TRUE(Rows().empty());
}

// These widths are exactly 10000: letters count 1 and Chinese characters 2, so 4999*2 + 2 gives
// the same as 5000*2. One more letter is refused.
TEST_F(QuestionTest, AddAcceptsTitlesAtTheWidthLimits) {
  const std::string han = "题";
  const Fields accepted[] = {
      Form(Repeat("a", 10000), "4"),
      Form(Repeat(han, 5000), "4"),
      Form(Repeat(han, 4999) + "ab", "4"),
      // Multiple choice is not checked for options on add and stays so.
      Form("多选（A、B）", "2", ""),
      // Types 0 and 3 accept empty content.
      Form("对吗（对）", "0", ""),
  };
  for (const Fields& form : accepted) EXPECT_EQ(Add(form), kAdded);
  const std::vector<Row> rows = Rows();
  // The size is asserted first because the lines below index into the rows.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], Repeat("a", 10000));
  EXPECT_EQ(rows[1][0], Repeat(han, 5000));
  EXPECT_EQ(rows[3], (Row{"多选（&nbsp;&nbsp;）", "A、B", "2", "1", "7", ""}));
}

// Type 4 takes no answer from the title, so title and content must come back byte for byte,
// including lone carriage returns and runs of line breaks. The import, in contrast, encodes markup
// and removes a lone carriage return.
TEST_F(QuestionTest, AddStoresHostileTextVerbatimAsBoundValues) {
  const std::string titles[] = {
      "It's a \"quoted\" title",
      "back\\slash \\' and \\\"",
      "'; DROP TABLE Question; --",
      "x' OR '1'='1",
      "<script>alert('x')</script><img src=x onerror=y>",
      "tab\there",
      "lone\rreturn",
      "lines\n\n\n\nwith blanks",
  };
  for (const std::string& title : titles) EXPECT_EQ(Add(Form(title, "4", title)), kAdded) << title;
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(titles));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], titles[i]);
    EXPECT_EQ(rows[i][5], titles[i]);
  }
  // The duplicate check binds the title too: the same hostile title is found.
  EXPECT_EQ(Add(Form("x' OR '1'='1", "4")).body, "该试题已经存在，请查证后重试！");
}

// Titles are compared in their stored form, with the answer already cut out, and only within one
// category. The category is compared as a number, so "1.0" meets the row in category 1. A trailing
// blank makes another title, because adding does not trim it.
TEST_F(QuestionTest, AddRefusesTheSameTitleInTheSameCategoryOnly) {
  EXPECT_EQ(Add(Form("首都是（B）", "1", "A<br />B")), kAdded);
  struct Case {
    Fields form;
    PageResult result;
  };
  const Case cases[] = {
      // After blanking, a different answer gives the same stored title.
      {Form("首都是（A）", "1", "A<br />B"), {"该试题已经存在，请查证后重试！", false}},
      {Form("首都是（B）", "1", "A<br />B", "1.0"), {"该试题已经存在，请查证后重试！", false}},
      {Form("首都是（B）", "1", "A<br />B", "2"), kAdded},
      {Form("首都是（B） ", "1", "A<br />B"), kAdded},
  };
  for (const Case& c : cases) EXPECT_EQ(Add(c.form), c.result) << c.form.at("Question_Title");
  // The first question and the two accepted cases.
  EXPECT_EQ(Rows().size(), 3u);
}

// --- Edit ---------------------------------------------------------------------------

TEST_F(QuestionTest, EditRewritesTheRowButNotItsOwner) {
  // The owner 9 differs from the usual 7, and the edits send no administrator cookie, so a
  // rewritten owner would show in the rows.
  const std::int64_t single = Store({"单选（&nbsp;&nbsp;）", "B", "1", "1", "9", "A<br />B"});
  const std::int64_t multiple = Store({"多选（&nbsp;&nbsp;）", "A、C", "2", "1", "9", "A<br />C"});
  const std::int64_t judged = Store({"判断（&nbsp;&nbsp;）", "对", "0", "1", "9", ""});
  // The form is taken by value so that the id can be added to it; the edit reads its id from the
  // form, the delete from the query string.
  auto edit = [&](std::int64_t id, Fields form) {
    form["Id"] = std::to_string(id);
    return Run("QuestionEdit", form);
  };
  const PageResult changed{"试题修改成功！", false};
  EXPECT_EQ(edit(single, Form("单选改（A、C）", "1", "<p>A</p>\r\n<p>C</p>", "4")), changed);
  EXPECT_EQ(edit(multiple, Form("多选改（ D ）", "2", "A<br />D")), changed);
  // Changing to short answer leaves the old answer in the record.
  EXPECT_EQ(edit(judged, Form("简答（括号）", "4", "参考")), changed);
  // The type follows the new answer in both directions: "A、C" turns type 1 into 2, and a single
  // "D" turns 2 into 1. The answer " D " is stored trimmed, unlike on add.
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"单选改（&nbsp;&nbsp;）", "A、C", "2", "4", "9", "A<br />C"},
                        {"多选改（&nbsp;&nbsp;）", "D", "1", "1", "9", "A<br />D"},
                        {"简答（括号）", "对", "4", "1", "9", "参考"},
                    }));
}

// The empty title and the bad type are posted together with an empty id, so their messages prove
// that they are checked before it. Text that is no number is a parameter error. 1.5, 1e0 and -1
// are numbers but name no row: 1e0 must not reach question 1, nor may 1.5 be rounded to a key.
TEST_F(QuestionTest, EditRefusesInOrderAndFindsOnlyWholeIds) {
  const Row original{"单选（&nbsp;&nbsp;）", "B", "1", "1", "9", "A<br />B"};
  const std::int64_t id = Store(original);
  struct Case {
    Fields form;
    std::string id;
    PageResult result;
  };
  const std::string key = std::to_string(id);
  const Case cases[] = {
      {Form("   ", "1", "A"), "", {"请输入试题！", true}},
      {Form("题（A）", "x", "A"), "", {"请选择试题类型！", true}},
      {Form("题（A）", "1", "A"), "", {"参数错误！", true}},
      {Form("题（A）", "1", "A"), "abc", {"参数错误！", true}},
      // Edit trims the region, so blanks alone are an empty answer.
      {Form("题（  ）", "1", "A"), key, {"未找到试题答案，请按规则填写试题标题！", true}},
      // Edit checks the options of multiple choice too.
      {Form("题（A、B）", "2", ""), key, {"请输入试题选项！", true}},
      {Form("题（是）", "0"), key, {"判断题答案必须是对或者错！", true}},
      // A missing row is reported only once every check has passed.
      {Form("没有答案", "1", "A"), "999", {"未找到答案标识，请按格式填写！", true}},
      {Form("题（A）", "1", "A"), "999", {"试题不存在！", false}},
      {Form("题（A）", "1", "A"), "1.5", {"试题不存在！", false}},
      {Form("题（A）", "1", "A"), "1e0", {"试题不存在！", false}},
      {Form("题（A）", "1", "A"), "-1", {"试题不存在！", false}},
  };
  for (const Case& c : cases) {
    Fields form = c.form;
    form["Id"] = c.id;
    EXPECT_EQ(Run("QuestionEdit", form), c.result) << c.form.at("Question_Title") << " " << c.id;
  }
  // The stored row is compared whole, so a refused edit that changed even one column would be
  // noticed.
  EXPECT_EQ(Rows(), std::vector<Row>{original});
}

// --- Delete -------------------------------------------------------------------------

TEST_F(QuestionTest, DeleteOneQuestionOnceThenItIsGone) {
  // The id comes from the query string, and blanks around it are allowed. Text that is not a
  // number ends the response, while an id that names no row leaves it open, as the second delete
  // of the same question shows.
  const std::int64_t first = Store({"甲", kNone, "4", "1", "9", ""});
  const std::int64_t second = Store({"乙", kNone, "4", "1", "9", ""});
  auto del = [&](std::string id) { return Run("QuestionDel", {}, {}, {{"Id", id}}); };
  EXPECT_EQ(del(" " + std::to_string(first) + " "), (PageResult{"试题删除成功！", false}));
  EXPECT_EQ(del(std::to_string(first)), (PageResult{"试题不存在！", false}));
  for (std::string bad : {"", "abc", "1a", "1 Or 1=1"}) {
    EXPECT_EQ(del(bad), (PageResult{"系统参数错误，请刷新页面！", true})) << bad;
  }
  // With key 2 this asks for 2.5, which would become 2 if it were rounded half to even, and the
  // wrong question would be deleted.
  EXPECT_EQ(del(std::to_string(second) + ".5"), (PageResult{"试题不存在！", false}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"乙", "<null>", "4", "1", "9", ""}}));
}

// One bad item refuses the whole list, so "3,,5" deletes neither 3 nor 5. Several ticked boxes
// count as one list, blanks around the commas are allowed, and ids that match no row still give
// the success message. Unlike the single delete, "3.0" is refused here rather than being looked
// up.
TEST_F(QuestionTest, BulkDeleteListForms) {
  struct Case {
    std::vector<std::string> posted;  // the ticked boxes
    PageResult result;
    std::vector<std::string> left;  // titles that remain of 1 to 8
  };
  const PageResult deleted{"试题批量删除成功！", false};
  const PageResult refused{"请选择要删除的试题！", true};
  const std::vector<std::string> all{"1", "2", "3", "4", "5", "6", "7", "8"};
  const Case cases[] = {
      {{"3, 5 ,7"}, deleted, {"1", "2", "4", "6", "8"}},
      {{"2", "4"}, deleted, {"1", "3", "5", "6", "7", "8"}},
      {{"8"}, deleted, {"1", "2", "3", "4", "5", "6", "7"}},
      {{"100,200"}, deleted, all},
      {{""}, refused, all},
      {{}, refused, all},
      {{" , "}, refused, all},
      {{"3,,5"}, refused, all},
      {{"3,"}, refused, all},
      {{"3;5"}, refused, all},
      {{"3.0"}, refused, all},
      {{"1) Or (1=1"}, refused, all},
  };
  for (const Case& c : cases) {
    site_.db().Execute("DELETE FROM Question");
    // Deleting rows does not reset the keys. Restarting them gives the eight questions the ids 1
    // to 8 again, the same as their titles, so the expected remainder can be read from the titles.
    testing::RestartKeys(site_.db(), "Question", "Question_Id");
    for (const std::string& title : all) Store({title, kNone, "4", "1", "9", ""});
    PageInput input = site_.Input();
    // With nothing posted the field is absent altogether, which is a different request from one
    // empty value; both are refused with the same message.
    if (!c.posted.empty()) input.form["QuestionId"] = c.posted;
    EXPECT_EQ(RunPage("QuestionListDel", input), c.result)
        << (c.posted.empty() ? "(absent)" : c.posted[0]);
    std::vector<std::string> left;
    for (const Row& row : Rows()) left.push_back(row[0]);
    EXPECT_EQ(left, c.left) << (c.posted.empty() ? "(absent)" : c.posted[0]);
  }
}

TEST_F(QuestionTest, BulkDeleteOfMoreIdsThanOneStatementMayBind) {
  for (const char* title : {"1", "2", "3", "4", "5", "6"}) Store({title, kNone, "4", "1", "9", ""});
  // Ids from 3 on, far past the bind limit, all but 5; most name no row.
  const std::size_t last = site_.db().backend().MaxParameters() + 10;
  std::string list = "3,4";
  for (std::size_t id = 6; id <= last; ++id) list += ", " + std::to_string(id);
  EXPECT_EQ(Run("QuestionListDel", {{"QuestionId", list}}),
            (PageResult{"试题批量删除成功！", false}));
  std::vector<std::string> left;
  for (const Row& row : Rows()) left.push_back(row[0]);
  // Question 5 is left out of the list, so its survival shows that the ids are matched one by one
  // and not as a range.
  EXPECT_EQ(left, (std::vector<std::string>{"1", "2", "5"}));
}

TEST_F(QuestionTest, BulkDeleteIsAllOrNothingAcrossItsStatements) {
  for (const char* title : {"1", "2"}) Store({title, kNone, "4", "1", "9", ""});
  // Moving the second question to id 900 lets the failure come after an earlier statement has
  // already deleted the first one.
  site_.db().Execute("UPDATE Question SET Question_Id = 900 WHERE Question_Title = '2'");
  // Id 1 falls in the first statement, 900 in a later one; the later one fails.
  std::string list = "1";
  for (int id = 2; id <= 900; ++id) list += "," + std::to_string(id);
  testing::CreateTrigger(site_.db(), "Refuse", "BEFORE DELETE", "Question",
                         "OLD.Question_Id = 900");
  MemoryPage page(Input({{"QuestionId", list}}, {}, {}));
  ObjectRef question = CreateObject("QuorixExam.Cls_Question");
  Call(*question, "OnStartPage", page.Context());
  // RunPage expects a normal result, so the page is set up by hand here. The error must reach the
  // caller, and End then confirms that the lock was given back on the way out.
  EXPECT_THROW(Call(*question, "QuestionListDel"), Error);
  EXPECT_FALSE(page.End());
  std::vector<std::string> left;
  for (const Row& row : Rows()) left.push_back(row[0]);
  // Question 1 is there again although its own delete succeeded, so the statements share one
  // transaction.
  EXPECT_EQ(left, (std::vector<std::string>{"1", "2"}));
}

// --- Import -------------------------------------------------------------------------

const std::string kChoiceExample =
    "下列城市中，首都是（B）\r\nA、上海\r\nB、北京\r\nC、广州\r\n\r\n"
    "以下属于水果的是（a、c）\nA、苹果\nB、白菜\nC、香蕉";

// Blocks are parted by an empty line and start with the title; the lines after it are the options.
// CRLF and LF may be mixed in one text. The lower-case "a、c" is stored as "A、C", and its two
// options turn type 1 into type 2.
TEST_F(QuestionTest, ImportStoresTheChoiceExample) {
  EXPECT_EQ(Import(kChoiceExample, "1", "5", "12"), (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"下列城市中，首都是（&nbsp;&nbsp;）", "B", "1", "5", "12",
                         "A、上海<br />B、北京<br />C、广州"},
                        {"以下属于水果的是（&nbsp;&nbsp;）", "A、C", "2", "5", "12",
                         "A、苹果<br />B、白菜<br />C、香蕉"},
                    }));
}

// Faults in the request as a whole are found before the first block is stored, as the empty table
// at the end shows for texts whose blocks are valid. In the second width case 49997 Chinese
// characters make 99994, and the encoded break and the last letter bring it to 100001. A lone
// carriage return does not part lines, so "甲\r乙" is a single line.
TEST_F(QuestionTest, ImportRefusesTheWholeTextBeforeStoringAnything) {
  struct Case {
    std::string text, type, category, admin;
    std::string_view message;
  };
  const Case cases[] = {
      {kChoiceExample, "1", "", "7", "请选择试题分类！"},
      {kChoiceExample, "1", "abc", "7", "请选择试题分类！"},
      {kChoiceExample, "", "2", "7", "导入试题类型获取失败！"},
      {kChoiceExample, "单选", "2", "7", "导入试题类型获取失败！"},
      {"   ", "1", "2", "7", "请输入导入内容！"},
      {"", "1", "2", "7", "请输入导入内容！"},
      // Encoded, the break measures 6: 99994 + 6 + 1.
      {Repeat("a", 99994) + "\nb", "4", "2", "7", "导入内容不能大于100000个字符！"},
      {Repeat("题", 49997) + "\nb", "4", "2", "7", "导入内容不能大于100000个字符！"},
      // One line is refused even when it is a whole true/false question.
      {"地球是圆的（对）", "0", "2", "7", "导入格式有误！"},
      {"甲\r乙", "4", "2", "7", "导入格式有误！"},
      {kChoiceExample, "1", "2", "", "管理员身份无效，请重新登录！"},
      {kChoiceExample, "1", "2", "7a", "管理员身份无效，请重新登录！"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Import(c.text, c.type, c.category, c.admin),
              (PageResult{std::string(c.message), true}))
        << c.text.substr(0, 30);
  }
  EXPECT_TRUE(Rows().empty());
}

// Both texts measure exactly 100000: 99993 + 6 + 1 and 49996*2 + 6 + 2. The 6 belongs to the
// encoded line break, which takes part in the measure although it is not stored. The success
// message speaks of choice questions for these types as well.
TEST_F(QuestionTest, ImportAcceptsTextAtTheWidthLimit) {
  EXPECT_EQ(Import(Repeat("a", 99993) + "\nb", "4"), (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Import(Repeat("题", 49996) + "\nbc", "5"), (PageResult{"选择题导入成功！", false}));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{Repeat("a", 99993), "<null>", "4", "2", "7", "b"}));
  EXPECT_EQ(rows[1], (Row{Repeat("题", 49996), "<null>", "5", "2", "7", "bc"}));
}

TEST_F(QuestionTest, ImportStopsAtTheThirdBlockAndResumesWhenCorrected) {
  const std::string faulty =
      "甲（A）\nA、一\nB、二\n\n乙（b）\nA、一\nB、二\n\n丙没有答案\nA、一\n\n丁（A）\nA、一";
  // Blocks are checked and stored one after the other, so the two before the fault stay and the
  // fourth is not tried. The message begins with the title of the block at fault.
  EXPECT_EQ(Import(faulty, "1"), (PageResult{"丙没有答案未找到试题答案，请按格式填写！", true}));
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"甲（&nbsp;&nbsp;）", "A", "1", "2", "7", "A、一<br />B、二"},
                        {"乙（&nbsp;&nbsp;）", "B", "1", "2", "7", "A、一<br />B、二"},
                    }));
  // Corrected, the stored blocks are passed over as duplicates and the rest stored.
  const std::string corrected =
      "甲（A）\nA、一\nB、二\n\n乙（b）\nA、一\nB、二\n\n丙（A、B）\nA、一\n\n丁（A）\nA、一";
  // Importing the same text again is the way to continue after a fault, which works only because
  // duplicates are passed over without an error.
  EXPECT_EQ(Import(corrected, "1"), (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Rows().size(), 4u);
  EXPECT_EQ(Rows()[2], (Row{"丙（&nbsp;&nbsp;）", "A、B", "2", "2", "7", "A、一"}));
  EXPECT_EQ(Rows()[3], (Row{"丁（&nbsp;&nbsp;）", "A", "1", "2", "7", "A、一"}));
}

// How the title appears in the message depends on how far the block got. When the true/false
// answer is wrong, it has already been cut out and the blanked title is shown; when no usable
// answer was found, the title is shown as typed. It is encoded for HTML in both cases, and an
// empty title leaves the message alone. The stored count covers the blocks before the fault.
TEST_F(QuestionTest, ImportNamesTheFaultyBlockInFrontOfItsMessage) {
  struct Case {
    std::string text, type;
    std::string_view message;
    std::size_t stored;
  };
  const Case cases[] = {
      {"地球是圆的（对）\n\n地球是方的（是）\n理由", "0",
       "地球是方的（&nbsp;&nbsp;）判断题答案必须是对或者错！", 1},
      {"<b>（A）</b>和（B）\nA", "1",
       "&lt;b&gt;（A）&lt;/b&gt;和（B）"
       "试题标题中有两个用中文括号扩起的区域，请将非答案区域的中文括号改为英文括号！",
       0},
      {"填空（ ）\nx", "3", "填空（ ）未找到试题答案，请按格式填写！", 0},
      // Two empty lines between questions: the next title is empty.
      {"甲（A）\nA\n\n\n乙（B）\nB", "1", "未找到试题答案，请按格式填写！", 1},
  };
  for (const Case& c : cases) {
    // Starting each case with an empty table makes the count belong to that case alone and keeps
    // earlier rows from acting as duplicates.
    site_.db().Execute("DELETE FROM Question");
    EXPECT_EQ(Import(c.text, c.type), (PageResult{std::string(c.message), true})) << c.text;
    EXPECT_EQ(Rows().size(), c.stored) << c.text;
  }
}

// Unlike the add form, the import compares titles across all categories: the row in category 9
// stops the same title for category 2. The two "新题" blocks differ only in their answer, which is
// cut out before comparing, so the first one and its answer "错" win. Four line breaks in a row
// make an empty block, which is passed over.
TEST_F(QuestionTest, ImportStoresEachTitleOnceAcrossCategoriesAndWithinTheText) {
  Store({"已有（&nbsp;&nbsp;）", "对", "0", "9", "1", ""});
  EXPECT_EQ(Import("已有（对）\n\n新题（错）\n\n新题（对）\n\n\n\n末题（对）\n", "0"),
            (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"已有（&nbsp;&nbsp;）", "对", "0", "9", "1", ""},
                        {"新题（&nbsp;&nbsp;）", "错", "0", "2", "7", ""},
                        {"末题（&nbsp;&nbsp;）", "对", "0", "2", "7", ""},
                    }));
  // All duplicates still answer success.
  EXPECT_EQ(Import("新题（错）\n\n末题（对）\n", "0"), (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Rows().size(), 3u);
}

// The answer is upper-cased as text and its entities stay lower case: "a<b>" becomes "A&lt;B&gt;",
// since "&LT;" would not be the entity meant. Quotes are encoded and a tab becomes a hard blank,
// as in titles.
TEST_F(QuestionTest, ImportUpperCasesTheAnswerButNotItsEntitiesAndKeepsLinesLikeTheTitle) {
  struct Case {
    std::string text, type;
    Row row;
  };
  const Case cases[] = {
      {"比较（a<b>）\n说明", "3", {"比较（&nbsp;&nbsp;）", "A&lt;B&gt;", "3", "2", "7", "说明"}},
      {"引号（\"x\"与'y'）\n说明",
       "3",
       {"引号（&nbsp;&nbsp;）", "&quot;X&quot;与&#39;Y&#39;", "3", "2", "7", "说明"}},
      {"空白（a\tb）\n说明", "3", {"空白（&nbsp;&nbsp;）", "A&nbsp;B", "3", "2", "7", "说明"}},
      // An option line that ends with the title, and one equal to it, stay options.
      {"首都是（B）\nA、首都是（B）\n首都是（B）\nB、北京",
       "1",
       {"首都是（&nbsp;&nbsp;）", "B", "1", "2", "7",
        "A、首都是（B）<br />首都是（B）<br />B、北京"}},
  };
  for (const Case& c : cases) {
    site_.db().Execute("DELETE FROM Question");
    EXPECT_EQ(Import(c.text, c.type), (PageResult{"选择题导入成功！", false})) << c.text;
    EXPECT_EQ(Rows(), std::vector<Row>{c.row}) << c.text;
  }
}

// Only the two ends of the whole text are trimmed. The blanks around the third title lie inside it
// and are kept, while its lone carriage return is dropped. Backslashes pass through unchanged.
TEST_F(QuestionTest, ImportStoresMarkupAndHostileTextEncoded) {
  const std::string text =
      "<script>alert('x')</script>\n\"引号\"\t和\\反斜杠\n\n"
      "'; DROP TABLE Question; --\r\n答案\r\n\r\n"
      "  简述\r回车  \n参考";
  EXPECT_EQ(Import("  " + text + "  ", "4"), (PageResult{"选择题导入成功！", false}));
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", "<null>", "4", "2", "7",
                         "&quot;引号&quot;&nbsp;和\\反斜杠"},
                        {"&#39;; DROP TABLE Question; --", "<null>", "4", "2", "7", "答案"},
                        {"  简述回车  ", "<null>", "4", "2", "7", "参考"},
                    }));
}

// --- Concurrency and the lock ---------------------------------------------------------

TEST_F(QuestionTest, SimultaneousImportsOfOneTextStoreEachBlockOnce) {
  // Eight pages import the same 40 blocks, each page into its own category. As the import looks
  // for duplicates in every category, the first page to store a block decides, and the others pass
  // over it and still report success.
  constexpr int kBlocks = 40;
  constexpr int kPages = 8;
  std::string text;
  for (int i = 0; i < kBlocks; ++i) {
    text += "第" + std::to_string(i) + "题（" + (i % 2 ? "对" : "错") + "）\n理由\n\n";
  }
  // Holds the threads back until all of them have their object and page ready, so the imports
  // really overlap. Its count must equal the number of threads, or they would wait for ever.
  std::latch start(kPages);
  // Sized beforehand so that each thread writes its own element and no lock is needed; the strings
  // are read only after the threads have been joined.
  std::vector<std::string> bodies(kPages);
  std::vector<std::thread> pages;
  for (int p = 0; p < kPages; ++p) {
    // The number p is copied into the lambda, because the loop changes it while the threads are
    // running.
    pages.emplace_back([&, p] {
      MemoryPage page(Input({{"Question_Content", text},
                             {"Question_Type", "0"},
                             {"Question_Category", std::to_string(p)}},
                            {{"AdminId002", "7"}}, {}));
      ObjectRef question = CreateObject("QuorixExam.Cls_Question");
      Call(*question, "OnStartPage", page.Context());
      start.arrive_and_wait();
      Call(*question, "ImporDo");
      Call(*question, "OnEndPage");
      bodies[static_cast<std::size_t>(p)] = page.Output().body;
    });
  }
  for (std::thread& page : pages) page.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "选择题导入成功！");
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBlocks));
  // The rows follow the order of the text even with eight writers: each page works through the
  // blocks in order, so block 5 can't be stored by any page before block 4 exists.
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)][0],
              "第" + std::to_string(i) + "题（&nbsp;&nbsp;）");
  }
}

// Looking for the duplicate and inserting the row have to happen under one lock. Otherwise two
// pages could both find no such title and both store it.
TEST_F(QuestionTest, SimultaneousAddsOfOneQuestionStoreItOnce) {
  constexpr int kPages = 8;
  std::latch start(kPages);
  std::vector<std::string> bodies(kPages);
  std::vector<std::thread> pages;
  for (int p = 0; p < kPages; ++p) {
    pages.emplace_back([&, p] {
      MemoryPage page(Input(Form("同时（对）", "0"), {{"AdminId002", "7"}}, {}));
      ObjectRef question = CreateObject("QuorixExam.Cls_Question");
      Call(*question, "OnStartPage", page.Context());
      start.arrive_and_wait();
      Call(*question, "QuestionAdd");
      bodies[static_cast<std::size_t>(p)] = page.Output().body;
    });
  }
  for (std::thread& page : pages) page.join();
  // One page stores the question and the other seven are told that it exists, so no request ends
  // without an answer or with a false success.
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "新试题添加成功！"), 1);
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "该试题已经存在，请查证后重试！"), kPages - 1);
  EXPECT_EQ(Rows().size(), 1u);
}

// Each write method meets a trigger that stops its statement. The error must come through, the
// lock must be free at once and the table must be as before, apart from the import, which keeps
// the blocks stored ahead of the fault.
TEST_F(QuestionTest, ADatabaseErrorUnderTheLockReleasesItAndChangesNothingHalfway) {
  const std::int64_t kept = Store({"留下", kNone, "4", "1", "9", ""});
  const std::string key = std::to_string(kept);
  struct Case {
    std::string_view trigger;  // the write it stops
    std::string_view method;
    PageInput input;
  };
  PageInput add = Input(Form("新题（对）", "0"), {{"AdminId002", "7"}}, {});
  PageInput edit = Input(Form("改题（对）", "0"), {}, {});
  // The edit takes its id from the form, while the delete below takes it from the query.
  edit.form["Id"] = {key};
  PageInput del = Input({}, {}, {{"Id", key}});
  PageInput list = Input({{"QuestionId", "1,2,3," + key}}, {}, {});
  PageInput import = Input({{"Question_Content", "一（对）\n\n二（对）\n\n坏（对）\n\n三（对）\n"},
                            {"Question_Type", "0"},
                            {"Question_Category", "1"}},
                           {{"AdminId002", "7"}}, {});
  const Case cases[] = {
      {"BEFORE INSERT", "QuestionAdd", add},
      {"BEFORE UPDATE", "QuestionEdit", edit},
      {"BEFORE DELETE", "QuestionDel", del},
      {"BEFORE DELETE", "QuestionListDel", list},
      // Only the third block's insert fails: the two before it stay stored, as they
      // would block by block, and the fourth is not stored.
      {"BEFORE INSERT", "ImporDo", import},
  };
  // Holds just the one question that edit and the two deletes aim at, so a half-done write by any
  // of them shows as a difference.
  const std::vector<Row> before = Rows();
  for (const Case& c : cases) {
    // An empty condition lets the trigger fire for every row. For the import it fires only for the
    // third title, so that two inserts succeed first.
    const std::string when = c.method == "ImporDo" ? "NEW.Question_Title LIKE '坏%'" : "";
    testing::CreateTrigger(site_.db(), "Refuse", std::string(c.trigger), "Question", when);
    MemoryPage page(c.input);
    ObjectRef question = CreateObject("QuorixExam.Cls_Question");
    Call(*question, "OnStartPage", page.Context());
    EXPECT_THROW(Call(*question, c.method), Error) << c.method;
    // Asked before OnEndPage and End have run, so the lock must have been released while the error
    // left the method and not by the clean-up at the end of the page.
    EXPECT_FALSE(SiteLock::Process().HeldBy(
        std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())
            ->application()
            .get()))
        << c.method << " left the application lock held";
    // Has to go before the next case creates a trigger of the same name, and before the repeated
    // add below, which would fail again with it in place.
    testing::DropTrigger(site_.db(), "Refuse", "Question");
    if (c.method == "ImporDo") {
      Recordset rs;
      rs.Open(
          "SELECT Question_Title FROM Question WHERE Question_Title <> '留下' ORDER BY Question_Id",
          site_.db());
      std::vector<std::string> titles;
      for (; !rs.Eof(); rs.MoveNext()) titles.push_back(rs.Field(0).ToText());
      EXPECT_EQ(titles, (std::vector<std::string>{"一（&nbsp;&nbsp;）", "二（&nbsp;&nbsp;）"}));
      // The record set is closed before the rows it was reading are deleted over the same
      // connection.
      rs.Close();
      // Removes the two blocks the import was right to keep, so that the comparison with the
      // starting rows holds for this case too.
      site_.db().Execute("DELETE FROM Question WHERE Question_Title <> '留下'");
    }
    EXPECT_EQ(Rows(), before) << c.method;
    // The object's record set was closed on the way out: the object works again.
    if (c.method == "QuestionAdd") {
      Call(*question, c.method);
      // The body holds this message alone, although it is the second call on the same page, so the
      // failed one wrote nothing to the response.
      EXPECT_EQ(page.Output().body, "新试题添加成功！");
      site_.db().Execute("DELETE FROM Question WHERE Question_Title <> '留下'");
    }
    EXPECT_FALSE(page.End()) << c.method;
  }
}

}  // namespace
}  // namespace quorix
