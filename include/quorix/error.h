// The one exception type of the library. Its message names what failed.
#pragma once

#include <stdexcept>
#include <string>

namespace quorix {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorix
