/*
 * Passes the same registry by reference through fifteen registration calls, one after another; a
 * group of pages whose call is left out here is not added by RegisterPages.
 */
#include "pages/pages.h"

namespace quorix::site {

void RegisterPages(host::PageRegistry& pages) {
  RegisterLoginPages(pages);
  RegisterMainPages(pages);
  RegisterExamPages(pages);
  RegisterUploadPages(pages);
  RegisterAdminLoginPages(pages);
  RegisterAdminQuestionPages(pages);
  RegisterAdminPaperPages(pages);
  RegisterAdminSchoolPages(pages);
  RegisterAdminAccountPages(pages);
  RegisterPaperUpkeepPages(pages);
  RegisterAdminSystemPages(pages);
  RegisterImportPages(pages);
  RegisterAdminMarkingPages(pages);
  RegisterAdminResultPages(pages);
  RegisterAdminStatsPages(pages);
}

}  // namespace quorix::site
