/*
 * Shared helpers for the admin handlers, used mostly inside data-session jobs. A user is turned
 * into JSON, an audit row is written through the same session as the change it records, a user id
 * is resolved from a request body, and a string field is checked against a fixed set of values.
 * The helpers report bad input by throwing HTTP errors, so a failure inside a job ends that job
 * and becomes the reply.
 */
#include "core/admin/common.h"

#include <cctype>

namespace veyra::admin {

json user_json(const std::optional<data::User>& u) {
  if (!u) return nullptr;
  return {{"id", u->id},
          {"nickname", u->nickname},
          {"phone", u->phone ? json(*u->phone) : json()},
          {"email", u->email ? json(*u->email) : json()},
          {"accountRole", u->role},
          {"status", u->status},
          {"createdAt", u->created_at}};
}

void audit(data::Session& s, int64_t actor, const std::string& action, const std::string& target_type,
           const std::string& target_id, const json& detail) {
  s.audit().write({.created_at = now_ms(),
                   .actor_id = actor,
                   .action = action,
                   .target_type = target_type,
                   .target_id = target_id,
                   .detail = detail});
}

int64_t resolve_user(data::Session& s, const json& body) {
  auto& users = s.accounts();
  std::optional<int64_t> found;
  if (auto uid = http::opt_int(body, "userId")) {
    if (users.find(*uid)) found = *uid;
  } else if (auto email = http::opt_string(body, "email"); email && !trim(*email).empty()) {
    auto e = trim(*email);
    // The cast to unsigned char is needed because passing a negative char, such as a UTF-8 byte,
    // to std::tolower is undefined. Only ASCII letters change.
    for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    found = users.id_by_email(e);
  } else if (auto phone = http::opt_string(body, "phone"); phone && !trim(*phone).empty()) {
    found = users.id_by_phone(trim(*phone));
  } else {
    throw err::invalid("请填写用户、手机号或邮箱");
  }
  if (!found) throw err::not_found("用户不存在");
  return *found;
}

// The match is exact and case-sensitive. Passing "" as dflt lets a caller tell "absent" apart from
// any allowed value, as update_safety_event does.
std::string one_of(const json& body, const char* key, std::initializer_list<const char*> allowed,
                   const std::string& dflt, const char* msg) {
  auto v = http::opt_string(body, key);
  if (!v) return dflt;
  for (auto a : allowed)
    if (*v == a) return *v;
  throw err::invalid(msg);
}

}  // namespace veyra::admin
