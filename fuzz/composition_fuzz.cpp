// The stored composition texts: a row that parses, formatted again and parsed again,
// gives the same composition, and formatting that is stable.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "quorix/composition.h"
#include "quorix/error.h"

namespace {

// Category lists match only when they hold the same entries in the same order.
bool SameComposition(const quorix::PaperComposition& a, const quorix::PaperComposition& b) {
  // The size comparison must stay ahead of std::equal, which gets no end for the second list and
  // would read past a shorter b.
  return a.draw_type == b.draw_type && a.points_text == b.points_text &&
         a.partial_percent == b.partial_percent && a.type_counts == b.type_counts &&
         a.category_counts.size() == b.category_counts.size() &&
         std::equal(a.category_counts.begin(), a.category_counts.end(), b.category_counts.begin(),
                    [](const quorix::CategoryCounts& x, const quorix::CategoryCounts& y) {
                      return x.category_id == y.category_id && x.counts == y.counts;
                    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  FuzzedDataProvider input(data, size);
  const int paper_type = input.ConsumeIntegralInRange(-1, 2);
  const std::string paper_num = input.ConsumeRandomLengthString(256);
  // This takes every byte still left, so any further input has to be consumed before it.
  const std::string paper_content = input.ConsumeRemainingBytesAsString();

  quorix::PaperComposition parsed;
  quorix::StoredComposition stored;
  // Format sits inside the try too, so an Error from either call ends the input quietly.
  try {
    parsed = quorix::Parse(paper_type, paper_num, paper_content, {}, 0);
    stored = quorix::Format(parsed);
  } catch (const quorix::Error&) {
    return 0;  // a damaged row is refused with a message
  }
  // This parse is outside the try on purpose: text that Format itself wrote must be accepted, and
  // an Error thrown here leaves the target uncaught and counts as a finding.
  const quorix::PaperComposition again = quorix::Parse(stored);
  Check(SameComposition(parsed, again), "format then parse gives the same composition",
        stored.paper_num + " / " + stored.paper_content);
  // The second round also compares totals and all_num, which SameComposition doesn't look at.
  const quorix::StoredComposition twice = quorix::Format(again);
  Check(twice.paper_num == stored.paper_num && twice.paper_content == stored.paper_content &&
            twice.totals == stored.totals && twice.all_num == stored.all_num,
        "formatting a parsed row is stable", twice.paper_num + " / " + twice.paper_content);
  return 0;
}
