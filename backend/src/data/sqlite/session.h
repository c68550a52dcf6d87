// The SQLite engine's Session: the repositories over one connection.
#pragma once
#include <memory>

#include "data/conn_session.h"
#include "data/rows.h"
#include "data/sqlite/conn.h"

namespace veyra::data::sqlite {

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

// The engine's own consistency check of the stored data (Session::intact).
bool intact_check(Conn& c);

using SqliteSession = ConnSession<Conn>;

}  // namespace veyra::data::sqlite
