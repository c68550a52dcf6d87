/*
 * Implements UTF-8 checking and lossy repair on top of one decoder step, lower-casing of ASCII
 * letters, and Base64 through libsodium's original padded variant. utf8_step classifies the bytes
 * at a position. is_valid_utf8 stops at the first negative step, while utf8_lossy emits a
 * replacement and skips the negated length.
 */
#include "veyra/text.hpp"

#include <sodium.h>

namespace veyra {
namespace {

// Length of the well-formed sequence starting at i, or the length of the
// maximal ill-formed subpart (at least 1) negated.
int utf8_step(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  int need;
  // lo and hi bound only the first continuation byte. They narrow per lead byte to reject overlong
  // forms, surrogates (lead ED) and values above U+10FFFF (lead F4).
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5–FF and stray continuation bytes are never lead bytes, so a single byte is
    // ill-formed.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // Truncated input counts as an ill-formed subpart of the bytes seen so far. For example, E2 82
    // at the end of input returns -2.
    if (i + k >= s.size()) return -k;
    const unsigned t = b(i + k);
    const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const int n = utf8_step(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const int n = utf8_step(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  const size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + len);
  sodium_bin2base64(out.data() + at, len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts a terminating NUL, which sodium_bin2base64 writes. Dropping
  // it leaves only the Base64 text.
  out.resize(out.size() - 1);  // trailing NUL
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

bool base64_decode(std::string_view text, std::string& out) {
  // Decoded output is never longer than the input text, so this size bounds the buffer. len
  // receives the real decoded length.
  out.assign(text.size(), '\0');
  size_t len = 0;
  const std::string source(text);
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), source.data(), source.size(),
                        " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

}  // namespace veyra
