// Audit log, model call logs and safety events.
#include <stdexcept>

#include "core/util.h"
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

class SqliteAuditLog final : public AuditLog {
 public:
  explicit SqliteAuditLog(Conn& c) : c_(c) {}

  // detail is stored as the text its dump() returns.
  void write(const AuditEntry& e) override {
    c_.run("INSERT INTO audit_logs(created_at, actor_id, action, target_type, target_id, detail) "
           "VALUES(?1,?2,?3,?4,?5,?6)",
           e.created_at, e.actor_id, e.action, e.target_type, e.target_id, e.detail.dump());
  }
  Page<AuditEntry> list(Slice sl) override {
    Page<AuditEntry> out;
    // The total counts every row regardless of the slice; an empty table gives 0.
    out.total = c_.scalar("SELECT count(*) FROM audit_logs").value_or(0);
    auto s = c_.query(rows::kAuditSelect + " ORDER BY l.id DESC LIMIT ?1 OFFSET ?2", sl.limit, sl.offset);
    out.items = rows::all(s, rows::read_audit_entry);
    return out;
  }

 private:
  Conn& c_;
};

class SqliteCallLogs final : public CallLogs {
 public:
  explicit SqliteCallLogs(Conn& c) : c_(c) {}

  int64_t start(const CallStart& st) override {
    c_.run("INSERT INTO agent_call_logs(started_at, agent_id, user_id, kind, model, status) "
           "VALUES(?1,?2,?3,?4,?5,'started')",
           st.started_at, st.agent_id, st.user_id, st.kind, st.model);
    // The returned row id is what finish() later takes to close this record.
    return c_.last_insert_id();
  }
  void finish(int64_t id, const CallEnd& e) override {
    std::optional<std::string> error;
    // A successful call leaves error empty, which binds NULL; a failure stores the message cut to
    // 500 by utf8_prefix.
    if (!e.ok) error = utf8_prefix(e.error, 500);
    c_.run("UPDATE agent_call_logs SET finished_at=?2, status=?3, error=?4, prompt_tokens=?5, completion_tokens=?6 "
           "WHERE id=?1",
           id, e.finished_at, std::string(e.ok ? "completed" : "failed"), error, e.prompt_tokens, e.completion_tokens);
  }
  Page<CallLog> list(const CallLogFilter& f, Slice sl) override {
    // Starting with 1=1 lets each filter append " AND ..." the same way; params are pushed in the
    // order of their ? marks.
    std::string where = " WHERE 1=1";
    std::vector<Param> params;
    if (f.agent_id) {
      where += " AND l.agent_id=?";
      params.push_back(*f.agent_id);
    }
    if (f.user_id) {
      where += " AND l.user_id=?";
      params.push_back(*f.user_id);
    }
    if (f.status) {
      where += " AND l.status=?";
      params.push_back(*f.status);
    }
    return rows::page<CallLog>(c_, "SELECT count(*) FROM agent_call_logs l" + where,
                               rows::kCallLogSelect + where + " ORDER BY l.id DESC", params, sl, rows::read_call_log);
  }

 private:
  Conn& c_;
};

// These are closed sets of accepted values, and record() rejects anything else.
bool valid_risk_type(const std::string& t) {
  return t == "illegal_compliance" || t == "extreme_emotion" || t == "sensitive_info" || t == "permission_bypass";
}
bool valid_severity(const std::string& s) { return s == "urgent" || s == "high" || s == "watch" || s == "notice"; }

class SqliteSafetyEvents final : public SafetyEvents {
 public:
  explicit SqliteSafetyEvents(Conn& c) : c_(c) {}

