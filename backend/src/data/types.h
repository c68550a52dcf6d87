// Plain value types the repositories take and give. No engine types, no JSON text parsing
// beyond what a column holds (JSON columns travel as text or as nlohmann::json where noted).
// Times are milliseconds since the epoch; ids are the engine's 64-bit row ids.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veyra::data {

// A window of a list: `limit` rows after skipping `offset`.
struct Slice {
  int64_t limit = 20;
  int64_t offset = 0;
};

// One window of a list and the number of rows the whole list holds.
template <class T>
struct Page {
  std::vector<T> items;
  int64_t total = 0;
};

// ---------- accounts ----------

struct User {
  int64_t id = 0;
  std::string account;                // sign-in name: mobile number or e-mail (lower case)
  std::optional<std::string> phone;   // set when the account is a mobile number
  std::optional<std::string> email;   // set when the account is an e-mail address
  std::string nickname;
  std::string avatar_url;
  std::string role;                   // "user", "admin", "super_admin"
  std::string status;                 // "enabled", "disabled"
  int64_t created_at = 0;
};

struct NewUser {
  std::string account;
  std::optional<std::string> phone, email;
  std::string password_hash;
  std::string role = "user";
  int64_t now = 0;
};

struct Credentials {
  int64_t user_id = 0;
  std::string password_hash;
};

// ---------- sessions (token pairs) and devices ----------

struct NewSession {
  int64_t user_id = 0;
  int64_t device_id = 0;
  std::string access_hash;   // SHA-256 of the access token (the token itself is never stored)
  int64_t access_expires = 0;
  std::string refresh_hash;
  int64_t refresh_expires = 0;
  int64_t now = 0;
};

// The owner of an access token, as stored.
struct AccessGrant {
  User user;
  int64_t session_id = 0;
  int64_t device_id = 0;
  int64_t access_expires = 0;
  bool revoked = false;
  int64_t device_last_active = 0;
};

// What a refresh token opens, as stored.
struct RefreshGrant {
  int64_t session_id = 0;
  int64_t refresh_expires = 0;
  bool revoked = false;
  std::string user_status;
};

struct Device {
  int64_t id = 0;
  std::string type;
  std::string name;
  int64_t last_active = 0;
  int64_t created_at = 0;
};

// ---------- SMS codes ----------

struct SmsCode {
  int64_t id = 0;
  std::string code_hash;
  int64_t tries = 0;
};

struct NewSmsCode {
  std::string phone;
  std::string type;        // "login", "reset"
  std::string code_hash;
  int64_t expires_at = 0;
  int64_t now = 0;
};

// ---------- sync ----------

struct SyncMessage {
  std::string id, role, content, model, date;
};

struct SyncConversation {
  std::string id;
  std::string topic;
  std::string mask_config;   // JSON text
  std::string memory_prompt;
  int64_t last_update = 0;
  int64_t updated_at = 0;    // sync stamp of the last change (ignored on writes)
};

// A changed message with the conversation it belongs to (pull).
struct ChangedMessage {
  std::string conversation_id;
  SyncMessage message;
};

// A message removed from a conversation on some device (pull).
struct RemovedMessage {
  std::string conversation_id, message_id;
};

// One row of the conversation archive list.
struct ConversationSummary {
  std::string id, topic, memory_prompt;
  int64_t last_update = 0;
  int64_t updated_at = 0;
  int64_t message_count = 0;
};

// ---------- agents, grants, groups ----------

struct Agent {
  int64_t id = 0;
  std::string code, name, description, avatar_url;
  std::string provider;                    // "deepseek", "ragflow", "openwebui", ...
  std::optional<std::string> model;
  std::string system_prompt;
  std::optional<std::string> ragflow_agent_id, ragflow_source_type, openwebui_model_id;
  std::string prompt_strategy;             // "inherit", "append", "override"
  std::string visibility;                  // "public", "private"
  std::string sensitive_level;             // "normal", "internal", "confidential"
  nlohmann::json capabilities = nlohmann::json::object();
  std::string status;                      // "enabled", "disabled", "archived"
  int64_t sort_order = 0;
  int64_t created_at = 0, updated_at = 0;
};

struct AgentFilter {
  std::optional<std::string> text;         // substring of name, code or description
  std::optional<std::string> provider, visibility, status;
};

// Who asks which agents they may use: administrators may use every enabled agent.
struct Caller {
  int64_t user_id = 0;
  bool is_admin = false;
};

struct Grant {                             // a personal grant of an agent to a user
  int64_t id = 0;
  int64_t agent_id = 0;
  int64_t user_id = 0;
  bool enabled = true;
  std::optional<int64_t> expires_at;
  int64_t created_at = 0;
  std::optional<User> user;
  std::string agent_name, agent_code;      // filled by Grants::of_user
};

