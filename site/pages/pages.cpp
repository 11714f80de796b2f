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
}

}  // namespace quorix::site
