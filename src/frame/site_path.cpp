// Server.MapPath. A site path may come from a request, so everything that could reach
// a file outside the site root is refused: "..", drives, shares and devices, NUL bytes,
// and symbolic links that lead out of the root or to nothing.
#include "quorix/site_path.h"

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "quorix/error.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;

std::string SiteAbsolute(std::string_view script_name, std::string_view path);
std::vector<std::string> SiteComponents(const std::string& site_path, std::string_view shown);
fs::path SiteRoot(std::string_view site_root, std::string_view shown);
fs::path ResolveInside(const fs::path& root, const std::vector<std::string>& components,
                       std::string_view shown);

}  // namespace

std::string MapSitePath(std::string_view site_root, std::string_view script_name,
                        std::string_view path) {
  const std::string site_path = SiteAbsolute(script_name, path);
  const std::vector<std::string> components = SiteComponents(site_path, path);
  return ResolveInside(SiteRoot(site_root, path), components, path).string();
}

namespace {

// The path as it would appear in a message: a NUL byte would cut the message short.
std::string Printable(std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

[[noreturn]] void Refuse(std::string_view path, std::string_view reason) {
  throw Error("Server.MapPath: '" + Printable(path) + "' is refused: " + std::string(reason));
}

std::string ForwardSlashes(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// A relative path is taken from the folder of the running page.
std::string SiteAbsolute(std::string_view script_name, std::string_view path) {
  std::string site_path = ForwardSlashes(path);
  if (site_path.starts_with('/')) return site_path;
  std::string folder = ForwardSlashes(script_name);
  const std::size_t last_slash = folder.rfind('/');
  folder.resize(last_slash == std::string::npos ? 0 : last_slash + 1);
  if (!folder.starts_with('/')) folder.insert(0, "/");
  return folder + site_path;
}

// The folders and file name below the site root, with "." and ".." applied.
std::vector<std::string> SiteComponents(const std::string& site_path, std::string_view shown) {
  if (site_path.find('\0') != std::string::npos) Refuse(shown, "it holds a NUL byte");
  if (site_path.starts_with("//")) Refuse(shown, "it names a network share or a device");
  // No site file is named with a colon: it could only be a drive or a device.
  if (site_path.find(':') != std::string::npos) Refuse(shown, "it names a drive or a device");
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= site_path.size()) {
    std::size_t end = site_path.find('/', start);
    if (end == std::string::npos) end = site_path.size();
    const std::string_view part(site_path.data() + start, end - start);
    if (part == "..") {
      if (components.empty()) Refuse(shown, "it leaves the site root");
      components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    start = end + 1;
  }
  return components;
}

fs::path SiteRoot(std::string_view site_root, std::string_view shown) {
  if (site_root.empty()) Refuse(shown, "the site has no root folder");
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(fs::path(site_root), ec), ec);
  if (ec) {
    throw Error("Server.MapPath: cannot resolve the site root '" + std::string(site_root) +
                "': " + ec.message());
  }
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

// Whether `path` is the root or lies below it, element by element.
bool Inside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& element : root) {
    if (p == path.end() || *p != element) return false;
    ++p;
  }
  return true;
}

fs::path ResolveInside(const fs::path& root, const std::vector<std::string>& components,
                       std::string_view shown) {
  fs::path candidate = root;
  for (const std::string& component : components) candidate /= component;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) {
    throw Error("Server.MapPath: cannot resolve '" + Printable(shown) + "': " + ec.message());
  }
  if (!Inside(root, resolved)) Refuse(shown, "a symbolic link leads outside the site");
  // The existing part is resolved; the first missing name may still be a link whose
  // target does not exist yet, and writing through it would create that target.
  fs::path prefix = root;
  auto element = std::next(resolved.begin(), std::distance(root.begin(), root.end()));
  for (; element != resolved.end(); ++element) {
    prefix /= *element;
    const fs::file_status status = fs::symlink_status(prefix, ec);
    if (status.type() == fs::file_type::not_found) break;
    if (fs::is_symlink(status)) Refuse(shown, "a symbolic link leads to no file");
  }
  return resolved;
}

}  // namespace

}  // namespace quorix
