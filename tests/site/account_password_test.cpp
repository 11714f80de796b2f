// Generated exam accounts: passwords from the alphabet without look-alikes, drawn
// evenly, and numbered login names.
#include "pages/account_password.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorix/error.h"

namespace quorix::site {
namespace {

TEST(AccountPassword, AlphabetHasNoLookAlikes) {
  const std::set<char> alphabet(kPasswordAlphabet.begin(), kPasswordAlphabet.end());
  EXPECT_EQ(alphabet.size(), kPasswordAlphabet.size());  // no character twice
  for (char c : std::string_view("0Oo1lIi")) EXPECT_FALSE(alphabet.contains(c)) << c;
  for (char c : kPasswordAlphabet) {
    EXPECT_TRUE((c >= '2' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;
  }
}

TEST(AccountPassword, DrawsFromTheSystemGenerator) {
  std::set<std::string> seen;
  std::map<char, int> uses;
  for (int i = 0; i < 2000; ++i) {
    const std::string password = RandomPassword();
    ASSERT_EQ(password.size(), 8u);
    for (char c : password) {
      ASSERT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << password;
      ++uses[c];
    }
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 2000u);  // 55^8 passwords: a repeat means a broken source
  // 16,000 characters: each of the 55 is expected about 290 times.
  EXPECT_EQ(uses.size(), kPasswordAlphabet.size());
  EXPECT_EQ(RandomPassword(0), "");
  EXPECT_EQ(RandomPassword(100).size(), 100u);
}

TEST(AccountPassword, EveryByteValueMapsEvenlyOrIsSkipped) {
  // A source that gives 0, 1, ..., 255, 0, 1, ...: of one full cycle the 220 bytes
  // below 4·55 are used, each character exactly four times; 220-255 are skipped.
  int next = 0;
  const RandomByteSource cycle = [&](unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(next++ % 256);
  };
  const std::string drawn = RandomPassword(220, cycle);
  std::map<char, int> uses;
  for (char c : drawn) ++uses[c];
  EXPECT_EQ(uses.size(), kPasswordAlphabet.size());
  for (const auto& [c, n] : uses) EXPECT_EQ(n, 4) << c;

  // Only bytes of the skipped range, then one usable byte.
  int calls = 0;
  const RandomByteSource high = [&](unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(220 + i % 36);
    if (++calls == 3) bytes[size - 1] = 56;  // 56 % 55 = 1
  };
  EXPECT_EQ(RandomPassword(1, high), std::string(1, kPasswordAlphabet[1]));
  EXPECT_EQ(calls, 3);
}

TEST(LoginNames, PaddedToTheWidestNumber) {
  EXPECT_EQ(NumberedLoginNames("exam", 1, 3),
            (std::vector<std::string>{"exam1", "exam2", "exam3"}));
  const std::vector<std::string> many = NumberedLoginNames("k", 1, 120);
  ASSERT_EQ(many.size(), 120u);
  EXPECT_EQ(many.front(), "k001");
  EXPECT_EQ(many[98], "k099");
  EXPECT_EQ(many.back(), "k120");
  EXPECT_EQ(NumberedLoginNames("s", 95, 10).front(), "s095");  // width of 104
  EXPECT_EQ(NumberedLoginNames("s", 0, 10).back(), "s9");
  EXPECT_EQ(NumberedLoginNames("s", 5, 0), std::vector<std::string>{});
  EXPECT_EQ(NumberedLoginName("考号", 7, 1000), "考号0007");
  EXPECT_EQ(NumberedLoginName("", 1000, 1000), "1000");
  EXPECT_THROW(NumberedLoginName("s", 11, 10), Error);
  EXPECT_THROW(NumberedLoginNames("s", UINT64_MAX, 2), Error);
  EXPECT_EQ(NumberedLoginNames("s", UINT64_MAX, 1).front(), "s18446744073709551615");
}

}  // namespace
}  // namespace quorix::site
