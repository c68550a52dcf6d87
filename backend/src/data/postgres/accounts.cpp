// Users, token pairs, devices, SMS codes and rate-limit windows.
#include "data/postgres/session.h"

namespace veyra::data::postgres {

namespace {

// Maps the Accounts interface onto the users table, one statement per method, on the connection it
// borrows for its whole lifetime.
class PgAccounts final : public Accounts {
 public:
  explicit PgAccounts(Conn& c) : c_(c) {}

  std::optional<User> find(int64_t id) override {
    // kUserColumns is written against the alias `u`, so the FROM must keep that alias.
    auto s = c_.query(std::string("SELECT ") + rows::kUserColumns + " FROM users u WHERE u.id=$1", id);
    return rows::first(s, rows::read_user);
  }
  std::optional<Credentials> credentials(const std::string& account) override {
    auto s = c_.query("SELECT id, password_hash FROM users WHERE account=$1", account);
    // Returns nullopt when no row has this account; otherwise the id and the stored hash exactly
    // as kept.
    if (!s.step()) return std::nullopt;
    return Credentials{s.i64(0), s.text(1)};
  }
  std::optional<std::string> password_hash(int64_t id) override {
    auto s = c_.query("SELECT password_hash FROM users WHERE id=$1", id);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }
  bool exists(const std::string& account) override {
    return c_.scalar("SELECT 1 FROM users WHERE account=$1", account).has_value();
  }
  bool any() override { return c_.scalar("SELECT 1 FROM users LIMIT 1").has_value(); }
  int64_t create(const NewUser& u) override {
    // RETURNING id yields one row whenever the insert succeeds, so the dereference is only reached
    // with a value; $6 fills both created_at and updated_at.
    return *c_.scalar("INSERT INTO users(account, phone, email, password_hash, role, created_at, updated_at) "
                      "VALUES($1,$2,$3,$4,$5,$6,$6) RETURNING id",
                      u.account, u.phone, u.email, u.password_hash, u.role, u.now);
  }
  std::optional<int64_t> id_by_phone(const std::string& phone) override {
    // Matches the phone column or an account equal to the input, so an account written as a phone
    // number is also found; if several rows match, scalar keeps the first.
    return c_.scalar("SELECT id FROM users WHERE phone=$1 OR account=$1", phone);
  }
  std::optional<int64_t> id_by_email(const std::string& email) override {
    return c_.scalar("SELECT id FROM users WHERE email=$1 OR account=$1", email);
  }
  std::optional<int64_t> id_by_registered_phone(const std::string& phone) override {
    // Unlike id_by_phone, only the phone column is checked.
    return c_.scalar("SELECT id FROM users WHERE phone=$1", phone);
  }
  void set_password(int64_t id, const std::string& hash, int64_t now) override {
    c_.run("UPDATE users SET password_hash=$1, updated_at=$2 WHERE id=$3", hash, now, id);
  }
  void set_nickname(int64_t id, const std::string& nickname, int64_t now) override {
    c_.run("UPDATE users SET nickname=$1, updated_at=$2 WHERE id=$3", nickname, now, id);
  }
  void set_role(int64_t id, const std::string& role, int64_t now) override {
    c_.run("UPDATE users SET role=$2, updated_at=$3 WHERE id=$1", id, role, now);
  }
  Page<User> search(const std::string& text, Slice sl) override {
    // An empty `text` matches every user. Otherwise, substring tests run on account, phone, email
    // (against the lowercased input) and nickname, plus an exact id match, so "42" finds user 42
    // and any account containing "42".
    const std::string where =
        " WHERE ($1::text='' OR strpos(u.account, $1)>0 OR strpos(coalesce(u.phone,''), $1)>0 OR "
        "strpos(coalesce(u.email,''), lower($1))>0 OR strpos(u.nickname, $1)>0 OR CAST(u.id AS TEXT)=$1)";
    Page<User> out;
    // The count uses the same filter without LIMIT/OFFSET, so total is every match, while items
    // holds at most sl.limit of them.
    out.total = c_.scalar("SELECT count(*) FROM users u" + where, text).value_or(0);
    auto s = c_.query(std::string("SELECT ") + rows::kUserColumns + " FROM users u" + where + " ORDER BY u.id LIMIT $2 OFFSET $3",
                      text, sl.limit, sl.offset);
    out.items = rows::all(s, rows::read_user);
    return out;
  }

