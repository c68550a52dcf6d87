// Accounts: register, password and SMS sign-in, SMS codes, password reset and change,
// token refresh and sign-out.
#include <cctype>

#include "core/app.h"
#include "core/auth.h"
#include "core/crypto.h"
#include "core/modules.h"
#include "core/util.h"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int kLoginMaxFailures = 5;      // per account, per 15 minutes
constexpr int kLoginMaxIpFailures = 30;   // per address, per 15 minutes
constexpr int kSmsDailyCap = 10;          // per phone, per 24 hours
constexpr int kSmsMaxPerIpHour = 30;
constexpr int kSmsMaxTries = 5;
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

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void check_password(const std::string& pw, const char* short_msg) {
  if (utf8_length(pw) < 6) throw err::invalid(short_msg);
  if (pw.size() > 256) throw err::invalid("密码过长");
}

struct Device {
  std::string type, name;
};
Device device_of(const json& body) {
  Device d;
  d.type = http::opt_string(body, "deviceType").value_or("desktop");
  d.name = http::opt_string(body, "deviceName").value_or("");
  if (d.type.empty()) d.type = "desktop";
  d.type = utf8_prefix(d.type, 32);
  d.name = utf8_prefix(d.name, 128);
  return d;
}

http::ApiError locked() { return http::ApiError(429, 42901, kLoginLocked); }

// Counts one attempt against `key`; 429 once `max` were made within the window.
void take_or_refuse(Ctx& ctx, const std::string& key, int max, int64_t window_ms) {
  if (!ctx.app.limiter.take(key, max, window_ms)) throw err::too_many();
}

// Outcome of checking an SMS code inside a write job (never thrown, so that the
// try counter is committed even when the code is wrong).
enum class CodeCheck { ok, bad };

CodeCheck consume_code(db::Conn& c, const std::string& phone, const std::string& type, const std::string& code,
                       int64_t now) {
  auto s = c.query(
      "SELECT id, code_hash, tries FROM sms_codes WHERE phone=?1 AND type=?2 AND used=0 AND expires_at>?3 "
      "ORDER BY created_at DESC, id DESC LIMIT 1",
      phone, type, now);
  if (!s.step()) return CodeCheck::bad;
  int64_t id = s.i64(0);
  std::string hash = s.text(1);
  int64_t tries = s.i64(2);
  s.release();  // done reading before writing
  if (tries >= kSmsMaxTries) {
    c.run("UPDATE sms_codes SET used=1 WHERE id=?1", id);
    return CodeCheck::bad;
  }
  if (!crypto::equal(hash, crypto::token_hash(phone + ":" + code))) {
    c.run("UPDATE sms_codes SET tries=tries+1, used=CASE WHEN tries+1>=?2 THEN 1 ELSE 0 END WHERE id=?1", id,
          kSmsMaxTries);
    return CodeCheck::bad;
  }
  c.run("UPDATE sms_codes SET used=1 WHERE id=?1", id);
  return CodeCheck::ok;
}

asio::awaitable<Reply> do_register(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto account = normalize_account(http::opt_string(body, "phone").value_or(""));
  if (account.empty()) account = normalize_account(http::opt_string(body, "email").value_or(""));
  auto password = http::opt_string(body, "password").value_or("");
  if (!is_mobile(account) && !is_email(account)) throw err::invalid("请输入正确的手机号或邮箱");
  check_password(password, "密码长度不少于 6 位");
  auto dev = device_of(body);
  take_or_refuse(ctx, "register:ip:" + ctx.req.remote_ip, kRegisterPerIpHour, 60 * kMinute);
  take_or_refuse(ctx, "register:acct:" + account, kRegisterPerAccount, 15 * kMinute);
  auto hash_job = [password] { return crypto::hash_password(password); };
  auto hash = co_await ctx.app.cpu(hash_job);
  auto& cfg = ctx.app.config;
  auto create_account_job = [&, account, hash](db::Conn& c) {
    if (c.scalar("SELECT 1 FROM users WHERE account=?1", account)) throw err::conflict("该账号已注册");
    auto now = now_ms();
    bool first = !c.scalar("SELECT 1 FROM users LIMIT 1");
    std::optional<std::string> phone, email;
    if (is_mobile(account)) phone = account; else email = account;
    c.run("INSERT INTO users(account, phone, email, password_hash, role, created_at, updated_at) "
          "VALUES(?1,?2,?3,?4,?5,?6,?6)",
          account, phone, email, hash, first ? "super_admin" : "user", now);
    auto id = c.last_insert_id();
    auto issued = auth::open_session(c, cfg, id, dev.type, dev.name);
    return auth::session_json(*auth::user_by_id(c, id), issued);
  };
  auto result = co_await ctx.app.db.write(create_account_job);
  co_return http::ok(result, "注册成功");
}

