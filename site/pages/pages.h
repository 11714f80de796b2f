// The site's pages. Each page file offers one Register...Pages function that adds its
// pages to the registry; RegisterPages calls them all.
#pragma once

#include "quorix-host/page.h"

namespace quorix::site {

void RegisterPages(host::PageRegistry& pages);

// One per page file, in the order of pages.cpp.
void RegisterLoginPages(host::PageRegistry& pages);          // login.cpp
void RegisterMainPages(host::PageRegistry& pages);           // main.cpp
void RegisterExamPages(host::PageRegistry& pages);           // exam.cpp
void RegisterUploadPages(host::PageRegistry& pages);         // upload.cpp
void RegisterAdminLoginPages(host::PageRegistry& pages);     // admin_login.cpp
void RegisterAdminQuestionPages(host::PageRegistry& pages);  // admin_question.cpp
void RegisterAdminPaperPages(host::PageRegistry& pages);     // admin_paper.cpp
void RegisterAdminSchoolPages(host::PageRegistry& pages);    // admin_school.cpp
void RegisterAdminAccountPages(host::PageRegistry& pages);   // admin_accounts.cpp
void RegisterPaperUpkeepPages(host::PageRegistry& pages);    // admin_paper_upkeep.cpp
void RegisterAdminSystemPages(host::PageRegistry& pages);    // admin_system.cpp
void RegisterImportPages(host::PageRegistry& pages);         // admin_question_import.cpp
void RegisterAdminMarkingPages(host::PageRegistry& pages);   // admin_marking.cpp
void RegisterAdminResultPages(host::PageRegistry& pages);    // admin_results.cpp
void RegisterAdminStatsPages(host::PageRegistry& pages);     // admin_statistics.cpp

}  // namespace quorix::site
