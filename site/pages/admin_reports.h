// What the teacher's report pages share (admin_marking.cpp, admin_results.cpp,
// admin_statistics.cpp): the paper they are about, the links between them, and the
// CSV of a paper's results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/admin_page.h"
#include "pages/csv.h"
#include "pages/html.h"
#include "store/site_data.h"

namespace quorix::site {

// The paper of the query's "Paper"; nothing, with 404 and a message written, when
// there is none.
std::optional<Record> ReportPaper(AdminPage& admin);

// The links to the marking, results, statistics and export of a paper.
Html ReportLinks(std::int64_t paper_id);

// A stored question title (the bank's HTML) without its tags, entities kept, for
// StoredText to decode.
std::string PlainTitle(std::string_view title);

// A stored date and time as "YYYY-MM-DD HH:MM:SS"; "" for none.
std::string StampOf(const Record& row, std::string_view column);

// Every result of the paper as CSV rows, header first (ResultId, LoginName, Name,
// Class, Score, FullScore, State, StartedAt, HandedInAt, then one column per question
// by its id with the points earned), each row handed to `sink` as it is made; the
// results are read in batches, so memory stays that of one batch.
void WriteResultsCsv(SiteData& data, std::int64_t paper_id, const CsvWriter::Sink& sink);

}  // namespace quorix::site