asio::awaitable<Reply> do_login(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto account = normalize_account(http::opt_string(body, "phone").value_or(""));
  if (account.empty()) account = normalize_account(http::opt_string(body, "email").value_or(""));
  auto password = http::opt_string(body, "password").value_or("");
  if (account.empty() || password.empty()) throw err::invalid("请输入账号和密码");
  auto dev = device_of(body);
  auto& lim = ctx.app.limiter;
  const std::string acct_key = "login:acct:" + account, ip_key = "login:ip:" + ctx.req.remote_ip;
  // The attempt counts before the password is checked, so parallel guesses never get more
  // evaluations than the limit allows; a good password gives its count back.
  if (!lim.take(acct_key, kLoginMaxFailures, 15 * kMinute)) throw locked();
  if (!lim.take(ip_key, kLoginMaxIpFailures, 15 * kMinute)) {
    lim.give_back(acct_key);
    throw locked();
  }

  auto find_account_job = [account](db::Conn& c) {
    std::optional<std::pair<int64_t, std::string>> r;
    auto s = c.query("SELECT id, password_hash FROM users WHERE account=?1", account);
    if (s.step()) r.emplace(s.i64(0), s.text(1));
    return r;
  };
  auto found = co_await ctx.app.db.read(find_account_job);
  auto verify_job = [found, password] {
    if (!found) {
      crypto::dummy_verify(password);  // same time whether or not the account exists
      return false;
    }
    return crypto::verify_password(found->second, password);
  };
  bool good = co_await ctx.app.cpu(verify_job);
  if (!good) throw http::ApiError(401, 40102, kBadLogin);
  lim.clear(acct_key);
  lim.give_back(ip_key);
  auto& cfg = ctx.app.config;
  int64_t uid = found->first;
  auto open_session_job = [&, uid](db::Conn& c) {
    auto u = auth::user_by_id(c, uid);
    if (!u) throw http::ApiError(401, 40102, kBadLogin);
    if (u->status != "enabled") throw err::forbidden("账号已停用");
    auto issued = auth::open_session(c, cfg, uid, dev.type, dev.name);
    return auth::session_json(*u, issued);
  };
  auto result = co_await ctx.app.db.write(open_session_job);
  co_return http::ok(result, "登录成功");
}

