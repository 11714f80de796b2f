// The static files of the site folder. Only files whose kind is known are served, so
// database files, page sources and anything without a listed extension never leave
// the folder; neither do hidden files, the host's own files, or a path that leads out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::host {

struct StaticFile {
  std::filesystem::path path;
  std::string_view content_type;
  std::uintmax_t size = 0;
};

class StaticFiles {
 public:
  // `never_served`: files that may lie in the folder but stay private (the secret).
  StaticFiles(const std::filesystem::path& root,
              const std::vector<std::filesystem::path>& never_served);

  // The file for a decoded request path ("/css/site.css"; a folder means its
  // index.html), or nothing when there is none to serve.
  std::optional<StaticFile> Find(std::string_view request_path) const;

 private:
  bool Inside(const std::filesystem::path& canonical) const;

  std::filesystem::path root_;
  std::vector<std::filesystem::path> never_served_;
};

// What a Range header asks of a file of `size` bytes. Only one range in bytes is
// honoured; no header, several ranges or a malformed one ask for the whole file.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // of the part
};
ByteRange ResolveRange(std::string_view header, std::uint64_t size);

// The content type of a file name by its extension, empty when the kind is not served.
std::string_view ContentTypeOf(const std::filesystem::path& file);

}  // namespace quorix::host
