#include "paper/cls_paper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "paper/paper_form.h"
#include "quorix/date.h"
#include "quorix/page_context.h"
#include "quorix/question_types.h"

namespace quorix {
namespace {

using paper::NumberValue;
using NumberField = Cls_Paper::NumberField;

// --- Queries ------------------------------------------------------------------------

// Newest first, so that the read-back after an insert finds the row just added.
constexpr std::string_view kSelectByNameAndAdmin =
    "Select * From [Paper] Where Paper_Name=? And Paper_Admin=? Order By Paper_Id Desc";
constexpr std::string_view kSelectById = "Select * From [Paper] Where Paper_Id=?";
constexpr std::string_view kSelectCategories =
    "Select * From [QuestionCategory] Order By QuestionCategory_Id Asc";

// The bank counts, by [restricted to one category][restricted to one administrator].
constexpr std::string_view kCountQuestions[2][2] = {
    {"Select Count(*) From [Question] Where Question_Type=?",
     "Select Count(*) From [Question] Where Question_Type=? And Question_Admin=?"},
    {"Select Count(*) From [Question] Where Question_Type=? And Question_Category=?",
     "Select Count(*) From [Question] Where Question_Type=? And Question_Category=? And "
     "Question_Admin=?"},
};

// --- The form -----------------------------------------------------------------------

constexpr std::int16_t kBothBounds = 0;
constexpr std::int16_t kUpperBoundOnly = 2;

constexpr NumberField kCheck{"Paper_Check", "请选择是否判断答题完全！"};
constexpr NumberField kState{"Paper_State", "请选择考试状态！"};
constexpr NumberField kReDo{"Paper_ReDo", "请选择是否允许重考！"};
constexpr NumberField kType{"Paper_Type", "请选择抽题类型！"};
constexpr NumberField kQuestionTrue{"Paper_QuestionTrue", "请选择考题是否固定！"};
constexpr NumberField kVacancy{"Paper_Vacancy", "请选择填空题判分方式！"};
constexpr NumberField kExamTime{"Paper_ExamTime", "考试时长必须是数字！"};
constexpr NumberField kExamType{"Paper_ExamType", "请选择考生调用方式！"};
constexpr NumberField kChangeOption{"Paper_ChangeOption", "请选择是否开启选择题打乱选项顺序！"};
constexpr NumberField kPractise{"Paper_Practise", "请选择是考试还是练习！"};
constexpr NumberField kId{"Id", "系统参数错误！"};

// The number settings in the order in which each form tests them.
constexpr NumberField kAddNumbers[] = {kCheck,   kState,    kReDo,     kType,         kQuestionTrue,
                                       kVacancy, kExamTime, kExamType, kChangeOption, kPractise};
constexpr NumberField kEditNumbers[] = {kCheck,    kState,        kReDo, kQuestionTrue,
                                        kExamTime, kChangeOption, kId};
constexpr NumberField kEditCompositionNumbers[] = {kType, kVacancy, kPractise};

// --- The row ------------------------------------------------------------------------

// The columns that an add fills, in its order.
constexpr std::string_view kAddColumns[] = {
    "Paper_StartTime", "Paper_EndTime",   "Paper_Name",        "Paper_State",
    "Paper_ReDo",      "Paper_Type",      "Paper_FileType",    "Paper_Check",
    "Paper_Num",       "Paper_AllNum",    "Paper_Vacancy",     "Paper_Content",
    "Paper_Question0", "Paper_Question1", "Paper_Question2",   "Paper_Question3",
    "Paper_Question4", "Paper_Question5", "Paper_Practise",    "Paper_QuestionTrue",
    "Paper_ExamTime",  "Paper_ExamType",  "Paper_ExamClasses", "Paper_ChangeOption",
    "Paper_Admin"};

// The columns that every edit rewrites, then those that only a new composition does.
constexpr std::string_view kEditColumns[] = {
    "Paper_StartTime",    "Paper_EndTime",  "Paper_Name",     "Paper_State", "Paper_ReDo",
    "Paper_QuestionTrue", "Paper_ExamTime", "Paper_FileType", "Paper_Check", "Paper_ChangeOption"};
constexpr std::string_view kEditCompositionColumns[] = {
    "Paper_Vacancy",   "Paper_Type",      "Paper_Num",       "Paper_AllNum",
    "Paper_Content",   "Paper_Question0", "Paper_Question1", "Paper_Question2",
    "Paper_Question3", "Paper_Question4", "Paper_Question5", "Paper_Practise"};

// --- Answers ------------------------------------------------------------------------

std::string Posted(std::string_view field) {
  return std::string(TrimSpaces(CurrentRequest().Form(field)));
}

// A number for a query parameter: a whole one as a whole number, any other as it is.
Variant NumberParameter(double value) {
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) <= kExactLimit) {
    return Variant::FromInt64(static_cast<std::int64_t>(value));
  }
  return Variant(value);
}

