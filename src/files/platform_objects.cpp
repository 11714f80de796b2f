/*
 * Offers files as two objects: one tests, deletes and copies by path, the other holds a file's
 * bytes in memory with a position. The stream touches the disk only in LoadFromFile and
 * SaveToFile; between them ReadText and WriteText work on the buffer and pass text through
 * WellFormedUtf8. Calls by name enter at Invoke, which tries the properties before the methods,
 * and end in the same members that typed callers use. Mode is set before Open, reading, writing,
 * loading and saving need an open stream, and Close discards the bytes.
 */
#include "files/platform_objects.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "files/whole_file.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Gives error texts their prefix, such as "ADODB.Stream.Open".
std::string Who(const Object& object, std::string_view operation) {
  return std::string(object.ClassName()) + "." + std::string(operation);
}

}  // namespace

ObjectRef CreateFileSystemObject() { return std::make_shared<FileSystemObject>(); }
ObjectRef CreateTextStream() { return std::make_shared<TextStream>(); }

// --- The file system object ------------------------------------------------------

std::span<const dispatch::Method<FileSystemObject>> FileSystemObject::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<FileSystemObject> kMethods[] = {
      Bind<&FileSystemObject::FileExists>("FileExists"),
      Bind<&FileSystemObject::DeleteFile>("DeleteFile"),
      Bind<&FileSystemObject::CopyFile>("CopyFile"),
  };
  return kMethods;
}

// The error code keeps the test from throwing: a path that cannot be examined answers false. A
// symbolic link counts as the file it leads to.
bool FileSystemObject::FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void FileSystemObject::DeleteFile(const std::string& path) {
  // Each call of `fail` throws, so the checks below run only while the earlier ones have passed.
  const auto fail = [&](const std::string& reason) {
    throw Error(Who(*this, "DeleteFile") + ": cannot delete '" + path + "': " + reason);
  };
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) fail("it is a folder");
  if (!fs::is_regular_file(status)) fail("no file is there");
  // A file that vanishes after the status check makes remove answer false without an error code,
  // hence the second reason. For a symbolic link, the link itself is deleted and not its target.
  if (!fs::remove(path, ec) || ec) fail(ec ? ec.message() : "no file is there");
}

void FileSystemObject::CopyFile(const std::string& source, const std::string& destination) {
  const std::string who = Who(*this, "CopyFile");
  // The source is read whole before the destination is touched, so a failed read leaves the
  // destination as it was. The bytes are copied without any decoding.
  ReplaceWholeFile(destination, ReadWholeFile(source, who), who);
}

// --- The text stream object ------------------------------------------------------

namespace {

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement for each
// maximal part of a sequence that could have begun a character.
std::string WellFormedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Stays 0 for bytes that cannot begin a character, 80 to C1 and F5 to FF; each of them becomes
    // one replacement.
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead < 0x80) {
      text += bytes[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    std::size_t end = i + 1;
    bool complete = needed > 0;
    // Only the first continuation byte has a narrowed range; the loop step widens it again for the
    // rest. E2 82 41 stops at 41 and gives one U+FFFD, then "A". ED A0 80 stops at A0, so each of
    // its three bytes gives its own U+FFFD.
    for (std::size_t k = 0; complete && k < needed; ++k, low = 0x80, high = 0xBF) {
      const bool continues = end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= low &&
                             static_cast<unsigned char>(bytes[end]) <= high;
      if (continues) {
        ++end;
      } else {
        complete = false;  // the byte at `end` starts afresh
      }
    }
    if (complete) {
      text.append(bytes.substr(i, end - i));
    } else {
      text += TextStream::kReplacementCharacter;
    }
    // `end` is at least `i` + 1, so the loop moves on even after a bad byte.
    i = end;
  }
  return text;
}

