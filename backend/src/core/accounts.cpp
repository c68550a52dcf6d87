// Accounts: register, password and SMS sign-in, SMS codes, password reset and change,
// token refresh and sign-out.
#include <cctype>
#include <variant>

#include "core/app.h"
#include "core/auth.h"
#include "core/crypto.h"
#include "core/limits.h"
#include "core/modules.h"
#include "core/util.h"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

// All times and windows below are in milliseconds and built from this minute.
constexpr int64_t kMinute = 60 * 1000;
constexpr int kLoginMaxFailures = 5;      // per account, per 15 minutes
constexpr int kLoginMaxIpFailures = 30;   // per address, per 15 minutes
constexpr int kSmsDailyCap = 10;          // per phone, per 24 hours
constexpr int kSmsMaxPerIpHour = 30;
// consume_code burns a code once its try count reaches this value.
constexpr int kSmsMaxTries = 5;
// This limit is checked against failed refreshes only, per address per minute.
constexpr int kRefreshPerIpMinute = 60;
constexpr int kRegisterPerIpHour = 60;
constexpr int kRegisterPerAccount = 5;   // per 15 minutes
constexpr int kResetPerIp = 20;          // per 15 minutes
constexpr int kResetPerAccount = 5;      // per 15 minutes

const char* kBadLogin = "账号或密码错误";
const char* kLoginLocked = "登录失败次数过多，请 15 分钟后再试";
const char* kBadCode = "验证码错误或已过期";

