// The kept logins: an entry lives for its lifetime only, the least recently used one
// makes room, a check that raced with a forget is not kept, and keys of different cookie
// lists never meet.
#include "pages/login_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quorix::testing {
namespace {

using site::JoinedKey;
using Cache = site::LoginCache<std::string>;
using std::chrono::seconds;

class LoginCacheTest : public ::testing::Test {
 protected:
  Cache::Clock::time_point now{};
  Cache cache{2, seconds(30), [this] { return now; }};
};

TEST_F(LoginCacheTest, AnEntryLivesForItsLifetimeFromItsKeeping) {
  EXPECT_EQ(cache.Find("a"), std::nullopt);
  cache.Keep("a", "login a", cache.Generation());
  now += seconds(29);
  EXPECT_EQ(cache.Find("a"), "login a");
  now += seconds(1);
  EXPECT_EQ(cache.Find("a"), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
  // Keeping it again starts a new lifetime; a hit does not extend it.
  cache.Keep("a", "login a", cache.Generation());
  now += seconds(20);
  cache.Keep("a", "login a again", cache.Generation());
  now += seconds(20);
  EXPECT_EQ(cache.Find("a"), "login a again");
  now += seconds(10);
  EXPECT_EQ(cache.Find("a"), std::nullopt);
}

TEST_F(LoginCacheTest, TheLeastRecentlyUsedMakesRoomAndForgettingDrops) {
  cache.Keep("a", "login a", cache.Generation());
  cache.Keep("b", "login b", cache.Generation());
  EXPECT_EQ(cache.Find("a"), "login a");  // now b is the least recently used
  cache.Keep("c", "login c", cache.Generation());
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Find("b"), std::nullopt);
  EXPECT_EQ(cache.Find("a"), "login a");
  EXPECT_EQ(cache.Find("c"), "login c");
  cache.Forget("a");
  cache.Forget("missing");
  EXPECT_EQ(cache.Find("a"), std::nullopt);
  EXPECT_EQ(cache.Find("c"), "login c");
  cache.ForgetAll();
  EXPECT_EQ(cache.Find("c"), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
}

// A login is checked against the accounts between Generation and Keep: an account
// changed and forgotten meanwhile leaves the check's answer out, since it may be what
// the change ended.
TEST_F(LoginCacheTest, ACheckThatAForgetOvertookIsNotKept) {
  struct Case {
    const char* forget;  // "all", "key" or "other key"
    bool kept;
  } cases[] = {{"all", false}, {"key", false}, {"other key", false}, {"nothing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forget);
    cache.ForgetAll();
    const std::uint64_t checked_at = cache.Generation();
    if (std::string(c.forget) == "all") cache.ForgetAll();
    if (std::string(c.forget) == "key") cache.Forget("a");
    if (std::string(c.forget) == "other key") cache.Forget("b");
    cache.Keep("a", "login a", checked_at);
    EXPECT_EQ(cache.Find("a").has_value(), c.kept);
  }
  // Checked again after the forget, the login is kept.
  cache.Keep("a", "login a", cache.Generation());
  EXPECT_EQ(cache.Find("a"), "login a");
}

TEST(JoinedKeyTest, DifferentListsGiveDifferentKeys) {
  EXPECT_NE(JoinedKey({"ab", "c"}), JoinedKey({"a", "bc"}));
  EXPECT_NE(JoinedKey({"1:a", ""}), JoinedKey({"1", "a"}));
  EXPECT_NE(JoinedKey({"", "x"}), JoinedKey({"x", ""}));
  EXPECT_EQ(JoinedKey({"bench1", "1"}), JoinedKey({"bench1", "1"}));
}

}  // namespace
}  // namespace quorix::testing
