// Writes of many requests committed together: each is stored once or, when it fails,
// not at all, and its error goes back to its own request alone.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorix/error.h"
#include "store/site_data.h"
#include "support/test_support.h"

namespace quorix::testing {
namespace {

// Checks how `Write` behaves when many threads store rows at once and when it is called inside an
// open transaction. Each write puts a (writer, number) pair into a probe table, so every row can
// be traced to the call that made it. The tests then read the table back and compare it with the
// pairs that should have survived.
class WriteGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    site::PrepareSiteTables(site.ConnStr());
    // The table has no unique key, so a write applied twice would show up as an extra row instead
    // of an error.
    site.db().Execute("CREATE TABLE GroupProbe (Writer INTEGER NOT NULL, Number INTEGER NOT NULL)");
  }

  // Inserts through the `data` it is given. Inside `Write` that must be the callback's `group`, so
  // that the row belongs to the write under test.
  static void Probe(site::SiteData& data, int writer, int number) {
    const Variant row[] = {writer, number};
    data.db().Execute("INSERT INTO GroupProbe (Writer, Number) VALUES (?, ?)", row);
  }

  // A set drops repeated pairs, so a caller that cares about duplicates has to count the rows as
  // well.
  std::set<std::pair<int, int>> Stored() {
    std::set<std::pair<int, int>> rows;
    for (const auto& row : site::SelectRows(site.db(), "SELECT Writer, Number FROM GroupProbe")) {
      rows.emplace(static_cast<int>(row.Whole("Writer")), static_cast<int>(row.Whole("Number")));
    }
    return rows;
  }

  TestSite site;
};

TEST_F(WriteGroups, EveryWriteIsStoredOnceAndAFailedOneNotAtAllWithItsErrorItsOwn) {
  constexpr int kWriters = 12, kWrites = 25;
  std::latch go(kWriters);
  std::atomic<int> wrong_errors = 0;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      // Each thread opens its own data object, as separate requests would, and then waits until
      // all 12 are ready.
      site::SiteData data(site.ConnStr(), site.ConnStr2());
      go.arrive_and_wait();
      for (int number = 0; number < kWrites; ++number) {
        // Spreads failures among good writes: writer 3 fails at number 4, since 7 % 7 is 0, but
        // not at 5. Of the 300 writes 42 fail and 258 stay.
        const bool fails = (writer + number) % 7 == 0;
        try {
          data.Write([&](site::SiteData& group) {
            // The row goes in before the throw, so a failed write has something to undo.
            Probe(group, writer, number);
            if (fails)
              throw Error("write " + std::to_string(writer) + "/" + std::to_string(number));
          });
          // Reached when `Write` returned normally, which is wrong for a write that threw.
          if (fails) ++wrong_errors;
        } catch (const Error& error) {
          // The text names writer and number, so an error delivered to another thread's call is
          // noticed, as is any error for a write that should succeed.
          if (!fails || std::string(error.what()) !=
                            "write " + std::to_string(writer) + "/" + std::to_string(number)) {
            ++wrong_errors;
          }
        }
      }
    });
  }
  for (auto& thread : writers) thread.join();
  EXPECT_EQ(wrong_errors, 0);
  std::set<std::pair<int, int>> expected;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int number = 0; number < kWrites; ++number) {
      if ((writer + number) % 7 != 0) expected.emplace(writer, number);
    }
  }
  EXPECT_EQ(Stored(), expected);
  // Counted in SQL because the set from `Stored` would hide a pair stored twice.
  const auto count = site::SelectRow(site.db(), "SELECT Count(*) AS N FROM GroupProbe");
  EXPECT_EQ(count->Whole("N"), static_cast<std::int64_t>(expected.size()));  // none twice
}

TEST_F(WriteGroups, AWriteInsideATransactionIsAPartOfIt) {
  site::SiteData data(site.ConnStr(), site.ConnStr2());
  {
    // Never committed, so its destructor rolls back at the closing brace.
    Transaction outer(data.db());
    data.Write([&](site::SiteData& group) {
      EXPECT_EQ(&group, &data);  // at once, on this request's own connection
      Probe(group, 1, 1);
    });
  }  // rolled back, and the write with it
  EXPECT_TRUE(Stored().empty());
  // With no transaction open, the same call stores its row for good. The pair (1, 1) must still be
  // absent.
  data.Write([&](site::SiteData& group) { Probe(group, 2, 2); });
  EXPECT_EQ(Stored(), (std::set<std::pair<int, int>>{{2, 2}}));
}

}  // namespace
}  // namespace quorix::testing
