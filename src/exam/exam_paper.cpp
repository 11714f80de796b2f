#include "exam/exam_paper.h"

#include "quorix/date.h"
#include "quorix/error.h"
#include "quorix/paper_period.h"
#include "quorix/question_types.h"

namespace quorix::exam {
namespace {

constexpr std::string_view kOpenPaperSql =
    "Select * From [Paper] Where Paper_Id=? And Paper_State=0";

// The stored texts of the composition must be there: a null is a damaged row.
std::string StoredText(const Recordset& rs, std::string_view column) {
  const Variant& value = rs.Field(column);
  if (value.IsNull()) throw Error("The paper's " + std::string(column) + " is damaged: it is null");
  return value.ToText();
}

double NumberField(const Recordset& rs, std::string_view column) {
  const Variant& value = rs.Field(column);
  if (value.IsNull()) return 0;
  try {
    return value.ToDouble();
  } catch (const Error& e) {
    throw Error("The paper's " + std::string(column) + " is damaged: " + e.what());
  }
}

// A setting or total of the row as a whole number; a null reads as 0.
std::int64_t WholeField(const Recordset& rs, std::string_view column) {
  const double value = RoundHalfEven(NumberField(rs, column));
  if (!(value >= -9.2e18 && value <= 9.2e18)) {
    throw Error("The paper's " + std::string(column) + " is damaged: " + FormatNumber(value) +
                " is out of range");
  }
  return static_cast<std::int64_t>(value);
}

ExamPaper ReadPaper(const Recordset& rs) {
  ExamPaper paper;
  paper.name = TextField(rs, "Paper_Name");
  std::array<std::int64_t, kQuestionTypes> totals{};
  for (int t = 0; t < kQuestionTypes; ++t) totals[t] = WholeField(rs, kQuestionCountColumns[t]);
  const std::int64_t paper_type = WholeField(rs, "Paper_Type");
  paper.composition =
      Parse(paper_type == 0 ? 0 : 1, StoredText(rs, "Paper_Num"), StoredText(rs, "Paper_Content"),
            totals, NumberField(rs, "Paper_AllNum"));
  paper.check = WholeField(rs, "Paper_Check");
  paper.practise = WholeField(rs, "Paper_Practise");
  paper.vacancy = WholeField(rs, "Paper_Vacancy");
  paper.change_option = WholeField(rs, "Paper_ChangeOption");
  return paper;
}

}  // namespace

std::optional<ExamPaper> FindOpenPaper(Recordset& rs, Connection& conn,
                                       std::string_view paper_cookie) {
  const std::optional<std::int64_t> paper_id = RequestKey(paper_cookie);
  if (!paper_id) return std::nullopt;
  const Variant params[] = {Variant::FromInt64(*paper_id)};
  rs.Open(kOpenPaperSql, conn, params);
  std::optional<ExamPaper> paper;
  try {
    if (!rs.Eof() && OpenToday(rs)) paper = ReadPaper(rs);
  } catch (...) {
    rs.Close();
    throw;
  }
  rs.Close();
  return paper;
}

std::optional<std::int64_t> RequestKey(std::string_view text) {
  // Keys are bound exactly or not at all: beyond 2^53 no key of a table can match.
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  const std::optional<std::int64_t> key = ParseWholeNumber(text);
  if (!key || *key > kExactLimit || *key < -kExactLimit) return std::nullopt;
  return key;
}

bool OpenToday(const Recordset& rs) {
  return PaperOpenOn(rs.Field("Paper_StartTime"), rs.Field("Paper_EndTime"), Today());
}

std::string TextField(const Recordset& rs, std::string_view column) {
  const Variant& value = rs.Field(column);
  return value.IsNull() ? std::string() : value.ToText();
}

}  // namespace quorix::exam
