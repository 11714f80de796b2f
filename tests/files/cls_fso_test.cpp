/*
 * Calls Cls_Fso by method name, as a page does, and checks both what comes back and which bytes
 * are on disk. The fixture makes a site folder and a second folder beside it, binds the object to
 * a page with OnStartPage and ends that with OnEndPage. Paths given to the object are site paths,
 * while errors about files name physical ones, so the tests turn one into the other to compare
 * messages. One test swaps the page's server for a recording one to watch the platform objects
 * come and go. The last tests send the calls as JSON through the page runner.
 */
#include "files/cls_fso.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/site_path.h"
#include "support/test_support.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::FileBytes;
using testing::TempDir;

// The UTF-8 byte order mark, three bytes long. CreateFile and FsoLineWrite save it in front of the
// text.
const std::string kMark = "\xEF\xBB\xBF";

// Binary mode keeps line ends as given. The stream is a temporary, so the file is closed and
// complete when the statement ends.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Cls_Fso bound to a page of the site in site_, running as /admin/Page.asp; a
// folder beside the site holds what no site path may reach.
class ClsFsoTest : public ::testing::Test {
 protected:
  ClsFsoTest() : page_(Input()), fso_(CreateObject("QuorixExam.Cls_Fso")) {
    fs::create_directories(site_.path() / "admin" / "sub");
    WriteBytes(outside_.path() / "secret.txt", "secret");
    // Binds the object to the page, from which it gets the server that maps its paths.
    Call(*fso_, "OnStartPage", page_.Context());
  }
  // Runs while page_ and fso_ still exist, as members are destroyed after this body.
  ~ClsFsoTest() override { Call(*fso_, "OnEndPage"); }

  // The script name decides where relative paths start: "a.txt" means /admin/a.txt, and
  // "sub/c.txt" means /admin/sub/c.txt.
  PageInput Input() const {
    PageInput input;
    input.site_root = site_.path().string();
    input.server_variables["Script_Name"] = "/admin/Page.asp";
    return input;
  }
  // The physical path of a path below the site root.
  fs::path Site(const std::string& below_root) const {
    // The root is made canonical because the temporary folder may itself lie behind a link, and
    // the error messages name the resolved path. The rest is only appended, so it may name a file
    // that does not exist.
    return fs::canonical(site_.path()) / below_root;
  }

  TempDir outside_;
  // Declared before page_, whose constructor argument comes from Input(), which reads site_.
  TempDir site_;
  MemoryPage page_;
  ObjectRef fso_;
};

TEST_F(ClsFsoTest, IsFileIsTrueForFilesOnly) {
  WriteBytes(Site("admin/a.txt"), "a");
  // Three spellings reach the one file: from the root, relative to the page, and with backslashes.
  // Folders, a missing file and a missing folder all give false rather than an error.
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"/admin/a.txt", true}, {"a.txt", true}, {"\\admin\\a.txt", true}, {"/admin", false},
      {"sub", false},         {"/", false},    {"/admin/b.txt", false},  {"/none/a.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(*fso_, "IsFile", c.path), Variant(c.expected)) << c.path;
  }
}

TEST_F(ClsFsoTest, DelFileDeletesAFileAndLeavesAnythingElse) {
  WriteBytes(Site("admin/a.txt"), "a");
  // The empty Variant is the result of a method that returns nothing.
  EXPECT_EQ(Call(*fso_, "DelFile", "a.txt"), Variant());
  EXPECT_FALSE(fs::exists(Site("admin/a.txt")));
  EXPECT_EQ(Call(*fso_, "DelFile", "a.txt"), Variant());  // missing: nothing happens
  // A folder gives no error either, though DeleteFile of the platform's file object raises both
  // for a folder and for a missing file.
  EXPECT_EQ(Call(*fso_, "DelFile", "/admin/sub"), Variant());
  EXPECT_TRUE(fs::is_directory(Site("admin/sub")));
}

