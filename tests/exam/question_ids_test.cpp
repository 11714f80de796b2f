// The drawing's cache of matching ids and the sample drawn from them.
#include "exam/question_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

#include "exam/exam_random.h"
#include "support/test_support.h"

namespace quorix::exam {
namespace {

class QuestionIdsTest : public ::testing::Test {
 protected:
  // db refers into site, so site has to be declared first: members are built in the order they are
  // declared.
  testing::TestSite site;
  Connection& db = site.db();

  // Returns the id the database chose. It is asked of the same connection that inserted, since the
  // last insert id belongs to a connection.
  std::int64_t Add(int type, int category) {
    const Variant values[] = {type, category};
    db.Execute("INSERT INTO Question (Question_Type, Question_Category) VALUES (?, ?)", values);
    return db.backend().LastInsertId();
  }

  // The ids as the cache gives them, sorted.
  static QuestionIds Sorted(const std::shared_ptr<const QuestionIds>& ids) {
    // The list is shared and const, so a copy is sorted. No test here relies on the order in which
    // the cache holds the ids.
    QuestionIds sorted = *ids;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

TEST_F(QuestionIdsTest, ReadOnceAndAgainOnlyAfterAChangeByAnyConnection) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  QuestionIdCache cache({.max_ids = 1000, .max_keys = 100});
  // Both are of type 0 in different categories, so the whole type gives both. The question of type
  // 1 below must not appear in any list.
  const std::int64_t a = Add(0, 1), b = Add(0, 2);
  Add(1, 1);
  // A second connection does the reading, so every write through db is a change the reader did not
  // make itself.
  Connection reader;
  reader.Open(site.ConnStr());
  EXPECT_EQ(Sorted(cache.Matching(reader, site.ConnStr(), 0, 0)), (QuestionIds{a, b}));
  EXPECT_EQ(Sorted(cache.Matching(reader, site.ConnStr(), 0, 0)), (QuestionIds{a, b}));
  // The first call read the bank and the second was answered from the kept list.
  EXPECT_EQ(cache.counts().reads, 1u);
  // A change by another connection: a new question of the type, one moved away.
  const std::int64_t c = Add(0, 1);
  // Leaves b as the only one of the two old ids: a goes to type 3 and c has joined, so {a, b}
  // becomes {b, c}.
  db.Execute("UPDATE Question SET Question_Type = 3 WHERE Question_Id = " + std::to_string(a));
  EXPECT_EQ(Sorted(cache.Matching(reader, site.ConnStr(), 0, 0)), (QuestionIds{b, c}));
  EXPECT_EQ(cache.counts().reads, 2u);
  // A change of a title moves no id: nothing is read.
  db.Execute("UPDATE Question SET Question_Title = 'x'");
  cache.Matching(reader, site.ConnStr(), 0, 0);
  EXPECT_EQ(cache.counts().reads, 2u);
  // Categories are lists of their own; 0 and below are the whole type.
  EXPECT_EQ(Sorted(cache.Matching(reader, site.ConnStr(), 0, 1)), (QuestionIds{c}));
  EXPECT_EQ(Sorted(cache.Matching(reader, site.ConnStr(), 0, -1)), (QuestionIds{b, c}));
  // The lists are type 0 whole, with two ids, and type 0 with category 1, with one: two keys and
  // three ids. The call with -1 added no key, as it shares the list of category 0.
  EXPECT_EQ(cache.counts().keys, 2u);
  EXPECT_EQ(cache.counts().ids, 3u);
}

TEST_F(QuestionIdsTest, AChangeByAnotherProcessIsSeen) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  QuestionIdCache cache({.max_ids = 1000, .max_keys = 100});
  const std::int64_t a = Add(0, 1);
  EXPECT_EQ(Sorted(cache.Matching(db, site.ConnStr(), 0, 0)), (QuestionIds{a}));
  const std::string file = site.root().string() + "/main.db";
  // The sqlite3 program writes from a process of its own. It is an ASSERT because the check below
  // means nothing if the insert failed. The id 77 is set by hand so that the expected list is
  // known.
  ASSERT_EQ(std::system(("sqlite3 '" + file +
                         "' \"INSERT INTO Question (Question_Id, Question_Type) VALUES (77, 0)\"")
                            .c_str()),
            0);
  EXPECT_EQ(Sorted(cache.Matching(db, site.ConnStr(), 0, 0)), (QuestionIds{a, 77}));
}

TEST(QuestionIdsWithoutVersions, ADatabaseThatKeepsNoVersionIsReadEveryTime) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  // As files made before the versions were kept, or with the table but not its triggers.
  const std::vector<std::vector<const char*>> drops = {
      {"DROP TRIGGER Question_Added", "DROP TRIGGER Question_Deleted",
       "DROP TRIGGER Question_Moved", "DROP TABLE TableVersion"},
      {"DROP TRIGGER Question_Deleted"},
  };
  for (const std::vector<const char*>& statements : drops) {
    // Each set of drops needs a site of its own, since the second set starts from the full schema
    // again.
    testing::TestSite site;
    for (const char* drop : statements) site.db().Execute(drop);
    Connection conn;  // opened after the change of the schema
    conn.Open(site.ConnStr());
    QuestionIdCache cache({.max_ids = 1000, .max_keys = 100});
    site.db().Execute("INSERT INTO Question (Question_Id, Question_Type) VALUES (1, 0)");
    EXPECT_EQ(*cache.Matching(conn, site.ConnStr(), 0, 0), (QuestionIds{1}));
    // With only the delete trigger gone, this change moves no version. A list kept from the call
    // above would still show id 1.
    site.db().Execute("DELETE FROM Question");
    EXPECT_TRUE(cache.Matching(conn, site.ConnStr(), 0, 0)->empty()) << statements[0];
    EXPECT_EQ(cache.counts().reads, 2u);
    // Both calls read the bank, and neither left a list behind.
    EXPECT_EQ(cache.counts().keys, 0u);
  }
}

TEST_F(QuestionIdsTest, TheLeastRecentlyUsedListsAreDroppedBeyondTheBounds) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  for (int category = 1; category <= 4; ++category) {
    for (int i = 0; i < category; ++i) Add(0, category);  // category k holds k ids
  }
  const std::string database = site.ConnStr();
  // Draws the categories in the order given, which sets how recently each list was used, and
  // returns the counts afterwards. The size check works because category k holds k ids.
  const auto keys_after = [&](QuestionIdCache& cache, std::initializer_list<int> categories) {
    for (int category : categories) {
      const auto category16 = static_cast<std::int16_t>(category);
      EXPECT_EQ(cache.Matching(db, database, 0, category16)->size(),
                static_cast<std::size_t>(category));
    }
    return cache.counts();
  };
  {
    QuestionIdCache cache({.max_ids = 6, .max_keys = 100});
    // 1 + 2 + 3 kept; 4 drops 1 (least recently used) and then 2 (3 + 4 > 6 yet) .
    EXPECT_EQ(keys_after(cache, {1, 2, 3}).ids, 6u);
    const QuestionIdCache::Counts counts = keys_after(cache, {4});
    // With list 4 the total is 10. Dropping list 1 leaves 9 and dropping list 2 leaves 7, still
    // above 6, so list 3 goes too and only list 4 remains.
    EXPECT_EQ(counts.keys, 1u);
    EXPECT_EQ(counts.ids, 4u);
    // Drawn again, 3 is read anew; 4 stays kept.
    const std::size_t reads = cache.counts().reads;
    keys_after(cache, {4});
    EXPECT_EQ(cache.counts().reads, reads);
    keys_after(cache, {3});
    EXPECT_EQ(cache.counts().reads, reads + 1);
  }
  {
    // The bound on ids is out of reach here (1 + 2 + 3 = 6), so only the number of keys can drop a
    // list.
    QuestionIdCache cache({.max_ids = 100, .max_keys = 2});
    keys_after(cache, {1, 2});
    keys_after(cache, {1});  // 2 is now the least recently used
    keys_after(cache, {3});
    const std::size_t reads = cache.counts().reads;
    // The kept lists are asked for first. Asking for 2 earlier would read it and push one of them
    // out.
    keys_after(cache, {1, 3});
    EXPECT_EQ(cache.counts().reads, reads);
    keys_after(cache, {2});
    EXPECT_EQ(cache.counts().reads, reads + 1);
  }
  {
    QuestionIdCache cache({.max_ids = 2, .max_keys = 100});
    // A list beyond the bound alone is still kept while it is the latest.
    const QuestionIdCache::Counts counts = keys_after(cache, {4, 4});
    EXPECT_EQ(counts.reads, 1u);
    EXPECT_EQ(counts.ids, 4u);
  }
}

