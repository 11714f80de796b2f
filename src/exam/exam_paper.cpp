/*
 * Finds an open paper by its cookie and turns its database row into an ExamPaper. FindOpenPaper
 * converts the cookie to a key, fetches the row, checks the period and hands ReadPaper a function
 * that looks up columns, so ReadPaper does not depend on a record set. A bad key, no matching row
 * or a date outside the period gives an empty optional, whereas damaged column values throw an
 * Error naming the column.
 */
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
std::string StoredText(const PaperColumn& field, std::string_view column) {
  const Variant& value = field(column);
  if (value.IsNull()) throw Error("The paper's " + std::string(column) + " is damaged: it is null");
  return value.ToText();
}

double NumberField(const PaperColumn& field, std::string_view column) {
  const Variant& value = field(column);
  if (value.IsNull()) return 0;
  try {
    return value.ToDouble();
  } catch (const Error& e) {
    throw Error("The paper's " + std::string(column) + " is damaged: " + e.what());
  }
}

// A setting or total of the row as a whole number; a null reads as 0.
std::int64_t WholeField(const PaperColumn& field, std::string_view column) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double value = RoundHalfEven(NumberField(field, column));
  // Written as a negated range so that NaN fails it too. The bound lies just inside the 64-bit
  // range, which keeps the cast below defined.
  if (!(value >= -9.2e18 && value <= 9.2e18)) {
    throw Error("The paper's " + std::string(column) + " is damaged: " + FormatNumber(value) +
                " is out of range");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

ExamPaper ReadPaper(const PaperColumn& field) {
  ExamPaper paper;
  const Variant& name = field("Paper_Name");
  paper.name = name.IsNull() ? std::string() : name.ToText();
  std::array<std::int64_t, kQuestionTypes> totals{};
  // The totals are read first because Parse takes them along with the composition texts.
  for (int t = 0; t < kQuestionTypes; ++t) totals[t] = WholeField(field, kQuestionCountColumns[t]);
  const std::int64_t paper_type = WholeField(field, "Paper_Type");
  // Any nonzero type counts as 1, so a stored 2 is parsed as 1.
  paper.composition =
      Parse(paper_type == 0 ? 0 : 1, StoredText(field, "Paper_Num"),
            StoredText(field, "Paper_Content"), totals, NumberField(field, "Paper_AllNum"));
  paper.check = WholeField(field, "Paper_Check");
  paper.practise = WholeField(field, "Paper_Practise");
  paper.vacancy = WholeField(field, "Paper_Vacancy");
  paper.change_option = WholeField(field, "Paper_ChangeOption");
  return paper;
}

std::optional<ExamPaper> FindOpenPaper(Recordset& rs, Connection& conn,
                                       std::string_view paper_cookie) {
  // An unusable cookie is answered without querying the database.
  const std::optional<std::int64_t> paper_id = RequestKey(paper_cookie);
  if (!paper_id) return std::nullopt;
  const Variant params[] = {Variant::FromInt64(*paper_id)};
  rs.Open(kOpenPaperSql, conn, params);
  std::optional<ExamPaper> paper;
  try {
    if (!rs.Eof() && OpenToday(rs)) {
      // The explicit return type passes the field on by reference; without it the lambda would
      // return a copy.
      paper =
          ReadPaper([&rs](std::string_view column) -> const Variant& { return rs.Field(column); });
    }
  } catch (...) {
    // The record set belongs to the caller, so it is closed even on an error, which then travels
    // on unchanged.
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
  // The limit itself, 9007199254740992, is still accepted; one more is refused.
  if (!key || *key > kExactLimit || *key < -kExactLimit) return std::nullopt;
  return key;
}

bool OpenToday(const Recordset& rs) {
  return PaperOpenOn(rs.Field("Paper_StartTime"), rs.Field("Paper_EndTime"), Today());
}

// A null column reads as empty text, so callers cannot tell the two apart.
std::string TextField(const Recordset& rs, std::string_view column) {
  const Variant& value = rs.Field(column);
  return value.IsNull() ? std::string() : value.ToText();
}

}  // namespace quorix::exam