 private:
  Conn& c_;
};

// Sessions table access; a session holds the hashes of its access and refresh tokens and is never
// deleted here, only flagged as revoked.
class PgSessions final : public Sessions {
 public:
  explicit PgSessions(Conn& c) : c_(c) {}

  int64_t open(const NewSession& s) override {
    return *c_.scalar(
        "INSERT INTO sessions(user_id, device_id, access_hash, access_expires, refresh_hash, refresh_expires, "
        "created_at) VALUES($1,$2,$3,$4,$5,$6,$7) RETURNING id",
        s.user_id, s.device_id, s.access_hash, s.access_expires, s.refresh_hash, s.refresh_expires, s.now);
  }
  std::optional<AccessGrant> by_access_hash(const std::string& hash) override {
    auto s = c_.query(rows::kAccessGrantSelect + " WHERE s.access_hash = $1", hash);
    return rows::first(s, rows::read_access_grant);
  }
  std::optional<RefreshGrant> by_refresh_hash(const std::string& hash) override {
    auto s = c_.query(
        "SELECT s.id, s.refresh_expires, s.revoked, u.status FROM sessions s JOIN users u ON u.id=s.user_id "
        "WHERE s.refresh_hash=$1",
        hash);
    if (!s.step()) return std::nullopt;
    // i64 reads both "t"/"f" and integers, so revoked converts correctly whichever type the column
    // has; the user's status travels with the grant.
    return RefreshGrant{s.i64(0), s.i64(1), s.i64(2) != 0, s.text(3)};
  }
  void renew_access(int64_t session_id, const std::string& access_hash, int64_t expires) override {
    c_.run("UPDATE sessions SET access_hash=$1, access_expires=$2 WHERE id=$3", access_hash, expires, session_id);
  }
  void revoke(int64_t session_id) override { c_.run("UPDATE sessions SET revoked=1 WHERE id=$1", session_id); }
  // With `keep` set, every other session of the user is revoked (keep = 7 spares only session 7);
  // without it, all of them are.
  void revoke_user(int64_t user_id, std::optional<int64_t> keep) override {
    if (keep)
      c_.run("UPDATE sessions SET revoked=1 WHERE user_id=$1 AND id<>$2", user_id, *keep);
    else
      c_.run("UPDATE sessions SET revoked=1 WHERE user_id=$1", user_id);
  }
  void revoke_device(int64_t device_id) override {
    c_.run("UPDATE sessions SET revoked=1 WHERE device_id=$1", device_id);
  }

 private:
  Conn& c_;
};

class PgDevices final : public Devices {
 public:
  explicit PgDevices(Conn& c) : c_(c) {}

  // Only non-revoked devices match, so a revoked device with the same type and name leads to a new
  // row.
  std::optional<int64_t> find_active(int64_t user_id, const std::string& type, const std::string& name) override {
    return c_.scalar("SELECT id FROM devices WHERE user_id=$1 AND device_type=$2 AND device_name=$3 AND revoked=0",
                     user_id, type, name);
  }
  int64_t create(int64_t user_id, const std::string& type, const std::string& name, int64_t now) override {
    return *c_.scalar(
        "INSERT INTO devices(user_id, device_type, device_name, created_at, last_active) VALUES($1,$2,$3,$4,$4) "
        "RETURNING id",
        user_id, type, name, now);
  }
  void touch(int64_t id, int64_t now) override { c_.run("UPDATE devices SET last_active=$1 WHERE id=$2", now, id); }
  // Most recently active first; devices with the same last_active time are ordered by id, newest
  // first.
  std::vector<Device> list_active(int64_t user_id) override {
    std::vector<Device> out;
    auto s = c_.query(
        "SELECT id, device_type, device_name, last_active, created_at FROM devices WHERE user_id=$1 AND revoked=0 "
        "ORDER BY last_active DESC, id DESC",
        user_id);
    while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2), s.i64(3), s.i64(4)});
    return out;
  }
  bool revoke(int64_t user_id, int64_t id) override {
    // True only if a row changed: an unknown id, another user's device or one already revoked all
    // give false.
    return c_.run("UPDATE devices SET revoked=1 WHERE id=$1 AND user_id=$2 AND revoked=0", id, user_id) > 0;
  }

 private:
  Conn& c_;
};

