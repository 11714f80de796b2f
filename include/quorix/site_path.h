// Server.MapPath for every host: a site path to a physical path under the site root.
#pragma once

#include <string>
#include <string_view>

namespace quorix {

// `path` is absolute from the site root ("/uploads/a.txt") or relative to the folder of
// the running page, `script_name` ("/admin/List.asp"). Raises Error, naming the path,
// for a path that would leave the site root.
std::string MapSitePath(std::string_view site_root, std::string_view script_name,
                        std::string_view path);

}  // namespace quorix