TEST_F(ClsFsoTest, CopyFilesReplacesAnExistingDestination) {
  WriteBytes(Site("admin/a.txt"), "source");
  // Longer than the new content, 19 bytes against 6, so a copy written over it without cutting it
  // off would leave a tail.
  WriteBytes(Site("admin/sub/b.txt"), "the old destination");
  EXPECT_EQ(Call(*fso_, "CopyFiles", "a.txt", "/admin/sub/b.txt"), Variant());
  EXPECT_EQ(FileBytes(Site("admin/sub/b.txt")), "source");
  Call(*fso_, "CopyFiles", "/admin/a.txt", "sub/c.txt");
  EXPECT_EQ(FileBytes(Site("admin/sub/c.txt")), "source");
}

TEST_F(ClsFsoTest, CopyFilesPassesFileErrorsOn) {
  WriteBytes(Site("admin/a.txt"), "source");
  WriteBytes(Site("admin/b.txt"), "kept");
  // The source is missing, and the existing destination must not have been emptied by the attempt.
  // The message names the physical path, not the "missing.txt" that was passed.
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "CopyFiles", "missing.txt", "b.txt"); }),
            "Scripting.FileSystemObject.CopyFile: cannot read '" +
                Site("admin/missing.txt").string() + "': No such file or directory");
  EXPECT_EQ(FileBytes(Site("admin/b.txt")), "kept");
  // A missing folder on the way to the destination is an error; it is not created.
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "CopyFiles", "a.txt", "/none/b.txt"); }),
            "Scripting.FileSystemObject.CopyFile: cannot write '" + Site("none/b.txt").string() +
                "': No such file or directory");
}

TEST_F(ClsFsoTest, CreateFileWritesTheMarkAndReadsBackTheSameText) {
  // The texts mix both kinds of line end to show that neither is converted. The empty text still
  // makes a file of three bytes, the mark alone.
  for (const std::string text :
       {"中文考试题目：判断题（&nbsp;&nbsp;）", "第一行\r\n第二行\n第三行\r\n", "", "tab\there"}) {
    EXPECT_EQ(Call(*fso_, "CreateFile", "/admin/t.txt", text), Variant());
    EXPECT_EQ(FileBytes(Site("admin/t.txt")), kMark + text);
    EXPECT_EQ(Call(*fso_, "FsoFileRead", "t.txt"), Variant(text));
  }
}

TEST_F(ClsFsoTest, FsoFileReadDropsTwoBytesAndEveryReplacementCharacter) {
  // After the mark's first two bytes go, its last byte, BF, is not valid UTF-8 on its own; it
  // decodes to the replacement character, which is dropped as well. So mark + "x" gives "x", and a
  // replacement character really in the file is lost too. Files shorter than two bytes give the
  // empty text. Some literals are split because a hex escape would take a following "b" or "abc"
  // as more digits.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"abcdef", "cdef"},  // no mark: the first two bytes go
      {"", ""},
      {"a", ""},
      {kMark, ""},
      {kMark + "x\xEF\xBF\xBDy", "xy"},
      {kMark + "a\xFF"
               "b\xC3",
       "ab"},
      {"\xEF\xBB"
       "abc",
       "abc"},
  };
  for (const auto& c : cases) {
    WriteBytes(Site("admin/r.txt"), c.bytes);
    EXPECT_EQ(Call(*fso_, "FsoFileRead", "r.txt"), Variant(c.text)) << c.bytes;
  }
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "FsoFileRead", "missing.txt"); }),
            "ADODB.Stream.LoadFromFile: cannot read '" + Site("admin/missing.txt").string() +
                "': No such file or directory");
}

