// The pasted text of a question import, read into questions before anything is
// stored: blocks separated by "<p></p>", each a title line and the lines after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorix/question_record.h"

namespace quorix::question {

struct ImportPlan {
  // The good blocks before the first faulty one, in text order.
  std::vector<MarkedQuestion> questions;
  // The faulty block's title followed by its message; empty when every block is good.
  std::string fault;
};

// Reads the HTML-encoded import text, every block with the posted type (a numeric
// text), stopping at the first faulty block.
ImportPlan PlanImport(std::string_view encoded_text, std::string_view posted_type);

}  // namespace quorix::question
