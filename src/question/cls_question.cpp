#include "question/cls_question.h"

#include <algorithm>

#include "common/cls_fun.h"
#include "quorix/page_context.h"
#include "quorix/question_import.h"

namespace quorix {
namespace {

using question::MarkedQuestion;
using question::Operation;

constexpr std::string_view kSelectByTitleInCategory =
    "Select * From [Question] Where Question_Title=? And Question_Category=?";
constexpr std::string_view kSelectByTitle = "Select * From [Question] Where Question_Title=?";
constexpr std::string_view kSelectById = "Select * From [Question] Where Question_Id=?";

constexpr std::string_view kNoSuchQuestion = "试题不存在！";

// Ids deleted by one statement, at most; the backend may allow fewer.
constexpr std::size_t kDeleteChunk = 500;

std::string Trimmed(const std::string& text) { return std::string(TrimSpaces(text)); }

// The value that the category column holds for the posted text (a number by its check).
Variant CategoryValue(const std::string& category) {
  return ConvertForColumn(Variant(category), ColumnKind::kInteger, "Question_Category");
}

// The fields that add, edit and import write, in the order they write them.
void SetQuestionFields(Recordset& recordset, const MarkedQuestion& question,
                       const Variant& category, const std::string& posted_type) {
  recordset.SetField("Question_Title", Variant(question.title));
  if (question.answer) recordset.SetField("Question_Answer", Variant(*question.answer));
  recordset.SetField("Question_Content", Variant(question.content));
  recordset.SetField("Question_Category", category);
  recordset.SetField("Question_Type",
                     question.type ? Variant(std::int32_t{*question.type}) : Variant(posted_type));
}

}  // namespace

Cls_Question::Cls_Question() = default;
Cls_Question::~Cls_Question() = default;

std::span<const dispatch::Method<Cls_Question>> Cls_Question::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Question> kMethods[] = {
      Bind<&Cls_Question::OnStartPage>("OnStartPage"),
      Bind<&Cls_Question::OnEndPage>("OnEndPage"),
      Bind<&Cls_Question::QuestionAdd>("QuestionAdd"),
      Bind<&Cls_Question::QuestionEdit>("QuestionEdit"),
      Bind<&Cls_Question::QuestionDel>("QuestionDel"),
      Bind<&Cls_Question::QuestionListDel>("QuestionListDel"),
      Bind<&Cls_Question::ImporDo>("ImporDo"),
  };
  return kMethods;
}

void Cls_Question::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_.Create();
  conn_->Open(CurrentApplication().Value("ConnStr"));
}

void Cls_Question::OnEndPage() {
  fun_obj_.Release();
  conn_.Release();
  page::Clear();
}

// --- Add and edit -------------------------------------------------------------------

Variant Cls_Question::QuestionAdd() {
  const QuestionForm form = ReadQuestionForm();
  if (!CheckQuestionForm(form)) return {};
  const std::optional<MarkedQuestion> question = MarkQuestion(form, Operation::kAdd);
  if (!question) return {};
  const std::optional<std::int64_t> admin = CheckAdministrator();
  if (!admin) return {};

  const Variant category = CategoryValue(form.category);
  const Variant duplicate_key[] = {Variant(question->title), category};
  std::string_view message = "该试题已经存在，请查证后重试！";
  {
    // The duplicate test and the insert as one step, under the lock and in one write
    // transaction, so that two pages (of one process or of several) posting the same
    // question at once store it once.
    ApplicationLock lock(CurrentApplication());
    Transaction transaction(*conn_);
    OpenQuery query(*rs_, kSelectByTitleInCategory, *conn_, duplicate_key);
    if (rs_->Eof()) {
      rs_->AddNew();
      SetQuestionFields(*rs_, *question, category, form.type);
      rs_->SetField("Question_Admin", Variant::FromInt64(*admin));
      rs_->Update();
      message = "新试题添加成功！";
    }
    transaction.Commit();
  }
  Tell(message);
  return {};
}

Variant Cls_Question::QuestionEdit() {
  const QuestionForm form = ReadQuestionForm();
  const std::string id = Trimmed(CurrentRequest().Form("Id"));
  if (!CheckQuestionForm(form) || !fun_obj_.CheckNumber(id, "参数错误！")) return {};
  const std::optional<MarkedQuestion> question = MarkQuestion(form, Operation::kEdit);
  if (!question) return {};

  const Variant category = CategoryValue(form.category);
  std::string_view message = kNoSuchQuestion;
  // A numeric Id that is not a whole number names no row.
  if (const std::optional<std::int64_t> key = ParseWholeNumber(id)) {
    const Variant params[] = {Variant::FromInt64(*key)};
    OpenQuery query(*rs_, kSelectById, *conn_, params);
    if (!rs_->Eof()) {
      ApplicationLock lock(CurrentApplication());
      SetQuestionFields(*rs_, *question, category, form.type);
      rs_->Update();
      message = "试题修改成功！";
    }
  }
  Tell(message);
  return {};
}

Cls_Question::QuestionForm Cls_Question::ReadQuestionForm() {
  const Request& request = CurrentRequest();
  return {request.Form("Question_Title"), Trimmed(request.Form("Question_Content")),
          Trimmed(request.Form("Question_Category")), Trimmed(request.Form("Question_Type"))};
}

bool Cls_Question::CheckQuestionForm(const QuestionForm& form) {
  return fun_obj_.CheckText(form.title, 1.0, 10000, std::int16_t{0}, "请输入试题！",
                            "试题不能大于10000个字符！") &&
         fun_obj_.CheckNumber(form.category, "请选择试题分类！") &&
         fun_obj_.CheckNumber(form.type, "请选择试题类型！");
}

