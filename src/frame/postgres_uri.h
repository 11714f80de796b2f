// What of a PostgreSQL connection URI may be shown in messages and logs.
#pragma once

#include <string>
#include <string_view>

namespace quorix {

// The URI without its password: neither the one of "user:password@" nor a "password"
// query parameter.
std::string Describe(std::string_view uri);

}  // namespace quorix
