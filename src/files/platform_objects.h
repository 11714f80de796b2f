// The platform objects that Server.CreateObject offers: the file system object and the
// text stream object, our own small objects over the file system. Pages call them by
// name; the library's own code casts the ObjectRef and uses the typed members, which
// are the same functions that the by-name tables bind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorix/object.h"

namespace quorix {

ObjectRef CreateFileSystemObject();
ObjectRef CreateTextStream();

// "Scripting.FileSystemObject". Paths are physical paths.
class FileSystemObject final : public Component<FileSystemObject> {
 public:
  static std::span<const dispatch::Method<FileSystemObject>> Methods();
  std::string_view ClassName() const override { return "Scripting.FileSystemObject"; }

  // True when a file, not a folder, is at the path.
  bool FileExists(const std::string& path);
  // Raises Error when no file is at the path.
  void DeleteFile(const std::string& path);
  // Replaces a destination file that exists; the destination never holds half a copy.
  void CopyFile(const std::string& source, const std::string& destination);
};

// "ADODB.Stream": a stream of bytes read and written as text in UTF-8. Properties are
// read by name with no argument and set with one: Type, Charset, Mode, Position, and
// Size (read only).
class TextStream final : public Component<TextStream> {
 public:
  static constexpr std::int16_t kTypeText = 2;
  static constexpr std::int16_t kModeRead = 1;
  static constexpr std::int16_t kModeWrite = 2;
  static constexpr std::int16_t kModeReadWrite = 3;
  static constexpr std::int16_t kSaveCreateNotExist = 1;
  static constexpr std::int16_t kSaveCreateOverWrite = 2;
  // U+FFFD in UTF-8: what bytes that are not UTF-8 read and write as.
  static constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

  static std::span<const dispatch::Method<TextStream>> Methods();
  std::string_view ClassName() const override { return "ADODB.Stream"; }
  Variant Invoke(std::string_view name, std::span<const Variant> args) override;

  std::int16_t Type() const { return kTypeText; }
  // Only text streams are offered.
  void SetType(std::int16_t type);
  const std::string& Charset() const { return charset_; }
  // Only UTF-8 is offered, in any letter case.
  void SetCharset(const std::string& charset);
  std::int16_t Mode() const { return mode_; }
  // 0 (no restriction), kModeRead, kModeWrite or kModeReadWrite; set while closed.
  void SetMode(std::int16_t mode);
  // Byte offsets in the stream, from 0 to Size.
  std::int64_t Position() const;
  void SetPosition(std::int64_t position);
  std::int64_t Size() const;

  // An empty stream at position 0.
  void Open();
  // Writes the text at the position, after the byte-order mark when the stream is
  // still empty; bytes that are not UTF-8 are written as U+FFFD.
  void WriteText(const std::string& text);
  // The whole stream to the file: kSaveCreateNotExist or kSaveCreateOverWrite.
  void SaveToFile(const std::string& path, std::int16_t options);
  // The file's bytes become the stream, at position 0.
  void LoadFromFile(const std::string& path);
  // All text from the position to the end (a byte-order mark at position 0 is
  // skipped); bytes that are not UTF-8 read as U+FFFD.
  std::string ReadText();
  void Close();

 private:
  void RequireOpen(std::string_view operation) const;
  void RequireAccess(std::string_view operation, std::int16_t access) const;

  bool open_ = false;
  std::string charset_ = "utf-8";
  std::int16_t mode_ = 0;
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace quorix
