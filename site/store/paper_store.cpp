/*
 * Reads rows of the Paper table for the site's pages. Whether a paper is open is decided in two
 * halves: the SQL keeps state 0, and the period is tested here on the fetched rows. Open and
 * OpenPaper apply both halves, while Find and All return papers whatever their state or dates.
 */
#include "store/paper_store.h"

#include "quorix/date.h"
#include "quorix/paper_period.h"

namespace quorix::site {
namespace {

// Dates are compared as dates: another tool may have stored them in another text form.
bool OpenToday(const Record& paper) {
  return PaperOpenOn(paper["Paper_StartTime"], paper["Paper_EndTime"], Today());
}

}  // namespace

std::vector<Record> PaperStore::Open() {
  std::vector<Record> open =
      SelectRows(db_, "SELECT * FROM Paper WHERE Paper_State = 0 ORDER BY Paper_Id DESC");
  std::erase_if(open, [](const Record& paper) { return !OpenToday(paper); });
  return open;
}

std::optional<Record> PaperStore::OpenPaper(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  std::optional<Record> paper =
      SelectRow(db_, "SELECT * FROM Paper WHERE Paper_Id = ? AND Paper_State = 0", params);
  // A paper outside its dates answers the same as one that is closed or does not exist.
  if (paper && !OpenToday(*paper)) paper.reset();
  return paper;
}

std::optional<Record> PaperStore::Find(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  return SelectRow(db_, "SELECT * FROM Paper WHERE Paper_Id = ?", params);
}

std::vector<Record> PaperStore::All() {
  return SelectRows(db_, "SELECT * FROM Paper ORDER BY Paper_Id DESC");
}

}  // namespace quorix::site