struct Group {
  int64_t id = 0;
  std::string name, description, status;  // status: "enabled", "disabled", "archived"
  int64_t created_at = 0;
  int64_t member_count = 0;
  int64_t grant_count = 0;
};

struct GroupFilter {
  std::optional<std::string> text;         // substring of name or description
  std::optional<std::string> status;
};

struct GroupChange {
  std::optional<std::string> name, description, status;
};

struct Member {
  int64_t id = 0;
  int64_t group_id = 0;
  int64_t user_id = 0;
  int64_t created_at = 0;
  std::optional<User> user;
};

struct GroupGrant {
  int64_t id = 0;
  int64_t group_id = 0;
  int64_t agent_id = 0;
  bool enabled = true;
  int64_t created_at = 0;
  Agent agent;
};

// ---------- audit, call logs, safety events ----------

struct AuditEntry {
  int64_t id = 0;                          // ignored on writes
  int64_t created_at = 0;
  std::optional<int64_t> actor_id;
  std::string action, target_type;
  std::optional<std::string> target_id;
  nlohmann::json detail = nlohmann::json::object();
  std::optional<User> actor;               // filled on reads
};

struct CallStart {
  std::optional<int64_t> agent_id;         // empty for calls without an agent
  std::optional<int64_t> user_id;          // empty for calls made with a gateway key
  std::string kind = "agent";              // "agent", "ai-chat", "gateway", "chatglm", "prompt-enhance"
  std::string model;
  int64_t started_at = 0;
};

struct CallEnd {
  bool ok = true;
  std::string error;                       // kept (cut to 500 characters) when !ok
  std::optional<int64_t> prompt_tokens, completion_tokens;
  int64_t finished_at = 0;
};

struct CallLog {
  int64_t id = 0;
  int64_t started_at = 0;
  std::optional<int64_t> finished_at;
  std::optional<int64_t> agent_id;
  std::optional<std::string> agent_name, agent_code;  // when the agent still exists
  std::optional<int64_t> user_id;
  std::string kind, model, status;         // status: "started", "completed", "failed"
  std::optional<std::string> error;
  std::optional<int64_t> prompt_tokens, completion_tokens;
  std::optional<User> user;
};

struct CallLogFilter {
  std::optional<int64_t> agent_id, user_id;
  std::optional<std::string> status;
};

// Risk types: "illegal_compliance", "extreme_emotion", "sensitive_info", "permission_bypass".
// Severities: "urgent", "high", "watch", "notice". New events are "pending".
struct NewSafetyEvent {
  std::optional<int64_t> user_id;
  std::optional<int64_t> agent_id;
  std::optional<int64_t> call_log_id;
  std::string risk_type;
  std::string severity;
  std::string rule;
  std::string user_message_excerpt;        // already masked; cut to 500 characters
  std::string assistant_response_excerpt;  // already masked; cut to 500 characters
  std::string model_reason;                // cut to 1000 characters
  int64_t now = 0;
};

struct SafetyEvent {
  int64_t id = 0;
  int64_t created_at = 0;
  std::optional<int64_t> user_id, agent_id, call_log_id;
  std::string risk_type, severity, status;
  std::string user_message_excerpt, assistant_response_excerpt, model_reason, review_note, rule;
  std::optional<std::string> agent_name, agent_code;
  std::optional<User> user;
};

struct SafetyFilter {
  std::optional<std::string> text;         // in the user's nickname, phone, e-mail or the message excerpt
  std::optional<int64_t> user_id;
  std::optional<std::string> risk_type, severity, status;
  std::optional<int64_t> start_at, end_at; // inclusive
};

// A user with events (user_id empty: events without a user) and the time of the latest one.
struct SafetyUser {
  std::optional<int64_t> user_id;
  int64_t latest_at = 0;
};

struct SafetyReview {
  std::optional<std::string> status;
  std::optional<std::string> note;         // cut to 1000 characters
  int64_t reviewer = 0;
  int64_t now = 0;
};

// ---------- knowledge ----------

struct KnowledgeDocument {
  int64_t id = 0;
  std::string title;
  std::string source;
  int64_t imported_at = 0;
  int64_t passages = 0;
};

struct Passage {
  int64_t document_id = 0;
  std::string title;
  std::string content;
};

// ---------- uploads and shared pages ----------

struct UploadRecord {
  std::string id;
  int64_t user_id = 0;
  std::optional<int64_t> agent_id;
  std::string mime;
  int64_t size = 0;
  int64_t created_at = 0;
};

struct Artifact {
  std::string id;
  int64_t user_id = 0;
  std::string html;
  int64_t created_at = 0;
};

}  // namespace veyra::data