// The answer cut out of the title, the options checked and the type refined; nothing
// when the form was refused.
std::optional<MarkedQuestion> Cls_Question::MarkQuestion(const QuestionForm& form,
                                                         Operation operation) {
  MarkedQuestion question{question::NormaliseParagraphs(form.title),
                          question::NormaliseParagraphs(form.content),
                          {},
                          {}};
  const std::optional<int> type = question::AnswerCarryingType(form.type);
  if (!type) return question;

  question::Extraction extraction = question::ExtractAnswer(question.title, operation);
  if (!extraction.ok()) {
    Refuse(extraction.failure);
    return std::nullopt;
  }
  const std::string& answer = extraction.marked.answer;
  if (*type == kTrueFalse && !question::IsTrueFalseAnswer(answer)) {
    Refuse(question::kTrueFalseMessage);
    return std::nullopt;
  }
  if (question::RefinesType(operation, *type) &&
      !fun_obj_.CheckText(question.content, 1.0, 10000, std::int16_t{0}, "请输入试题选项！",
                          "试题选项不能大于10000个字符！")) {
    return std::nullopt;
  }
  question.type = question::RefineType(operation, *type, answer);
  question.title = std::move(extraction.marked.stored_title);
  question.answer = std::move(extraction.marked.answer);
  return question;
}

// --- Delete -------------------------------------------------------------------------

Variant Cls_Question::QuestionDel() {
  const std::string id = Trimmed(CurrentRequest().QueryString("Id"));
  if (!fun_obj_.CheckNumber(id, "系统参数错误，请刷新页面！")) return {};

  std::string_view message = kNoSuchQuestion;
  if (const std::optional<std::int64_t> key = ParseWholeNumber(id)) {
    const Variant params[] = {Variant::FromInt64(*key)};
    OpenQuery query(*rs_, kSelectById, *conn_, params);
    if (!rs_->Eof()) {
      ApplicationLock lock(CurrentApplication());
      rs_->Delete();
      message = "试题删除成功！";
    }
  }
  Tell(message);
  return {};
}

Variant Cls_Question::QuestionListDel() {
  const std::optional<std::vector<std::int64_t>> ids =
      question::ParseIdList(CurrentRequest().Form("QuestionId"));
  if (!ids) {
    Refuse("请选择要删除的试题！");
    return {};
  }
  DeleteQuestions(*ids);
  Tell("试题批量删除成功！");
  return {};
}

// One statement per chunk of ids, every chunk the same text (the last one padded with
// its own last id) so that the statement is prepared once; all chunks in one
// transaction, so a long list is deleted whole or not at all.
void Cls_Question::DeleteQuestions(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  const std::size_t chunk = std::min({kDeleteChunk, conn_->backend().MaxParameters(), ids.size()});
  std::string sql = "Delete From [Question] Where Question_Id In (?";
  for (std::size_t i = 1; i < chunk; ++i) sql += ",?";
  sql += ")";

  std::vector<Variant> params(chunk);
  ApplicationLock lock(CurrentApplication());
  Transaction transaction(*conn_);
  for (std::size_t start = 0; start < ids.size(); start += chunk) {
    for (std::size_t i = 0; i < chunk; ++i) {
      params[i] = Variant::FromInt64(ids[std::min(start + i, ids.size() - 1)]);
    }
    conn_->Execute(sql, params);
  }
  transaction.Commit();
}

// --- Import -------------------------------------------------------------------------

// The blocks are read and checked first; then the good ones before the first faulty
// block are stored in one transaction under one lock, each after its duplicate test.
Variant Cls_Question::ImporDo() {
  const Request& request = CurrentRequest();
  const std::string category = Trimmed(request.Form("Question_Category"));
  const std::string type = Trimmed(request.Form("Question_Type"));
  const std::string text = fun_obj_.HtmlEncode(Trimmed(request.Form("Question_Content")));
  if (!fun_obj_.CheckNumber(category, "请选择试题分类！") ||
      !fun_obj_.CheckNumber(type, "导入试题类型获取失败！") ||
      !fun_obj_.CheckText(text, 1.0, 100000, std::int16_t{0}, "请输入导入内容！",
                          "导入内容不能大于100000个字符！")) {
    return {};
  }
  if (text.find(question::kLineBreak) == std::string::npos) {
    Refuse("导入格式有误！");
    return {};
  }
  const std::optional<std::int64_t> admin = CheckAdministrator();
  if (!admin) return {};

  const question::ImportPlan plan = question::PlanImport(text, type);
  StoreImported(plan.questions, CategoryValue(category), type, *admin);
  if (!plan.fault.empty()) {
    Refuse(plan.fault);
    return {};
  }
  Tell("选择题导入成功！");
  return {};
}

// A title that is stored already, in any category or earlier in the same text, is
// passed over.
void Cls_Question::StoreImported(const std::vector<MarkedQuestion>& questions,
                                 const Variant& category, const std::string& posted_type,
                                 std::int64_t admin) {
  if (questions.empty()) return;
  ApplicationLock lock(CurrentApplication());
  Transaction transaction(*conn_);
  try {
    for (const MarkedQuestion& question : questions) {
      const Variant title[] = {Variant(question.title)};
      OpenQuery query(*rs_, kSelectByTitle, *conn_, title);
      if (!rs_->Eof()) continue;
      rs_->AddNew();
      SetQuestionFields(*rs_, question, category, posted_type);
      rs_->SetField("Question_Admin", Variant::FromInt64(admin));
      rs_->Update();
    }
  } catch (const Error&) {
    // As when blocks are stored one by one, those stored before a database error stay.
    transaction.KeepAfterError();
    throw;
  }
  transaction.Commit();
}

// --- Checks -------------------------------------------------------------------------

}  // namespace quorix
