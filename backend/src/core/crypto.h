// Random tokens, token hashes and password hashing (libsodium).
#pragma once
#include <string>
#include <string_view>

namespace veyra::crypto {

// Cost of a new password hash (argon2id). Hashes keep their own parameters, so a
// change applies to passwords set from then on; old hashes still verify.
struct PasswordCost {
  unsigned long long ops = 2;          // passes over memory
  size_t memory_kib = 19 * 1024;       // 19 MiB: about 20 ms a hash on one core
};
void init(PasswordCost cost = {});             // sodium_init; call once at start
std::string random_token(size_t bytes = 32);   // URL-safe Base64 without padding
std::string random_digits(size_t n);           // e.g. SMS codes
std::string token_hash(std::string_view token); // hex SHA-256, what the database keeps
std::string hash_password(std::string_view password);                 // argon2id string
bool verify_password(const std::string& hash, std::string_view password);
// Spends about the time of one verification (for unknown accounts).
void dummy_verify(std::string_view password);
bool equal(std::string_view a, std::string_view b);  // constant-time for equal sizes

}  // namespace veyra::crypto
