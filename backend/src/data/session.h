// The repositories: one interface per domain, values in, values out. A data::Session hands
// them out; it is one engine connection inside one transaction (a read snapshot, or a write
// that commits with its job). Handlers only ever see these interfaces, never SQL or a
// connection type. Errors: see data/errors.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/types.h"

namespace veyra::data {

// Users and their passwords and roles.
class Accounts {
 public:
  virtual ~Accounts() = default;
  virtual std::optional<User> find(int64_t id) = 0;
  // The user whose account name is `account` (exact, already normalised).
  virtual std::optional<Credentials> credentials(const std::string& account) = 0;
  virtual std::optional<std::string> password_hash(int64_t id) = 0;
  virtual bool exists(const std::string& account) = 0;
  virtual bool any() = 0;                        // at least one user exists
  // Throws Conflict when the account, phone or e-mail is taken.
  virtual int64_t create(const NewUser& u) = 0;
  virtual std::optional<int64_t> id_by_phone(const std::string& phone) = 0;        // phone or account name
  virtual std::optional<int64_t> id_by_email(const std::string& email) = 0;        // e-mail or account name
  virtual std::optional<int64_t> id_by_registered_phone(const std::string& phone) = 0;  // the phone column only
  virtual void set_password(int64_t id, const std::string& hash, int64_t now) = 0;
  virtual void set_nickname(int64_t id, const std::string& nickname, int64_t now) = 0;
  virtual void set_role(int64_t id, const std::string& role, int64_t now) = 0;
  // Users whose account, phone, e-mail (lower-cased text), nickname contain `text`, or whose id is
  // `text`; every user when `text` is empty. By id.
  virtual Page<User> search(const std::string& text, Slice s) = 0;
};

// Token pairs. Only hashes of tokens are stored.
class Sessions {
 public:
  virtual ~Sessions() = default;
  virtual int64_t open(const NewSession& s) = 0;
  virtual std::optional<AccessGrant> by_access_hash(const std::string& hash) = 0;
  virtual std::optional<RefreshGrant> by_refresh_hash(const std::string& hash) = 0;
  virtual void renew_access(int64_t session_id, const std::string& access_hash, int64_t expires) = 0;
  virtual void revoke(int64_t session_id) = 0;
  // Every session of the user except `keep` (when given).
  virtual void revoke_user(int64_t user_id, std::optional<int64_t> keep = std::nullopt) = 0;
  virtual void revoke_device(int64_t device_id) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // The user's active (not revoked) device of this type and name.
  virtual std::optional<int64_t> find_active(int64_t user_id, const std::string& type, const std::string& name) = 0;
  virtual int64_t create(int64_t user_id, const std::string& type, const std::string& name, int64_t now) = 0;
  virtual void touch(int64_t id, int64_t now) = 0;
  // Active devices, most recently active first.
  virtual std::vector<Device> list_active(int64_t user_id) = 0;
  // Revokes the user's active device; false when the user has no such active device.
  virtual bool revoke(int64_t user_id, int64_t id) = 0;
};

class SmsCodes {
 public:
  virtual ~SmsCodes() = default;
  virtual int64_t count_since(const std::string& phone, int64_t since) = 0;  // codes created after `since`
  // Marks the phone's open codes of this type used (a new code replaces them), then stores `c`.
  virtual void replace(const NewSmsCode& c) = 0;
  // The newest unused, unexpired code of this phone and type.
  virtual std::optional<SmsCode> latest_open(const std::string& phone, const std::string& type, int64_t now) = 0;
  virtual void mark_used(int64_t id) = 0;
  // One more wrong try; the code is used up once `max_tries` are reached.
  virtual void add_try(int64_t id, int64_t max_tries) = 0;
};

// Sliding-window counters shared by every instance (login lockouts, rate limits), keyed by text
// ("login:acct:<name>", "sms:ip:<addr>", ...). Counting and checking are one atomic step.
class RateLimits {
 public:
  virtual ~RateLimits() = default;
  // True when fewer than `max` events of `key` happened in (now - window_ms, now].
  virtual bool allowed(const std::string& key, int64_t max, int64_t window_ms, int64_t now) = 0;
  // Records an event.
  virtual void hit(const std::string& key, int64_t now) = 0;
  // allowed() then hit() when allowed, atomically: parallel callers never all pass.
  virtual bool take(const std::string& key, int64_t max, int64_t window_ms, int64_t now) = 0;
  // Forgets the latest event of `key` (an attempt taken ahead that turned out not to count).
  virtual void give_back(const std::string& key) = 0;
  virtual void clear(const std::string& key) = 0;
  // Forgets events older than `before` (of every key).
  virtual void prune(int64_t before) = 0;
};

// Conversations, messages, settings and tombstones of the synchronisation, and the stamps.
class Sync {
 public:
  virtual ~Sync() = default;
  // The next change stamp: max(now, last + 1), strictly increasing (write jobs only).
  virtual int64_t next_stamp(int64_t now) = 0;
  virtual int64_t clock() = 0;                   // the latest stamp handed out
  virtual bool exists(int64_t user_id, const std::string& conversation_id) = 0;
  virtual bool tombstoned(int64_t user_id, const std::string& conversation_id) = 0;
  // Keeps a tombstone (the first one stays) and deletes the conversation with its messages.
  virtual void remove(int64_t user_id, const std::string& conversation_id, int64_t stamp) = 0;
  virtual std::optional<int64_t> last_update(int64_t user_id, const std::string& conversation_id) = 0;
  virtual void insert(int64_t user_id, const SyncConversation& c, int64_t stamp) = 0;
  // Writes the conversation's own fields; the stamp moves only when one of them changed.
  virtual void update(int64_t user_id, const SyncConversation& c, int64_t stamp) = 0;
  virtual int64_t max_seq(int64_t user_id, const std::string& conversation_id) = 0;
  // Adds a message, or updates a known one when it changed (an empty content never erases a
  // stored one). True when a row was written.
  virtual bool merge_message(int64_t user_id, const std::string& conversation_id, const SyncMessage& m, int64_t seq,
                             int64_t stamp) = 0;
  virtual void touch(int64_t user_id, const std::string& conversation_id, int64_t stamp) = 0;
  // Deletes the conversation's messages with these ids and remembers the ids with the stamp; of the
  // remembered ids, the `keep` newest stay.
  virtual void remove_messages(int64_t user_id, const std::string& conversation_id,
                               const std::vector<std::string>& message_ids, size_t keep, int64_t stamp) = 0;
  // Remembered ids of the conversation's removed messages, oldest first.
  virtual std::vector<std::string> removed_messages(int64_t user_id, const std::string& conversation_id) = 0;
  // Remembered removed messages of the conversations changed after `since`, by conversation id then age.
  virtual std::vector<RemovedMessage> removed_messages_since(int64_t user_id, int64_t since) = 0;
  virtual void put_config(int64_t user_id, const std::string& key, const std::string& value, int64_t stamp) = 0;
  // Conversations changed after `since`, by stamp.
  virtual std::vector<SyncConversation> changed(int64_t user_id, int64_t since) = 0;
  // Messages changed after `since`, by conversation id then arrival.
  virtual std::vector<ChangedMessage> changed_messages(int64_t user_id, int64_t since) = 0;
  // Conversations deleted after `since`, by deletion stamp then id.
  virtual std::vector<std::string> deleted_since(int64_t user_id, int64_t since) = 0;
  // Conversations changed after `since`, newest lastUpdate first.
  virtual Page<ConversationSummary> list(int64_t user_id, int64_t since, Slice s) = 0;
  // A conversation's messages changed after `since`, in arrival order.
  virtual std::vector<SyncMessage> messages(int64_t user_id, const std::string& conversation_id, int64_t since) = 0;
  // The stamp a session's last pull answered (any instance).
  virtual void note_pull(int64_t session_id, int64_t stamp) = 0;
  virtual std::optional<int64_t> last_pull(int64_t session_id) = 0;
};

class Agents {
 public:
  virtual ~Agents() = default;
  virtual std::optional<Agent> find(int64_t id) = 0;
  // Enabled, and public, or granted to the caller by an enabled unexpired personal grant, or by an
  // enabled group grant of an enabled group the caller belongs to. Administrators: every enabled one.
  virtual bool usable(const Caller& who, int64_t agent_id, int64_t now) = 0;
  virtual std::vector<Agent> list_usable(const Caller& who, int64_t now) = 0;   // by sort order, id
  // Enabled agents whose code, model or model id is `name`, by sort order, id.
  virtual std::vector<Agent> enabled_by_model(const std::string& name) = 0;
  virtual std::vector<Agent> all() = 0;                                          // by sort order, id
  virtual Page<Agent> list(const AgentFilter& f, Slice s) = 0;                   // by sort order, id
  virtual bool code_taken(const std::string& code, std::optional<int64_t> except_id = std::nullopt) = 0;
  virtual int64_t create(const Agent& a, int64_t now) = 0;                       // id ignored
  virtual void update(const Agent& a, int64_t now) = 0;                          // every field by id
  virtual int64_t grant_count(int64_t agent_id) = 0;
  virtual int64_t call_count(int64_t agent_id) = 0;
};

// Personal grants.
class Grants {
 public:
  virtual ~Grants() = default;
  virtual Page<Grant> of_agent(int64_t agent_id, Slice s) = 0;                   // newest first, with user
  virtual std::optional<Grant> find(int64_t id) = 0;                             // with user
  // Adds or replaces the (agent, user) grant; returns its id.
  virtual int64_t put(int64_t agent_id, int64_t user_id, bool enabled, std::optional<int64_t> expires_at,
                      int64_t now) = 0;
  virtual bool remove(int64_t agent_id, int64_t grant_id) = 0;
  virtual std::vector<Grant> of_user(int64_t user_id) = 0;                       // by id, with agent name and code
};

class Groups {
 public:
  virtual ~Groups() = default;
  virtual bool exists(int64_t id) = 0;
  virtual std::optional<Group> find(int64_t id) = 0;
  virtual Page<Group> list(const GroupFilter& f, Slice s) = 0;                   // newest first
  virtual int64_t create(const std::string& name, const std::string& description, const std::string& status,
                         int64_t now) = 0;
  virtual void update(int64_t id, const GroupChange& c, int64_t now) = 0;
  virtual Page<Member> members(int64_t group_id, Slice s) = 0;                   // by id, with user
  // Adds the user (no change when a member already); returns the membership id.
  virtual int64_t add_member(int64_t group_id, int64_t user_id, int64_t now) = 0;
  virtual bool remove_member(int64_t group_id, int64_t user_id) = 0;
  virtual Page<GroupGrant> grants(int64_t group_id, Slice s) = 0;                // by id, with agent
  virtual std::optional<GroupGrant> grant(int64_t id) = 0;
  // Adds or replaces the (group, agent) grant; returns its id.
  virtual int64_t put_grant(int64_t group_id, int64_t agent_id, bool enabled, int64_t now) = 0;
  virtual bool remove_grant(int64_t group_id, int64_t grant_id) = 0;
  virtual std::vector<Group> of_user(int64_t user_id) = 0;                       // by id (no counts)
  // Names of enabled groups of the user that grant the agent by an enabled group grant.
  virtual std::vector<std::string> granting(int64_t user_id, int64_t agent_id) = 0;
};

class AuditLog {
 public:
  virtual ~AuditLog() = default;
  virtual void write(const AuditEntry& e) = 0;
  virtual Page<AuditEntry> list(Slice s) = 0;                                    // newest first, with actor
};

class CallLogs {
 public:
  virtual ~CallLogs() = default;
  virtual int64_t start(const CallStart& c) = 0;                                 // status "started"
  virtual void finish(int64_t id, const CallEnd& e) = 0;                         // "completed" or "failed"
  virtual Page<CallLog> list(const CallLogFilter& f, Slice s) = 0;               // newest first
};

class SafetyEvents {
 public:
  virtual ~SafetyEvents() = default;
  // Throws std::invalid_argument for an unknown risk type or severity.
  virtual int64_t record(const NewSafetyEvent& e) = 0;
  virtual std::optional<SafetyEvent> find(int64_t id) = 0;
  virtual Page<SafetyEvent> list(const SafetyFilter& f, Slice s) = 0;            // newest first
  // Users with matching events, the most recent first; total = number of such users.
  virtual Page<SafetyUser> users(const SafetyFilter& f, Slice s) = 0;
  // Every matching event of one user (empty: events without a user), newest first.
  virtual std::vector<SafetyEvent> of_user(const SafetyFilter& f, std::optional<int64_t> user_id) = 0;
  virtual bool review(int64_t id, const SafetyReview& r) = 0;                    // false: no such event
};

class Knowledge {
 public:
  virtual ~Knowledge() = default;
  // Stores a document split into passages, replacing one of the same source; returns its id.
  virtual int64_t store(const std::string& title, const std::string& source, int64_t chars,
                        const std::vector<std::string>& passages, int64_t now) = 0;
  virtual bool remove(int64_t id) = 0;
  virtual std::vector<KnowledgeDocument> list() = 0;                            // by id
  // The best passages for a query, best first: every run of three characters of a term counts,
  // shorter terms match as substrings. Empty when nothing matches.
  virtual std::vector<Passage> search(const std::string& query, int limit) = 0;
};

class Uploads {
 public:
  virtual ~Uploads() = default;
  virtual void add(const UploadRecord& u) = 0;
  virtual std::optional<UploadRecord> find(const std::string& id) = 0;
};

class Artifacts {
 public:
  virtual ~Artifacts() = default;
  virtual void add(const Artifact& a) = 0;
  virtual std::optional<Artifact> find(const std::string& id) = 0;
};

// One connection of an engine inside one transaction. Valid only during the job it was given to.
class Session {
 public:
  virtual ~Session() = default;
  virtual Accounts& accounts() = 0;
  virtual Sessions& sessions() = 0;
  virtual Devices& devices() = 0;
  virtual SmsCodes& sms_codes() = 0;
  virtual RateLimits& rate_limits() = 0;
  virtual Sync& sync() = 0;
  virtual Agents& agents() = 0;
  virtual Grants& grants() = 0;
  virtual Groups& groups() = 0;
  virtual AuditLog& audit() = 0;
  virtual CallLogs& call_logs() = 0;
  virtual SafetyEvents& safety_events() = 0;
  virtual Knowledge& knowledge() = 0;
  virtual Uploads& uploads() = 0;
  virtual Artifacts& artifacts() = 0;
  // A trivial round trip to the database (health checks); false when it does not answer.
  virtual bool ping() = 0;
  // The stored data passes the engine's own consistency check (after a crash, say).
  virtual bool intact() = 0;
};

}  // namespace veyra::data