// A numeric text that equals the number, as a number.
bool NumberEquals(const std::string& text, double number) {
  return IsNumericText(text) && NumberValue(text) == number;
}

void WriteColumns(Recordset& recordset, const std::map<std::string_view, Variant, std::less<>>& row,
                  std::span<const std::string_view> columns) {
  for (std::string_view column : columns) recordset.SetField(column, row.at(column));
}

}  // namespace

Cls_Paper::Cls_Paper() = default;
Cls_Paper::~Cls_Paper() = default;

std::span<const dispatch::Method<Cls_Paper>> Cls_Paper::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Paper> kMethods[] = {
      Bind<&Cls_Paper::OnStartPage>("OnStartPage"),
      Bind<&Cls_Paper::OnEndPage>("OnEndPage"),
      Bind<&Cls_Paper::PaperAdd>("PaperAdd"),
      Bind<&Cls_Paper::PaperEdit>("PaperEdit"),
      Bind<&Cls_Paper::GetCategoryCount>("GetCategoryCount"),
  };
  return kMethods;
}

void Cls_Paper::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_.Create();
  conn_->Open(CurrentApplication().Value("ConnStr"));
}

void Cls_Paper::OnEndPage() {
  fun_obj_.Release();
  conn_.Release();
  page::Clear();
}

// --- Add and edit -------------------------------------------------------------------

Variant Cls_Paper::PaperAdd() {
  std::optional<PaperRow> row = CheckTexts();
  if (!row || !CheckExamClasses(*row) || !CheckNumbers(kAddNumbers, *row)) return {};
  FilterFileTypes(*row);
  // The adding administrator: without one the duplicate test and the read-back would
  // have nothing to compare with.
  const std::optional<std::int64_t> admin = CheckAdministrator();
  if (!admin || !ComposePaper(*row)) return {};
  (*row)["Paper_Admin"] = Variant::FromInt64(*admin);
  return StoreNewPaper(*row);
}

Variant Cls_Paper::PaperEdit(std::int16_t paper_now) {
  const bool with_composition = paper_now == 1;
  std::optional<PaperRow> row = CheckTexts();
  if (!row || !CheckNumbers(kEditNumbers, *row)) return {};
  FilterFileTypes(*row);
  if (with_composition && (!CheckNumbers(kEditCompositionNumbers, *row) || !ComposePaper(*row))) {
    return {};
  }
  StoreChanges(*row, with_composition);
  return {};
}

// --- Settings -----------------------------------------------------------------------

