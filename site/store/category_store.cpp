/*
 * Keeps the category names, one statement per method except for Remove, which counts and deletes
 * in one transaction. Questions refer to a category by its id, so a rename leaves them untouched,
 * and a category that is still in use is not deleted.
 */
#include "store/category_store.h"

namespace quorix::site {

// The subquery counts per category, so one without questions is still listed, with a count of 0.
std::vector<Record> CategoryStore::WithCounts() {
  return SelectRows(db_,
                    "SELECT QuestionCategory_Id, QuestionCategory_Name, (SELECT Count(*) FROM "
                    "Question WHERE Question.Question_Category = "
                    "QuestionCategory.QuestionCategory_Id) AS Question_Count FROM "
                    "QuestionCategory ORDER BY QuestionCategory_Id ASC");
}

std::optional<std::int64_t> CategoryStore::Named(std::string_view name) {
  const Variant params[] = {name};
  const auto row = SelectRow(
      db_, "SELECT QuestionCategory_Id FROM QuestionCategory WHERE QuestionCategory_Name = ?",
      params);
  if (!row) return std::nullopt;
  return row->Whole("QuestionCategory_Id");
}

std::int64_t CategoryStore::Add(std::string_view name) {
  const Variant params[] = {name};
  return db_.backend().InsertRow("INSERT INTO QuestionCategory (QuestionCategory_Name) VALUES (?)",
                                 params, "QuestionCategory_Id");
}

bool CategoryStore::Rename(std::int64_t id, std::string_view name) {
  const Variant params[] = {name, Key(id)};
  // False when no category has this id.
  return db_.Execute(
             "UPDATE QuestionCategory SET QuestionCategory_Name = ? WHERE QuestionCategory_Id = ?",
             params) > 0;
}

CategoryRemoval CategoryStore::Remove(std::int64_t id) {
  Transaction transaction(db_);
  const Variant params[] = {Key(id)};
  CategoryRemoval removal;
  removal.questions =
      SelectRow(db_, "SELECT Count(*) AS Total FROM Question WHERE Question_Category = ?", params)
          ->Whole("Total");
  // Nothing is written yet, so leaving without Commit loses nothing. With 3 questions the caller
  // gets questions 3 and both flags false; an id without a row gives missing true and questions 0.
  if (removal.questions > 0) return removal;
  removal.removed =
      db_.Execute("DELETE FROM QuestionCategory WHERE QuestionCategory_Id = ?", params) > 0;
  removal.missing = !removal.removed;
  transaction.Commit();
  return removal;
}

}  // namespace quorix::site
