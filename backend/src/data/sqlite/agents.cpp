// Agents, personal grants, groups with their members and group grants.
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

// The visibility rule as one SQL condition on agent a for user ?1 at time ?2.
const char* const kUsableCondition =
    "a.status='enabled' AND (a.visibility='public' "
    " OR EXISTS(SELECT 1 FROM agent_grants g WHERE g.agent_id=a.id AND g.user_id=?1 AND g.enabled=1 "
    "           AND (g.expires_at IS NULL OR g.expires_at>?2)) "
    " OR EXISTS(SELECT 1 FROM agent_group_grants gg JOIN agent_groups gr ON gr.id=gg.group_id "
    "           JOIN agent_group_members m ON m.group_id=gr.id "
    "           WHERE gg.agent_id=a.id AND gg.enabled=1 AND gr.status='enabled' AND m.user_id=?1))";

// Every agent query selects kAgentColumns first, so rows::read_agent reads each row from column 0.
class SqliteAgents final : public Agents {
 public:
  explicit SqliteAgents(Conn& c) : c_(c) {}

  std::optional<Agent> find(int64_t id) override {
    auto s = c_.query(std::string("SELECT ") + rows::kAgentColumns + " FROM agents a WHERE a.id=?1", id);
    return rows::first(s, rows::read_agent);
  }
  // Administrators need only an enabled agent. For others the shared condition binds the user as
  // ?1 and the time as ?2, so the agent id goes last as ?3, and the argument order user, now, id
  // must match those numbers.
  bool usable(const Caller& who, int64_t agent_id, int64_t now) override {
    if (who.is_admin)
      return c_.scalar("SELECT 1 FROM agents a WHERE a.id=?1 AND a.status='enabled'", agent_id).has_value();
    return c_.scalar(std::string("SELECT 1 FROM agents a WHERE a.id=?3 AND ") + kUsableCondition, who.user_id, now,
                     agent_id)
        .has_value();
  }
  std::vector<Agent> list_usable(const Caller& who, int64_t now) override {
    // The admin branch mentions ?1 and ?2 in tautologies so that both branches bind the same two
    // arguments through one query call.
    std::string sql = std::string("SELECT ") + rows::kAgentColumns + " FROM agents a WHERE " +
                      (who.is_admin ? std::string("a.status='enabled' AND ?1=?1 AND ?2=?2") : std::string(kUsableCondition)) +
                      " ORDER BY a.sort_order, a.id";
    auto s = c_.query(sql, who.user_id, now);
    return rows::all(s, rows::read_agent);
  }
  std::vector<Agent> enabled_by_model(const std::string& name) override {
    // One bound name is compared with code, model and openwebui_model_id through the repeated ?1.
    auto s = c_.query(std::string("SELECT ") + rows::kAgentColumns +
                          " FROM agents a WHERE a.status='enabled' AND (a.code=?1 OR a.model=?1 OR "
                          "a.openwebui_model_id=?1) ORDER BY a.sort_order, a.id",
                      name);
    return rows::all(s, rows::read_agent);
  }
  std::vector<Agent> all() override {
    auto s = c_.query(std::string("SELECT ") + rows::kAgentColumns + " FROM agents a ORDER BY a.sort_order, a.id");
    return rows::all(s, rows::read_agent);
  }
  Page<Agent> list(const AgentFilter& f, Slice sl) override {
    // Starts from an always-true condition so each filter can append with AND. Params are pushed
    // in the order of the plain ? placeholders, e.g. text x with status enabled gives x, x, x,
    // enabled, and rows::page then adds limit and offset.
    std::string where = " WHERE 1=1";
    std::vector<Param> params;
    if (f.text) {
      where += " AND (instr(a.name, ?) > 0 OR instr(a.code, ?) > 0 OR instr(a.description, ?) > 0)";
      params.insert(params.end(), {*f.text, *f.text, *f.text});
    }
    // Each pair holds a pointer to an optional filter and its column. The column names come only
    // from this list, and **value is the filter text bound as a parameter.
    for (auto [value, col] : {std::pair{&f.provider, "a.provider"}, {&f.visibility, "a.visibility"}, {&f.status, "a.status"}})
      if (*value) {
        where += std::string(" AND ") + col + "=?";
        params.push_back(**value);
      }
    return rows::page<Agent>(c_, "SELECT count(*) FROM agents a" + where,
                             std::string("SELECT ") + rows::kAgentColumns + " FROM agents a" + where +
                                 " ORDER BY a.sort_order, a.id",
                             params, sl, rows::read_agent);
  }
  bool code_taken(const std::string& code, std::optional<int64_t> except_id) override {
    // Without except_id, 0 is bound, so id<>0 leaves out only a row whose id is 0.
    return c_.scalar("SELECT 1 FROM agents WHERE code=?1 AND id<>?2", code, except_id.value_or(0)).has_value();
  }
  int64_t create(const Agent& a, int64_t now) override {
    // ?17 is used twice, so created_at and updated_at both start at now; capabilities are stored
    // as their JSON text.
    c_.run("INSERT INTO agents(code, name, description, avatar_url, provider, model, system_prompt, ragflow_agent_id, "
           "ragflow_source_type, openwebui_model_id, prompt_strategy, visibility, sensitive_level, capabilities, status, "
           "sort_order, created_at, updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?17)",
           a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id,
           a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level,
           a.capabilities.dump(), a.status, a.sort_order, now);
    // Read right after the insert on the same connection, before any other insert can change it.
    return c_.last_insert_id();
  }
  void update(const Agent& a, int64_t now) override {
    // ?1 is the id and ?18 the time. created_at is left alone, and an unknown id updates nothing
    // without reporting an error.
    c_.run("UPDATE agents SET code=?2, name=?3, description=?4, avatar_url=?5, provider=?6, model=?7, system_prompt=?8, "
           "ragflow_agent_id=?9, ragflow_source_type=?10, openwebui_model_id=?11, prompt_strategy=?12, visibility=?13, "
           "sensitive_level=?14, capabilities=?15, status=?16, sort_order=?17, updated_at=?18 WHERE id=?1",
           a.id, a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id,
           a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level,
           a.capabilities.dump(), a.status, a.sort_order, now);
  }
  int64_t grant_count(int64_t agent_id) override {
    // count(*) always yields one row, so value_or(0) only guards an empty result from the
    // connection.
    return c_.scalar("SELECT count(*) FROM agent_grants WHERE agent_id=?1", agent_id).value_or(0);
  }
  int64_t call_count(int64_t agent_id) override {
    return c_.scalar("SELECT count(*) FROM agent_call_logs WHERE agent_id=?1", agent_id).value_or(0);
  }