  int64_t record(const NewSafetyEvent& e) override {
    // Validation throws std::invalid_argument before any insert, so a rejected event leaves no
    // row.
    if (!valid_risk_type(e.risk_type)) throw std::invalid_argument("unknown risk type: " + e.risk_type);
    if (!valid_severity(e.severity)) throw std::invalid_argument("unknown severity: " + e.severity);
    // New events always start as 'pending'; the excerpts and reason are cut to 500, 500 and 1000
    // by utf8_prefix.
    c_.run("INSERT INTO safety_events(created_at, user_id, agent_id, call_log_id, risk_type, severity, status, rule, "
           "user_message_excerpt, assistant_response_excerpt, model_reason) "
           "VALUES(?1,?2,?3,?4,?5,?6,'pending',?7,?8,?9,?10)",
           e.now, e.user_id, e.agent_id, e.call_log_id, e.risk_type, e.severity, e.rule,
           utf8_prefix(e.user_message_excerpt, 500), utf8_prefix(e.assistant_response_excerpt, 500),
           utf8_prefix(e.model_reason, 1000));
    return c_.last_insert_id();
  }
  std::optional<SafetyEvent> find(int64_t id) override {
    auto s = c_.query(rows::kSafetyEventSelect + " WHERE e.id=?1", id);
    return rows::first(s, rows::read_safety_event);
  }
  Page<SafetyEvent> list(const SafetyFilter& f, Slice sl) override {
    auto [where, params] = condition(f);
    return rows::page<SafetyEvent>(c_, std::string("SELECT count(*)") + rows::kSafetyEventFrom + where,
                                   rows::kSafetyEventSelect + where + " ORDER BY e.created_at DESC, e.id DESC", params,
                                   sl, rows::read_safety_event);
  }
  Page<SafetyUser> users(const SafetyFilter& f, Slice sl) override {
    auto [where, params] = condition(f);
    Page<SafetyUser> out;
    {
      // Events without a user form one group through ifnull(..., 0), the same key the GROUP BY
      // below uses, so the total matches the grouped rows. The enclosing block ends this
      // statement, resetting it before the page query runs.
      auto s = c_.query_list(std::string("SELECT count(DISTINCT ifnull(e.user_id, 0))") + rows::kSafetyEventFrom + where, params);
      out.total = s.step() ? s.i64(0) : 0;
    }
    // Limit and offset follow the filter params to match the two trailing ? marks.
    params.push_back(sl.limit);
    params.push_back(sl.offset);
    auto s = c_.query_list(std::string("SELECT e.user_id, max(e.created_at) AS latest") + rows::kSafetyEventFrom + where +
                               " GROUP BY ifnull(e.user_id, 0) ORDER BY latest DESC LIMIT ? OFFSET ?",
                           params);
    while (s.step()) out.items.push_back({s.opt_i64(0), s.i64(1)});
    return out;
  }
  std::vector<SafetyEvent> of_user(const SafetyFilter& f, std::optional<int64_t> user_id) override {
    auto [where, params] = condition(f);
    where += user_id ? " AND e.user_id=?" : " AND e.user_id IS NULL";
    // A missing user id selects events whose user_id IS NULL and adds no parameter.
    if (user_id) params.push_back(*user_id);
    auto s = c_.query_list(rows::kSafetyEventSelect + where + " ORDER BY e.created_at DESC, e.id DESC", params);
    return rows::all(s, rows::read_safety_event);
  }
  bool review(int64_t id, const SafetyReview& r) override {
    // An unknown id returns false before any update.
    if (!c_.scalar("SELECT 1 FROM safety_events WHERE id=?1", id)) return false;
    // Status and note change only when given, each in its own update; the note is cut to 1000 by
    // utf8_prefix.
    if (r.status) c_.run("UPDATE safety_events SET status=?2 WHERE id=?1", id, *r.status);
    if (r.note) c_.run("UPDATE safety_events SET review_note=?2 WHERE id=?1", id, utf8_prefix(*r.note, 1000));
    // Reviewer and time are set on every review of an existing event, even when neither field
    // changed.
    c_.run("UPDATE safety_events SET reviewed_by=?2, reviewed_at=?3 WHERE id=?1", id, r.reviewer, r.now);
    return true;
  }

 private:
  // Builds the WHERE clause and params that list, users and of_user share, so all three filter
  // alike; callers may append more clauses and params in matching order.
  static std::pair<std::string, std::vector<Param>> condition(const SafetyFilter& f) {
    std::string where = " WHERE 1=1";
    std::vector<Param> params;
    // The text filter is a substring match with instr over nickname, phone and email (NULL read as
    // empty) and the message excerpt, so the same value is bound four times.
    if (f.text) {
      where += " AND (instr(ifnull(u.nickname,''), ?)>0 OR instr(ifnull(u.phone,''), ?)>0 OR "
               "instr(ifnull(u.email,''), ?)>0 OR instr(e.user_message_excerpt, ?)>0)";
      params.insert(params.end(), {*f.text, *f.text, *f.text, *f.text});
    }
    if (f.user_id) {
      where += " AND e.user_id=?";
      params.push_back(*f.user_id);
    }
    // risk_type, severity and status share one loop: each one that is set adds an equality test on
    // its column.
    for (auto [value, col] : {std::pair{&f.risk_type, "e.risk_type"}, {&f.severity, "e.severity"}, {&f.status, "e.status"}})
      if (*value) {
        where += std::string(" AND ") + col + "=?";
        params.push_back(**value);
      }
    // Both time bounds are inclusive.
    if (f.start_at) {
      where += " AND e.created_at>=?";
      params.push_back(*f.start_at);
    }
    if (f.end_at) {
      where += " AND e.created_at<=?";
      params.push_back(*f.end_at);
    }
    return {where, params};
  }

  Conn& c_;
};

}  // namespace

// Repositories keep a reference to the Conn, which must outlive them.
std::unique_ptr<AuditLog> make_audit(Conn& c) { return std::make_unique<SqliteAuditLog>(c); }
std::unique_ptr<CallLogs> make_call_logs(Conn& c) { return std::make_unique<SqliteCallLogs>(c); }
std::unique_ptr<SafetyEvents> make_safety_events(Conn& c) { return std::make_unique<SqliteSafetyEvents>(c); }

}  // namespace veyra::data::sqlite
