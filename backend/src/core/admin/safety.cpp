// Safety events: the list, the per-user summary and the review.
#include <cstdlib>

#include "core/admin/common.h"

namespace veyra::admin {

namespace {

// The text filter is trimmed. userId goes through atoll, so non-numeric text filters on 0.
// riskType, severity and status pass as given. startAt and endAt are written through pointers to
// the filter's fields, and a negative parse_time_ms result gets 422.
data::SafetyFilter safety_filter(const http::Request& r) {
  data::SafetyFilter f;
  if (auto q = r.q("q")) f.text = trim(*q);
  if (auto v = r.q("userId")) f.user_id = static_cast<int64_t>(std::atoll(v->c_str()));
  f.risk_type = r.q("riskType");
  f.severity = r.q("severity");
  f.status = r.q("status");
  for (auto [name, bound] : {std::pair{"startAt", &f.start_at}, {"endAt", &f.end_at}})
    if (auto v = r.q(name)) {
      auto t = parse_time_ms(*v);
      if (t < 0) throw err::invalid("时间格式不正确");
      *bound = t;
    }
  return f;
}

// The agent object appears only when the event has an agent name. Its id may still be null, and a
// missing code becomes "".
json event_json(const data::SafetyEvent& e) {
  json agent = e.agent_name ? json{{"id", e.agent_id ? json(*e.agent_id) : json()}, {"name", *e.agent_name},
                                   {"code", e.agent_code.value_or("")}}
                            : json();
  return {{"id", e.id},
          {"createdAt", e.created_at},
          {"userId", e.user_id ? json(*e.user_id) : json()},
          {"agentId", e.agent_id ? json(*e.agent_id) : json()},
          {"riskType", e.risk_type},
          {"severity", e.severity},
          {"status", e.status},
          {"userMessageExcerpt", e.user_message_excerpt},
          {"assistantResponseExcerpt", e.assistant_response_excerpt},
          {"modelReason", e.model_reason},
          {"reviewNote", e.review_note},
          {"rule", e.rule},
          {"agent", agent}};
}

// The event with the user it belongs to.
json event_with_user(const data::SafetyEvent& e) {
  auto j = event_json(e);
  j["user"] = user_json(e.user);
  return j;
}

// Severity ranks, highest first, are urgent, high, watch and notice; any other string, including
// "", ranks 0. So watch and high give high, and events with only unknown severities leave
// highestSeverity as "".
int severity_rank(const std::string& s) {
  return s == "urgent" ? 4 : s == "high" ? 3 : s == "watch" ? 2 : s == "notice" ? 1 : 0;
}

// One row of the summary: a user's matching events, newest first.
json user_summary(const data::SafetyUser& who, const std::vector<data::SafetyEvent>& events) {
  // types keeps risk types in the order first seen, and counts tallies them. For events of types
  // [a, b, a], types is ["a","b"] and counts is {a:2, b:1}.
  json counts = json::object(), types = json::array();
  int64_t pending = 0;
  std::string highest;
  for (auto& e : events) {
    if (e.status == "pending") ++pending;
    if (!counts.contains(e.risk_type)) types.push_back(e.risk_type);
    counts[e.risk_type] = counts.value(e.risk_type, 0) + 1;
    if (severity_rank(e.severity) > severity_rank(highest)) highest = e.severity;
  }
  // The user's details come from the first event, which is also reported as latestEvent. With no
  // events, nickname is "" and phone and email are null.
  const std::optional<data::User> user = events.empty() ? std::nullopt : events.front().user;
  // An empty phone gives null for phoneMasked rather than masking "".
  const std::string phone = user && user->phone ? *user->phone : "";
  return {{"userId", who.user_id ? json(*who.user_id) : json()},
          {"nickname", user ? json(user->nickname) : json("")},
          {"phoneMasked", phone.empty() ? json() : json(mask_phone(phone))},
          {"email", user && user->email ? json(*user->email) : json()},
          {"latestEventAt", who.latest_at},
          {"totalEvents", static_cast<int64_t>(events.size())},
          {"pendingEvents", pending},
          {"highestSeverity", highest},
          {"riskTypes", types},
          {"riskTypeCounts", counts},
          {"latestEvent", events.empty() ? json() : event_json(events.front())}};
}

}  // namespace

asio::awaitable<Reply> safety_events(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto f = safety_filter(ctx.req);
  auto job = [f, pg](data::Session& s) { return s.safety_events().list(f, http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& e : page.items) items.push_back(event_with_user(e));
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

asio::awaitable<Reply> safety_summary(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto f = safety_filter(ctx.req);
  // The page is over users, with total counting users. Each user on the page then gets one of_user
  // query with the same filter, so the number of queries grows with the page size.
  auto job = [f, pg](data::Session& s) {
    auto users = s.safety_events().users(f, http::slice(pg));
    json items = json::array();
    for (auto& who : users.items) items.push_back(user_summary(who, s.safety_events().of_user(f, who.user_id)));
    return http::page_json(std::move(items), users.total, pg);
  };
  co_return http::ok(co_await ctx.app.data().read(job));
}

asio::awaitable<Reply> update_safety_event(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("id");
  auto& body = ctx.req.json_body();
  // "" as the default marks status as absent. A review note alone is enough, but with neither
  // status nor note the request gets 422.
  auto status = one_of(body, "status", {"pending", "confirmed", "handled", "false_positive", "archived"}, "", "状态不正确");
  auto note = http::opt_string(body, "reviewNote");
  if (status.empty() && !note) throw err::invalid("请填写处理状态");
  auto job = [id, status, note, actor = admin.id](data::Session& s) {
    data::SafetyReview review{.note = note, .reviewer = actor, .now = now_ms()};
    // review.status is set only when a status was sent. A note-only request leaves it unset.
    if (!status.empty()) review.status = status;
    if (!s.safety_events().review(id, review)) throw err::not_found("安全事件不存在");
    // The audit detail records status, which is "" when only the note changed.
    audit(s, actor, "safety.review", "safety_event", std::to_string(id), {{"status", status}});
    return event_with_user(*s.safety_events().find(id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "安全事件状态已更新");
}

}  // namespace veyra::admin
