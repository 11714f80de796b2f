/*
 * Turns passwords and tokens into lower-case hex digests fit for storing, and checks passwords
 * against them. HashPassword draws a random salt, runs Derive and joins scheme, iteration count,
 * salt and hash with '$'. VerifyPassword takes that text apart with Split, repeats Derive with the
 * stored salt and count, and compares the two hex texts with SameText. A failing OpenSSL call is
 * raised as Error, and no state is kept between calls.
 */
#include "pages/credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Bounds counts read from a stored text as well as new ones, so that a damaged row cannot demand
// an enormous derivation.
constexpr int kMostIterations = 100'000'000;

std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  if (RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
    throw Error("random bytes: the system's generator failed");
  }
  return bytes;
}

// The salt goes in as the characters of its hex text, not as the random bytes behind them; hashing
// and checking must agree on this.
std::string Derive(std::string_view password, std::string_view salt, int iterations) {
  unsigned char hash[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof hash,
                        hash) != 1) {
    throw Error("password hash: PBKDF2 failed");
  }
  return LowerHex(hash, sizeof hash);
}

struct StoredHash {
  int iterations = 0;
  std::string_view salt;
  std::string_view hash;
};

// The parts of "scheme$iterations$salt$hash", or iterations 0 for any other text.
StoredHash Split(std::string_view stored) {
  StoredHash parts;
  std::string_view rest = stored;
  // Cuts the piece before the next '$' off `rest`. Without a '$' it gives all that is left and
  // empties `rest`, so missing parts come out empty.
  const auto next = [&rest]() {
    const std::size_t dollar = rest.find('$');
    const std::string_view piece = rest.substr(0, dollar);
    rest = dollar == std::string_view::npos ? std::string_view{} : rest.substr(dollar + 1);
    return piece;
  };
  if (next() != kScheme) return {};
  const std::string_view count = next();
  parts.salt = next();
  parts.hash = rest;
  int iterations = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
  // The count must be a number to its last character: "600000x" stops before the x and is refused,
  // as is a value too large for int. The hash must have 64 characters, two per byte.
  if (error != std::errc() || end != count.data() + count.size() || iterations < 1 ||
      iterations > kMostIterations || parts.salt.empty() || parts.hash.size() != kHashBytes * 2) {
    return {};
  }
  parts.iterations = iterations;
  return parts;
}

}  // namespace

std::string HashPassword(std::string_view password, int iterations) {
  if (iterations < 1 || iterations > kMostIterations) {
    throw Error("password hash: " + std::to_string(iterations) + " iterations is out of range");
  }
  const std::vector<unsigned char> salt_bytes = RandomBytes(kSaltBytes);
  const std::string salt = LowerHex(salt_bytes.data(), salt_bytes.size());
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + salt + "$" +
         Derive(password, salt, iterations);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  const StoredHash parts = Split(stored);
  // A malformed row costs a derivation too, so that a quick refusal does not set it apart.
  if (parts.iterations == 0) {
    SpendVerificationTime(password);
    return false;
  }
  return SameText(Derive(password, parts.salt, parts.iterations), parts.hash);
}

void SpendVerificationTime(std::string_view password) {
  Derive(password, "0000000000000000", kPasswordIterations);
}

std::string RandomHex(std::size_t bytes) {
  const std::vector<unsigned char> random = RandomBytes(bytes);
  return LowerHex(random.data(), random.size());
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw Error("token digest: SHA-256 failed");
  }
  return LowerHex(digest, size);
}

bool SameText(std::string_view a, std::string_view b) {
  // The comparison below reads the same number of bytes from both texts, so unequal lengths must
  // be refused first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorix::site
