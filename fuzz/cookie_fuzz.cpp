// The Cookie header and the signed cookies: any header reads into pairs that, written
// again, read back the same; a signed value verifies under its own name only, and a
// wire text verifies only as the value whose signature it carries.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "quorix-host/cookie_signer.h"
#include "quorix-host/form_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorix::host;
  using quorix::fuzz::Check;
  FuzzedDataProvider input(data, size);
  const std::string header = input.ConsumeRandomLengthString(4096);

  const Fields cookies = ParseCookieHeader(header);
  std::string again;
  for (const auto& [name, value] : cookies) {
    Check(!name.empty() && name.find(';') == std::string::npos &&
              value.find(';') == std::string::npos,
          "a cookie pair never holds the separator");
    if (!again.empty()) again += "; ";
    again += name + "=\"" + value + "\"";
  }
  Check(ParseCookieHeader(again) == cookies, "written-out cookies read back the same", again);

  static const CookieSigner signer(std::string(32, 's'));
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string value = input.ConsumeRandomLengthString(256);
  const std::string wire = signer.Sign(name, value);
  Check(signer.Verify(name, wire) == value, "a signed value verifies");
  Check(!signer.Verify(name + "x", wire), "a value moved to another name fails");

  const std::string given = input.ConsumeRemainingBytesAsString();
  if (const auto verified = signer.Verify(name, given)) {
    const std::string own = signer.Sign(name, *verified);
    Check(own.substr(own.rfind('.')) == given.substr(given.rfind('.')),
          "a wire text verifies only with the signature of its value", given);
  }
  return 0;
}