asio::awaitable<Reply> do_send_sms(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto phone = normalize_account(http::opt_string(body, "phone").value_or(""));
  auto type = http::opt_string(body, "type").value_or("");
  if (!is_mobile(phone)) throw err::invalid("请输入正确的手机号");
  if (type != "login" && type != "reset") throw err::invalid("验证码类型不正确");
  if (!ctx.app.limiter.take("sms:ip:" + ctx.req.remote_ip, kSmsMaxPerIpHour, 60 * kMinute))
    throw err::too_many("验证码发送过于频繁，请稍后再试");
  auto code = crypto::random_digits(6);
  auto now = now_ms();
  // The row is stored for unknown numbers too (same limits, same answer), but only
  // a registered number receives a code.
  auto store_code_job = [phone, type, code, now](db::Conn& c) {
    if (c.scalar("SELECT 1 FROM sms_codes WHERE phone=?1 AND created_at>?2", phone, now - kMinute))
      throw http::ApiError(429, 42902, "验证码发送过于频繁，请 60 秒后再试");
    auto today = c.scalar("SELECT count(*) FROM sms_codes WHERE phone=?1 AND created_at>?2", phone, now - 24 * 60 * kMinute);
    if (today.value_or(0) >= kSmsDailyCap) throw http::ApiError(429, 42903, "今日验证码发送次数已达上限");
    // A new code replaces the older ones.
    c.run("UPDATE sms_codes SET used=1 WHERE phone=?1 AND type=?2 AND used=0", phone, type);
    c.run("INSERT INTO sms_codes(phone, type, code_hash, expires_at, created_at) VALUES(?1,?2,?3,?4,?5)", phone, type,
          crypto::token_hash(phone + ":" + code), now + 10 * kMinute, now);
    return c.scalar("SELECT 1 FROM users WHERE phone=?1", phone).has_value();
  };
  auto send = co_await ctx.app.db.write(store_code_job);
  if (send && !ctx.app.sms->send(phone, type, code)) throw err::unavailable("验证码发送失败，请稍后再试");
  co_return http::ok(nullptr, "验证码已发送");
}

asio::awaitable<Reply> do_login_sms(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto phone = normalize_account(http::opt_string(body, "phone").value_or(""));
  auto code = http::opt_string(body, "code").value_or("");
  if (!is_mobile(phone)) throw err::invalid("请输入正确的手机号");
  if (code.empty() || code.size() > 12) throw err::invalid("请输入验证码");
  auto dev = device_of(body);
  auto& cfg = ctx.app.config;
  auto now = now_ms();
  auto sms_login_job = [&, phone, code, now](db::Conn& c) -> std::optional<json> {
    if (consume_code(c, phone, "login", code, now) != CodeCheck::ok) return std::nullopt;
    auto s = c.query("SELECT id FROM users WHERE phone=?1", phone);
    if (!s.step()) return std::nullopt;
    auto uid = s.i64(0);
    s.release();
    auto u = auth::user_by_id(c, uid);
    if (u->status != "enabled") return std::nullopt;
    return auth::session_json(*u, auth::open_session(c, cfg, uid, dev.type, dev.name));
  };
  auto result = co_await ctx.app.db.write(sms_login_job);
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
  take_or_refuse(ctx, "reset:ip:" + ctx.req.remote_ip, kResetPerIp, 15 * kMinute);
  take_or_refuse(ctx, "reset:acct:" + phone, kResetPerAccount, 15 * kMinute);
  // The code first: a wrong code costs no password hashing.
  auto now = now_ms();
  auto check_code_job = [phone, code, now](db::Conn& c) -> int64_t {
    if (consume_code(c, phone, "reset", code, now) != CodeCheck::ok) return 0;
    return c.scalar("SELECT id FROM users WHERE phone=?1", phone).value_or(0);
  };
  const int64_t uid = co_await ctx.app.db.write(check_code_job);
  if (uid == 0) throw err::invalid(kBadCode);
  auto hash_job = [pw] { return crypto::hash_password(pw); };
  auto hash = co_await ctx.app.cpu(hash_job);
  auto store_job = [uid, hash, now](db::Conn& c) {
    c.run("UPDATE users SET password_hash=?1, updated_at=?2 WHERE id=?3", hash, now, uid);
    // A reset ends every session of the account.
    c.run("UPDATE sessions SET revoked=1 WHERE user_id=?1", uid);
  };
  co_await ctx.app.db.write(store_job);
  co_return http::ok(nullptr, "密码已重置");
}