// Name, period and upload types, the same in both forms. The times must be dates
// before anything is stored, kept in the stored form.
std::optional<Cls_Paper::PaperRow> Cls_Paper::CheckTexts() {
  const std::string name = Encoded("Paper_Name");
  const std::string start = Encoded("Paper_StartTime");
  const std::string end = Encoded("Paper_EndTime");
  if (!fun_obj_.CheckText(name, 1, 255, kBothBounds, "请输入考试名称！",
                          "考试名称不能大于255个字符！") ||
      !fun_obj_.CheckText(start, 1, 50, kBothBounds, "请选择开始时间！",
                          "开始时间不能大于50个字符！") ||
      !fun_obj_.CheckText(end, 1, 50, kBothBounds, "请选择结束时间！",
                          "分结束时间不能大于50个字符！")) {
    return std::nullopt;
  }
  const std::optional<Date> start_time = ParseDate(start);
  if (!start_time) {
    Refuse("开始时间格式不正确！");
    return std::nullopt;
  }
  const std::optional<Date> end_time = ParseDate(end);
  if (!end_time) {
    Refuse("结束时间格式不正确！");
    return std::nullopt;
  }
  if (*end_time < *start_time) {
    Refuse("结束时间不能早于开始时间！");
    return std::nullopt;
  }
  const std::string file_types = Encoded("Paper_FileType");
  if (!fun_obj_.CheckText(file_types, 0, 255, kUpperBoundOnly, "",
                          "操作题上传文件类型不能大于255个字符！")) {
    return std::nullopt;
  }
  return PaperRow{{"Paper_Name", Variant(name)},
                  {"Paper_StartTime", Variant(*start_time)},
                  {"Paper_EndTime", Variant(*end_time)},
                  {"Paper_FileType", Variant(file_types)}};
}

// An exam bound to classes (Paper_ExamType 1) stores its ids wrapped in commas.
bool Cls_Paper::CheckExamClasses(PaperRow& row) {
  std::string classes = paper::RemoveBlanks(Encoded("Paper_ExamClasses"));
  if (NumberEquals(Posted("Paper_ExamType"), 1)) {
    if (!fun_obj_.CheckText(classes, 0, 255, kUpperBoundOnly, "", "选择的考试班级太多了哦！"))
      return false;
    classes = "," + classes + ",";
  }
  row["Paper_ExamClasses"] = Variant(std::move(classes));
  return true;
}

bool Cls_Paper::CheckNumbers(std::span<const NumberField> fields, PaperRow& row) {
  for (const NumberField& field : fields) {
    std::string value = Posted(field.name);
    if (!fun_obj_.CheckNumber(value, field.message)) return false;
    row[field.name] = Variant(std::move(value));
  }
  return true;
}

void Cls_Paper::FilterFileTypes(PaperRow& row) {
  Variant& file_types = row.at("Paper_FileType");
  file_types = Variant(paper::FilterFileTypes(file_types.ToText()));
}

// --- Composition --------------------------------------------------------------------

// Points, then the counts of the drawing mode, then the stored texts. Anything but
// mode 0 or 1 reads no counts and ends at the test for at least one question.
bool Cls_Paper::ComposePaper(PaperRow& row) {
  PaperComposition composition;
  if (!ReadPoints(composition)) return false;
  const std::string draw_type = row.at(kType.name).ToText();
  if (NumberEquals(draw_type, 0)) {
    composition.draw_type = 0;
    if (!ReadTypeCounts(composition)) return false;
  } else if (NumberEquals(draw_type, 1)) {
    composition.draw_type = 1;
    if (!ReadCategoryCounts(composition)) return false;
  }
  const StoredComposition stored = Format(composition);
  if (std::all_of(stored.totals.begin(), stored.totals.end(), [](auto n) { return n == 0; })) {
    Refuse("至少要有一道试题！");
    return false;
  }
  // Points that are each a number can still multiply past any number.
  if (!std::isfinite(stored.all_num)) {
    Refuse("试卷总分超出范围！");
    return false;
  }
  row["Paper_Num"] = Variant(stored.paper_num);
  row["Paper_AllNum"] = Variant(stored.all_num);
  row["Paper_Content"] = Variant(stored.paper_content);
  for (int t = 0; t < kQuestionTypes; ++t) {
    row[kQuestionCountColumns[t]] = Variant::FromInt64(stored.totals[t]);
  }
  return true;
}

