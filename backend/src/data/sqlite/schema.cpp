// Schema of the SQLite engine: the core's steps ("core") and the gateway's ("gateway"). New steps
// go at the end of their module with the next version; a released step is never edited.
#include "data/sqlite/engine.h"

namespace veyra::data::sqlite {

// Returns every schema step as module name, version and SQL script. The list is a function-local
// static, so it is built once on the first call and then shared by all callers. Versions count up
// separately within each module: core 1 to 3, then gateway 1 and 2. Core 1 creates the bulk of the
// tables. Core 2 and core 3 only add tables, and core 3's message_tombstones depends on
// conversations from core 1.
const std::vector<Migration>& migrations() {
  // Core 1 inserts the single sync_clock row, whose id is fixed at 1 by CHECK(id = 1), with stamp
  // 0. Conversations and messages have no rowid and are keyed by user_id, so a conversation id
  // only has to be unique per user. Deleting a conversation cascades to its messages, and through
  // core 3's composite foreign key to its message tombstones. Call logs and safety events keep
  // their rows and set references to deleted users or agents to NULL. SQLite applies cascades and
  // SET NULL only on connections with foreign_keys switched on.
  static const std::vector<Migration> steps = {
      {"core", 1, R"SQL(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL UNIQUE,            -- sign-in name: mobile number or e-mail (lower case)
  phone TEXT UNIQUE,
  email TEXT UNIQUE,
  password_hash TEXT NOT NULL,
  nickname TEXT NOT NULL DEFAULT '',
  avatar_url TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'user' CHECK(role IN ('user','admin','super_admin')),
  status TEXT NOT NULL DEFAULT 'enabled',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE devices(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_type TEXT NOT NULL,
  device_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_active INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX devices_user ON devices(user_id, revoked);
CREATE TABLE sessions(                      -- one access/refresh token pair
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  access_hash TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX sessions_device ON sessions(device_id);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE sms_codes(
  id INTEGER PRIMARY KEY,
  phone TEXT NOT NULL,
  type TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX sms_codes_phone ON sms_codes(phone, type, created_at);

CREATE TABLE sync_clock(id INTEGER PRIMARY KEY CHECK(id = 1), stamp INTEGER NOT NULL);
INSERT INTO sync_clock(id, stamp) VALUES(1, 0);
CREATE TABLE conversations(
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  topic TEXT NOT NULL DEFAULT '',
  mask_config TEXT NOT NULL DEFAULT '{}',
  memory_prompt TEXT NOT NULL DEFAULT '',
  last_update INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,              -- sync stamp of the last change
  PRIMARY KEY(user_id, id)
) WITHOUT ROWID;
CREATE INDEX conversations_changed ON conversations(user_id, updated_at);
CREATE TABLE messages(
  user_id INTEGER NOT NULL,
  conversation_id TEXT NOT NULL,
  id TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,           -- order of arrival within the conversation
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, conversation_id, id),
  FOREIGN KEY(user_id, conversation_id) REFERENCES conversations(user_id, id) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX messages_changed ON messages(user_id, conversation_id, updated_at);
CREATE TABLE conversation_tombstones(
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  conversation_id TEXT NOT NULL,
  deleted_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, conversation_id)
) WITHOUT ROWID;
CREATE TABLE user_configs(
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, key)
) WITHOUT ROWID;

CREATE TABLE agents(
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  avatar_url TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT 'deepseek',
  model TEXT,
  system_prompt TEXT NOT NULL DEFAULT '',
  ragflow_agent_id TEXT,
  ragflow_source_type TEXT,
  openwebui_model_id TEXT,
  prompt_strategy TEXT NOT NULL DEFAULT 'append',
  visibility TEXT NOT NULL DEFAULT 'private',
  sensitive_level TEXT NOT NULL DEFAULT 'normal',
  capabilities TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'enabled',
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE agent_grants(
  id INTEGER PRIMARY KEY,
  agent_id INTEGER NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 1,
  expires_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(agent_id, user_id)
);
CREATE INDEX agent_grants_user ON agent_grants(user_id);
CREATE TABLE agent_groups(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'enabled',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE agent_group_members(
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL REFERENCES agent_groups(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE(group_id, user_id)
);
CREATE INDEX agent_group_members_user ON agent_group_members(user_id);
CREATE TABLE agent_group_grants(
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL REFERENCES agent_groups(id) ON DELETE CASCADE,
  agent_id INTEGER NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(group_id, agent_id)
);
CREATE TABLE audit_logs(
  id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL,
  actor_id INTEGER,
  action TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT,
  detail TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE agent_call_logs(
  id INTEGER PRIMARY KEY,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  agent_id INTEGER REFERENCES agents(id) ON DELETE SET NULL,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  kind TEXT NOT NULL DEFAULT 'agent',       -- "agent", "ai-chat", "gateway", ...
  model TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'started' CHECK(status IN ('started','completed','failed')),
  error TEXT,
  prompt_tokens INTEGER,
  completion_tokens INTEGER
);
CREATE INDEX agent_call_logs_agent ON agent_call_logs(agent_id);
CREATE INDEX agent_call_logs_user ON agent_call_logs(user_id);
CREATE TABLE safety_events(
  id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  agent_id INTEGER REFERENCES agents(id) ON DELETE SET NULL,
  call_log_id INTEGER REFERENCES agent_call_logs(id) ON DELETE SET NULL,
  risk_type TEXT NOT NULL,
  severity TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  rule TEXT NOT NULL DEFAULT '',
  user_message_excerpt TEXT NOT NULL DEFAULT '',
  assistant_response_excerpt TEXT NOT NULL DEFAULT '',
  model_reason TEXT NOT NULL DEFAULT '',
  review_note TEXT NOT NULL DEFAULT '',
  reviewed_by INTEGER,
  reviewed_at INTEGER
);
CREATE INDEX safety_events_user ON safety_events(user_id, created_at);
)SQL"},
      // State every instance of a deployment shares: rate-limit windows and each session's last pull.
      {"core", 2, R"SQL(
CREATE TABLE rate_events(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX rate_events_key ON rate_events(key, at);
CREATE INDEX rate_events_at ON rate_events(at);
CREATE TABLE sync_pulls(
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  stamp INTEGER NOT NULL
);
)SQL"},
      // Messages removed on a device: a later push that still holds one does not bring it back.
      {"core", 3, R"SQL(
CREATE TABLE message_tombstones(
  user_id INTEGER NOT NULL,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  deleted_at INTEGER NOT NULL,              -- sync stamp of the push that removed it
  PRIMARY KEY(user_id, conversation_id, message_id),
  FOREIGN KEY(user_id, conversation_id) REFERENCES conversations(user_id, id) ON DELETE CASCADE
) WITHOUT ROWID;
)SQL"},
      {"gateway", 1,
       "CREATE TABLE knowledge_documents ("
       "  id INTEGER PRIMARY KEY,"
       "  title TEXT NOT NULL,"
       "  source TEXT NOT NULL UNIQUE,"
       "  imported_at INTEGER NOT NULL,"
       "  chars INTEGER NOT NULL);"
       "CREATE VIRTUAL TABLE knowledge_passages USING fts5("
       "  title, content, doc_id UNINDEXED, tokenize='trigram');"
       "CREATE TABLE uploads ("
       "  id TEXT PRIMARY KEY,"
       "  user_id INTEGER NOT NULL,"
       "  agent_id INTEGER,"
       "  mime TEXT NOT NULL,"
       "  size INTEGER NOT NULL,"
       "  created_at INTEGER NOT NULL);"},
      {"gateway", 2,
       "CREATE TABLE artifacts ("
       "  id TEXT PRIMARY KEY,"
       "  user_id INTEGER NOT NULL,"
       "  html TEXT NOT NULL,"
       "  created_at INTEGER NOT NULL);"},
  };
  // The steps are returned by reference to the static vector, so the reference stays valid for the
  // rest of the program. The gateway scripts are built from adjacent string literals, so each
  // fragment carries its own leading spaces. knowledge_passages uses FTS5 with the trigram
  // tokenizer, which supports substring search. Its doc_id column is stored but cannot be
  // searched.
  return steps;
}

}  // namespace veyra::data::sqlite
