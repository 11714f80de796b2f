// The answer sheet's frame around the library's sheet (the top bar with the countdown
// and the save state, the progress panel, the hand-in and its review step, the saved
// answers for the page's script to fill in), and what the sheet's posts bring: the
// attempt they name and its answers. /Save.asp, the autosave of answers, is here too.
#pragma once

#include <cstdint>
#include <string>

#include "pages/html.h"
#include "pages/site_page.h"
#include "quorix-host/page.h"
#include "store/site_data.h"

namespace quorix::site {

struct SheetFrame {
  std::string paper_name;  // as typed
  std::string examinee_name;
  std::int64_t attempt_id = 0;
  std::int64_t seconds_left = -1;    // -1: no time limit
  bool every_answer_needed = false;  // Paper_Check
};

// From the top bar to the opening of the form UsersDo.
Html SheetTop(const SheetFrame& frame);
// From the hand-in button to the end of the page's main part, with the saved answers.
Html SheetBottom(const SavedAnswers& saved);

// Whether the attempt is the examinee's.
bool BelongsTo(const Attempt& attempt, const Examinee& examinee);
// The posted answer fields ("QuestionA" and the id) of questions of the attempt, each
// as the host reads it (the values of a field posted several times joined by ", ").
SavedAnswers PostedAnswers(host::Page& page, const Attempt& attempt);

// POST /Save.asp: Attempt and answer fields; answers JSON {"saved":"hh:mm:ss"}, or
// {"refused":...} with 403 or 409, or {"busy":...} with 503.
void SavePage(host::Page& page);

}  // namespace quorix::site