TEST_F(ClsFsoTest, FsoLineWriteReplacesOneLineOfCarriageReturnLineFeedLines) {
  const struct {
    std::string before;
    int line;
    std::string content;
    std::string after;
  } cases[] = {
      {"one\r\ntwo\r\nthree", 1, "X", "X\r\ntwo\r\nthree"},
      {"one\r\ntwo\r\nthree", 3, "第三", "one\r\ntwo\r\n第三"},
      {"one\r\ntwo\r\nthree", 2, "a\r\nb", "one\r\na\r\nb\r\nthree"},
      {"one\r\ntwo\r\n", 3, "end", "one\r\ntwo\r\nend"},
      {"one\r\ntwo\r\n", 2, "", "one\r\n\r\n"},
      {"one\ntwo\nthree", 1, "X", "X"},  // bare line feeds: one line
      {"one\rtwo", 1, "X", "X"},
      {"", 1, "first", "first"},
  };
  for (const auto& c : cases) {
    WriteBytes(Site("admin/l.txt"), kMark + c.before);
    EXPECT_EQ(Call(*fso_, "FsoLineWrite", "l.txt", c.line, c.content), Variant());
    EXPECT_EQ(FileBytes(Site("admin/l.txt")), kMark + c.after) << c.before << " line " << c.line;
  }
}

TEST_F(ClsFsoTest, FsoLineWriteLeavesTheFileAsItWas) {
  // Without the mark, so that any rewrite would show.
  const std::string before = "no mark\r\ntwo";
  WriteBytes(Site("admin/l.txt"), before);
  // Lines of 0 and below do nothing and raise nothing; -32768 is the lowest 16-bit value.
  for (int line : {0, -1, -32768}) {
    EXPECT_EQ(Call(*fso_, "FsoLineWrite", "l.txt", line, "X"), Variant()) << line;
    EXPECT_EQ(FileBytes(Site("admin/l.txt")), before) << line;
  }
  // A line past the end is an error, unlike one below 1. The text has one line end and so two
  // lines, which makes 3 the first number refused.
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "FsoLineWrite", "l.txt", 3, "X"); }),
            "Cls_Fso.FsoLineWrite: line 3 is past the last line (2) of '" +
                Site("admin/l.txt").string() + "'");
  EXPECT_EQ(FileBytes(Site("admin/l.txt")), before);
  // A missing file is passed over and not created.
  EXPECT_EQ(Call(*fso_, "FsoLineWrite", "missing.txt", 1, "X"), Variant());
  EXPECT_FALSE(fs::exists(Site("admin/missing.txt")));
  EXPECT_EQ(Call(*fso_, "FsoLineWrite", "sub", 1, "X"), Variant());  // a folder
  EXPECT_TRUE(fs::is_directory(Site("admin/sub")));
}

TEST_F(ClsFsoTest, RewritesReplaceTheFileWholeAndKeepItsPermissions) {
  const fs::path file = Site("admin/w.txt");
  WriteBytes(file, kMark + "old one\r\nold two");
  // These are 0640, while a new file under the common umask of 022 gets 0644. A replacement that
  // did not take them over would usually show.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A reader that opened the file before still reads the whole old text: the new
  // content went to another file, renamed over this one, never into it.
  std::ifstream reader(file, std::ios::binary);
  // Two methods rewrite the file one after the other, so the permissions and the absence of
  // leftovers are checked for both.
  Call(*fso_, "CreateFile", "w.txt", "new");
  Call(*fso_, "FsoLineWrite", "w.txt", 1, "newer");
  std::stringstream seen;
  // The first read from the stream happens here, after both rewrites, so the old text comes from
  // the file opened above and not from a buffer.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), kMark + "old one\r\nold two");
  EXPECT_EQ(FileBytes(file), kMark + "newer");
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Site("admin"))) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "w.txt"}));  // no temporary left
}

