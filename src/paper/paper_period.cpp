/*
 * Tells whether a day falls within a stored period, counting a null, empty or unconvertible bound
 * as no date, which leaves the period closed.
 */
#include "quorix/paper_period.h"

#include "quorix/error.h"

namespace quorix {

std::optional<Date> StoredDate(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return std::nullopt;
  try {
    return value.ToDate();
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool PaperOpenOn(const Variant& start, const Variant& end, Date day) {
  const std::optional<Date> from = StoredDate(start);
  const std::optional<Date> to = StoredDate(end);
  // Both bounds are inclusive: equal dates open that one day.
  return from && to && *from <= day && *to >= day;
}

}  // namespace quorix
