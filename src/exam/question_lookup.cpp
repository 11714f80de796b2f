#include "exam/question_lookup.h"

#include <optional>
#include <unordered_set>

#include "exam/exam_paper.h"
#include "quorix/composition.h"

namespace quorix::exam {
namespace {

// Ids per query. The text is constant, so the statement is prepared once per
// connection; unused places are bound to null, which matches no row.
constexpr std::size_t kBatch = 32;

const std::string& LookupSql() {
  // Never destroyed: a background thread of a host may still grade while the process ends.
  static const auto* sql = new std::string([] {
    std::string text =
        "Select Question_Id, Question_Title, Question_Content, Question_Answer From [Question] "
        "Where Question_Id In (?";
    for (std::size_t i = 1; i < kBatch; ++i) text += ",?";
    return text + ")";
  }());
  return *sql;
}

std::string Text(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }

}  // namespace

QuestionList::QuestionList(std::string_view list, Connection& conn) {
  std::vector<std::int64_t> wanted;
  std::unordered_set<std::int64_t> seen;
  for (std::string_view entry : SplitText(list, ",")) {
    if (entry.empty()) continue;
    entries_.push_back({entry, nullptr});
    if (const std::optional<std::int64_t> key = RequestKey(entry);
        key && seen.insert(*key).second) {
      wanted.push_back(*key);
    }
  }
  for (std::size_t start = 0; start < wanted.size(); start += kBatch) {
    Variant params[kBatch];
    for (std::size_t i = 0; i < kBatch; ++i) {
      params[i] =
          start + i < wanted.size() ? Variant::FromInt64(wanted[start + i]) : Variant::Null();
    }
    conn.ForEachRow(LookupSql(), params, [this](std::span<Variant> row) {
      rows_[row[0].ToInt64()] = {Text(row[1]), Text(row[2]), Text(row[3])};
    });
  }
  // A list never holds an id twice; one sent back twice counts as an entry without a
  // question, so a repeated id cannot multiply a large answer in the output.
  std::unordered_set<std::int64_t> shown;
  for (ListEntry& entry : entries_) {
    if (const std::optional<std::int64_t> key = RequestKey(entry.id)) {
      auto it = rows_.find(*key);
      if (it == rows_.end()) continue;
      if (shown.insert(*key).second) {
        entry.question = &it->second;
      } else {
        entry.repeat = true;
      }
    }
  }
}

}  // namespace quorix::exam
