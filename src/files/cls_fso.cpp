/*
 * Maps site paths to physical paths and does the file work through platform objects that the host
 * creates for a single call. Text passes through ReadSiteFile and WriteSiteFile, which expect and
 * write a byte-order mark; deleting, copying and testing go to the file system object and never
 * look at the content. Replacing a line joins both halves: the file is read, split, changed in
 * memory, joined and written back whole. Nothing is kept between calls, and a failure in a
 * platform object leaves as an Error.
 */
#include "files/cls_fso.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "files/platform_objects.h"
#include "quorix/page_context.h"
#include "quorix/text.h"

namespace quorix {
namespace {

constexpr std::string_view kFileSystemObject = "Scripting.FileSystemObject";
constexpr std::string_view kTextStream = "ADODB.Stream";
constexpr std::string_view kLineBreak = "\r\n";

std::string MapPath(const std::string& site_path);
template <class T>
std::shared_ptr<T> Create(std::string_view name);
std::string ReadSiteFile(const std::string& path);
void WriteSiteFile(const std::string& path, const std::string& text);
std::string RemoveReplacementCharacters(std::string text);
std::vector<std::string> SplitLines(const std::string& text);
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace

std::span<const dispatch::Method<Cls_Fso>> Cls_Fso::Methods() {
  using dispatch::Bind;
  // Static, so that the span returned still points at live entries after the call. A method that
  // is missing here cannot be found through this table by name.
  static constexpr dispatch::Method<Cls_Fso> kMethods[] = {
      Bind<&Cls_Fso::OnStartPage>("OnStartPage"),
      Bind<&Cls_Fso::OnEndPage>("OnEndPage"),
      Bind<&Cls_Fso::FsoLineWrite>("FsoLineWrite"),
      Bind<&Cls_Fso::FsoFileRead>("FsoFileRead"),
      Bind<&Cls_Fso::CreateFile>("CreateFile"),
      Bind<&Cls_Fso::DelFile>("DelFile"),
      Bind<&Cls_Fso::IsFile>("IsFile"),
      Bind<&Cls_Fso::CopyFiles>("CopyFiles"),
  };
  return kMethods;
}

void Cls_Fso::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
}

void Cls_Fso::OnEndPage() { page::Clear(); }

Variant Cls_Fso::FsoLineWrite(const std::string& file_path, std::int16_t line_num,
                              const std::string& line_content) {
  // Lines count from 1; zero or a negative number leaves the file untouched and raises nothing.
  if (line_num <= 0) return Variant();
  const std::string path = MapPath(file_path);
  // A missing file is passed over quietly here, whereas FsoFileRead raises, because LoadFromFile
  // refuses it.
  if (!Create<FileSystemObject>(kFileSystemObject)->FileExists(path)) return Variant();
  std::vector<std::string> lines = SplitLines(ReadSiteFile(path));
  if (static_cast<std::size_t>(line_num) > lines.size()) {
    throw Error("Cls_Fso.FsoLineWrite: line " + std::to_string(line_num) +
                " is past the last line (" + std::to_string(lines.size()) + ") of '" + path + "'");
  }
  // The content goes in as it is, so a line break inside it makes further lines at the next read.
  lines[static_cast<std::size_t>(line_num) - 1] = line_content;
  WriteSiteFile(path, JoinLines(lines));
  return Variant();
}

Variant Cls_Fso::FsoFileRead(const std::string& file_path) {
  return Variant(ReadSiteFile(MapPath(file_path)));
}

// An existing file is replaced. Empty content still writes the byte-order mark, so the file then
// holds three bytes.
Variant Cls_Fso::CreateFile(const std::string& file_path, const std::string& file_content) {
  WriteSiteFile(MapPath(file_path), file_content);
  return Variant();
}

Variant Cls_Fso::DelFile(const std::string& file_path) {
  const std::string path = MapPath(file_path);
  const auto files = Create<FileSystemObject>(kFileSystemObject);
  // The test comes first because DeleteFile raises when no file is there. A folder fails the test
  // too and is left alone.
  if (files->FileExists(path)) files->DeleteFile(path);
  return Variant();
}

Variant Cls_Fso::IsFile(const std::string& file_path) {
  return Variant(Create<FileSystemObject>(kFileSystemObject)->FileExists(MapPath(file_path)));
}

// Copies one file and replaces an existing one at the destination. A missing source or a
// destination that is a folder raises.
Variant Cls_Fso::CopyFiles(const std::string& source_path, const std::string& copy_to_path) {
  const std::string source = MapPath(source_path);
  const std::string destination = MapPath(copy_to_path);
  Create<FileSystemObject>(kFileSystemObject)->CopyFile(source, destination);
  return Variant();
}

namespace {

std::string MapPath(const std::string& site_path) { return CurrentServer().MapPath(site_path); }

// A platform object through the host, for one call: the caller's shared_ptr is its
// only reference, so it is released when the method returns, on every path.
template <class T>
std::shared_ptr<T> Create(std::string_view name) {
  // The cast gives null for an object of another type, so a wrong object and no object end in the
  // same error.
  auto object = std::dynamic_pointer_cast<T>(CurrentServer().CreateObject(name));
  if (!object) {
    throw Error("Cls_Fso: Server.CreateObject(\"" + std::string(name) +
                "\") did not give the platform's object");
  }
  return object;
}

// The text of a file with the byte-order mark. The read starts at byte 2, so the
// mark's last byte reads as U+FFFD, which goes with every other U+FFFD.
std::string ReadSiteFile(const std::string& path) {
  const auto stream = Create<TextStream>(kTextStream);
  stream->SetType(TextStream::kTypeText);
  // The mode has to be set before Open, since an open stream refuses a change of mode.
  stream->SetMode(TextStream::kModeReadWrite);
  stream->SetCharset("utf-8");
  stream->Open();
  // Loading comes after Open, which empties the stream, and before SetPosition, because loading
  // goes back to position 0.
  stream->LoadFromFile(path);
  // A file shorter than the two bytes reads as no text.
  stream->SetPosition(std::min<std::int64_t>(2, stream->Size()));
  std::string text = stream->ReadText();
  stream->Close();
  // For the bytes EF BB BF 41 the read begins at BF, which gives U+FFFD and "A"; the removal
  // leaves "A".
  return RemoveReplacementCharacters(text);
}

// The mode stays at 0, which restricts nothing, so no SetMode is needed for writing. The new
// stream is empty, which is what makes WriteText put the mark in front.
void WriteSiteFile(const std::string& path, const std::string& text) {
  const auto stream = Create<TextStream>(kTextStream);
  stream->SetType(TextStream::kTypeText);
  stream->SetCharset("UTF-8");
  stream->Open();
  stream->WriteText(text);
  stream->SaveToFile(path, TextStream::kSaveCreateOverWrite);
  stream->Close();
}

// Compacts the text in place: `kept` never passes `i`, so no unread byte is overwritten. For "A",
// U+FFFD, "B", five bytes, `i` jumps from 1 to 4, "B" moves to index 1 and the size becomes 2.
std::string RemoveReplacementCharacters(std::string text) {
  constexpr std::string_view kReplacement = TextStream::kReplacementCharacter;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::string_view(text).substr(i, kReplacement.size()) == kReplacement) {
      i += kReplacement.size();
    } else {
      text[kept++] = text[i++];
    }
  }
  text.resize(kept);
  return text;
}

// Lines end at carriage return plus line feed only; a final break leaves an empty
// last line, so joining gives the text back.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  // Each line is copied out of the text, because FsoLineWrite passes a temporary that is gone
  // before it uses the lines.
  for (std::string_view line : SplitText(text, kLineBreak)) lines.emplace_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Breaks stand only between lines, so three lines get two breaks and none is added at the end.
    if (i) text += kLineBreak;
    text += lines[i];
  }
  return text;
}

}  // namespace

}  // namespace quorix
