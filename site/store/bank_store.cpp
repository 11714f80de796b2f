/*
 * Reads questions for lists and look-ups, with filter values bound as parameters and never written
 * into the SQL text. The count and the page of rows share one WHERE clause and one parameter list,
 * so a total and its pages select by the same rules. The store keeps only a reference to the
 * connection, which must outlive it.
 */
#include "store/bank_store.h"

#include <vector>

#include "pages/library_text.h"
#include "store/text_search.h"

namespace quorix::site {
namespace {

// Each filter value is bound twice: once for its test of "all", once for the match.
constexpr std::string_view kFiltered =
    "WHERE (? = 0 OR Question_Category = ?) AND (? < 0 OR Question_Type = ?) "
    "AND (? = 0 OR Question_Admin = ?) AND (? = '' OR Question_Title LIKE ? ESCAPE '\\' "
    "OR Question_Title LIKE ? ESCAPE '\\') ";

// The values of kFiltered; the title is searched as typed and as an imported title
// holds it (HTML-encoded).
std::vector<Variant> FilterParams(const QuestionFilter& filter) {
  // Order and number must follow the nine placeholders of kFiltered. With type 2 and the other
  // fields at their defaults, the category, admin and title tests pass on their first half and
  // Question_Type = 2 alone selects.
  return {Key(filter.category),
          Key(filter.category),
          filter.type,
          filter.type,
          Key(filter.admin),
          Key(filter.admin),
          filter.title,
          ContainingPattern(filter.title),
          ContainingPattern(LibraryEncoded(filter.title))};
}

}  // namespace

std::vector<Record> BankStore::Categories() {
  return SelectRows(db_,
                    "SELECT QuestionCategory_Id, QuestionCategory_Name FROM QuestionCategory "
                    "ORDER BY QuestionCategory_Id ASC");
}

std::int64_t BankStore::CountQuestions(const QuestionFilter& filter) {
  const std::vector<Variant> params = FilterParams(filter);
  // Count(*) gives one row even when nothing matches, so the row is read without a test.
  return SelectRow(db_, "SELECT Count(*) AS Total FROM Question " + std::string(kFiltered), params)
      ->Whole("Total");
}

std::vector<Record> BankStore::Questions(const QuestionFilter& filter, std::int64_t offset,
                                         std::int64_t count) {
  // The LEFT JOIN keeps a question whose category row is gone, with a NULL name, so the rows agree
  // with CountQuestions, which does not join.
  std::vector<Variant> params = FilterParams(filter);
  // LIMIT precedes OFFSET in the statement: count 20 and offset 40 give the third page.
  params.push_back(Key(count));
  params.push_back(Key(offset));
  return SelectRows(
      db_,
      "SELECT Question_Id, Question_Title, Question_Type, Question_Category, "
      "QuestionCategory.QuestionCategory_Name AS QuestionCategory_Name FROM Question "
      "LEFT JOIN QuestionCategory ON QuestionCategory.QuestionCategory_Id = Question_Category " +
          std::string(kFiltered) + "ORDER BY Question_Id DESC LIMIT ? OFFSET ?",
      params);
}

bool BankStore::HasTitle(const std::string& stored_title) {
  const Variant params[] = {stored_title};
  return SelectRow(db_, "SELECT Question_Id FROM Question WHERE Question_Title = ?", params)
      .has_value();
}

std::optional<Record> BankStore::Question(std::int64_t question_id) {
  const Variant params[] = {Key(question_id)};
  return SelectRow(db_, "SELECT * FROM Question WHERE Question_Id = ?", params);
}

}  // namespace quorix::site
