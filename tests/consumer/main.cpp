// Creates the common-functions class by name through the installed headers and library,
// and checks one digest. Exits 0 when it matches.
#include <cstdint>
#include <iostream>
#include <string>

#include "quorix/error.h"
#include "quorix/object.h"
#include "quorix/variant.h"

int main() {
  try {
    const quorix::ObjectRef fun = quorix::CreateObject("QuorixExam.Cls_Fun");
    const std::string digest = quorix::Call(*fun, "MD5", "abc", std::int16_t{16}).ToText();
    if (digest != "3cd24fb0d6963f7d") {
      std::cerr << "MD5 of \"abc\" is " << digest << ", not 3cd24fb0d6963f7d\n";
      return 1;
    }
    std::cout << digest << "\n";
    return 0;
  } catch (const quorix::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
