// The Session of an engine: its repositories over one connection `C`. The engine declares, in C's
// namespace (found by argument-dependent lookup), make_accounts(C&) ... make_artifacts(C&), one
// per repository, and intact_check(C&), its own consistency check (see Session::intact). ping()
// is the same on every engine.
#pragma once
#include <memory>

#include "data/session.h"

namespace veyra::data {

template <class C>
class ConnSession final : public Session {
 public:
  // Each repository is built once over the same connection, in member declaration order, so all of
  // them issue their statements inside whatever transaction that connection has open. The
  // connection must outlive the session.
  explicit ConnSession(C& c)
      : c_(c),
        accounts_(make_accounts(c)),
        sessions_(make_sessions(c)),
        devices_(make_devices(c)),
        sms_codes_(make_sms_codes(c)),
        rate_limits_(make_rate_limits(c)),
        sync_(make_sync(c)),
        agents_(make_agents(c)),
        grants_(make_grants(c)),
        groups_(make_groups(c)),
        audit_(make_audit(c)),
        call_logs_(make_call_logs(c)),
        safety_events_(make_safety_events(c)),
        knowledge_(make_knowledge(c)),
        uploads_(make_uploads(c)),
        artifacts_(make_artifacts(c)) {}

  // Each accessor returns a repository owned by this session, valid for as long as the session
  // lives.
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
  // An empty or failed scalar result counts as down, because value_or(0) is not 1.
  bool ping() override { return c_.scalar("SELECT 1").value_or(0) == 1; }
  // Uses the engine's own check, found by argument-dependent lookup on C.
  bool intact() override { return intact_check(c_); }

 private:
  // Not owned. ConnLane declares its connection before its session, so the connection is created
  // first and destroyed last.
  C& c_;
  // One owning pointer per repository, destroyed in reverse declaration order with the session.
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

}  // namespace veyra::data
