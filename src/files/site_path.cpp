/*
 * Answers every call with the not-implemented error for Server.MapPath.
 */
#include "frame/site_path.h"

#include "quorix/object.h"

namespace quorix {

std::string MapSitePath(std::string_view, std::string_view, std::string_view) {
  ThrowNotImplemented("Server", "MapPath");
}

}  // namespace quorix