TEST_F(QuestionIdsTest, ManyThreadsDrawWhileTheBankGrows) {
  // The bound is far above the 250 ids reached, so no list is dropped for want of room.
  QuestionIdCache cache({.max_ids = 100000, .max_keys = 100});
  for (int i = 0; i < 50; ++i) Add(0, 1);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> drawers;
  for (int t = 0; t < 8; ++t) {
    drawers.emplace_back([&] {
      // Each thread has its own connection; the cache is the one thing they all share.
      Connection conn;
      conn.Open(site.ConnStr());
      std::size_t seen = 0;
      while (!done.load()) {
        // The shared pointer keeps this list alive for the round, even if another thread makes the
        // cache replace it meanwhile.
        const std::shared_ptr<const QuestionIds> ids = cache.Matching(conn, site.ConnStr(), 0, 0);
        // Each list is one state of the bank: ids 1 to n, n never going back.
        const QuestionIds sorted = Sorted(ids);
        QuestionIds expected(sorted.size());
        std::iota(expected.begin(), expected.end(), 1);
        // A gap, a doubled id or a list shorter than this thread's last one counts as bad. It
        // relies on a new site numbering its questions from 1 without gaps.
        if (sorted != expected || sorted.size() < seen) ++bad;
        seen = sorted.size();
        DrawSample(*ids, 5, ThreadRandom());
      }
    });
  }
  for (int i = 0; i < 200; ++i) Add(0, 1);
  // Set after the last insert. Each drawer finishes its round and leaves, and the joins come
  // before the site and the cache are destroyed.
  done = true;
  for (std::thread& t : drawers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(cache.Matching(db, site.ConnStr(), 0, 0)->size(), 250u);
}

// --- The sample -------------------------------------------------------------------

TEST(DrawSampleTest, EveryOrderOfEveryChoiceIsEquallyLikely) {
  // The fixed seed gives the generator the same sequence in each run of the test.
  std::mt19937_64 random(12345);
  const QuestionIds ids = {10, 20, 30, 40, 50};
  const struct {
    std::size_t count;
    // 5 * 4 * 3 * 2 * 1 = 120 orders of all five, 5 * 4 = 20 ordered pairs, and 5 single ids.
    std::size_t outcomes;  // ordered choices of count of 5
  } cases[] = {{5, 120}, {2, 20}, {1, 5}};
  for (const auto& c : cases) {
    constexpr int kRuns = 24000;
    std::map<QuestionIds, int> seen;
    for (int run = 0; run < kRuns; ++run) {
      const QuestionIds drawn = DrawSample(ids, c.count, random);
      ASSERT_EQ(drawn.size(), c.count);
      QuestionIds sorted = drawn;
      std::sort(sorted.begin(), sorted.end());
      // std::unique only finds equal neighbours, so the copy is sorted first. It returns the end
      // when there are none.
      ASSERT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "an id drawn twice";
      // Keyed by the order drawn, not the sorted copy, so {10, 20} and {20, 10} count as two
      // outcomes.
      ++seen[drawn];
    }
    // An outcome that never came up has no entry in the map, so the loop below would miss it; the
    // size catches it.
    ASSERT_EQ(seen.size(), c.outcomes) << c.count;
    const double p = 1.0 / static_cast<double>(c.outcomes);
    // The spread of a binomial count. For 120 outcomes, 200 draws of each are expected with a
    // deviation of about 14, so a count may be off by about 70.
    const double expected = kRuns * p, deviation = std::sqrt(kRuns * p * (1 - p));
    for (const auto& [drawn, times] : seen) {
      EXPECT_LT(std::abs(times - expected), 5 * deviation) << c.count << ": " << times;
    }
  }
  EXPECT_EQ(DrawSample(ids, 9, random).size(), 5u);  // at most all
  EXPECT_TRUE(DrawSample({}, 3, random).empty());
}

TEST(DrawSampleTest, ALargeListIsDrawnFromEverywhere) {
  // Positions near the end are reached by the swaps too.
  QuestionIds ids(100000);
  // ids[i] equals i, so a drawn id tells the position it came from.
  std::iota(ids.begin(), ids.end(), 0);
  std::mt19937_64 random(7);
  std::int64_t highest = 0;
  for (int run = 0; run < 200; ++run) {
    for (std::int64_t id : DrawSample(ids, 100, random)) highest = std::max(highest, id);
  }
  // 200 runs of 100 make 20000 draws. With even draws, about one in a hundred falls among the 999
  // ids above 99000, so missing them all is practically impossible.
  EXPECT_GT(highest, 99000);
  EXPECT_EQ(ids[99999], 99999);  // untouched
}

}  // namespace
}  // namespace quorix::exam
