/*
 * Signs and verifies cookie values, and loads the secret that does it. Sign sends a value out as
 * base64url text, a dot and the hex HMAC; Verify takes that text apart, computes the HMAC again
 * over the decoded value and compares. A successful result goes into a sharded cache that Verify
 * asks first, so a repeated cookie skips the HMAC. LoadOrCreateSecret supplies the key text and is
 * called before a signer is constructed; the signer keys one HMAC context with it, and Signature
 * copies that context for each computation.
 */
#include "quorix-host/cookie_signer.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix::host {
namespace {

constexpr std::size_t kSecretBytes = 32;

// Base64 with the URL alphabet and no padding: bytes that a cookie may hold, and that
// no proxy or library rewrites ('%' escapes in header values are decoded by some).
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bytes in `bits` and takes off six bits at a time, highest first; `count` is how many
// bits still wait, and older bits above them are masked off. "a" (01100001) gives 011000 = 24,
// "Y", and leaves the two bits 01.
std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Rounds up to the exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kBase64[(bits >> count) & 63];
    }
  }
  // The last 2 or 4 bits are filled with zeros on the right to make a digit: 01 becomes 010000 =
  // 16, so "a" ends as "YQ".
  if (count > 0) text += kBase64[(bits << (6 - count)) & 63];
  return text;
}

// The reverse of Base64Encode: "YQ" puts 24 and 16 together as 12 bits, the upper eight are 97,
// "a", and the four left over are dropped. One character outside the alphabet, '=' included,
// refuses the whole text.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const char* digit = std::strchr(kBase64, c);
    // strchr also finds the terminating zero of kBase64, so a zero byte in the text needs its own
    // test or it would count as digit 64.
    if (c == '\0' || !digit) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit - kBase64);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 255);
    }
  }
  return bytes;
}

// Reads errno, so it must be called before another system call can change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return "cookie secret file '" + path + "': " + what + ": " + std::strerror(errno);
}

// Creates the file only if it does not exist yet, so a secret is never overwritten.
bool CreateSecretFile(const std::string& path) {
  unsigned char random[kSecretBytes];
  if (RAND_bytes(random, sizeof random) != 1) throw Error("cookie secret: RAND_bytes failed");
  const std::string text = LowerHex(random, sizeof random) + "\n";
  // O_EXCL makes the test for an existing file and its creation one step, so of two hosts starting
  // together only one creates the file. Mode 0600 is what LoadOrCreateSecret demands when it reads
  // the file back.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process was first; its secret is the one to use, so this is no error.
    if (errno == EEXIST) return false;
    throw Error(SystemError("cannot create it", path));
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) throw Error(SystemError("cannot write it", path));
  return true;
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

// Returns a context that has its key and digest but no data yet, the state that Signature copies.
MacContext KeyedHmacSha256(std::string_view key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw Error("cookie signature: HMAC is not available");
  MacContext context(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context holds its own reference
  // An array, since the parameter constructor takes a pointer to non-const char; the length 0
  // below lets OpenSSL measure the string.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (!context || EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()),
                               key.size(), params) != 1) {
    throw Error("cookie signature: HMAC-SHA256 could not be keyed");
  }
  return context;
}

}  // namespace

// In shards, so that the page threads seldom wait for each other; a shard that fills
// up starts again empty, which bounds the memory without bookkeeping on every read.
class CookieSigner::Verified {
 public:
  // Returns a copy made under the lock, because Keep may clear the shard as soon as the lock is
  // released.
  std::optional<std::string> Find(const std::string& key) {
    Shard& shard = ShardOf(key);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.values.find(key);
    if (found == shard.values.end()) return std::nullopt;
    return found->second;
  }

  void Keep(std::string key, const std::string& value) {
    Shard& shard = ShardOf(key);
    const std::lock_guard lock(shard.mutex);
    if (shard.values.size() >= kPerShard) shard.values.clear();
    // When two threads verified the same cookie at once, the second emplace changes nothing; both
    // hold the same value.
    shard.values.emplace(std::move(key), value);
  }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kPerShard = 8192;  // 131,072 cookies: 16,000 logins
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> values;
  };
  Shard& ShardOf(const std::string& key) {
    return shards_[std::hash<std::string>{}(key) % kShards];
  }
  std::array<Shard, kShards> shards_;
};

