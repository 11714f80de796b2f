/*
 * Checks that MapSitePath turns a script's name and the path it asks for into a physical path
 * below the site root, and refuses a path that would end up elsewhere. The fixture builds a real
 * folder tree with symbolic links, since the link rules can only be seen on disk. One table of
 * cases holds paths that map, another holds refusals with their exact message, and a last test
 * varies how the root itself is written. GoogleTest makes a new fixture for each test, so no test
 * sees another's folders.
 */
#include "quorix/site_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorix/error.h"
#include "support/test_support.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A site with a folder beside it that no site path may reach.
class SitePathTest : public ::testing::Test {
 protected:
  // The target of dangling-out, new.txt, is not created here. That keeps its refusal ("leads to no
  // file") distinct from that of link-out, whose target folder exists.
  SitePathTest() {
    fs::create_directories(site_.path() / "admin");
    fs::create_directories(site_.path() / "real");
    std::ofstream(outside_.path() / "secret.txt") << "secret";
    fs::create_directory_symlink(outside_.path(), site_.path() / "link-out");
    fs::create_symlink(outside_.path() / "new.txt", site_.path() / "dangling-out");
    fs::create_directory_symlink(site_.path() / "real", site_.path() / "link-in");
  }

  std::string Map(std::string_view script_name, std::string_view path) const {
    return MapSitePath(site_.path().string(), script_name, path);
  }
  // Results come back with links resolved, so the expected paths must start from the canonical
  // root; a temporary folder that itself lies behind a link would otherwise fail every comparison.
  fs::path Root() const { return fs::canonical(site_.path()); }

  TempDir outside_;
  TempDir site_;
};

TEST_F(SitePathTest, SitePathsMapUnderTheRoot) {
  const struct {
    const char* script_name;
    const char* path;
    const char* below_root;
  } cases[] = {
      {"/admin/List.asp", "/uploads/a.txt", "uploads/a.txt"},
      {"/admin/List.asp", "a.txt", "admin/a.txt"},
      {"/admin/List.asp", "../a.txt", "a.txt"},
      {"/a/b/Page.asp", "../../x.txt", "x.txt"},
      {"/admin/List.asp", "sub\\b.txt", "admin/sub/b.txt"},
      {"\\admin\\List.asp", "c.txt", "admin/c.txt"},
      {"/admin/List.asp", "\\data\\q.txt", "data/q.txt"},
      {"/List.asp", "/a/../b.txt", "b.txt"},
      {"/List.asp", "./c/./d.txt", "c/d.txt"},
      {"/List.asp", "/a//b.txt", "a/b.txt"},
      {"/List.asp", "/中文/题库.txt", "中文/题库.txt"},
      {"", "x.txt", "x.txt"},
      {"List.asp", "x.txt", "x.txt"},
      // A physical path written from "/" is still a path of the site.
      {"/List.asp", "/etc/passwd", "etc/passwd"},
      // A link that stays inside the site is followed.
      {"/List.asp", "/link-in/f.txt", "real/f.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Map(c.script_name, c.path), (Root() / c.below_root).string())
        << c.script_name << " " << c.path;
  }
  // Kept out of the table because joining the root with an empty path would append a separator,
  // while the result has none.
  EXPECT_EQ(Map("/List.asp", "/"), Root().string());
  EXPECT_EQ(Map("/admin/List.asp", ""), (Root() / "admin").string());
}

TEST_F(SitePathTest, PathsThatWouldLeaveTheSiteAreRefusedByName) {
  const std::string kLeaves = "it leaves the site root";
  const std::string kDrive = "it names a drive or a device";
  const std::string kShare = "it names a network share or a device";
  const std::string kLinkOut = "a symbolic link leads outside the site";
  const struct {
    const char* script_name;
    // A std::string, as a C string would end at the NUL byte. The length 11 in that case counts 6
    // characters, the NUL and 4 more; the message shows the NUL as a backslash and a zero.
    std::string path;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"/List.asp", "/../x.txt", "/../x.txt", kLeaves},
      {"/List.asp", "../x.txt", "../x.txt", kLeaves},
      {"/List.asp", "/a/../../x.txt", "/a/../../x.txt", kLeaves},
      {"/admin/List.asp", "..\\..\\x.txt", "..\\..\\x.txt", kLeaves},
      {"/admin/List.asp", "../../etc/passwd", "../../etc/passwd", kLeaves},
      {"/../List.asp", "../x.txt", "../x.txt", kLeaves},
      {"/List.asp", "C:\\Windows\\win.ini", "C:\\Windows\\win.ini", kDrive},
      {"/List.asp", "c:/x.txt", "c:/x.txt", kDrive},
      {"/List.asp", "/a/b.txt:stream", "/a/b.txt:stream", kDrive},
      {"/List.asp", "\\\\server\\share\\x.txt", "\\\\server\\share\\x.txt", kShare},
      {"/List.asp", "//server/share", "//server/share", kShare},
      {"/List.asp", "\\\\.\\COM1", "\\\\.\\COM1", kShare},
      {"/List.asp", std::string("/a.txt\0.asp", 11), "/a.txt\\0.asp", "it holds a NUL byte"},
      {"/List.asp", "/link-out/secret.txt", "/link-out/secret.txt", kLinkOut},
      {"/List.asp", "/link-out", "/link-out", kLinkOut},
      {"/List.asp", "/real/../link-out/new.txt", "/real/../link-out/new.txt", kLinkOut},
      {"/link-out/Page.asp", "secret.txt", "secret.txt", kLinkOut},
      {"/List.asp", "/dangling-out", "/dangling-out", "a symbolic link leads to no file"},
  };
  for (const auto& c : cases) {
    try {
      Map(c.script_name, c.path);
      ADD_FAILURE() << "not refused: " << c.shown;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Server.MapPath: '" + c.shown + "' is refused: " + c.reason);
    }
  }
}

TEST_F(SitePathTest, TheRootIsTakenAsItResolves) {
  TempDir links;
  const fs::path linked_root = links.path() / "site";
  fs::create_directory_symlink(site_.path(), linked_root);
  EXPECT_EQ(MapSitePath(linked_root.string(), "/List.asp", "a.txt"), (Root() / "a.txt").string());
  EXPECT_EQ(MapSitePath(site_.path().string() + "/", "/List.asp", "/admin/../a.txt"),
            (Root() / "a.txt").string());
  // Resolving a linked root must not loosen the check: link-out still leads outside the folder
  // that the root resolves to.
  EXPECT_THROW(MapSitePath(linked_root.string(), "/List.asp", "/link-out/secret.txt"), Error);
  EXPECT_THROW(MapSitePath("", "/List.asp", "a.txt"), Error);
}

}  // namespace
}  // namespace quorix
