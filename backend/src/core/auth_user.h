// The signed-in caller as resolved from the bearer access token.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace veyra::auth {

struct User {
  int64_t id = 0;
  std::string account;   // the sign-in name: mobile number or e-mail address
  std::string phone;     // mobile number, empty when the account is an e-mail
  std::string email;     // e-mail address, empty when the account is a mobile number
  std::string nickname;
  std::string avatar_url;
  std::string role;      // "user", "admin" or "super_admin"
  std::string status;    // "enabled" or "disabled"
  int64_t session_id = 0;  // the token pair used for this request
  int64_t device_id = 0;

  bool is_admin() const { return role == "admin" || role == "super_admin"; }
  bool is_super_admin() const { return role == "super_admin"; }
  // {id, phone (account name), email, nickname, avatarUrl, accountRole}
  nlohmann::json to_json() const;
};

}  // namespace veyra::auth
