// When a paper is open: from the day of Paper_StartTime to the day of Paper_EndTime.
#pragma once

#include <optional>

#include "quorix/date.h"
#include "quorix/variant.h"

namespace quorix {

// A stored date as a date, whatever text form another tool wrote it in; none for a
// null, an empty value or a text that is no date.
std::optional<Date> StoredDate(const Variant& value);

// Whether a paper with these stored start and end is open on `day` (a date at
// 00:00:00). Dates are compared as dates, never as texts; a paper whose start or end
// is missing or unreadable stays closed.
bool PaperOpenOn(const Variant& start, const Variant& end, Date day);

}  // namespace quorix