// Setting a property converts its one argument; a bad one is reported like a bad
// argument of a method.
template <auto Set, auto Convert>
void SetProperty(TextStream& stream, const Variant& value, std::string_view name) {
  decltype((value.*Convert)()) converted{};
  try {
    // Only the conversion is inside the try: a value that converts but is refused by the setter
    // keeps the setter's own message.
    converted = (value.*Convert)();
  } catch (const Error& e) {
    dispatch::ThrowBadArgument(stream, name, 0, e);
  }
  (stream.*Set)(converted);
}

struct StreamProperty {
  std::string_view name;
  Variant (*get)(const TextStream&);
  void (*set)(TextStream&, const Variant&, std::string_view);  // null: read only
};

// Invoke searches this table, so a new property needs only an entry here. The lambdas capture
// nothing and so convert to plain function pointers.
constexpr StreamProperty kProperties[] = {
    {"Type", [](const TextStream& s) { return Variant(s.Type()); },
     &SetProperty<&TextStream::SetType, &Variant::ToInt16>},
    {"Charset", [](const TextStream& s) { return Variant(s.Charset()); },
     &SetProperty<&TextStream::SetCharset, &Variant::ToText>},
    {"Mode", [](const TextStream& s) { return Variant(s.Mode()); },
     &SetProperty<&TextStream::SetMode, &Variant::ToInt16>},
    {"Position", [](const TextStream& s) { return Variant::FromInt64(s.Position()); },
     &SetProperty<&TextStream::SetPosition, &Variant::ToInt64>},
    {"Size", [](const TextStream& s) { return Variant::FromInt64(s.Size()); }, nullptr},
};

}  // namespace

std::span<const dispatch::Method<TextStream>> TextStream::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<TextStream> kMethods[] = {
      Bind<&TextStream::Open>("Open"),
      Bind<&TextStream::WriteText>("WriteText"),
      Bind<&TextStream::SaveToFile>("SaveToFile"),
      Bind<&TextStream::LoadFromFile>("LoadFromFile"),
      Bind<&TextStream::ReadText>("ReadText"),
      Bind<&TextStream::Close>("Close"),
  };
  return kMethods;
}

// The number of arguments tells reading from writing: "position" with none reads the offset, with
// one sets it, and with two raises an arity error. Letter case does not matter.
Variant TextStream::Invoke(std::string_view name, std::span<const Variant> args) {
  for (const StreamProperty& property : kProperties) {
    if (!EqualsIgnoreCase(property.name, name)) continue;
    if (args.empty()) return property.get(*this);
    // Tested before the count, so Size with any arguments is reported as read only.
    if (!property.set) throw Error(Who(*this, property.name) + ": the property is read only");
    if (args.size() != 1) dispatch::ThrowArity(ClassName(), property.name, 1, args.size());
    property.set(*this, args[0], property.name);
    return Variant();
  }
  return Component::Invoke(name, args);
}

// Checks the value and stores nothing, since Type() is a constant.
void TextStream::SetType(std::int16_t type) {
  if (type != kTypeText) {
    throw Error(Who(*this, "Type") + ": only 2 (text) is offered, not " + std::to_string(type));
  }
}

void TextStream::SetCharset(const std::string& charset) {
  if (!EqualsIgnoreCase(charset, "utf-8")) {
    throw Error(Who(*this, "Charset") + ": only UTF-8 is offered, not '" + charset + "'");
  }
  // The caller's spelling is kept, so "UTF-8" reads back in capitals.
  charset_ = charset;
}

void TextStream::SetMode(std::int16_t mode) {
  if (open_) throw Error(Who(*this, "Mode") + ": the mode of an open stream cannot change");
  // The modes are bits, 1 for reading and 2 for writing, so 3 is both and the valid range has no
  // gaps.
  if (mode < 0 || mode > kModeReadWrite) {
    throw Error(Who(*this, "Mode") + ": " + std::to_string(mode) +
                " is not a mode (0, 1 read, 2 write, 3 read and write)");
  }
  mode_ = mode;
}

std::int64_t TextStream::Position() const {
  RequireOpen("Position");
  return static_cast<std::int64_t>(position_);
}