asio::awaitable<Reply> do_change_password(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto old_pw = http::opt_string(body, "oldPassword").value_or("");
  auto new_pw = http::opt_string(body, "newPassword").value_or("");
  if (old_pw.empty()) throw err::invalid("请输入当前密码");
  check_password(new_pw, "新密码长度不少于 6 位");
  if (old_pw == new_pw) throw err::invalid("新密码不能与当前密码相同");
  auto uid = user.id;
  auto read_hash_job = [uid](db::Conn& c) {
    auto s = c.query("SELECT password_hash FROM users WHERE id=?1", uid);
    return s.step() ? s.text(0) : std::string();
  };
  auto current = co_await ctx.app.db.read(read_hash_job);
  auto& lim = ctx.app.limiter;
  const std::string key = "chpw:user:" + std::to_string(uid);
  if (!lim.take(key, kLoginMaxFailures, 15 * kMinute)) throw locked();
  auto verify_and_hash_job = [current, old_pw, new_pw]() -> std::optional<std::string> {
    if (current.empty() || !crypto::verify_password(current, old_pw)) return std::nullopt;
    return crypto::hash_password(new_pw);
  };
  auto hash = co_await ctx.app.cpu(verify_and_hash_job);
  if (!hash) throw http::ApiError(422, 42201, "当前密码不正确");
  lim.give_back(key);
  auto now = now_ms();
  const int64_t sid = user.session_id;
  auto store_password_job = [uid, sid, h = *hash, now](db::Conn& c) {
    c.run("UPDATE users SET password_hash=?1, updated_at=?2 WHERE id=?3", h, now, uid);
    // Every other session ends: whoever knew the old password is signed out.
    c.run("UPDATE sessions SET revoked=1 WHERE user_id=?1 AND id<>?2", uid, sid);
  };
  co_await ctx.app.db.write(store_password_job);
  co_return http::ok(nullptr, "密码已修改");
}

asio::awaitable<Reply> do_refresh(Ctx& ctx) {
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto token = http::opt_string(body, "refreshToken").value_or("");
  // Only failed refreshes count against the address: many users behind one address renewing
  // their tokens at once (say, at the start of a working day) must not be refused, because a
  // client ends its session on any refused refresh.
  auto& lim = ctx.app.limiter;
  const std::string ip_key = "refresh:ip:" + ctx.req.remote_ip;
  if (!lim.allowed(ip_key, kRefreshPerIpMinute, kMinute)) throw err::too_many();
  if (token.empty() || token.size() > 512) {
    lim.hit(ip_key);
    throw http::ApiError(401, 40103, "登录已过期，请重新登录");
  }
  auto& cfg = ctx.app.config;
  auto now = now_ms();
  auto refresh_job = [&, token, now](db::Conn& c) -> std::optional<json> {
    auto s = c.query(
        "SELECT s.id, s.refresh_expires, s.revoked, u.status FROM sessions s JOIN users u ON u.id=s.user_id "
        "WHERE s.refresh_hash=?1",
        crypto::token_hash(token));
    if (!s.step()) return std::nullopt;
    auto sid = s.i64(0);
    if (s.i64(2) != 0 || s.i64(1) <= now || s.text(3) != "enabled") return std::nullopt;
    s.release();
    auto access = crypto::random_token();
    c.run("UPDATE sessions SET access_hash=?1, access_expires=?2 WHERE id=?3", crypto::token_hash(access),
          now + cfg.access_ttl_s * 1000, sid);
    return json{{"accessToken", access}, {"expiresIn", cfg.access_ttl_s}};
  };
  auto result = co_await ctx.app.db.write(refresh_job);
  if (!result) {
    lim.hit(ip_key);
    throw http::ApiError(401, 40103, "登录已过期，请重新登录");
  }
  co_return http::ok(*result);
}

asio::awaitable<Reply> do_logout(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto sid = user.session_id;
  auto revoke_job = [sid](db::Conn& c) { c.run("UPDATE sessions SET revoked=1 WHERE id=?1", sid); };
  co_await ctx.app.db.write(revoke_job);
  co_return http::ok(nullptr, "已退出登录");
}

}  // namespace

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