// The points as typed; an empty field is none. Negative points would make the score
// shrink with every question drawn, and a value beyond any number cannot be scored.
bool Cls_Paper::ReadPoints(PaperComposition& composition) {
  for (int t = 0; t < kQuestionTypes; ++t) {
    std::string points = Posted("Num" + std::to_string(t));
    if (points.empty()) continue;
    const std::string not_a_number = Concat({kQuestionTypeNames[t], "分值必须是数字！"});
    if (!fun_obj_.CheckNumber(points, not_a_number)) return false;
    const double value = NumberValue(points);
    if (value < 0) {
      Refuse(Concat({kQuestionTypeNames[t], "分值不能是负数！"}));
      return false;
    }
    if (!std::isfinite(value)) {
      Refuse(not_a_number);
      return false;
    }
    composition.points_text[t] = std::move(points);
    if (t == kMultipleChoice) {
      const std::optional<std::int64_t> percent = ReadPartialPercent();
      if (!percent) return false;
      composition.partial_percent = *percent;
    }
  }
  return true;
}

// The share of the multiple-choice points for a partly correct answer. Empty or not
// a number means none; a percentage must stay a 32-bit number for the readers.
std::optional<std::int64_t> Cls_Paper::ReadPartialPercent() {
  const std::string posted = Posted("Paper_Multiselect");
  if (!IsNumericText(posted)) return 0;
  const double percent = RoundHalfEven(NumberValue(posted));
  if (percent > std::numeric_limits<std::int32_t>::max()) {
    Refuse("多选题部分得分百分比超出范围！");
    return std::nullopt;
  }
  return percent > 0 ? static_cast<std::int64_t>(percent) : 0;
}

bool Cls_Paper::ReadTypeCounts(PaperComposition& composition) {
  const std::optional<std::array<std::int64_t, kQuestionTypes>> counts = ReadCounts(0, "All");
  if (!counts) return false;
  composition.type_counts = *counts;
  return true;
}

// One segment for every category of the bank now, also one that the form did not
// show; fields of a category that is gone are not read.
bool Cls_Paper::ReadCategoryCounts(PaperComposition& composition) {
  OpenQuery categories(*rs_, kSelectCategories, *conn_);
  for (; !rs_->Eof(); rs_->MoveNext()) {
    const std::int64_t id = rs_->Field("QuestionCategory_Id").ToInt64();
    const std::optional<std::array<std::int64_t, kQuestionTypes>> counts =
        ReadCounts(id, "Category" + std::to_string(id) + "A");
    if (!counts) return false;
    composition.category_counts.push_back({id, *counts});
  }
  return true;
}

// The six bank counts of the scope first, then the six requested counts, each
// against its bank count. The label names the type only, not the category.
std::optional<std::array<std::int64_t, kQuestionTypes>> Cls_Paper::ReadCounts(
    std::int64_t category_id, const std::string& field_prefix) {
  std::array<std::int64_t, kQuestionTypes> bank{};
  for (int t = 0; t < kQuestionTypes; ++t) {
    bank[t] = BankCount(static_cast<double>(category_id), t);
  }
  std::array<std::int64_t, kQuestionTypes> counts{};
  for (int t = 0; t < kQuestionTypes; ++t) {
    const std::string requested = Posted(field_prefix + std::to_string(t));
    if (requested.empty()) continue;
    const std::optional<std::int64_t> count =
        CheckDrawCount(requested, bank[t], Concat({"所有", kQuestionTypeNames[t]}));
    if (!count) return std::nullopt;
    counts[t] = *count;
  }
  return counts;
}

// The requested count as a whole number (an exact half to the even one), or nothing
// after its message. A count beyond 32 bits always exceeds the bank.
std::optional<std::int64_t> Cls_Paper::CheckDrawCount(const std::string& requested,
                                                      std::int64_t bank_count,
                                                      std::string_view label) {
  if (!fun_obj_.CheckNumber(requested, Concat({label, "抽题个数必须是数字！"})))
    return std::nullopt;
  const double value = NumberValue(requested);
  if (value < 0) {
    Refuse(Concat({label, "抽题个数不能是负数！"}));
    return std::nullopt;
  }
  const double whole = RoundHalfEven(value);
  if (whole > std::numeric_limits<std::int32_t>::max() || whole > static_cast<double>(bank_count)) {
    Refuse(Concat({label, "个数超出库中试题数量！"}));
    return std::nullopt;
  }
  return static_cast<std::int64_t>(whole);
}

