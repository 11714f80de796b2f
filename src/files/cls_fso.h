// Cls_Fso: test, delete, copy, write, read and line-replace text files of the site.
#pragma once

#include <span>
#include <string>

#include "quorix/object.h"

namespace quorix {

// Adds no data of its own, so a file method depends only on its arguments and the current page's
// server. FsoFileRead answers text and IsFile a truth value; the other file methods answer a
// default Variant and report failure by raising.
class Cls_Fso final : public Component<Cls_Fso> {
 public:
  static std::span<const dispatch::Method<Cls_Fso>> Methods();
  std::string_view ClassName() const override { return "Cls_Fso"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  // `line_num` counts from 1, and the file must already have that line: nothing is appended.
  Variant FsoLineWrite(const std::string& file_path, std::int16_t line_num,
                       const std::string& line_content);
  Variant FsoFileRead(const std::string& file_path);
  Variant CreateFile(const std::string& file_path, const std::string& file_content);
  Variant DelFile(const std::string& file_path);
  Variant IsFile(const std::string& file_path);
  Variant CopyFiles(const std::string& source_path, const std::string& copy_to_path);
};

}  // namespace quorix
