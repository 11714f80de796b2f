// Secrets of the site's own: administrator passwords kept as salted PBKDF2-HMAC-SHA256
// hashes, random tokens, and comparisons that take the same time whatever they find.
#pragma once

#include <string>
#include <string_view>

namespace quorix::site {

// Work factor of new hashes; a stored hash keeps the count it was made with.
inline constexpr int kPasswordIterations = 600000;

// "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in hex; a fresh random salt.
std::string HashPassword(std::string_view password, int iterations = kPasswordIterations);

// Whether the password gives the stored hash. A stored text of another form never
// matches (no error: a damaged row just refuses the login).
bool VerifyPassword(std::string_view password, std::string_view stored);

// Runs the same work as a verification, for a login name that has no account, so
// that the answer's timing does not tell which names exist.
void SpendVerificationTime(std::string_view password);

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string RandomHex(std::size_t bytes);

// The SHA-256 of a token as lower-case hex: what the tables keep of a login token, so
// that a copy of the database holds no token that works.
std::string TokenDigest(std::string_view token);

// Equality in time that depends only on the lengths.
bool SameText(std::string_view a, std::string_view b);

}  // namespace quorix::site
