/*
 * Maps a request path to a file under the site folder, and a Range header to the bytes it selects.
 * The constructor resolves the folder and the private files to canonical paths once; Find checks
 * the text of the path, resolves it through the file system and then compares canonical paths, so
 * a file reached through a link is judged by where it really lies. Find changes no member, and
 * ContentTypeOf also decides for it which kinds may leave the folder.
 */
#include "quorix-host/static_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "quorix/object.h"

namespace quorix::host {
namespace fs = std::filesystem;
namespace {

struct Kind {
  std::string_view extension;
  std::string_view content_type;
};

// Doubles as the allow-list of Find: adding a row makes files of that kind servable, not just
// labelled.
constexpr Kind kKinds[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".zip", "application/zip"},
    {".rar", "application/vnd.rar"},
    {".7z", "application/x-7z-compressed"},
};

// fs::canonical fails for a path that does not exist, so a missing file comes back as an empty
// path instead of an exception.
fs::path CanonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? fs::path() : canonical;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be digits: "", "-5", "5x" and a number beyond 64 bits all give nothing.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

ByteRange ResolveRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos) return {};
  const std::string_view range = header.substr(kUnit.size());
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = range.substr(0, dash), to = range.substr(dash + 1);
  if (from.empty()) {  // the last n bytes
    const auto count = Number(to);
    if (!count) return {};
    if (*count == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    // For 1000 bytes, "bytes=-200" gives first 800, length 200; "bytes=-5000" is cut to 1000, so
    // the subtraction cannot wrap.
    const std::uint64_t length = std::min(*count, size);
    return {ByteRange::kPart, size - length, length};
  }
  const auto first = Number(from);
  const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : Number(to);
  if (!first || !last || *last < *first) return {};
  // Catches an empty file too, so size - 1 below cannot wrap.
  if (*first >= size) return {ByteRange::kUnsatisfiable};
  // Both ends are inclusive: of 1000 bytes, "bytes=900-2000" ends at 999 and has length 100.
  const std::uint64_t end = std::min(*last, size - 1);
  return {ByteRange::kPart, *first, end - *first + 1};
}

std::string_view ContentTypeOf(const fs::path& file) {
  const std::string extension = file.extension().string();
  for (const Kind& kind : kKinds) {
    if (EqualsIgnoreCase(kind.extension, extension)) return kind.content_type;
  }
  return {};
}

StaticFiles::StaticFiles(const fs::path& root, const std::vector<fs::path>& never_served)
    : root_(CanonicalOrEmpty(root)) {
  for (const fs::path& file : never_served) {
    // A path that does not resolve is left out, so a private file must exist before this runs for
    // the list to cover it.
    if (fs::path canonical = CanonicalOrEmpty(file); !canonical.empty()) {
      never_served_.push_back(std::move(canonical));
    }
  }
}

std::optional<StaticFile> StaticFiles::Find(std::string_view request_path) const {
  if (root_.empty() || !request_path.starts_with('/')) return std::nullopt;
  fs::path relative;
  std::string_view rest = request_path.substr(1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    // ".", "..", and hidden files and folders.
    if (segment.front() == '.') return std::nullopt;
    // The length 2 keeps the NUL in the set; a plain literal would stop before it.
    if (segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    relative /= segment;
  }
  fs::path file = root_ / relative;
  std::error_code error;
  // "/docs" and "/docs/" both lead to docs/index.html, and "/" to the index.html of the root.
  if (request_path.ends_with('/') || fs::is_directory(file, error)) file /= "index.html";
  // Canonical: a link inside the folder must not lead out of it.
  const fs::path canonical = CanonicalOrEmpty(file);
  if (canonical.empty() || !Inside(canonical) || !fs::is_regular_file(canonical, error)) {
    return std::nullopt;
  }
  if (std::find(never_served_.begin(), never_served_.end(), canonical) != never_served_.end()) {
    return std::nullopt;
  }
  // Taken from the canonical name, so a link a.txt to b.db is judged as .db and refused.
  const std::string_view type = ContentTypeOf(canonical);
  if (type.empty()) return std::nullopt;
  const std::uintmax_t size = fs::file_size(canonical, error);
  if (error) return std::nullopt;
  return StaticFile{canonical, type, size};
}

bool StaticFiles::Inside(const fs::path& canonical) const {
  // Compares whole path components: with root /site, /site-old/a.css differs at the first one,
  // where a text prefix would match. Something must also remain after the root, so the root itself
  // is not inside.
  auto [root_end, path_end] =
      std::mismatch(root_.begin(), root_.end(), canonical.begin(), canonical.end());
  return root_end == root_.end() && path_end != canonical.end();
}

}  // namespace quorix::host
