// The PostgreSQL engine's Session: the repositories over one connection.
#pragma once
#include <memory>

#include "data/session.h"
#include "data/postgres/conn.h"

namespace veyra::data::postgres {

// Each factory returns a newly allocated repository for `c` that the caller owns; the connection
// itself is only passed by reference.
std::unique_ptr<Accounts> make_accounts(Conn& c);
std::unique_ptr<Sessions> make_sessions(Conn& c);
std::unique_ptr<Devices> make_devices(Conn& c);
std::unique_ptr<SmsCodes> make_sms_codes(Conn& c);
std::unique_ptr<RateLimits> make_rate_limits(Conn& c);
std::unique_ptr<Sync> make_sync(Conn& c);
std::unique_ptr<Agents> make_agents(Conn& c);
std::unique_ptr<Grants> make_grants(Conn& c);
std::unique_ptr<Groups> make_groups(Conn& c);
std::unique_ptr<AuditLog> make_audit(Conn& c);
std::unique_ptr<CallLogs> make_call_logs(Conn& c);
std::unique_ptr<SafetyEvents> make_safety_events(Conn& c);
std::unique_ptr<Knowledge> make_knowledge(Conn& c);
std::unique_ptr<Uploads> make_uploads(Conn& c);
std::unique_ptr<Artifacts> make_artifacts(Conn& c);

// Row readers shared by the repositories.
extern const char* const kUserColumns;   // 9 columns of users u
// Reads a user from nine columns in kUserColumns order, starting at 0-based column `first`; a
// select that lists six fields before the user columns passes 6.
User user_row(const Rows& s, int first);
std::optional<User> opt_user_row(const Rows& s, int first);  // nothing when the id column is NULL
extern const char* const kAgentColumns;  // 19 columns of agents a
// Reads an agent from the nineteen kAgentColumns columns, starting at column `first`.
Agent agent_row(const Rows& s, int first);

// Serves every repository of the Session interface over one PostgreSQL connection; the accessors
// return references into pointers the session owns, so they are valid only while it lives.
class PgSession final : public Session {
 public:
  explicit PgSession(Conn& c);
  // Dereferences without a null check, so each pointer must be set before any accessor is called.
  Accounts& accounts() override { return *accounts_; }
  Sessions& sessions() override { return *sessions_; }
  Devices& devices() override { return *devices_; }
  SmsCodes& sms_codes() override { return *sms_codes_; }
  RateLimits& rate_limits() override { return *rate_limits_; }
  Sync& sync() override { return *sync_; }
  Agents& agents() override { return *agents_; }
  Grants& grants() override { return *grants_; }
  Groups& groups() override { return *groups_; }
  AuditLog& audit() override { return *audit_; }
  CallLogs& call_logs() override { return *call_logs_; }
  SafetyEvents& safety_events() override { return *safety_events_; }
  Knowledge& knowledge() override { return *knowledge_; }
  Uploads& uploads() override { return *uploads_; }
  Artifacts& artifacts() override { return *artifacts_; }
  bool ping() override;
  bool intact() override;

 private:
  // Borrowed, not owned: the connection must outlive this session and every repository reference
  // it hands out.
  Conn& c_;
  // Each repository is owned here and is destroyed with the session.
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<SmsCodes> sms_codes_;
  std::unique_ptr<RateLimits> rate_limits_;
  std::unique_ptr<Sync> sync_;
  std::unique_ptr<Agents> agents_;
  std::unique_ptr<Grants> grants_;
  std::unique_ptr<Groups> groups_;
  std::unique_ptr<AuditLog> audit_;
  std::unique_ptr<CallLogs> call_logs_;
  std::unique_ptr<SafetyEvents> safety_events_;
  std::unique_ptr<Knowledge> knowledge_;
  std::unique_ptr<Uploads> uploads_;
  std::unique_ptr<Artifacts> artifacts_;
};

}  // namespace veyra::data::postgres