std::string normalize_account(std::string_view raw) {
  std::string s;
  for (unsigned char c : raw)
    if (!std::isspace(c)) s.push_back(static_cast<char>(c));
  if (s.find('@') != std::string::npos)
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Code points are counted by skipping UTF-8 continuation bytes (10xxxxxx). For example, two
// three-byte CJK characters give 2, not 6. The encoding itself is not checked.
size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The minimum is counted in characters and the maximum in bytes. "ab" plus four CJK characters is
// 6 characters and 14 bytes, so it passes; 257 ASCII bytes fail.
void check_password(const std::string& pw, const char* short_msg) {
  if (utf8_length(pw) < 6) throw err::invalid(short_msg);
  if (pw.size() > 256) throw err::invalid("密码过长");
}

struct Device {
  std::string type, name;
};
// A missing or empty deviceType becomes "desktop". Type and name are cut with utf8_prefix to 32
// and 128 rather than refused.
Device device_of(const json& body) {
  Device d;
  d.type = http::opt_string(body, "deviceType").value_or("desktop");
  d.name = http::opt_string(body, "deviceName").value_or("");
  if (d.type.empty()) d.type = "desktop";
  d.type = utf8_prefix(d.type, 32);
  d.name = utf8_prefix(d.name, 128);
  return d;
}

// Password login and password change both use this, so both lockouts answer with the same 429
// body.
http::ApiError locked() { return http::ApiError(429, 42901, kLoginLocked); }

// Counts one attempt against `key`; 429 once `max` were made within the window.
asio::awaitable<void> take_or_refuse(Ctx& ctx, std::string key, int max, int64_t window_ms) {
  bool counted = co_await limits::take(ctx.app, std::move(key), max, window_ms);
  // The request stops here, before any hashing or database write, once the key has reached its
  // limit.
  if (!counted) throw err::too_many();
}

// Outcome of checking an SMS code inside a write job (never thrown, so that the
// try counter is committed even when the code is wrong).
enum class CodeCheck { ok, bad };

// Only the code returned by latest_open for this phone, type and time is checked; with none, the
// result is bad. A code whose tries are used up is burnt on the next attempt. A wrong code adds a
// try, and a right one is marked used so it works once.
CodeCheck consume_code(data::Session& s, const std::string& phone, const std::string& type, const std::string& code,
                       int64_t now) {
  auto& codes = s.sms_codes();
  auto open = codes.latest_open(phone, type, now);
  if (!open) return CodeCheck::bad;
  if (open->tries >= kSmsMaxTries) {
    codes.mark_used(open->id);
    return CodeCheck::bad;
  }
  // The stored value is the hash of "phone:code", as do_send_sms writes it, so the same digits
  // sent to another number never match.
  if (!crypto::equal(open->code_hash, crypto::token_hash(phone + ":" + code))) {
    codes.add_try(open->id, kSmsMaxTries);
    return CodeCheck::bad;
  }
  codes.mark_used(open->id);
  return CodeCheck::ok;
}

asio::awaitable<Reply> do_register(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  // The phone field is read first and email only when phone normalizes to empty. The result must
  // pass is_mobile or is_email.
  auto account = normalize_account(http::opt_string(body, "phone").value_or(""));
  if (account.empty()) account = normalize_account(http::opt_string(body, "email").value_or(""));
  auto password = http::opt_string(body, "password").value_or("");
  if (!is_mobile(account) && !is_email(account)) throw err::invalid("请输入正确的手机号或邮箱");
  check_password(password, "密码长度不少于 6 位");
  auto dev = device_of(body);
  const std::string ip_key = "register:ip:" + ctx.req.remote_ip, acct_key = "register:acct:" + account;
  // Both limits are taken before the costly hash, address first. A request refused on the account
  // key has already spent one address count.
  co_await take_or_refuse(ctx, ip_key, kRegisterPerIpHour, 60 * kMinute);
  co_await take_or_refuse(ctx, acct_key, kRegisterPerAccount, 15 * kMinute);
  // Hashing runs through app.cpu before the write job, so the job itself does only quick checks
  // and inserts.
  auto hash_job = [password] { return crypto::hash_password(password); };
  auto hash = co_await ctx.app.cpu(hash_job);
  auto& cfg = ctx.app.config;
  // The duplicate check, the insert and the new session happen in one write job. An existing
  // account throws err::conflict from inside it.
  auto create_account_job = [&, account, hash](data::Session& s) {
    auto& users = s.accounts();
    if (users.exists(account)) throw err::conflict("该账号已注册");
    data::NewUser u{.account = account, .password_hash = hash, .now = now_ms()};
    if (is_mobile(account)) u.phone = account; else u.email = account;
    // The first account ever created becomes super_admin, and every later one is a plain user.
    u.role = users.any() ? "user" : "super_admin";
    auto id = users.create(u);
    auto issued = auth::open_session(s, cfg, id, dev.type, dev.name);
    return auth::session_json(auth::user_of(*users.find(id)), issued);
  };
  auto result = co_await ctx.app.data().write(create_account_job);
  co_return http::ok(result, "注册成功");
}

asio::awaitable<Reply> do_login(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto account = normalize_account(http::opt_string(body, "phone").value_or(""));
  if (account.empty()) account = normalize_account(http::opt_string(body, "email").value_or(""));
  auto password = http::opt_string(body, "password").value_or("");
  // Empty fields are refused here without counting any attempt.
  if (account.empty() || password.empty()) throw err::invalid("请输入账号和密码");
  auto dev = device_of(body);
  const std::string acct_key = "login:acct:" + account, ip_key = "login:ip:" + ctx.req.remote_ip;
  // The attempt counts before the password is checked, so parallel guesses never get more
  // evaluations than the limit allows (on every instance); a good password gives its count back.
  // Counting and reading the account are one write job.
  auto count_attempt_job = [acct_key, ip_key, account, now = now_ms()](data::Session& s) {
    auto& limits = s.rate_limits();
    // The account key is checked first, so a locked account refuses before the address count is
    // taken. Both lockouts throw the same locked() error.
    if (!limits.take(acct_key, kLoginMaxFailures, 15 * kMinute, now)) throw locked();
    if (!limits.take(ip_key, kLoginMaxIpFailures, 15 * kMinute, now)) throw locked();
    // credentials comes back empty for an unknown account. The counts were still taken, so unknown
    // accounts are throttled exactly like real ones.
    return s.accounts().credentials(account);
  };
  auto found = co_await ctx.app.data().write(count_attempt_job);
  auto verify_job = [found, password] {
    if (!found) {
      crypto::dummy_verify(password);  // same time whether or not the account exists
      return false;
    }
    return crypto::verify_password(found->password_hash, password);
  };
  bool good = co_await ctx.app.cpu(verify_job);
  // An unknown account and a wrong password get the same 401 body, and the attempt counts stay
  // spent.
  if (!good) throw http::ApiError(401, 40102, kBadLogin);
  auto& cfg = ctx.app.config;
  int64_t uid = found->user_id;
  // The good password gives its counts back whatever follows (a refusal below does not undo that).
  auto open_session_job = [&, uid](data::Session& s) -> std::variant<json, http::ApiError> {
    // The account counter is reset completely. The address counter only gets this one attempt
    // back, so other failures from that address still count.
    s.rate_limits().clear(acct_key);
    s.rate_limits().give_back(ip_key);
    auto u = s.accounts().find(uid);
    if (!u) return http::ApiError(401, 40102, kBadLogin);
    // A disabled account is refused only after its password has been proven right.
    if (u->status != "enabled") return err::forbidden("账号已停用");
    auto issued = auth::open_session(s, cfg, uid, dev.type, dev.name);
    return auth::session_json(auth::user_of(*u), issued);
  };
  auto outcome = co_await ctx.app.data().write(open_session_job);
  if (auto* refused = std::get_if<http::ApiError>(&outcome)) throw *refused;
  const json& result = std::get<json>(outcome);
  co_return http::ok(result, "登录成功");
}

asio::awaitable<Reply> do_send_sms(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto phone = normalize_account(http::opt_string(body, "phone").value_or(""));
  auto type = http::opt_string(body, "type").value_or("");
  if (!is_mobile(phone)) throw err::invalid("请输入正确的手机号");
  if (type != "login" && type != "reset") throw err::invalid("验证码类型不正确");
  const std::string ip_key = "sms:ip:" + ctx.req.remote_ip;
  // The address limit is taken outside the write job, before any code is generated.
  bool counted = co_await limits::take(ctx.app, ip_key, kSmsMaxPerIpHour, 60 * kMinute);
  if (!counted) throw err::too_many("验证码发送过于频繁，请稍后再试");
  // The code is six random digits, and only its hash keyed by the phone is kept.
  auto code = crypto::random_digits(6);
  auto now = now_ms();
  // The row is stored for unknown numbers too (same limits, same answer), but only
  // a registered number receives a code.
  auto store_code_job = [phone, type, code, now](data::Session& s) {
    // count_since takes no type, so a login code and a reset code for one phone share the
    // one-per-minute and ten-per-day limits. The replaced row expires at now plus 10 minutes.
    auto& codes = s.sms_codes();
    if (codes.count_since(phone, now - kMinute) > 0)
      throw http::ApiError(429, 42902, "验证码发送过于频繁，请 60 秒后再试");
    // With 10 rows already in the last 24 hours, the eleventh request is refused.
    if (codes.count_since(phone, now - 24 * 60 * kMinute) >= kSmsDailyCap)
      throw http::ApiError(429, 42903, "今日验证码发送次数已达上限");
    // A new code replaces the older ones.
    codes.replace({phone, type, crypto::token_hash(phone + ":" + code), now + 10 * kMinute, now});
    // true only for a registered number, which decides whether a message goes out.
    return s.accounts().id_by_registered_phone(phone).has_value();
  };
  auto send = co_await ctx.app.data().write(store_code_job);
  // A failed send is reported after the row has already been stored, so it still counts toward the
  // per-minute and daily limits.
  if (send && !ctx.app.sms->send(phone, type, code)) throw err::unavailable("验证码发送失败，请稍后再试");
  // The answer is the same whether or not the number is registered.
  co_return http::ok(nullptr, "验证码已发送");
}

asio::awaitable<Reply> do_login_sms(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto phone = normalize_account(http::opt_string(body, "phone").value_or(""));
  auto code = http::opt_string(body, "code").value_or("");
  if (!is_mobile(phone)) throw err::invalid("请输入正确的手机号");
  // Codes of 1 to 12 bytes are passed on for checking; only the stored hash decides whether one is
  // right.
  if (code.empty() || code.size() > 12) throw err::invalid("请输入验证码");
  auto dev = device_of(body);
  auto& cfg = ctx.app.config;
  auto now = now_ms();
  // Every failure returns nullopt instead of throwing, so a wrong code's added try or a burnt code
  // is committed. The caller turns every nullopt into the same 401.
  auto sms_login_job = [&, phone, code, now](data::Session& s) -> std::optional<json> {
    if (consume_code(s, phone, "login", code, now) != CodeCheck::ok) return std::nullopt;
    auto uid = s.accounts().id_by_registered_phone(phone);
    // A right code for a number that is no longer registered is still consumed.
    if (!uid) return std::nullopt;
    auto u = s.accounts().find(*uid);
    if (!u || u->status != "enabled") return std::nullopt;
    return auth::session_json(auth::user_of(*u), auth::open_session(s, cfg, *uid, dev.type, dev.name));
  };
  auto result = co_await ctx.app.data().write(sms_login_job);
  if (!result) throw http::ApiError(401, 40104, kBadCode);
  co_return http::ok(*result, "登录成功");
}

asio::awaitable<Reply> do_reset_password(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto phone = normalize_account(http::opt_string(body, "phone").value_or(""));
  auto code = http::opt_string(body, "code").value_or("");
  auto pw = http::opt_string(body, "newPassword").value_or("");
  if (!is_mobile(phone)) throw err::invalid("请输入正确的手机号");
  if (code.empty() || code.size() > 12) throw err::invalid("请输入验证码");
  check_password(pw, "新密码长度不少于 6 位");
  const std::string ip_key = "reset:ip:" + ctx.req.remote_ip, acct_key = "reset:acct:" + phone;
  // Both limits come before the code check, so repeated wrong codes are capped per address and per
  // phone.
  co_await take_or_refuse(ctx, ip_key, kResetPerIp, 15 * kMinute);
  co_await take_or_refuse(ctx, acct_key, kResetPerAccount, 15 * kMinute);
  // The code first: a wrong code costs no password hashing.
  auto now = now_ms();
  // 0 stands for no user: either a wrong code, or a right code for an unregistered number. Both
  // get the same message.
  auto check_code_job = [phone, code, now](data::Session& s) -> int64_t {
    if (consume_code(s, phone, "reset", code, now) != CodeCheck::ok) return 0;
    return s.accounts().id_by_registered_phone(phone).value_or(0);
  };
  const int64_t uid = co_await ctx.app.data().write(check_code_job);
  if (uid == 0) throw err::invalid(kBadCode);
  auto hash_job = [pw] { return crypto::hash_password(pw); };
  // The code is already spent at this point, so a failure while hashing or storing means a new
  // code must be requested.
  auto hash = co_await ctx.app.cpu(hash_job);
  auto store_job = [uid, hash, now](data::Session& s) {
    s.accounts().set_password(uid, hash, now);
    // A reset ends every session of the account.
    s.sessions().revoke_user(uid);
  };
  co_await ctx.app.data().write(store_job);
  co_return http::ok(nullptr, "密码已重置");
}

asio::awaitable<Reply> do_change_password(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto old_pw = http::opt_string(body, "oldPassword").value_or("");
  auto new_pw = http::opt_string(body, "newPassword").value_or("");
  // Only emptiness is checked for the old password, because its length rules applied when it was
  // set.
  if (old_pw.empty()) throw err::invalid("请输入当前密码");
  check_password(new_pw, "新密码长度不少于 6 位");
  // The two passwords are compared as plain text before any hashing.
  if (old_pw == new_pw) throw err::invalid("新密码不能与当前密码相同");
  auto uid = user.id;
  // A missing hash reads as empty and then fails verification below.
  auto read_hash_job = [uid](data::Session& s) { return s.accounts().password_hash(uid).value_or(""); };
  auto current = co_await ctx.app.data().read(read_hash_job);
  const std::string key = "chpw:user:" + std::to_string(uid);
  // The per-user counter reuses the login failure limit and the same 429 body. It is taken after
  // the hash read and before verification.
  bool counted = co_await limits::take(ctx.app, key, kLoginMaxFailures, 15 * kMinute);
  if (!counted) throw locked();
  // Verification and the new hash run in one CPU job, and nothing is hashed when the old password
  // is wrong.
  auto verify_and_hash_job = [current, old_pw, new_pw]() -> std::optional<std::string> {
    if (current.empty() || !crypto::verify_password(current, old_pw)) return std::nullopt;
    return crypto::hash_password(new_pw);
  };
  auto hash = co_await ctx.app.cpu(verify_and_hash_job);
  if (!hash) throw http::ApiError(422, 42201, "当前密码不正确");
  auto now = now_ms();
  const int64_t sid = user.session_id;
  auto store_password_job = [uid, sid, h = *hash, now, key](data::Session& s) {
    // A correct old password returns its count to the per-user limit.
    s.rate_limits().give_back(key);
    s.accounts().set_password(uid, h, now);
    // Every other session ends: whoever knew the old password is signed out.
    s.sessions().revoke_user(uid, sid);
  };
  co_await ctx.app.data().write(store_password_job);
  co_return http::ok(nullptr, "密码已修改");
}

asio::awaitable<Reply> do_refresh(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto token = http::opt_string(body, "refreshToken").value_or("");
  // Only failed refreshes count against the address: many users behind one address renewing
  // their tokens at once (say, at the start of a working day) must not be refused, because a
  // client ends its session on any refused refresh.
  const std::string ip_key = "refresh:ip:" + ctx.req.remote_ip;
  // allowed only reads the counter without adding to it; hit adds one failure.
  bool allowed = co_await limits::allowed(ctx.app, ip_key, kRefreshPerIpMinute, kMinute);
  if (!allowed) throw err::too_many();
  // Missing or over-long tokens are refused without a database lookup, but they still count as a
  // failure.
  if (token.empty() || token.size() > 512) {
    co_await limits::hit(ctx.app, ip_key);
    throw http::ApiError(401, 40103, "登录已过期，请重新登录");
  }
  auto& cfg = ctx.app.config;
  auto now = now_ms();
  auto refresh_job = [&, token, now](data::Session& s) -> std::optional<json> {
    // Sessions are looked up by the hash of the refresh token.
    auto g = s.sessions().by_refresh_hash(crypto::token_hash(token));
    // Unknown, revoked, expired (expiry equal to now counts as expired) and disabled-user sessions
    // each count one failure and get the same 401.
    if (!g || g->revoked || g->refresh_expires <= now || g->user_status != "enabled") {
      s.rate_limits().hit(ip_key, now);
      return std::nullopt;
    }
    // Only the access token is replaced, and the refresh token stays valid. The new expiry is now
    // plus access_ttl_s seconds; for example, 900 gives now plus 900000 ms.
    auto access = crypto::random_token();
    s.sessions().renew_access(g->session_id, crypto::token_hash(access), now + cfg.access_ttl_s * 1000);
    return json{{"accessToken", access}, {"expiresIn", cfg.access_ttl_s}};
  };
  auto result = co_await ctx.app.data().write(refresh_job);
  if (!result) throw http::ApiError(401, 40103, "登录已过期，请重新登录");
  co_return http::ok(*result);
}

asio::awaitable<Reply> do_logout(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto sid = user.session_id;
  // Only the current session is revoked, so other devices stay signed in.
  auto revoke_job = [sid](data::Session& s) { s.sessions().revoke(sid); };
  co_await ctx.app.data().write(revoke_job);
  co_return http::ok(nullptr, "已退出登录");
}

}  // namespace

// All of these routes are POST. Only change-password and logout require a signed-in user.
void register_account_routes(App& app) {
  auto& r = app.router;
  r.add("POST", "/auth/register", do_register);
  r.add("POST", "/auth/login", do_login);
  r.add("POST", "/auth/login-sms", do_login_sms);
  r.add("POST", "/auth/sms", do_send_sms);
  r.add("POST", "/auth/reset-password", do_reset_password);
  r.add("POST", "/auth/change-password", do_change_password);
  r.add("POST", "/auth/refresh", do_refresh);
  r.add("POST", "/auth/logout", do_logout);
}

}  // namespace veyra
