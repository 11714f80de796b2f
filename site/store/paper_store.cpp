#include "store/paper_store.h"

#include "quorix/date.h"

namespace quorix::site {
namespace {

std::string Today() { return FormatDate(quorix::Today()); }

}  // namespace

std::vector<Record> PaperStore::Open() {
  const Variant params[] = {Today(), Today()};
  return SelectRows(db_,
                    "SELECT * FROM Paper WHERE Paper_State = 0 AND Paper_StartTime <= ? "
                    "AND Paper_EndTime >= ? ORDER BY Paper_Id DESC",
                    params);
}

std::optional<Record> PaperStore::OpenPaper(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id), Today(), Today()};
  return SelectRow(db_,
                   "SELECT * FROM Paper WHERE Paper_Id = ? AND Paper_State = 0 "
                   "AND Paper_StartTime <= ? AND Paper_EndTime >= ?",
                   params);
}

std::optional<Record> PaperStore::Find(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  return SelectRow(db_, "SELECT * FROM Paper WHERE Paper_Id = ?", params);
}

std::vector<Record> PaperStore::All() {
  return SelectRows(db_, "SELECT * FROM Paper ORDER BY Paper_Id DESC");
}

}  // namespace quorix::site
