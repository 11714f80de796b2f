// Whole-file reads and writes for the platform objects. A write never leaves a
// half-written file: the new content goes to a temporary file in the same folder,
// which then replaces the target in one rename.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorix {

// The file's bytes. `who` names the operation in the error raised when the file
// cannot be read (missing, a folder, no permission).
std::string ReadWholeFile(const std::filesystem::path& path, std::string_view who);

// Makes `content` the file's whole content, creating the file or replacing it. A
// replaced file keeps its permissions. Raises Error, naming the path, for a missing
// folder, a folder at the path, a read-only file or a failed write; the target is
// then as it was.
void ReplaceWholeFile(const std::filesystem::path& path, std::string_view content,
                      std::string_view who);

}  // namespace quorix
