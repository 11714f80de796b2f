// Cookies that a browser cannot forge: each value the host sets travels with an
// HMAC-SHA256 of its name and value under the site's secret.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::host {

class CookieSigner {
 public:
  explicit CookieSigner(std::string secret);

  // The value as it goes into Set-Cookie: the value in base64url, ".", signature.
  std::string Sign(std::string_view name, std::string_view value) const;
  // The plain value of a cookie as it came back; nothing when the signature is
  // missing or does not match this name and value.
  std::optional<std::string> Verify(std::string_view name, std::string_view wire) const;

 private:
  std::string Signature(std::string_view name, std::string_view value) const;

  // HMAC-SHA256 keyed with the secret once; each signature starts from a copy of it,
  // which costs far less than looking the algorithm up and keying it every time.
  std::shared_ptr<const EVP_MAC_CTX> keyed_;
  // The cookies that verified lately, by name and wire text: an examinee's pages send
  // the same few cookies again and again, and a lookup costs a small part of an HMAC.
  // Only cookies that this signer's secret signed get in, so a client cannot fill it.
  class Verified;
  std::shared_ptr<Verified> verified_;
};

// The secret in `path`; when the file is missing, 32 random bytes are written there
// first (as hex, mode 0600). Raises Error for a file that others may read, or that
// holds fewer than 32 bytes. The secret is never part of a message.
std::string LoadOrCreateSecret(const std::string& path);

}  // namespace quorix::host