class PgSmsCodes final : public SmsCodes {
 public:
  explicit PgSmsCodes(Conn& c) : c_(c) {}

  // created_at must be strictly after `since`.
  int64_t count_since(const std::string& phone, int64_t since) override {
    return c_.scalar("SELECT count(*) FROM sms_codes WHERE phone=$1 AND created_at>$2", phone, since).value_or(0);
  }
  void replace(const NewSmsCode& n) override {
    // Older unused codes of the same phone and type are closed before the insert, so latest_open
    // only ever returns the newest.
    c_.run("UPDATE sms_codes SET used=1 WHERE phone=$1 AND type=$2 AND used=0", n.phone, n.type);
    c_.run("INSERT INTO sms_codes(phone, type, code_hash, expires_at, created_at) VALUES($1,$2,$3,$4,$5)", n.phone,
           n.type, n.code_hash, n.expires_at, n.now);
  }
  // Expiry is strict: a code whose expires_at equals `now` is no longer open.
  std::optional<SmsCode> latest_open(const std::string& phone, const std::string& type, int64_t now) override {
    auto s = c_.query(
        "SELECT id, code_hash, tries FROM sms_codes WHERE phone=$1 AND type=$2 AND used=0 AND expires_at>$3 "
        "ORDER BY created_at DESC, id DESC LIMIT 1",
        phone, type, now);
    if (!s.step()) return std::nullopt;
    return SmsCode{s.i64(0), s.text(1), s.i64(2)};
  }
  void mark_used(int64_t id) override { c_.run("UPDATE sms_codes SET used=1 WHERE id=$1", id); }
  void add_try(int64_t id, int64_t max_tries) override {
    // Both SET expressions read the old `tries`; with max_tries 3 and tries 2, tries becomes 3 and
    // the code is closed.
    c_.run("UPDATE sms_codes SET tries=tries+1, used=CASE WHEN tries+1>=$2 THEN 1 ELSE 0 END WHERE id=$1", id,
           max_tries);
  }

 private:
  Conn& c_;
};

// One row per event. take() holds a transaction-scoped lock on the key, so parallel takes of one
// key (from any instance) count one after another.
class PgRateLimits final : public RateLimits {
 public:
  explicit PgRateLimits(Conn& c) : c_(c) {}

  bool allowed(const std::string& key, int64_t max, int64_t window_ms, int64_t now) override {
    // The window counts events strictly after now - window_ms; with now 100000 and window 60000,
    // only events after 40000 count, and the call allows while that count is below max.
    return c_.scalar("SELECT count(*) FROM rate_events WHERE key=$1 AND at>$2", key, now - window_ms).value_or(0) < max;
  }
  void hit(const std::string& key, int64_t now) override {
    c_.run("INSERT INTO rate_events(key, at) VALUES($1, $2)", key, now);
  }
  bool take(const std::string& key, int64_t max, int64_t window_ms, int64_t now) override {
    // The key is hashed to a 64-bit lock id; the lock is held until the enclosing transaction
    // ends, and the query's result is not needed.
    c_.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key);
    if (!allowed(key, max, window_ms, now)) return false;
    hit(key, now);
    return true;
  }
  void give_back(const std::string& key) override {
    // Removes only the newest event (highest id) of the key; with no events, the subquery is NULL
    // and nothing is deleted.
    c_.run("DELETE FROM rate_events WHERE id=(SELECT max(id) FROM rate_events WHERE key=$1)", key);
  }
  void clear(const std::string& key) override { c_.run("DELETE FROM rate_events WHERE key=$1", key); }
  // Drops every key's events older than `before`, whatever window they were counted under.
  void prune(int64_t before) override { c_.run("DELETE FROM rate_events WHERE at<$1", before); }

 private:
  Conn& c_;
};

}  // namespace

std::unique_ptr<Accounts> make_accounts(Conn& c) { return std::make_unique<PgAccounts>(c); }
std::unique_ptr<Sessions> make_sessions(Conn& c) { return std::make_unique<PgSessions>(c); }
std::unique_ptr<Devices> make_devices(Conn& c) { return std::make_unique<PgDevices>(c); }
std::unique_ptr<SmsCodes> make_sms_codes(Conn& c) { return std::make_unique<PgSmsCodes>(c); }
std::unique_ptr<RateLimits> make_rate_limits(Conn& c) { return std::make_unique<PgRateLimits>(c); }

}  // namespace veyra::data::postgres