Variant Cls_Paper::GetCategoryCount(const Variant& category_id, const Variant& question_type) {
  const auto number = [](const Variant& value, std::string_view name) {
    try {
      return value.ToDouble();
    } catch (const Error& e) {
      throw Error("Cls_Paper.GetCategoryCount: " + std::string(name) + ": " + e.what());
    }
  };
  return Variant::FromInt64(
      BankCount(number(category_id, "CategoryId"), number(question_type, "QuestionType")));
}

// Questions of the type, in one category when the id is above 0, and only the
// administrator's own for an administrator of type 3 (none when the id is unusable).
std::int64_t Cls_Paper::BankCount(double category_id, double question_type) {
  const Request& request = CurrentRequest();
  const bool own_only = NumberEquals(request.Cookies("AdminType002"), 3);
  const bool one_category = category_id > 0;
  std::vector<Variant> params{NumberParameter(question_type)};
  if (one_category) params.push_back(NumberParameter(category_id));
  if (own_only) {
    const std::optional<std::int64_t> admin = ParseWholeNumber(request.Cookies("AdminId002"));
    if (!admin) return 0;
    params.push_back(Variant::FromInt64(*admin));
  }
  OpenQuery count(*count_rs_, kCountQuestions[one_category][own_only], *conn_, params);
  const std::int64_t found = count_rs_->Field(0).ToInt64();
  return found > 0 ? found : 0;
}

// --- The row ------------------------------------------------------------------------

// The duplicate test, the insert and the read-back under one lock and in one write
// transaction, so that two pages adding one name for one administrator at once store
// one paper, also from two processes on one database.
Variant Cls_Paper::StoreNewPaper(const PaperRow& row) {
  const Variant name_and_admin[] = {row.at("Paper_Name"), row.at("Paper_Admin")};
  ApplicationLock lock(CurrentApplication());
  Transaction transaction(*conn_);
  {
    OpenQuery existing(*rs_, kSelectByNameAndAdmin, *conn_, name_and_admin);
    if (!rs_->Eof()) {
      Tell("该考试已经存在，请重新选择！");
      return {};
    }
    rs_->AddNew();
    WriteColumns(*rs_, row, kAddColumns);
    rs_->Update();
  }
  OpenQuery added(*rs_, kSelectByNameAndAdmin, *conn_, name_and_admin);
  transaction.Commit();
  if (rs_->Eof()) {
    Tell("考试未正常入库！");
    return Variant(std::int32_t{0});
  }
  Tell("新考试添加成功！");
  Variant paper_id = rs_->Field("Paper_Id");
  return paper_id;
}

// An Id that is a number but no whole one names no paper.
void Cls_Paper::StoreChanges(const PaperRow& row, bool with_composition) {
  const std::optional<std::int64_t> id = ParseWholeNumber(row.at(kId.name).ToText());
  if (!id) {
    Tell("考试不存在！");
    return;
  }
  const Variant key[] = {Variant::FromInt64(*id)};
  OpenQuery paper(*rs_, kSelectById, *conn_, key);
  if (rs_->Eof()) {
    Tell("考试不存在！");
    return;
  }
  {
    ApplicationLock lock(CurrentApplication());
    WriteColumns(*rs_, row, kEditColumns);
    if (with_composition) WriteColumns(*rs_, row, kEditCompositionColumns);
    rs_->Update();
  }
  Tell("考试修改成功！");
}

// --- FunObj -------------------------------------------------------------------------

std::string Cls_Paper::Encoded(std::string_view field) {
  return fun_obj_.HtmlEncode(Posted(field));
}

}  // namespace quorix