 private:
  Conn& c_;
};

// Personal grants, read through rows::kGrantSelect, with the joined user starting at column 6.
class SqliteGrants final : public Grants {
 public:
  explicit SqliteGrants(Conn& c) : c_(c) {}

  Page<Grant> of_agent(int64_t agent_id, Slice sl) override {
    // The total counts every grant of the agent, while the items are the slice bound as ?2 and ?3,
    // newest id first.
    Page<Grant> out;
    out.total = c_.scalar("SELECT count(*) FROM agent_grants WHERE agent_id=?1", agent_id).value_or(0);
    auto s = c_.query(rows::kGrantSelect + " WHERE g.agent_id=?1 ORDER BY g.id DESC LIMIT ?2 OFFSET ?3", agent_id,
                      sl.limit, sl.offset);
    out.items = rows::all(s, rows::read_grant);
    return out;
  }
  std::optional<Grant> find(int64_t id) override {
    auto s = c_.query(rows::kGrantSelect + " WHERE g.id=?1", id);
    return rows::first(s, rows::read_grant);
  }
  int64_t put(int64_t agent_id, int64_t user_id, bool enabled, std::optional<int64_t> expires_at, int64_t now) override {
    // Upserts on the unique (agent_id, user_id) pair: a repeat call keeps the row's id and
    // created_at and rewrites enabled, expires_at and updated_at.
    c_.run("INSERT INTO agent_grants(agent_id, user_id, enabled, expires_at, created_at, updated_at) "
           "VALUES(?1,?2,?3,?4,?5,?5) ON CONFLICT(agent_id, user_id) DO UPDATE SET enabled=excluded.enabled, "
           "expires_at=excluded.expires_at, updated_at=excluded.updated_at",
           agent_id, user_id, enabled, expires_at, now);
    // The id is read back because the update path inserts no row; the row must exist here since
    // the upsert just wrote it.
    return *c_.scalar("SELECT id FROM agent_grants WHERE agent_id=?1 AND user_id=?2", agent_id, user_id);
  }
  bool remove(int64_t agent_id, int64_t grant_id) override {
    // Putting agent_id in the condition keeps a grant id belonging to another agent from being
    // deleted; changes() reports whether a row went.
    c_.run("DELETE FROM agent_grants WHERE id=?1 AND agent_id=?2", grant_id, agent_id);
    return c_.changes() > 0;
  }
  std::vector<Grant> of_user(int64_t user_id) override {
    auto s = c_.query(std::string(rows::kUserGrantSelect) + " WHERE g.user_id=?1 ORDER BY g.id", user_id);
    return rows::all(s, rows::read_user_grant);
  }

