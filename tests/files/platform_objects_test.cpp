/*
 * Checks the two platform objects that are made by name, Scripting.FileSystemObject and
 * ADODB.Stream, on real files in a temporary folder. The file object needs no preparation: each
 * call takes full paths and either does its work or raises. The stream has state, and the tests
 * follow the order it asks for: set the mode, Open, load or write text, move the position, read or
 * save, Close. Its text is held as UTF-8 bytes, so positions and sizes are counted in bytes.
 * Errors are compared as whole messages, which begin with the object and method.
 */
#include "files/platform_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "quorix/error.h"
#include "support/test_support.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::FileBytes;
using testing::TempDir;

class FileSystemObjectTest : public ::testing::Test {
 protected:
  FileSystemObjectTest() : files_(CreateObject("Scripting.FileSystemObject")) {
    fs::create_directory(dir_.path() / "folder");
    std::ofstream(dir_.path() / "a.txt", std::ios::binary) << "new text";
    // Longer than the content of a.txt, so a copy that did not cut the old file off would leave a
    // tail.
    std::ofstream(dir_.path() / "b.txt", std::ios::binary) << "old text, longer than the new";
  }
  std::string File(const char* name) const { return dir_.File(name); }

  TempDir dir_;
  ObjectRef files_;
};

TEST_F(FileSystemObjectTest, FileExistsOnlyForFiles) {
  EXPECT_EQ(Call(*files_, "FileExists", File("a.txt")), Variant(true));
  // A folder exists at this path but is not a file, so the answer is false, the same as for a
  // missing one.
  EXPECT_EQ(Call(*files_, "FileExists", File("folder")), Variant(false));
  EXPECT_EQ(Call(*files_, "FileExists", File("missing.txt")), Variant(false));
}

TEST_F(FileSystemObjectTest, CopyFileReplacesTheDestination) {
  EXPECT_EQ(Call(*files_, "CopyFile", File("a.txt"), File("b.txt")), Variant());
  EXPECT_EQ(FileBytes(File("b.txt")), "new text");
  // Method names are found whatever their case. This copy also creates its destination, where the
  // one above replaced it.
  Call(*files_, "copyfile", File("a.txt"), File("c.txt"));
  EXPECT_EQ(FileBytes(File("c.txt")), "new text");
}

TEST_F(FileSystemObjectTest, FailuresNameThePathAndChangeNothing) {
  const std::string missing = File("missing.txt");
  // The destination exists here, so its unchanged content shows that the source is checked before
  // anything is written.
  EXPECT_EQ(ErrorOf([&] { Call(*files_, "CopyFile", missing, File("b.txt")); }),
            "Scripting.FileSystemObject.CopyFile: cannot read '" + missing +
                "': No such file or directory");
  EXPECT_EQ(FileBytes(File("b.txt")), "old text, longer than the new");
  const std::string no_folder = File("none/b.txt");
  EXPECT_EQ(ErrorOf([&] { Call(*files_, "CopyFile", File("a.txt"), no_folder); }),
            "Scripting.FileSystemObject.CopyFile: cannot write '" + no_folder +
                "': No such file or directory");
  EXPECT_EQ(
      ErrorOf([&] { Call(*files_, "CopyFile", File("a.txt"), File("folder")); }),
      "Scripting.FileSystemObject.CopyFile: cannot write '" + File("folder") + "': it is a folder");
  // Deleting a file that is not there raises, so a caller that wants to pass over it has to handle
  // that itself.
  EXPECT_EQ(
      ErrorOf([&] { Call(*files_, "DeleteFile", missing); }),
      "Scripting.FileSystemObject.DeleteFile: cannot delete '" + missing + "': no file is there");
  EXPECT_EQ(ErrorOf([&] { Call(*files_, "DeleteFile", File("folder")); }),
            "Scripting.FileSystemObject.DeleteFile: cannot delete '" + File("folder") +
                "': it is a folder");
  EXPECT_TRUE(fs::is_directory(File("folder")));
}

TEST_F(FileSystemObjectTest, DeleteFileRemovesTheFile) {
  Call(*files_, "DeleteFile", File("a.txt"));
  EXPECT_FALSE(fs::exists(File("a.txt")));
  EXPECT_TRUE(fs::exists(File("b.txt")));
}

class TextStreamTest : public ::testing::Test {
 protected:
  TextStreamTest() : stream_(CreateObject("ADODB.Stream")) {}

  // The text that ReadText gives for a file of these bytes, read from `position`.
  std::string ReadFrom(const std::string& bytes, int position) {
    std::ofstream(dir_.File("in.txt"), std::ios::binary) << bytes;
    // Loading and moving the position come after Open, and Close ends the round so that the next
    // call can open the same stream again; a second Open without it would raise.
    Call(*stream_, "Open");
    Call(*stream_, "LoadFromFile", dir_.File("in.txt"));
    // With an argument the name sets the property; without one it gives the value.
    Call(*stream_, "Position", position);
    std::string text = Call(*stream_, "ReadText").ToText();
    Call(*stream_, "Close");
    return text;
  }

