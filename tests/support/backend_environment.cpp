// Linked into every test program: a run on PostgreSQL without a server to run on is
// skipped as a whole, with the reason, instead of failing test by test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace {

class BackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* server = std::getenv("QUORIX_TEST_POSTGRES");
    if (quorix::testing::OnPostgres() && (!server || !*server)) {
      GTEST_SKIP() << "QUORIX_TEST_BACKEND is postgres but QUORIX_TEST_POSTGRES names no "
                      "server: the PostgreSQL half is skipped";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

}  // namespace