 private:
  Conn& c_;
};

// Groups with their members and group grants; list and find carry member and grant counts through
// rows::kGroupSelect.
class SqliteGroups final : public Groups {
 public:
  explicit SqliteGroups(Conn& c) : c_(c) {}

  bool exists(int64_t id) override { return c_.scalar("SELECT 1 FROM agent_groups WHERE id=?1", id).has_value(); }
  std::optional<Group> find(int64_t id) override {
    auto s = c_.query(std::string(rows::kGroupSelect) + " WHERE g.id=?1", id);
    return rows::first(s, rows::read_group);
  }
  // Assembled the same way as the agent listing, with the text bound twice, then newest group
  // first.
  Page<Group> list(const GroupFilter& f, Slice sl) override {
    std::string where = " WHERE 1=1";
    std::vector<Param> params;
    if (f.text) {
      where += " AND (instr(g.name, ?)>0 OR instr(g.description, ?)>0)";
      params.insert(params.end(), {*f.text, *f.text});
    }
    if (f.status) {
      where += " AND g.status=?";
      params.push_back(*f.status);
    }
    return rows::page<Group>(c_, "SELECT count(*) FROM agent_groups g" + where,
                             rows::kGroupSelect + where + " ORDER BY g.id DESC", params, sl, rows::read_group);
  }
  int64_t create(const std::string& name, const std::string& description, const std::string& status,
                 int64_t now) override {
    c_.run("INSERT INTO agent_groups(name, description, status, created_at, updated_at) VALUES(?1,?2,?3,?4,?4)", name,
           description, status, now);
    return c_.last_insert_id();
  }
  void update(int64_t id, const GroupChange& ch, int64_t now) override {
    // Each present field is written by its own statement. updated_at moves even when the change
    // holds no field, e.g. a change with only a status gives two statements.
    if (ch.name) c_.run("UPDATE agent_groups SET name=?2 WHERE id=?1", id, *ch.name);
    if (ch.description) c_.run("UPDATE agent_groups SET description=?2 WHERE id=?1", id, *ch.description);
    if (ch.status) c_.run("UPDATE agent_groups SET status=?2 WHERE id=?1", id, *ch.status);
    c_.run("UPDATE agent_groups SET updated_at=?2 WHERE id=?1", id, now);
  }
  Page<Member> members(int64_t gid, Slice sl) override {
    Page<Member> out;
    // The total is over all members of the group; the items are the slice ordered by membership
    // id.
    out.total = c_.scalar("SELECT count(*) FROM agent_group_members WHERE group_id=?1", gid).value_or(0);
    auto s = c_.query(rows::kMemberSelect + " WHERE m.group_id=?1 ORDER BY m.id LIMIT ?2 OFFSET ?3", gid, sl.limit,
                      sl.offset);
    out.items = rows::all(s, rows::read_member);
    return out;
  }
  int64_t add_member(int64_t gid, int64_t uid, int64_t now) override {
    // ON CONFLICT DO NOTHING names no target, so any uniqueness violation skips the insert, and
    // the select then returns the existing membership's id.
    c_.run("INSERT INTO agent_group_members(group_id, user_id, created_at) VALUES(?1,?2,?3) ON CONFLICT DO NOTHING", gid,
           uid, now);
    return *c_.scalar("SELECT id FROM agent_group_members WHERE group_id=?1 AND user_id=?2", gid, uid);
  }
  bool remove_member(int64_t gid, int64_t uid) override {
    c_.run("DELETE FROM agent_group_members WHERE group_id=?1 AND user_id=?2", gid, uid);
    return c_.changes() > 0;
  }
  Page<GroupGrant> grants(int64_t gid, Slice sl) override {
    Page<GroupGrant> out;
    out.total = c_.scalar("SELECT count(*) FROM agent_group_grants WHERE group_id=?1", gid).value_or(0);
    auto s = c_.query(rows::kGroupGrantSelect + " WHERE gg.group_id=?1 ORDER BY gg.id LIMIT ?2 OFFSET ?3", gid,
                      sl.limit, sl.offset);
    out.items = rows::all(s, rows::read_group_grant);
    return out;
  }
  std::optional<GroupGrant> grant(int64_t id) override {
    auto s = c_.query(rows::kGroupGrantSelect + " WHERE gg.id=?1", id);
    return rows::first(s, rows::read_group_grant);
  }
  int64_t put_grant(int64_t gid, int64_t aid, bool enabled, int64_t now) override {
    // Upserts on (group_id, agent_id): a repeat call keeps id and created_at and rewrites enabled
    // and updated_at.
    c_.run("INSERT INTO agent_group_grants(group_id, agent_id, enabled, created_at, updated_at) VALUES(?1,?2,?3,?4,?4) "
           "ON CONFLICT(group_id, agent_id) DO UPDATE SET enabled=excluded.enabled, updated_at=excluded.updated_at",
           gid, aid, enabled, now);
    return *c_.scalar("SELECT id FROM agent_group_grants WHERE group_id=?1 AND agent_id=?2", gid, aid);
  }
  bool remove_grant(int64_t gid, int64_t grant_id) override {
    // Scoped by group_id so a grant belonging to another group is not removed.
    c_.run("DELETE FROM agent_group_grants WHERE id=?1 AND group_id=?2", grant_id, gid);
    return c_.changes() > 0;
  }
  std::vector<Group> of_user(int64_t uid) override {
    std::vector<Group> out;
    // The count columns are not selected; the brace list fills the first five Group fields and
    // leaves the counts to default initialisation.
    auto s = c_.query(
        "SELECT gr.id, gr.name, gr.description, gr.status, gr.created_at FROM agent_group_members m "
        "JOIN agent_groups gr ON gr.id=m.group_id WHERE m.user_id=?1 ORDER BY gr.id",
        uid);
    while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2), s.text(3), s.i64(4)});
    return out;
  }
  std::vector<std::string> granting(int64_t uid, int64_t agent_id) override {
    std::vector<std::string> out;
    // Binds the agent as ?1 and the user as ?2, the reverse of the parameter order. The same
    // enabled checks as the group branch of kUsableCondition apply, and there is no ORDER BY.
    auto s = c_.query(
        "SELECT gr.name FROM agent_group_grants gg JOIN agent_groups gr ON gr.id=gg.group_id "
        "JOIN agent_group_members m ON m.group_id=gr.id WHERE gg.agent_id=?1 AND gg.enabled=1 AND "
        "gr.status='enabled' AND m.user_id=?2",
        agent_id, uid);
    while (s.step()) out.push_back(s.text(0));
    return out;
  }

 private:
  Conn& c_;
};

}  // namespace

// Each factory returns a repository that keeps a reference to c, so c must outlive it.
std::unique_ptr<Agents> make_agents(Conn& c) { return std::make_unique<SqliteAgents>(c); }
std::unique_ptr<Grants> make_grants(Conn& c) { return std::make_unique<SqliteGrants>(c); }
std::unique_ptr<Groups> make_groups(Conn& c) { return std::make_unique<SqliteGroups>(c); }

}  // namespace veyra::data::sqlite
