// MD5 of Cls_Fun: for ASCII text exactly the standard digest of its bytes (OpenSSL is
// the model), and for any text the short form is the middle of the full form.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/cls_fun.h"
#include "fuzz_check.h"

namespace {

std::string StandardMd5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  static const auto fun = std::make_shared<quorix::Cls_Fun>();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string full = fun->MD5(text, 32);
  const std::string brief = fun->MD5(text, 16);
  Check(full.size() == 32 && full.find_first_not_of("0123456789abcdef") == std::string::npos,
        "the full form is 32 lowercase hex digits", full);
  Check(brief == full.substr(8, 16), "the short form is the full form's middle", full);

  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) Check(full == StandardMd5(text), "ASCII text gives the standard digest", text);
  return 0;
}
