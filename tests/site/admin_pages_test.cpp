// The administrator's login as a browser meets it: the signed cookies open the pages
// only while the login's token is live on the site, which the logout ends and which
// expires; the cookies of two logins mixed are no login.
#include <gtest/gtest.h>

#include <string>

#include "site/site_host.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

class AdminPages : public ::testing::Test {
 protected:
  void SetUp() override {
    data.admins.Add("admin", "pw-admin", 1);
    data.admins.Add("second", "pw-second", 1);
  }

  CookieJar Login(const std::string& name, const std::string& password) {
    CookieJar jar;
    const auto answer =
        site.Post("/admin/Login.asp", {{"Admin_Name", name}, {"Admin_Pass", password}}, jar);
    EXPECT_TRUE(answer && answer->body == "登录成功！") << name;
    return jar;
  }

  // The form token of the administration frame, or "" when the login is refused.
  std::string TokenOf(CookieJar jar) {
    const auto answer = site.Get("/admin/Index.asp", jar);
    if (!answer || answer->status != 200) {
      EXPECT_EQ(answer->get_header_value("Location"), "/admin/Login.asp");
      return "";
    }
    const std::string before = "data-csrf-token=\"";
    const std::size_t start = answer->body.find(before) + before.size();
    return answer->body.substr(start, answer->body.find('"', start) - start);
  }

  bool LoggedIn(const CookieJar& jar) { return !TokenOf(jar).empty(); }

  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

TEST_F(AdminPages, MixedCookiesOfTwoLoginsAreNoLogin) {
  const CookieJar first = Login("admin", "pw-admin");
  const CookieJar second = Login("second", "pw-second");
  ASSERT_TRUE(LoggedIn(first));
  ASSERT_TRUE(LoggedIn(second));
  for (const CookieJar* donor : {&first, &second}) {
    CookieJar mixed = donor == &first ? second : first;
    mixed.wire["AdminToken002"] = donor->wire.at("AdminToken002");
    EXPECT_FALSE(LoggedIn(mixed));
  }
  CookieJar forged = first;
  forged.wire["AdminToken002"] = site.Signed("AdminToken002", std::string(64, '0'));
  EXPECT_FALSE(LoggedIn(forged));
}

TEST_F(AdminPages, TheLogoutEndsTheLoginForItsSavedCookies) {
  const CookieJar saved = Login("admin", "pw-admin");
  const CookieJar other = Login("admin", "pw-admin");  // the same administrator elsewhere
  const std::string token = TokenOf(saved);
  ASSERT_FALSE(token.empty());

  // A logout without the form token ends nothing.
  CookieJar browser = saved;
  EXPECT_EQ(site.Post("/admin/Logout.asp", {{"CsrfToken", "wrong"}}, browser)->body,
            "安全校验失败，请刷新页面后重试！");
  EXPECT_TRUE(LoggedIn(saved));

  const auto logout = site.Post("/admin/Logout.asp", {{"CsrfToken", token}}, browser);
  EXPECT_EQ(logout->status, 302);
  EXPECT_EQ(logout->get_header_value("Location"), "/admin/Login.asp");
  EXPECT_FALSE(LoggedIn(browser));
  EXPECT_FALSE(LoggedIn(saved));
  CookieJar replay = saved;
  EXPECT_EQ(site.Post("/admin/QuestionDel.asp?Id=1", {{"CsrfToken", token}}, replay)
                ->get_header_value("Location"),
            "/admin/Login.asp");
  EXPECT_EQ(
      site.db().backend().Query("SELECT * FROM Question WHERE Question_Id = 1", {}).rows.size(),
      1u);
  // Only that login ended.
  EXPECT_TRUE(LoggedIn(other));
  EXPECT_TRUE(LoggedIn(Login("admin", "pw-admin")));
}

TEST_F(AdminPages, ALoginExpiresTwelveHoursAfterItBegan) {
  const CookieJar jar = Login("admin", "pw-admin");
  const auto expires =
      site.db().backend().Query("SELECT SiteAdminLogin_Expires FROM SiteAdminLogin", {});
  ASSERT_EQ(expires.rows.size(), 1u);
  const std::int64_t left = expires.rows[0][0].ToInt64() - site::NowSeconds();
  EXPECT_GT(left, 12 * 3600 - 60);
  EXPECT_LE(left, 12 * 3600);
  ASSERT_TRUE(LoggedIn(jar));
  const Variant now[] = {Variant::FromInt64(site::NowSeconds())};
  site.db().Execute("UPDATE SiteAdminLogin SET SiteAdminLogin_Expires = ?", now);
  EXPECT_FALSE(LoggedIn(jar));
}

}  // namespace
}  // namespace quorix::testing
