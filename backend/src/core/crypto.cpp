/*
 * Wraps libsodium for tokens and passwords. init must run first: it calls sodium_init and sets the
 * argon2id cost that hash_password reads. Tokens are random bytes in URL-safe Base64, and the
 * database keeps only their hex SHA-256.
 */
#include "core/crypto.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace veyra::crypto {

namespace {
PasswordCost cost_setting;
}

void init(PasswordCost cost) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
  // memory_kib is converted to bytes: the default 19 * 1024 KiB gives 19,922,944 bytes.
  if (cost.ops < crypto_pwhash_OPSLIMIT_MIN || cost.memory_kib * 1024 < crypto_pwhash_MEMLIMIT_MIN)
    throw std::runtime_error("password hash cost below argon2id's minimum");
  cost_setting = cost;
}

std::string random_token(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), buf.data(), buf.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The buffer sized from ENCODED_LEN includes a terminator, so the string is cut to its real
  // length; 32 bytes give 43 characters.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_digits(size_t n) {
  std::string s;
  // randombytes_uniform(10) picks each digit evenly from 0 to 9.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return s;
}

std::string token_hash(std::string_view token) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost_setting.ops, cost_setting.memory_kib * 1024,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing failed (out of memory)");
  return out;
}

bool verify_password(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void dummy_verify(std::string_view password) {
  // The dummy hash is made once, on the first call, with the current cost setting.
  static const std::string dummy = hash_password("veyra-dummy-password");
  (void)verify_password(dummy, password);
}

bool equal(std::string_view a, std::string_view b) {
  // Only the comparison of contents is constant-time; a length mismatch returns at once.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace veyra::crypto