// Takes the secret by value so that it can wipe its own copy once the context is keyed. Copies of
// a signer share the keyed context and the cache, since both are held by shared_ptr.
CookieSigner::CookieSigner(std::string secret) : verified_(std::make_shared<Verified>()) {
  if (secret.size() < kSecretBytes) throw Error("cookie secret: fewer than 32 bytes");
  keyed_ = KeyedHmacSha256(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
}

std::string CookieSigner::Sign(std::string_view name, std::string_view value) const {
  return Base64Encode(value) + "." + Signature(name, value);
}

// Cache first, then split, decode, sign again and compare. Failures are not remembered, so a wrong
// cookie costs the full check each time it comes.
std::optional<std::string> CookieSigner::Verify(std::string_view name,
                                                std::string_view wire) const {
  // The length in front keeps name and wire text apart: name "ab" with wire "c" gives "2:abc",
  // name "a" with wire "bc" gives "1:abc". Without it both would share one entry, and a cookie
  // could pass under another name.
  std::string key = std::to_string(name.size()) + ':';
  key.append(name).append(wire);
  if (auto known = verified_->Find(key)) return known;
  // Neither half contains a dot when Sign made it. With more than one, the extra dots fall into
  // the value half, where Base64Decode refuses them.
  const auto dot = wire.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto value = Base64Decode(wire.substr(0, dot));
  if (!value) return std::nullopt;
  const std::string expected = Signature(name, *value);
  const std::string_view given = wire.substr(dot + 1);
  // The lengths must be equal first, since CRYPTO_memcmp reads expected.size() bytes from both
  // sides. It takes the same time wherever the texts differ, so timing does not tell how much of a
  // guess was right.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  verified_->Keep(std::move(key), *value);
  return value;
}

// Over name and value, so that a signed value cannot be moved to another cookie.
std::string CookieSigner::Signature(std::string_view name, std::string_view value) const {
  // keyed_ itself gets no data, so it stays ready for the next signature.
  const MacContext context(EVP_MAC_CTX_dup(keyed_.get()));
  const auto add = [&context](std::string_view part) {
    return EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(part.data()),
                          part.size()) == 1;
  };
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  if (!context || !add(name) || !add("=") || !add(value) ||
      EVP_MAC_final(context.get(), digest, &size, sizeof digest) != 1) {
    throw Error("cookie signature: HMAC-SHA256 failed");
  }
  return LowerHex(digest, size);
}

// The first round reads the file or creates it, the second reads what was created. The text is
// used as it stands: the hex digits of a created file are not decoded, so they make a key of 64
// bytes.
std::string LoadOrCreateSecret(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Only a missing file leads to a new secret. With another error, such as denied permission,
      // the file may exist, and the host must not go on with a different key.
      if (errno != ENOENT) throw Error(SystemError("cannot open it", path));
      // The result does not matter: whether this process or another made the file, the next round
      // reads it.
      CreateSecretFile(path);
      continue;
    }
    struct stat info {};
    std::string secret;
    char buffer[4096];
    ssize_t got = 0;
    // Asks the open descriptor rather than the path, so the mode belongs to the very file whose
    // bytes are read.
    const bool stat_ok = ::fstat(fd, &info) == 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) secret.append(buffer, std::size_t(got));
    ::close(fd);
    if (!stat_ok || got < 0) throw Error(SystemError("cannot read it", path));
    // One permission bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
      throw Error("cookie secret file '" + path +
                  "' may be read by others than its owner (chmod 600 it)");
    }
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // Counted after the line ends are removed, so they do not help a short secret over the limit.
    if (secret.size() < kSecretBytes) {
      throw Error("cookie secret file '" + path + "' holds fewer than 32 bytes");
    }
    return secret;
  }
  // Reached only when both rounds found no file to open.
  throw Error("cookie secret file '" + path + "': it vanished while being created");
}

}  // namespace quorix::host
