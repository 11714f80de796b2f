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
  RegisterAdminPaperUpkeepPages(pages);
  RegisterAdminSystemPages(pages);
}

}  // namespace quorix::site