  TempDir dir_;
  ObjectRef stream_;
};

TEST_F(TextStreamTest, WrittenTextIsSavedAfterTheByteOrderMark) {
  Call(*stream_, "Type", 2);
  Call(*stream_, "Charset", "UTF-8");
  Call(*stream_, "Open");
  Call(*stream_, "WriteText", "考试");
  // The second text goes after the first, and the mark stays a single one at the very front.
  Call(*stream_, "WriteText", "\r\nend");
  // In bytes: 3 for the mark, 6 for two characters of three bytes each, and 5 for the line end and
  // "end". The position is at the end after writing, so it equals the size of 14.
  EXPECT_EQ(Call(*stream_, "Position"), Variant(3 + 6 + 5));
  EXPECT_EQ(Call(*stream_, "Size"), Variant(14));
  Call(*stream_, "SaveToFile", dir_.File("out.txt"), 2);
  Call(*stream_, "Close");
  EXPECT_EQ(FileBytes(dir_.File("out.txt")), "\xEF\xBB\xBF考试\r\nend");
}

TEST_F(TextStreamTest, PropertiesReadBackAsSet) {
  // These are set before Open, since the mode of an open stream cannot change. The names vary in
  // case and still reach the same properties.
  Call(*stream_, "type", std::int16_t{2});
  Call(*stream_, "Charset", "utf-8");
  Call(*stream_, "Mode", 3);
  EXPECT_EQ(Call(*stream_, "Type"), Variant(std::int16_t{2}));
  EXPECT_EQ(Call(*stream_, "Charset"), Variant("utf-8"));
  // Set from an int and read back as a 16-bit number.
  EXPECT_EQ(Call(*stream_, "MODE"), Variant(std::int16_t{3}));
  Call(*stream_, "Open");
  Call(*stream_, "WriteText", "abc");
  // Just behind the mark, where the "a" starts.
  Call(*stream_, "Position", 3);
  EXPECT_EQ(Call(*stream_, "Position"), Variant(3));
  Call(*stream_, "Position", 0);
  // Read from 0, the mark is skipped and does not show up in the text.
  EXPECT_EQ(Call(*stream_, "ReadText"), Variant("abc"));
}

