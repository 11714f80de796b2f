// One question of the bank as an examinee sees it: the answer sheet markup that
// Cls_Exam.WriteQuestion writes for it.
#pragma once

#include <string>

#include "store/site_database.h"

namespace quorix::site {

// WriteQuestion reads the question and the examinee's open exam from the database of
// its page, so it runs on a scratch database holding a copy of the question and an
// open exam of that one question, on a request of its own (a thread of its own, as
// the library's page context is one per thread). Options keep their stored order.
std::string SheetMarkupOf(const Record& question);

}  // namespace quorix::site
