/*
 * Holds the name comparison used across the platform objects and the functions that raise their
 * call errors, so that messages for an unknown method, a wrong argument count or a bad argument
 * read alike.
 */
#include "quorix/object.h"

#include <string>

namespace quorix {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, 'A' (65) to 'a' (97); other bytes must match exactly, so the
    // result does not depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace dispatch {

void ThrowUnknownMethod(std::string_view class_name, std::string_view method) {
  throw Error(std::string(class_name) + " has no method '" + std::string(method) + "'");
}

void ThrowArity(std::string_view class_name, std::string_view method, std::size_t expected,
                std::size_t given) {
  throw Error(std::string(class_name) + "." + std::string(method) + " takes " +
              std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") + ", " +
              std::to_string(given) + " given");
}

void ThrowBadArgument(const Object& self, std::string_view method, std::size_t index,
                      const Error& cause) {
  // index counts from 0 and the message from 1, so index 0 is reported as argument 1.
  throw Error(std::string(self.ClassName()) + "." + std::string(method) + ": argument " +
              std::to_string(index + 1) + ": " + cause.what());
}

}  // namespace dispatch

void ThrowNotImplemented(std::string_view class_name, std::string_view method) {
  throw Error(std::string(class_name) + "." + std::string(method) + ": not implemented");
}

}  // namespace quorix