TEST_F(TextStreamTest, ReadTextReplacesBytesThatAreNotUtf8) {
  // The replacement character U+FFFD, written in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  // Position 2 falls inside the mark, so its last byte is read alone and replaced. A character
  // that starts well and breaks off gives one replacement: E4 B8 and then "A" gives one and the
  // "A". Bytes that can begin or continue nothing are replaced one by one. After ED only 80 to 9F
  // may follow, so ED A0 80 gives three; after F4 only 80 to 8F may, so F4 90 80 80 gives four.
  const struct {
    std::string bytes;
    int position;
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF题目", 0, "题目"},  // the mark is skipped at the start
      {"\xEF\xBB\xBF题目", 2, R + "题目"},
      {"\xEF\xBB\xBF题目", 3, "题目"},
      {"\xEF\xBB\xBF", 3, ""},
      {"plain", 0, "plain"},
      {"\xC3\xA9t\xC3\xA9", 0, "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", 0, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       0, "a" + R + "b"},
      {"\xC3", 0, R},  // cut off at the end
      {"\xC3"
       "A",
       0, R + "A"},  // the next byte starts afresh
      {"\xE4\xB8"
       "A",
       0, R + "A"},                            // one replacement for the started character
      {"\xC0\xAF", 0, R + R},                  // overlong
      {"\xED\xA0\x80", 0, R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", 0, R + R + R + R},  // past U+10FFFF
      {"\xBF\xBF", 0, R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFrom(c.bytes, c.position), c.text) << c.bytes << " from " << c.position;
  }
}

TEST_F(TextStreamTest, WriteTextStoresBytesThatAreNotUtf8AsReplacements) {
  Call(*stream_, "Open");
  Call(*stream_, "WriteText", "a\xFF");
  Call(*stream_, "SaveToFile", dir_.File("out.txt"), 2);
  // The replacement is made on writing, so the byte FF never gets into the file.
  EXPECT_EQ(FileBytes(dir_.File("out.txt")),
            "\xEF\xBB\xBF"
            "a\xEF\xBF\xBD");
}

TEST_F(TextStreamTest, MisuseIsRefusedWithAMessage) {
  // Each entry brings a new stream into some state and ends with the one call that must be
  // refused.
  const struct {
    std::function<void(Object&)> misuse;
    std::string message;
  } cases[] = {
      {[](Object& s) { Call(s, "Type", 1); }, "ADODB.Stream.Type: only 2 (text) is offered, not 1"},
      {[](Object& s) { Call(s, "Charset", "gb2312"); },
       "ADODB.Stream.Charset: only UTF-8 is offered, not 'gb2312'"},
      {[](Object& s) { Call(s, "Mode", 4); },
       "ADODB.Stream.Mode: 4 is not a mode (0, 1 read, 2 write, 3 read and write)"},
      {[](Object& s) { Call(s, "Mode", "x"); },
       "ADODB.Stream.Mode: argument 1: " + ErrorOf([] { Variant("x").ToInt16(); })},
      {[](Object& s) { Call(s, "ReadText"); }, "ADODB.Stream.ReadText: the stream is not open"},
      {[](Object& s) { Call(s, "Position"); }, "ADODB.Stream.Position: the stream is not open"},
      {[](Object& s) { Call(s, "Close"); }, "ADODB.Stream.Close: the stream is not open"},
      {[](Object& s) {
         Call(s, "Open");
         Call(s, "Open");
       },
       "ADODB.Stream.Open: the stream is already open"},
      {[](Object& s) {
         Call(s, "Open");
         Call(s, "Mode", 1);
       },
       "ADODB.Stream.Mode: the mode of an open stream cannot change"},
      {[](Object& s) {
         Call(s, "Mode", 1);
         // The mode chosen before Open decides what the open stream allows: 1 refuses writing
         // here, and 2 refuses reading in the next entry.
         Call(s, "Open");
         Call(s, "WriteText", "x");
       },
       "ADODB.Stream.WriteText: the stream is not open for writing"},
      {[](Object& s) {
         Call(s, "Mode", 2);
         Call(s, "Open");
         Call(s, "ReadText");
       },
       "ADODB.Stream.ReadText: the stream is not open for reading"},
      {[](Object& s) {
         Call(s, "Open");
         // An opened stream holds 0 bytes, as the mark only comes with the first text. Position 1
         // is therefore already outside.
         Call(s, "Position", 1);
       },
       "ADODB.Stream.Position: 1 is outside the stream of 0 bytes"},
      {[](Object& s) {
         Call(s, "Open");
         Call(s, "Size", 5);
       },
       "ADODB.Stream.Size: the property is read only"},
      {[](Object& s) {
         Call(s, "Open");
         Call(s, "SaveToFile", "x.txt", 3);
       },
       "ADODB.Stream.SaveToFile: 3 is not a save option (1 create, 2 create or replace)"},
      {[](Object& s) { Call(s, "Charset", "utf-8", "x"); },
       "ADODB.Stream.Charset takes 1 argument, 2 given"},
  };
  for (const auto& c : cases) {
    // A new stream for each case, because several of them leave theirs open or with another mode.
    ObjectRef stream = CreateObject("ADODB.Stream");
    EXPECT_EQ(ErrorOf([&] { c.misuse(*stream); }), c.message);
  }
}

TEST_F(TextStreamTest, SaveToFileCreateOnlyKeepsAnExistingFile) {
  std::ofstream(dir_.File("kept.txt"), std::ios::binary) << "kept";
  Call(*stream_, "Open");
  Call(*stream_, "WriteText", "new");
  EXPECT_EQ(
      ErrorOf([&] { Call(*stream_, "SaveToFile", dir_.File("kept.txt"), 1); }),
      "ADODB.Stream.SaveToFile: cannot write '" + dir_.File("kept.txt") + "': the file exists");
  EXPECT_EQ(FileBytes(dir_.File("kept.txt")), "kept");
  // The refused save left the stream open and its text in place, so the same text can be saved
  // under another name without writing it again.
  Call(*stream_, "SaveToFile", dir_.File("fresh.txt"), 1);
  EXPECT_EQ(FileBytes(dir_.File("fresh.txt")), "\xEF\xBB\xBFnew");
}

TEST_F(TextStreamTest, LoadFromFileRaisesForWhatIsNotAFile) {
  // One open stream serves all three attempts; a load that fails does not close it.
  Call(*stream_, "Open");
  fs::create_directory(dir_.path() / "folder");
  EXPECT_EQ(ErrorOf([&] { Call(*stream_, "LoadFromFile", dir_.File("folder")); }),
            "ADODB.Stream.LoadFromFile: cannot read '" + dir_.File("folder") + "': it is a folder");
  EXPECT_EQ(ErrorOf([&] { Call(*stream_, "LoadFromFile", dir_.File("none.txt")); }),
            "ADODB.Stream.LoadFromFile: cannot read '" + dir_.File("none.txt") +
                "': No such file or directory");
  // A pipe would block a plain open until someone writes to it.
  const std::string pipe = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The load has to find out that this is no regular file instead of waiting for a writer, or the
  // test would hang here.
  EXPECT_EQ(ErrorOf([&] { Call(*stream_, "LoadFromFile", pipe); }),
            "ADODB.Stream.LoadFromFile: cannot read '" + pipe + "': it is not a regular file");
}

}  // namespace
}  // namespace quorix