void TextStream::SetPosition(std::int64_t position) {
  RequireOpen("Position");
  // The end itself is a valid position: there ReadText gives empty text and WriteText appends.
  if (position < 0 || static_cast<std::uint64_t>(position) > bytes_.size()) {
    throw Error(Who(*this, "Position") + ": " + std::to_string(position) +
                " is outside the stream of " + std::to_string(bytes_.size()) + " bytes");
  }
  position_ = static_cast<std::size_t>(position);
}

std::int64_t TextStream::Size() const {
  RequireOpen("Size");
  return static_cast<std::int64_t>(bytes_.size());
}

// The charset and the mode set beforehand stay in force; only the bytes and the position start
// over.
void TextStream::Open() {
  if (open_) throw Error(Who(*this, "Open") + ": the stream is already open");
  open_ = true;
  bytes_.clear();
  position_ = 0;
}

void TextStream::WriteText(const std::string& text) {
  RequireAccess("WriteText", kModeWrite);
  // Tests the buffer and not the text, so writing empty text to an empty stream still leaves the
  // mark.
  if (bytes_.empty()) {
    bytes_ = kByteOrderMark;
    position_ = bytes_.size();
  }
  const std::string encoded = WellFormedUtf8(text);
  // Overwrites as many bytes as the text has, up to the end, and grows the stream by the
  // remainder. With the mark and "abcd", 7 bytes, writing "XYZ" at position 5 replaces "cd" and
  // leaves 8 bytes with the position at 8. The position never exceeds the size, so the subtraction
  // cannot wrap.
  bytes_.replace(position_, std::min(encoded.size(), bytes_.size() - position_), encoded);
  position_ += encoded.size();
}

void TextStream::SaveToFile(const std::string& path, std::int16_t options) {
  RequireOpen("SaveToFile");
  const std::string who = Who(*this, "SaveToFile");
  if (options != kSaveCreateNotExist && options != kSaveCreateOverWrite) {
    throw Error(who + ": " + std::to_string(options) +
                " is not a save option (1 create, 2 create or replace)");
  }
  std::error_code ec;
  // The link itself is examined and not its target, so even a link that leads nowhere counts as an
  // existing file.
  if (options == kSaveCreateNotExist && fs::exists(fs::symlink_status(path, ec))) {
    throw Error(who + ": cannot write '" + path + "': the file exists");
  }
  // Saving needs no write mode, and it leaves the stream open with its bytes and position
  // unchanged.
  ReplaceWholeFile(path, bytes_, who);
}

void TextStream::LoadFromFile(const std::string& path) {
  RequireOpen("LoadFromFile");
  // Keeps a byte-order mark as part of the stream. A failed read throws before the assignment, so
  // the earlier bytes and position stay.
  bytes_ = ReadWholeFile(path, Who(*this, "LoadFromFile"));
  position_ = 0;
}

std::string TextStream::ReadText() {
  RequireAccess("ReadText", kModeRead);
  std::string_view rest = std::string_view(bytes_).substr(position_);
  // Skipped only from position 0: a read from position 2 meets the mark's last byte alone and
  // turns it into U+FFFD, which ReadSiteFile reckons with.
  if (position_ == 0 && rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  // A second read without a new position therefore gives empty text.
  position_ = bytes_.size();
  return WellFormedUtf8(rest);
}

// Unsaved bytes are lost, and closing twice raises. The charset and mode remain for the next Open.
void TextStream::Close() {
  RequireOpen("Close");
  open_ = false;
  bytes_.clear();
  position_ = 0;
}

void TextStream::RequireOpen(std::string_view operation) const {
  if (!open_) throw Error(Who(*this, operation) + ": the stream is not open");
}

void TextStream::RequireAccess(std::string_view operation, std::int16_t access) const {
  RequireOpen(operation);
  // Mode 0 lets everything through; otherwise the bit must be set, so mode 1 refuses writing (1 &
  // 2 is 0) and mode 3 allows both.
  if (mode_ != 0 && (mode_ & access) == 0) {
    throw Error(Who(*this, operation) + ": the stream is not open for " +
                (access == kModeRead ? "reading" : "writing"));
  }
}

}  // namespace quorix
