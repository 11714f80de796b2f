// The page description that quorix-page reads: the request and the calls, from JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorix/memory_host.h"
#include "quorix/variant.h"

namespace quorix::page_tool {

// A description that is not valid JSON or not of the format; the message says why.
struct BadDescription {
  std::string message;
};

struct PlannedCall {
  std::string alias;
  std::string progid;
  std::string method;
  std::vector<Variant> args;
};

struct PageDescription {
  PageInput input;
  std::vector<PlannedCall> calls;
};

// Raises BadDescription for anything but a description of the format.
PageDescription ReadDescription(std::string_view text);

}  // namespace quorix::page_tool