TEST_F(ClsFsoTest, WritesPassFileErrorsOnAndChangeNothing) {
  const fs::path file = Site("admin/ro.txt");
  WriteBytes(file, kMark + "read only");
  WriteBytes(Site("admin/a.txt"), "a");
  // Renaming over a file asks for write permission on the folder, not on the file, so the
  // permissions alone would not stop a replacement. The read-only file has to be looked for before
  // writing.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string read_only = "': it is read-only";
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "CreateFile", "ro.txt", "x"); }),
            "ADODB.Stream.SaveToFile: cannot write '" + file.string() + read_only);
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "FsoLineWrite", "ro.txt", 1, "x"); }),
            "ADODB.Stream.SaveToFile: cannot write '" + file.string() + read_only);
  // Copying goes through the file object and not the stream, so the same refusal comes under
  // another name.
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "CopyFiles", "a.txt", "ro.txt"); }),
            "Scripting.FileSystemObject.CopyFile: cannot write '" + file.string() + read_only);
  EXPECT_EQ(FileBytes(file), kMark + "read only");
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "CreateFile", "/none/x.txt", "x"); }),
            "ADODB.Stream.SaveToFile: cannot write '" + Site("none/x.txt").string() +
                "': No such file or directory");
  EXPECT_EQ(
      ErrorOf([&] { Call(*fso_, "CreateFile", "sub", "x"); }),
      "ADODB.Stream.SaveToFile: cannot write '" + Site("admin/sub").string() + "': it is a folder");
}

TEST_F(ClsFsoTest, NoMethodReachesOutsideTheSite) {
  WriteBytes(Site("admin/a.txt"), "a");
  // Gives /out/secret.txt a path that looks as if it were inside the site while it leads to the
  // other folder.
  fs::create_directory_symlink(outside_.path(), Site("out"));
  // Writing through a link to a missing file would create that file, so made.txt would appear
  // outside the site.
  fs::create_symlink(outside_.path() / "made.txt", Site("admin/link.txt"));  // leads to no file
  const std::string outside = outside_.path().filename().string();
  // The ways out tried are parent steps from the root and from the page's folder, a linked folder,
  // a linked file, backslashes and a drive letter. Some name a file that exists and some one that
  // would be new.
  const std::string paths[] = {"/../" + outside + "/secret.txt",
                               "/../" + outside + "/new.txt",
                               "../../" + outside + "/secret.txt",
                               "/out/secret.txt",
                               "/out/new.txt",
                               "link.txt",
                               "..\\..\\x.txt",
                               "C:\\x.txt"};
  for (const std::string& path : paths) {
    // CopyFiles is tried with the path on either side: the site file a.txt as a good source for a
    // refused destination, then a refused source.
    const std::function<void()> calls[] = {
        [&] { Call(*fso_, "IsFile", path); },
        [&] { Call(*fso_, "DelFile", path); },
        [&] { Call(*fso_, "CopyFiles", "a.txt", path); },
        [&] { Call(*fso_, "CopyFiles", path, "copy.txt"); },
        [&] { Call(*fso_, "CreateFile", path, "x"); },
        [&] { Call(*fso_, "FsoFileRead", path); },
        [&] { Call(*fso_, "FsoLineWrite", path, 1, "x"); },
    };
    for (const auto& call : calls) {
      // Even IsFile raises here instead of giving false. Only the start of the message is
      // compared, so the reason after it may differ from path to path.
      EXPECT_TRUE(ErrorOf(call).starts_with("Server.MapPath: '" + path + "' is refused: "))
          << path << ": " << ErrorOf(call);
    }
  }
  EXPECT_EQ(FileBytes(outside_.path() / "secret.txt"), "secret");
  // Only secret.txt is there: neither new.txt nor made.txt was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(Site("admin/copy.txt")));
}

// A server that hands out the platform objects and remembers them, to see which ones
// each method creates and that none outlives the call.
class RecordingServer final : public Server {
 public:
  explicit RecordingServer(std::string site_root) : site_root_(std::move(site_root)) {}

  // Maps as the fixture's page does, so relative paths still start in /admin.
  std::string MapPath(std::string_view path) override {
    return MapSitePath(site_root_, "/admin/Page.asp", path);
  }
  ObjectRef CreateObject(std::string_view name) override {
    // The name that was asked for is recorded, even when another object is given in its place.
    ObjectRef object = quorix::CreateObject(substitute_.empty() ? name : substitute_);
    created_.emplace_back(std::string(name), object);
    return object;
  }

