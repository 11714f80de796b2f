#include "store/compact_text.h"

#include <libdeflate.h>
#include <openssl/evp.h>

#include <charconv>
#include <limits>
#include <memory>

#include "quorix/error.h"

namespace quorix::site {
namespace {

// "zlib:", the text's length in bytes, ':', then the deflated text in base64.
constexpr std::string_view kPrefix = "zlib:";
// Far above any sheet: a damaged length must not make the reader allocate without end.
constexpr std::size_t kLongestText = 64u << 20;

[[noreturn]] void Damaged(std::string_view what) {
  throw Error("A stored sheet is damaged: " + std::string(what));
}

// The fastest level: the page thread does this on every start and hand-in, and the
// better levels save only a tenth more. One compressor and decompressor per thread.
constexpr int kLevel = 1;

// The thread's own compressor or decompressor, made on its first use.
template <class Coder, void (*Free)(Coder*)>
Coder& PerThread(Coder* (*make)(), const char* failure) {
  struct Freer {
    void operator()(Coder* coder) const { Free(coder); }
  };
  thread_local const std::unique_ptr<Coder, Freer> coder(make());
  if (!coder) throw Error(failure);
  return *coder;
}

libdeflate_compressor& Compressor() {
  return PerThread<libdeflate_compressor, libdeflate_free_compressor>(
      [] { return libdeflate_alloc_compressor(kLevel); },
      "Deflating a sheet failed: out of memory");
}

libdeflate_decompressor& Decompressor() {
  return PerThread<libdeflate_decompressor, libdeflate_free_decompressor>(
      libdeflate_alloc_decompressor, "Inflating a sheet failed: out of memory");
}

}  // namespace

std::string CompactText(std::string_view text) {
  // A text that looks like a stored form is always stored deflated, however short.
  const bool plain_is_ambiguous = text.starts_with(kPrefix);
  if (text.size() > kLongestText) {
    if (plain_is_ambiguous) throw Error("A sheet of over 64 MB cannot be stored");
    return std::string(text);
  }
  if (text.size() < 256 && !plain_is_ambiguous) return std::string(text);
  libdeflate_compressor& compressor = Compressor();
  std::string deflated(libdeflate_zlib_compress_bound(&compressor, text.size()), '\0');
  const std::size_t deflated_size = libdeflate_zlib_compress(&compressor, text.data(), text.size(),
                                                             deflated.data(), deflated.size());
  if (deflated_size == 0) throw Error("Deflating a sheet failed");
  std::string stored = std::string(kPrefix) + std::to_string(text.size()) + ':';
  const std::size_t head = stored.size();
  // EVP_EncodeBlock ends its text with a NUL: it falls on the string's own terminator.
  stored.resize(head + 4 * ((deflated_size + 2) / 3));
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(stored.data() + head),
                  reinterpret_cast<const unsigned char*>(deflated.data()),
                  static_cast<int>(deflated_size));
  if (stored.size() >= text.size() && !plain_is_ambiguous) return std::string(text);
  return stored;
}

std::string FullText(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  stored.remove_prefix(kPrefix.size());
  const std::size_t colon = stored.find(':');
  std::size_t size = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(stored.data(), stored.data() + colon, size).ptr != stored.data() + colon ||
      size > kLongestText) {
    Damaged("its length");
  }
  const std::string_view base64 = stored.substr(colon + 1);
  if (base64.size() % 4 != 0 || base64.size() > std::numeric_limits<int>::max()) {
    Damaged("its base64 text");
  }
  std::string deflated(base64.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(deflated.data()),
                                      reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
  if (decoded < 0) Damaged("its base64 text");
  // EVP_DecodeBlock counts the padding's bytes too.
  std::size_t length = static_cast<std::size_t>(decoded);
  if (base64.ends_with("==")) {
    length -= 2;
  } else if (base64.ends_with("=")) {
    length -= 1;
  }
  std::string text(size, '\0');
  // The whole stream must give exactly the length that the stored form names.
  if (libdeflate_zlib_decompress(&Decompressor(), deflated.data(), length, text.data(), size,
                                 nullptr) != LIBDEFLATE_SUCCESS) {
    Damaged("its deflated text");
  }
  return text;
}

}  // namespace quorix::site