  // Also empties the record, so AllReleased has to be asked first; with nothing recorded it gives
  // true.
  std::vector<std::string> CreatedSinceLastAsked() {
    std::vector<std::string> names;
    for (const auto& [name, object] : created_) names.push_back(name);
    created_.clear();
    return names;
  }
  bool AllReleased() const {
    for (const auto& [name, object] : created_) {
      if (!object.expired()) return false;
    }
    return true;
  }
  // From here on every object asked for is made from this progid; an empty one goes back to the
  // name asked for.
  void Substitute(std::string progid) { substitute_ = std::move(progid); }

 private:
  std::string site_root_;
  std::string substitute_;
  // Weak pointers, so that the record itself does not keep an object alive.
  std::vector<std::pair<std::string, std::weak_ptr<Object>>> created_;
};

TEST_F(ClsFsoTest, EachCallCreatesItsPlatformObjectsThroughTheServerAndReleasesThem) {
  auto server = std::make_shared<RecordingServer>(site_.path().string());
  auto memory = std::dynamic_pointer_cast<ScriptingContext>(page_.Context().ToObject());
  ASSERT_TRUE(memory);
  // Only the server is replaced; the request, response, session and application stay those of the
  // fixture's page.
  const Variant context(ObjectRef(std::make_shared<ScriptingContext>(
      memory->request(), memory->response(), memory->session(), server, memory->application())));
  // Binds the same object again, so the calls that follow go through the recording server.
  Call(*fso_, "OnStartPage", context);
  WriteBytes(Site("admin/a.txt"), kMark + "one\r\ntwo");

  const std::string kFiles = "Scripting.FileSystemObject", kStream = "ADODB.Stream";
  const struct {
    std::function<void()> call;
    std::vector<std::string> created;
  } cases[] = {
      {[&] { Call(*fso_, "IsFile", "a.txt"); }, {kFiles}},
      {[&] { Call(*fso_, "FsoFileRead", "a.txt"); }, {kStream}},
      {[&] { Call(*fso_, "FsoLineWrite", "a.txt", 2, "2"); }, {kFiles, kStream, kStream}},
      {[&] { Call(*fso_, "FsoLineWrite", "a.txt", 0, "2"); }, {}},
      {[&] { Call(*fso_, "CopyFiles", "a.txt", "b.txt"); }, {kFiles}},
      {[&] { Call(*fso_, "CreateFile", "c.txt", "c"); }, {kStream}},
      {[&] { Call(*fso_, "DelFile", "b.txt"); }, {kFiles}},
      {[&] { EXPECT_THROW(Call(*fso_, "FsoFileRead", "missing.txt"), Error); }, {kStream}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call();
    EXPECT_TRUE(server->AllReleased()) << "case " << i;
    // Asked after AllReleased because it clears the record for the next case.
    EXPECT_EQ(server->CreatedSinceLastAsked(), cases[i].created) << "case " << i;
  }
  EXPECT_EQ(FileBytes(Site("admin/a.txt")), kMark + "one\r\n2");
  EXPECT_FALSE(fs::exists(Site("admin/b.txt")));

  // The server now gives an object of another class for the stream. Cls_Fso has to notice this and
  // raise instead of using it.
  server->Substitute("QuorixExam.Cls_Fun");
  EXPECT_EQ(ErrorOf([&] { Call(*fso_, "FsoFileRead", "a.txt"); }),
            "Cls_Fso: Server.CreateObject(\"ADODB.Stream\") did not give the platform's object");
}

// --- By name through the page runner ---------------------------------------------

using nlohmann::json;

// The tool exits with 0 even when a call raises; the error is then part of the report. Output that
// is not JSON makes the parse throw, which fails the test.
json RunPage(const json& description) {
  const testing::PageRun run = testing::RunPageTool(description.dump());
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

// One entry of "calls". json::array keeps the arguments an array whatever they are.
json FsoCall(const std::string& method, json::initializer_list_t args) {
  return {{"object", "fso"},
          {"progid", "QuorixExam.Cls_Fso"},
          {"method", method},
          {"args", json::array(args)}};
}

TEST(ClsFsoPageTest, EveryMethodWorksByNameOnTheSite) {
  TempDir site;
  fs::create_directories(site.path() / "exam" / "data");
  const json description = {
      {"site_root", site.path().string()},
      {"server_variables", {{"Script_Name", "/exam/Edit.asp"}}},
      {"calls", json::array({FsoCall("CreateFile", {"data/a.txt", "第一行\r\n第二行"}),
                             FsoCall("IsFile", {"/exam/data/a.txt"}),
                             FsoCall("FsoLineWrite", {"data/a.txt", 2, "改过的第二行"}),
                             FsoCall("FsoFileRead", {"data/a.txt"}),
                             FsoCall("CopyFiles", {"data/a.txt", "/exam/data/b.txt"}),
                             FsoCall("DelFile", {"data/a.txt"}), FsoCall("IsFile", {"data/a.txt"}),
                             FsoCall("FsoFileRead", {"data/b.txt"})})}};
  const json report = RunPage(description);
  // What a method that returns nothing looks like in the report.
  const json empty = {{"type", "empty"}, {"value", nullptr}};
  const json text = {{"type", "string"}, {"value", "第一行\r\n改过的第二行"}};
  EXPECT_EQ(report["error"], nullptr);
  // One result for each call, in the order of the calls.
  EXPECT_EQ(report["results"], json::array({empty,
                                            {{"type", "bool"}, {"value", true}},
                                            empty,
                                            text,
                                            empty,
                                            empty,
                                            {{"type", "bool"}, {"value", false}},
                                            text}));
  EXPECT_EQ(FileBytes(site.path() / "exam" / "data" / "b.txt"), kMark + "第一行\r\n改过的第二行");
  EXPECT_EQ(report["response"]["charset"], "utf-8");
}

TEST(ClsFsoPageTest, ATraversalPathIsAnErrorAndTouchesNothingOutside) {
  TempDir outside;
  TempDir site;
  WriteBytes(outside.path() / "secret.txt", "secret");
  fs::create_directory_symlink(outside.path(), site.path() / "out");
  const std::string escape = "../" + outside.path().filename().string() + "/secret.txt";
  // The path is the one the message must name. For CopyFiles it is the source, and its destination
  // inside the site must not appear either.
  const struct {
    json call;
    std::string path;
  } cases[] = {
      {FsoCall("CreateFile", {escape, "overwritten"}), escape},
      {FsoCall("DelFile", {"/out/secret.txt"}), "/out/secret.txt"},
      {FsoCall("CopyFiles", {"/out/secret.txt", "/stolen.txt"}), "/out/secret.txt"},
      {FsoCall("FsoLineWrite",
               {"..\\" + outside.path().filename().string() + "\\secret.txt", 1, "x"}),
       "..\\" + outside.path().filename().string() + "\\secret.txt"},
  };
  // Each call gets a run of its own, so its index in the report is 0 and there are no results
  // before it.
  for (const auto& c : cases) {
    const json report = RunPage({{"site_root", site.path().string()},
                                 {"server_variables", {{"Script_Name", "/Page.asp"}}},
                                 {"calls", json::array({c.call})}});
    ASSERT_TRUE(report["error"].is_object()) << report.dump();
    EXPECT_EQ(report["error"]["call"], 0);
    EXPECT_TRUE(report["error"]["message"].get<std::string>().starts_with(
        "Server.MapPath: '" + c.path + "' is refused: "))
        << report["error"]["message"];
    EXPECT_EQ(report["results"], json::array());
  }
  EXPECT_EQ(FileBytes(outside.path() / "secret.txt"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(site.path() / "stolen.txt"));
}

}  // namespace
}  // namespace quorix
