// Model calls: agent chat, /ai/chat, the model gateway and the ChatGLM entry point, prompt
// enhancement. Jobs for the database and the CPU pool are named lambdas (GCC 12 destroys the
// captures of a closure temporary inside a co_await expression twice).
// Jobs for the database and the CPU pool are named lambdas (GCC 12 destroys the captures of
// a closure temporary inside a co_await expression twice).
#include <openssl/crypto.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "core/app.h"
#include "core/auth.h"
#include "core/http/message.h"
#include "core/http/server.h"
#include "core/agents.h"
#include "core/util.h"
#include "gateway/config.h"
#include "gateway/document.h"
#include "gateway/knowledge.h"
#include "gateway/parse_worker.h"
#include "gateway/prompt.h"
#include "gateway/register.h"
#include "gateway/safety.h"
#include "gateway/sse.h"
#include "gateway/upstream_client.h"
#include "gateway/uploads.h"
#include "gateway/handlers.h"

namespace veyra::gateway::handlers {

namespace vh = veyra::http;
using vh::ApiError;
using vh::api_error;
using vh::Ctx;
using vh::Reply;
using namespace boost::asio::experimental::awaitable_operators;

// Answer text for a call with no usable upstream; execute sends it as an OpenAI 503 body, as a
// warning stream, or as a 503 envelope, depending on the call's shape and stream flag.
constexpr const char* kNoUpstream = "当前没有可用的上游模型服务，请联系管理员配置后再试。";

// Never let an upstream's key travel back to a client.
std::string redact(std::string s, const Upstream* up) {
  // Keys shorter than four characters are left in place. Every other match is replaced, so each
  // pass shortens the string by at least one character and the loop always ends; the search
  // restarts from the front each time.
  if (!up || up->api_key.size() < 4) return s;
  for (std::size_t p; (p = s.find(up->api_key)) != std::string::npos;) s.replace(p, up->api_key.size(), "***");
  return s;
}

// The upstream's own error fields, when its answer has them.
struct UpstreamErrorInfo {
  std::string message;
  json type;  // passed on unchanged (null when absent)
  json code;
};

// Reads the first error layout that matches: error.message (with error.type and error.code kept
// only when they are strings or numbers), then a string "error", then "message", then "msg". A
// body that is not a JSON object gives an empty message and null type and code.
UpstreamErrorInfo upstream_error_info(const std::string& body) {
  UpstreamErrorInfo info;
  auto j = vh::parse_json(body);
  std::string& msg = info.message;
  if (j.is_object()) {
    if (j.contains("error") && j["error"].is_object()) {
      const auto& e = j["error"];
      if (e.contains("message") && e["message"].is_string()) msg = e["message"].get<std::string>();
      if (e.contains("type") && (e["type"].is_string() || e["type"].is_number())) info.type = e["type"];
      if (e.contains("code") && (e["code"].is_string() || e["code"].is_number())) info.code = e["code"];
    } else if (j.contains("error") && j["error"].is_string())
      msg = j["error"].get<std::string>();
    else if (j.contains("message") && j["message"].is_string())
      msg = j["message"].get<std::string>();
    else if (j.contains("msg") && j["msg"].is_string())
      msg = j["msg"].get<std::string>();
  }
  return info;
}

// The text a client sees for a failed upstream call: the key is removed before the text is
// cut, so that no part of a key can survive at the cut.
std::string upstream_error_message(int status, const std::string& body, const Upstream* up) {
  // Example: status 429 with {"error":{"message":"rate limit for key sk-abcd"}} and key "sk-abcd"
  // gives the head with 429, then "：rate limit for key ***". The message is redacted first and
  // then cut by utf8_prefix to 300.
  const std::string msg = redact(upstream_error_info(body).message, up);
  std::string head = "上游模型服务返回错误（HTTP " + std::to_string(status) + "）";
  if (msg.empty()) return head;
  return head + "：" + utf8_prefix(msg, 300);
}

// How a route answers: the envelope (and a text stream for errors of streamed calls), or as an
// OpenAI-compatible service does (HTTP statuses with {"error": {...}} bodies).
enum class Shape { Envelope, OpenAI };

// What one upstream call needs.
struct Call {
  // Chooses how errors and refusals are answered: an envelope or text stream, or OpenAI status
  // codes with error bodies.
  Shape shape = Shape::Envelope;
  // Borrowed from the gateway config. Null means no upstream could serve the call, and execute
  // answers that case before any request is built.
  const Upstream* up = nullptr;
  std::string url;
  std::string model;
  json body;
  bool stream = false;
};

// Builds the HTTP request for one call. Accept follows the stream flag, and Authorization is added
// only when the upstream has a key. Requires c.up to be non-null.
UpstreamRequest to_request(const Call& c) {
  UpstreamRequest r;
  r.url = c.url;
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Accept", c.stream ? "text/event-stream" : "application/json");
  if (!c.up->api_key.empty()) r.headers.emplace_back("Authorization", "Bearer " + c.up->api_key);
  // The replace handler puts U+FFFD in place of invalid UTF-8 in client text instead of throwing
  // while serializing.
  r.body = c.body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// The id is pasted into a URL path, so only 1 to 128 ASCII letters, digits, '-' and '_' are
// accepted. For example "a1_b-2" passes, while "a/../b" and "" fail.
bool safe_id(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (char ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
  return true;
}

// The chat-completions address of an upstream; for a RAG engine the agent's chat or agent id.
std::optional<std::string> chat_url(const Upstream& up, const agents::Agent* agent) {
  if (up.kind == "ragflow") {
    const std::string rag_id = agent ? agent->ragflow_agent_id.value_or("") : "";
    if (!safe_id(rag_id)) return std::nullopt;
    const bool is_agent = agent->ragflow_source_type.value_or("") == "agent";
    return up.base_url + (is_agent ? "/api/v1/agents_openai/" : "/api/v1/chats_openai/") + rag_id +
           "/chat/completions";
  }
  // Only ragflow can return nullopt. Callers that pass a non-ragflow upstream dereference the
  // result directly.
  if (up.kind == "openwebui") return up.base_url + "/api/chat/completions";
  return up.base_url + "/chat/completions";
}

// The model an agent names: its model on its upstream (for an open-webui agent, its model id).
std::string agent_model(const agents::Agent& a) {
  // An open-webui agent with a non-empty model id uses that id. Otherwise the agent's model is
  // used, or "" when it has none, and callers then fall back further.
  if (a.provider == "openwebui" && a.openwebui_model_id && !a.openwebui_model_id->empty()) return *a.openwebui_model_id;
  return a.model.value_or("");
}

// Takes the text from choices[0].message.content (OpenAI shape) or from data.content. Any other
// shape, or a non-string content, gives "".
std::string reply_content(const json& j) {
  if (!j.is_object()) return {};
  if (j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
    const auto& m = j["choices"][0].value("message", json::object());
    if (m.is_object() && m.contains("content") && m["content"].is_string()) return m["content"].get<std::string>();
  }
  if (j.contains("data") && j["data"].is_object() && j["data"].contains("content") && j["data"]["content"].is_string())
    return j["data"]["content"].get<std::string>();
  return {};
}

// ---------------------------------------------------------------- streaming relay

struct Outcome {
  // Set only when the upstream finished normally, either a full event stream or a parsed
  // non-streaming reply.
  bool ok = false;
  std::optional<Reply> reply;  // an error answered before the stream began (OpenAI shape)
  // Filled on every failure path. It is logged by execute and, before streaming starts, also shown
  // to the client.
  std::string error;
  std::string text;  // the answer's text (start of it), for the safety excerpt
  // Taken from the last usage object seen in the stream. Missing values stay empty and are logged
  // as such.
  std::optional<int64_t> prompt_tokens, completion_tokens;
};

// Shared between relay and the disconnect watcher in relay_watched, so the watcher can stop
// whichever phase relay is in: connecting (close_connecting) or reading (response).
struct CancelState {
  bool cancelled = false;
  // Points into relay's open upstream response. It is non-null only while that response is being
  // read, and is cleared before relay returns so the watcher never touches a finished response.
  UpstreamResponse* response = nullptr;
  std::function<void()> close_connecting;  // closes a request still waiting for its headers
};

// Inspects one event without changing it. Text is appended only while fewer than 4000 bytes are
// collected, so the excerpt can go past 4000 by at most one delta. The [DONE] marker and non-JSON
// events are ignored.
void note_event(const std::string& ev, Outcome& o) {
  std::string data = sse_data(ev);
  if (data.empty() || data == "[DONE]") return;
  auto j = vh::parse_json(data);
  if (!j.is_object()) return;
  if (j.contains("choices") && j["choices"].is_array() && !j["choices"].empty() && j["choices"][0].is_object()) {
    const auto& d = j["choices"][0].value("delta", json::object());
    if (d.is_object() && d.contains("content") && d["content"].is_string() && o.text.size() < 4000)
      o.text += d["content"].get<std::string>();
  }
  if (j.contains("usage") && j["usage"].is_object()) {
    const auto& u = j["usage"];
    if (u.contains("prompt_tokens") && u["prompt_tokens"].is_number_integer()) o.prompt_tokens = u["prompt_tokens"].get<int64_t>();
    if (u.contains("completion_tokens") && u["completion_tokens"].is_number_integer())
      o.completion_tokens = u["completion_tokens"].get<int64_t>();
  }
}

// A whole answer as a short event stream (errors, refusals, non-streaming upstream replies).
asio::awaitable<void> send_text_stream(vh::ResponseStream& rs, const std::string& model, const std::string& text) {
  // (co_await results go to named variables: GCC 12 miscompiles co_await inside conditions.)
  const std::string content_type = "text/event-stream; charset=utf-8";
  // Order is begin, one content event, a stop event, the done marker, then finish. When the client
  // is gone, any failed step returns at once without finish.
  bool open = co_await rs.begin(200, content_type);
  if (!open) co_return;
  const std::string first = sse_content_event(model, text);
  bool sent = co_await rs.write(first);
  if (!sent) co_return;
  const std::string last = sse_content_event(model, "", "stop");
  sent = co_await rs.write(last);
  if (!sent) co_return;
  sent = co_await rs.write(kSseDone);
  if (!sent) co_return;
  co_await rs.finish();
}

// {"error": {message, type, code}}: the upstream's type and code as they were, else ours.
Reply openai_error(unsigned status, const std::string& message, const json& type = nullptr, const json& code = nullptr) {
  Reply r;
  r.status = status;
  json e = {{"message", message}, {"type", type.is_null() ? json("upstream_error") : type}, {"code", code}};
  r.body = json{{"error", std::move(e)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// A call that failed before anything was sent: an OpenAI-shaped route answers the status and
// an error body; the others answer the error as the text of a short stream.
asio::awaitable<void> fail_before_stream(Ctx& ctx, const Call& call, Outcome& o, unsigned status,
                                         const json& type = nullptr, const json& code = nullptr) {
  // For the OpenAI shape the error is only stored in o.reply, and execute returns it as the HTTP
  // answer, because nothing has been streamed yet.
  if (call.shape == Shape::OpenAI) {
    o.reply = openai_error(status, o.error, type, code);
    co_return;
  }
  // Other shapes still answer 200 with a text stream, and the error shows up as the reply text
  // after a warning sign.
  const std::string text = "⚠️ " + o.error;
  co_await send_text_stream(ctx.stream(), call.model, text);
}

// A failure once the stream has begun: an error event for OpenAI clients, a note in the text otherwise.
std::string stream_failure_event(const Call& call, const std::string& error) {
  // The HTTP status is already sent at this point. OpenAI clients get a data event with an error
  // object, and others get the error appended to the visible text.
  if (call.shape == Shape::OpenAI)
    return "data: " +
           json{{"error", {{"message", error}, {"type", "upstream_error"}, {"code", nullptr}}}}.dump(
               -1, ' ', false, json::error_handler_t::replace) +
           "\n\n";
  return sse_content_event(call.model, "\n\n⚠️ " + error);
}

// Opens the upstream request and answers the client in one of four ways. A failed open or a
// non-2xx status goes through fail_before_stream. A non-event-stream reply is sent as one short
// stream. Otherwise events are forwarded as they arrive. Each event is noted into the Outcome
// before it is written.
asio::awaitable<Outcome> relay(State& gw, Ctx& ctx, const Call& call, std::shared_ptr<CancelState> cancel) {
  Outcome o;
  auto& rs = ctx.stream();
  UpstreamRequest request = to_request(call);
  // Lets the watcher close a request that is still waiting for headers. This hook is cleared as
  // soon as open returns.
  request.on_connection = [cancel](std::function<void()> close) { cancel->close_connecting = std::move(close); };
  auto opened = co_await gw.client.open(request);
  cancel->close_connecting = nullptr;
  // A disconnect during connecting ends the call with no answer, since there is no client left to
  // answer.
  if (cancel->cancelled) {
    o.error = "客户端已断开连接";
    co_return o;
  }
  if (!opened) {
    o.error = opened.error().message;
    co_await fail_before_stream(ctx, call, o, static_cast<unsigned>(opened.error().status));
    co_return o;
  }
  auto& up = *opened.value();
  cancel->response = &up;
  // Up to 64 KiB of the error body is read. It supplies the redacted message and the upstream's
  // own type and code.
  if (up.status() < 200 || up.status() >= 300) {
    auto body = co_await up.read_all(64 * 1024);
    const std::string text = body ? body.value() : std::string();
    o.error = upstream_error_message(up.status(), text, call.up);
    const auto info = upstream_error_info(text);
    cancel->response = nullptr;
    co_await fail_before_stream(ctx, call, o, static_cast<unsigned>(up.status()), info.type, info.code);
    co_return o;
  }
  // rfind with position 0 is a prefix test, so "text/event-stream; charset=utf-8" also counts as
  // streaming.
  if (up.content_type().rfind("text/event-stream", 0) != 0) {
    // The upstream answered without streaming: hand the whole answer on as one event.
    auto body = co_await up.read_all();
    cancel->response = nullptr;
    if (!body) {
      o.error = body.error().message;
      co_await fail_before_stream(ctx, call, o, static_cast<unsigned>(body.error().status));
      co_return o;
    }
    auto j = vh::parse_json(body.value());
    // An empty body and a body that is not JSON get different messages, and both become a 502
    // error.
    if (j.is_discarded()) {
      o.error = body.value().empty() ? "上游模型服务返回了空回答" : "上游模型服务的回答无法解析";
      co_await fail_before_stream(ctx, call, o, 502);
      co_return o;
    }
    o.text = reply_content(j);
    o.ok = true;
    // reply_content may give "", and that still sends a stream with empty text and counts as a
    // success.
    co_await send_text_stream(rs, call.model, o.text);
    co_return o;
  }
  const std::string content_type = "text/event-stream; charset=utf-8";
  // The 200 status and event-stream type are sent only here, after the upstream proved to be
  // streaming. Earlier failures can therefore still use real status codes.
  bool open = co_await rs.begin(200, content_type);
  if (!open) {
    o.error = "客户端已断开连接";
    up.cancel();
    cancel->response = nullptr;
    co_return o;
  }
  // Cuts the byte chunks into whole events, so every write carries complete events even when an
  // event spans reads.
  SseSplitter split;
  for (;;) {
    auto chunk = co_await up.read_some();
    // A read error caused by the watcher's cancel is only recorded. Any other read error sends a
    // failure event and the done marker to the client.
    if (!chunk) {
      if (cancel->cancelled) {
        o.error = "客户端已断开连接";
        break;
      }
      o.error = chunk.error().message;
      const std::string note = stream_failure_event(call, o.error);
      co_await rs.write(note);
      co_await rs.write(kSseDone);
      break;
    }
    // An empty chunk value marks the end of the upstream body. Leftover bytes that are more than
    // whitespace are sent with a closing blank line so the client can parse them.
    if (!chunk.value()) {
      std::string rest = split.finish();
      if (rest.find_first_not_of(" \r\n") != std::string::npos) {
        rest += "\n\n";
        co_await rs.write(rest);
      }
      o.ok = true;
      break;
    }
    bool gone = false;
    for (auto& ev : split.feed(*chunk.value())) {
      note_event(ev, o);
      bool sent = co_await rs.write(ev);
      if (!sent) {
        gone = true;
        break;
      }
    }
    // A write that fails means the client left, so the upstream read is cancelled instead of read
    // to the end.
    if (gone) {
      o.error = "客户端已断开连接";
      up.cancel();
      break;
    }
  }
  // Cleared before finish, so a late disconnect can no longer reach a response that is about to go
  // away.
  cancel->response = nullptr;
  co_await rs.finish();
  co_return o;
}

// Relays while watching the client: a client that goes away closes the upstream request.
asio::awaitable<Outcome> relay_watched(State& gw, Ctx& ctx, const Call& call) {
  // Races relay against a coroutine that waits for disconnect. The first to complete wins and the
  // other is cancelled by the || operator. The shared CancelState lets the watcher close the
  // upstream side first.
  auto cancel = std::make_shared<CancelState>();
  auto watch = [](Ctx& c, std::shared_ptr<CancelState> cs) -> asio::awaitable<void> {
    co_await c.stream().wait_disconnect();
    cs->cancelled = true;
    if (cs->response) cs->response->cancel();
    else if (cs->close_connecting) cs->close_connecting();
  };
  auto r = co_await (relay(gw, ctx, call, cancel) || watch(ctx, cancel));
  // Index 0 means relay finished first and its Outcome is used as is. If the watcher wins, the
  // result is a failed Outcome with the disconnect message.
  if (r.index() == 0) co_return std::get<0>(std::move(r));
  Outcome o;
  o.error = "客户端已断开连接";
  co_return o;
}

struct RawReply {
  int status = 0;
  std::string body;
};

// A single non-streaming request that returns status and body as received. Non-2xx statuses are
// not errors here. Only failures to connect or read are returned as the error.
asio::awaitable<Result<RawReply>> call_raw(State& gw, const Call& call) {
  auto opened = co_await gw.client.open(to_request(call));
  if (!opened) co_return opened.error();
  auto body = co_await opened.value()->read_all();
  if (!body) co_return body.error();
  // Redacted here, so every caller, including the gateway that sends the body back verbatim, gets
  // it without the key.
  co_return RawReply{opened.value()->status(), redact(std::move(body.value()), call.up)};
}

// ---------------------------------------------------------------- safety

struct SafetyDecision {
  // Empty means neither the rules nor the classifier flagged the text.
  std::optional<SafetyHit> hit;
};

// Rules are checked first. The classifier model is asked only when it is enabled, the text is
// non-empty, and either a rule matched or classify_all is set. Any classifier failure (no
// upstream, a ragflow upstream, a transport error, a non-2xx status, an unparsable verdict) leaves
// the rule result unchanged.
asio::awaitable<SafetyDecision> check_safety(State& gw, const std::string& text) {
  SafetyDecision d;
  const auto& cfg = gw.cfg;
  d.hit = check_message(cfg, text);
  if (!cfg.classifier.enabled || text.empty() || (!d.hit && !cfg.classifier.classify_all)) co_return d;
  const Upstream* up = cfg.classifier.upstream.empty() ? cfg.default_one() : cfg.find(cfg.classifier.upstream);
  if (!up || up->kind == "ragflow") co_return d;
  Call c;
  c.up = up;
  // The upstream is not ragflow here, so chat_url always returns a URL.
  c.url = *chat_url(*up, nullptr);
  c.model = cfg.classifier.model.empty() ? up->default_model : cfg.classifier.model;
  c.body = {{"model", c.model},
            {"stream", false},
            {"temperature", 0},
            {"messages", json::array({{{"role", "system"}, {"content", classifier_prompt()}},
                                      {{"role", "user"}, {"content", utf8_prefix(text, 4000)}}})}};
  auto raw = co_await call_raw(gw, c);
  if (!raw || raw->status < 200 || raw->status >= 300) co_return d;
  auto cl = parse_classification(reply_content(vh::parse_json(raw->body)));
  if (!cl) co_return d;
  // When a rule already matched, the classifier only supplies a better reason and the rule's block
  // flag stays. A new hit from the classifier alone is recorded but never blocks.
  if (d.hit) {
    if (!cl->reason.empty()) d.hit->reason = cl->reason;
  } else if (cl->risk && (cl->risk_type == "illegal_compliance" || cl->risk_type == "extreme_emotion" ||
                          cl->risk_type == "sensitive_info" || cl->risk_type == "permission_bypass")) {
    d.hit = SafetyHit{"classifier", cl->risk_type, cl->severity.empty() ? "watch" : cl->severity, cl->reason, false};
  }
  co_return d;
}

// ---------------------------------------------------------------- one model call, logged

struct Exec {
  // Empty for calls made with an operator's gateway key.
  std::optional<int64_t> user_id;
  std::optional<int64_t> agent_id;
  std::string kind;  // "agent", "ai-chat", "gateway", "chatglm", "prompt-enhance"
  Call call;
  bool check_safety = false;
  std::string user_text;
};

// One logged model call in order: safety check, start the log row, refuse on a blocking hit,
// refuse without an upstream, then either relay a stream or make one request. Every path calls
// finish exactly once, so each started row is closed.
asio::awaitable<Reply> execute(State& gw, Ctx& ctx, Exec e) {
  auto& store = ctx.app.data();
  SafetyDecision safety;
  if (e.check_safety) safety = co_await check_safety(gw, e.user_text);

  // The call-log row is written by the single writer in order: started, then finished.
  auto log_id = std::make_shared<int64_t>(0);
  const int64_t started = now_ms();
  store.write_detached([log_id, start = data::CallStart{e.agent_id, e.user_id, e.kind, e.call.model, started}](
                           data::Session& s) { *log_id = s.call_logs().start(start); });
  // Captures e by reference but copies its fields into the detached job at call time, so the job
  // does not depend on e staying alive.
  auto finish = [&store, log_id, &e](bool ok, std::string error, const std::string& reply_text,
                                     std::optional<int64_t> pt, std::optional<int64_t> ct,
                                     const std::optional<SafetyHit>& hit) {
    store.write_detached([=, user_id = e.user_id, agent_id = e.agent_id, user_text = e.user_text](data::Session& s) {
      const int64_t now = now_ms();
      s.call_logs().finish(*log_id, {ok, error, pt, ct, now});
      if (hit) {
        data::NewSafetyEvent row;
        row.user_id = user_id;
        row.agent_id = agent_id;
        row.call_log_id = *log_id;
        row.risk_type = hit->risk_type;
        row.severity = hit->severity;
        row.rule = hit->rule_id;
        row.user_message_excerpt = mask_excerpt(user_text);
        row.assistant_response_excerpt = mask_excerpt(reply_text);
        row.model_reason = hit->reason;
        row.now = now;
        s.safety_events().record(row);
      }
    });
  };

  // A blocking hit is logged with the block message as the reply excerpt and never reaches the
  // upstream.
  if (safety.hit && safety.hit->block) {
    const std::string& msg = gw.cfg.block_message;
    std::cout << "[Gateway] " << e.kind << " call refused by safety rule " << safety.hit->rule_id << std::endl;
    finish(false, "blocked by safety rule " + safety.hit->rule_id, msg, std::nullopt, std::nullopt, safety.hit);
    // OpenAI shape: 403 with type content_filter. Streamed calls get the message as stream text,
    // and the rest get a 403 envelope with code 40310.
    if (e.call.shape == Shape::OpenAI) co_return openai_error(403, msg, "content_filter", "content_blocked");
    if (e.call.stream) {
      co_await send_text_stream(ctx.stream(), e.call.model, msg);
      co_return Reply{};
    }
    co_return vh::fail(403, 40310, msg);
  }
  // Reached when no upstream was found, or when a ragflow upstream was dropped in persona_call.
  if (!e.call.up) {
    std::cout << "[Gateway] " << e.kind << " call without an upstream" << std::endl;
    finish(false, "no upstream configured", "", std::nullopt, std::nullopt, safety.hit);
    if (e.call.shape == Shape::OpenAI) co_return openai_error(503, kNoUpstream, "server_error", "no_upstream");
    if (e.call.stream) {
      co_await send_text_stream(ctx.stream(), e.call.model, "⚠️ " + std::string(kNoUpstream));
      co_return Reply{};
    }
    co_return vh::fail(503, 50300, kNoUpstream);
  }

  // Streamed calls have already been answered through the stream. Only an OpenAI error stored
  // before the stream began is returned as a reply.
  if (e.call.stream) {
    Outcome o = co_await relay_watched(gw, ctx, e.call);
    finish(o.ok, o.error, o.text, o.prompt_tokens, o.completion_tokens, safety.hit);
    if (o.reply) co_return std::move(*o.reply);
    co_return Reply{};
  }

  // Not streamed: a client that leaves while the upstream is working closes the upstream call.
  auto raced = co_await (call_raw(gw, e.call) || ctx.stream().wait_disconnect());
  // Index 1 means the client disconnected first, and call_raw was cancelled by the || operator.
  // taken_over returns a reply with nothing left to send.
  if (raced.index() == 1) {
    finish(false, "客户端已断开连接", "", std::nullopt, std::nullopt, safety.hit);
    Reply gone;
    gone.taken_over = true;
    co_return gone;
  }
  auto raw = std::get<0>(std::move(raced));
  // Transport failure: the client's answer carries the error's own status and code.
  if (!raw) {
    finish(false, raw.error().message, "", std::nullopt, std::nullopt, safety.hit);
    if (e.call.shape == Shape::OpenAI) co_return openai_error(static_cast<unsigned>(raw.error().status), raw.error().message);
    co_return vh::fail(static_cast<unsigned>(raw.error().status), raw.error().code, raw.error().message);
  }
  auto j = vh::parse_json(raw->body);
  // A non-2xx status can still carry usage, and those counts are logged anyway.
  const bool ok_status = raw->status >= 200 && raw->status < 300;
  std::optional<int64_t> pt, ct;
  if (j.is_object() && j.contains("usage") && j["usage"].is_object()) {
    if (j["usage"].contains("prompt_tokens") && j["usage"]["prompt_tokens"].is_number_integer())
      pt = j["usage"]["prompt_tokens"].get<int64_t>();
    if (j["usage"].contains("completion_tokens") && j["usage"]["completion_tokens"].is_number_integer())
      ct = j["usage"]["completion_tokens"].get<int64_t>();
  }
  if (e.call.shape == Shape::OpenAI) {
    // The model gateway answers as the upstream did (status and body), keys removed; an
    // error keeps the upstream's type and code.
    std::string err = ok_status ? "" : upstream_error_message(raw->status, raw->body, e.call.up);
    finish(ok_status, err, reply_content(j), pt, ct, safety.hit);
    // The redacted upstream body goes back byte for byte. A 2xx body that is not JSON becomes a
    // 502 below.
    if (ok_status && !j.is_discarded()) {
      Reply r;
      r.body = raw->body;
      co_return r;
    }
    if (!ok_status) {
      const auto info = upstream_error_info(raw->body);
      co_return openai_error(static_cast<unsigned>(raw->status), err, info.type, info.code);
    }
    co_return openai_error(502, "上游模型服务的回答无法解析");
  }
  // The envelope always reports 502 with code 50200 for an upstream error status, whatever the
  // upstream's own status was.
  if (!ok_status) {
    std::string err = upstream_error_message(raw->status, raw->body, e.call.up);
    finish(false, err, "", pt, ct, safety.hit);
    co_return vh::fail(502, 50200, err);
  }
  if (j.is_discarded()) {
    finish(false, "unreadable upstream reply", "", pt, ct, safety.hit);
    co_return vh::fail(502, 50200, "上游模型服务的回答无法解析");
  }
  std::string content = reply_content(j);
  finish(true, "", content, pt, ct, safety.hit);
  // usage is null in the envelope when the upstream sent none.
  json usage = j.value("usage", json(nullptr));
  co_return vh::ok({{"content", content}, {"usage", usage}, {"model", e.call.model}});
}

// ---------------------------------------------------------------- request helpers

json chat_payload(const json& body, const std::string& model, json messages, bool stream) {
  // Only numeric tuning fields are copied. For example, {"temperature":0.2,"max_tokens":"9"}
  // copies temperature but not the string max_tokens.
  json p = {{"model", model}, {"messages", std::move(messages)}, {"stream", stream}};
  for (const char* k : {"temperature", "max_tokens", "top_p", "presence_penalty", "frequency_penalty"})
    if (body.contains(k) && body[k].is_number()) p[k] = body[k];
  return p;
}

// Absent or null means not streamed. Anything other than a boolean is rejected with an error
// instead of being guessed.
bool stream_flag(const json& body) {
  if (!body.contains("stream") || body["stream"].is_null()) return false;
  if (!body["stream"].is_boolean()) throw vh::err::invalid("stream 必须是布尔值");
  return body["stream"].get<bool>();
}

// validate_messages decides what a valid list is, and its error is thrown unchanged as the API
// error.
json checked_messages(const json& body) {
  auto m = validate_messages(body.value("messages", json()));
  if (!m) throw api_error(m.error());
  return m.value();
}

// A persona model, or the default upstream with the client's model.
Call persona_call(const State& gw, const std::string& requested_model, const json& messages, const json& body, bool stream,
                  const std::string& extra_prompt, const std::string& upstream_name = "") {
  // The persona lookup uses the normalized name. A persona brings its own upstream (or the
  // default), system prompt and model. Otherwise the named or default upstream is used with the
  // client's model, with the extra prompt applied if one is given.
  const auto& cfg = gw.cfg;
  Call c;
  c.stream = stream;
  const std::string name = normalize_persona_name(requested_model);
  auto p = cfg.personas.find(name);
  json msgs = messages;
  if (p != cfg.personas.end()) {
    c.up = p->second.upstream.empty() ? cfg.default_one() : cfg.find(p->second.upstream);
    msgs = apply_persona(messages, p->second.system_prompt);
    c.model = !p->second.model.empty() ? p->second.model : (c.up ? c.up->default_model : name);
  } else {
    c.up = upstream_name.empty() ? cfg.default_one() : cfg.find(upstream_name);
    if (!extra_prompt.empty()) msgs = apply_persona(messages, extra_prompt);
    c.model = !requested_model.empty() ? requested_model : (c.up ? c.up->default_model : "");
  }
  // With c.up null, no URL is set, and execute answers that there is no upstream.
  if (c.up && c.up->kind == "ragflow") c.up = nullptr;  // a RAG engine needs an agent's id
  if (c.up) c.url = *chat_url(*c.up, nullptr);
  c.body = chat_payload(body, c.model, std::move(msgs), stream);
  return c;
}

// ---------------------------------------------------------------- handlers

asio::awaitable<Reply> agent_chat(State& gw, Ctx& ctx) {
  // Checks come in this order: the agent exists, it is enabled, then the caller may use it. The
  // lookup's second flag is computed only when the agent exists.
  auto user = co_await auth::require_user(ctx);
  const int64_t agent_id = ctx.req.id_param("id");
  const json& body = ctx.req.json_body();
  json messages = checked_messages(body);
  const bool stream = stream_flag(body);
  const int64_t now = now_ms();
  // The visibility rule is the core's (the same one that lists a user's agents).
  auto lookup_job = [agent_id, who = agents::caller(user), now](data::Session& s) {
    std::pair<std::optional<agents::Agent>, bool> r;
    if (auto a = s.agents().find(agent_id)) {
      r.first = std::move(a);
      r.second = s.agents().usable(who, agent_id, now);
    }
    return r;
  };
  auto lookup = co_await ctx.app.data().read(lookup_job);
  if (!lookup.first) throw vh::err::not_found("智能体不存在");
  const agents::Agent& agent = *lookup.first;
  if (agent.status != "enabled") throw vh::err::forbidden("该智能体已停用");
  if (!lookup.second) throw vh::err::forbidden("您没有使用该智能体的权限");

  const auto& cfg = gw.cfg;
  Exec e;
  e.user_id = user.id;
  e.agent_id = agent.id;
  e.kind = "agent";
  e.check_safety = true;
  e.user_text = request_text(messages);
  e.call.stream = stream;
  e.call.up = cfg.for_provider(agent.provider);
  if (e.call.up) {
    auto url = chat_url(*e.call.up, &agent);
    if (!url) throw vh::err::unavailable("智能体的知识库配置不完整，请联系管理员");
    e.call.url = *url;
  }
  // Model choice: the agent's own model, then the upstream default, then "model" for ragflow
  // agents, else the agent's code.
  if (const std::string own = agent_model(agent); !own.empty()) e.call.model = own;
  else if (e.call.up && !e.call.up->default_model.empty()) e.call.model = e.call.up->default_model;
  else e.call.model = agent.provider == "ragflow" ? "model" : agent.code;
  json shaped = apply_prompt_strategy(messages, agent.prompt_strategy, agent.system_prompt, cfg.safety_prompt);
  e.call.body = chat_payload(body, e.call.model, std::move(shaped), stream);
  std::cout << "[Gateway] agent " << agent.id << " call by user " << user.id << (stream ? " (stream)" : "")
            << std::endl;
  co_return co_await execute(gw, ctx, std::move(e));
}

// The feature defaults to "general". Its prompt is passed to persona_call, which applies it only
// when the model is not a persona.
asio::awaitable<Reply> ai_chat(State& gw, Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  const json& body = ctx.req.json_body();
  json messages = checked_messages(body);
  const bool stream = stream_flag(body);
  const std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
  const std::string feature =
      body.contains("feature") && body["feature"].is_string() ? body["feature"].get<std::string>() : "general";
  const auto& fp = gw.cfg.feature_prompts;
  auto it = fp.find(feature);
  Exec e;
  e.user_id = user.id;
  e.kind = "ai-chat";
  e.check_safety = true;
  e.user_text = request_text(messages);
  e.call = persona_call(gw, model, messages, body, stream, it == fp.end() ? "" : it->second);
  co_return co_await execute(gw, ctx, std::move(e));
}

// The size check can show only the length. CRYPTO_memcmp takes the same time wherever the bytes
// differ.
bool constant_time_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The model gateway takes a user's access token or an operator's gateway key.
asio::awaitable<std::optional<int64_t>> gateway_caller(const State& gw, Ctx& ctx) {
  // A bearer token is tried first, then x-api-key. A matching gateway key gives an empty id, which
  // means no user. Otherwise a signed-in user is required.
  std::optional<std::string> key = auth::bearer_token(ctx.req);
  if (!key) {
    std::string k = ctx.req.header("x-api-key");
    if (!k.empty()) key = k;
  }
  if (key)
    for (const auto& gk : gw.cfg.gateway_keys)
      if (constant_time_equal(*key, gk)) co_return std::nullopt;
  auto user = co_await auth::optional_user(ctx);
  if (!user) throw vh::err::unauthorized("请先登录后再使用模型服务");
  co_return user->id;
}

// Models the operator configured for a model-gateway route: the persona models and the
// route's upstream's default and listed models.
bool configured_model(const State& gw, const std::string& model, const std::string& upstream_name) {
  // An empty model counts as configured, and persona_call then uses the upstream's default.
  // Example: "gpt-x" passes if it is the route upstream's default model or is in its models list.
  const auto& cfg = gw.cfg;
  if (model.empty() || cfg.personas.count(normalize_persona_name(model))) return true;
  const Upstream* up = upstream_name.empty() ? cfg.default_one() : cfg.find(upstream_name);
  if (!up) return false;
  return model == up->default_model || std::find(up->models.begin(), up->models.end(), model) != up->models.end();
}

// An agent the user may use whose code or model is `model`: its model (and upstream) serve the call.
asio::awaitable<std::optional<agents::Agent>> granted_agent_model(Ctx& ctx, const std::string& model) {
  // Returns the first enabled agent with this model that the caller may use, in the order
  // enabled_by_model gives.
  auto user = co_await auth::require_user(ctx);
  const int64_t now = now_ms();
  auto find_job = [model, who = agents::caller(user), now](data::Session& s) {
    std::optional<agents::Agent> found;
    for (auto& a : s.agents().enabled_by_model(model)) {
      if (!s.agents().usable(who, a.id, now)) continue;
      found = std::move(a);
      break;
    }
    return found;
  };
  co_return co_await ctx.app.data().read(find_job);
}

// chatglm routes use the configured chatglm upstream. Other routes use the default upstream, or,
// for an agent's model, that agent's provider upstream.
asio::awaitable<Reply> model_gateway(State& gw, Ctx& ctx, bool chatglm) {
  auto uid = co_await gateway_caller(gw, ctx);
  const json& body = ctx.req.json_body();
  json messages = checked_messages(body);
  const bool stream = stream_flag(body);
  std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
  const std::string upstream_name = chatglm ? gw.cfg.chatglm_upstream : "";
  const Upstream* agent_upstream = nullptr;
  if (!configured_model(gw, model, upstream_name)) {
    // Otherwise only an agent granted to the caller opens a model (never with the gateway key alone).
    std::optional<agents::Agent> agent;
    // uid is empty for gateway-key callers, so they always get 404 for a model that is not
    // configured.
    if (uid) agent = co_await granted_agent_model(ctx, model);
    if (!agent) throw ApiError(404, 40400, "模型不存在或无权使用：" + utf8_prefix(model, 100));
    agent_upstream = gw.cfg.for_provider(agent->provider);
    if (!agent_upstream || agent_upstream->kind == "ragflow")
      throw ApiError(404, 40400, "模型不存在或无权使用：" + utf8_prefix(model, 100));
    if (const std::string own = agent_model(*agent); !own.empty()) model = own;
  }
  Exec e;
  e.user_id = uid;
  e.kind = chatglm ? "chatglm" : "gateway";
  e.check_safety = true;
  e.user_text = request_text(messages);
  // The agent's upstream name overrides the route's upstream, so persona_call looks up that
  // upstream.
  e.call = persona_call(gw, model, messages, body, stream, "", agent_upstream ? agent_upstream->name : upstream_name);
  e.call.shape = Shape::OpenAI;
  // Further OpenAI-style fields (tools and the like) go through unchanged.
  for (auto& [k, v] : body.items())
    if (!e.call.body.contains(k) && k != "feature") e.call.body[k] = v;
  co_return co_await execute(gw, ctx, std::move(e));
}

// Asks the default upstream, with its default model, to rewrite the prompt. This call does not set
// check_safety, so no safety check runs. Prompts over 32000 bytes are rejected.
asio::awaitable<Reply> prompt_enhance(State& gw, Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  const json& body = ctx.req.json_body();
  std::string prompt = trim(vh::opt_string(body, "prompt").value_or(""));
  if (prompt.empty()) throw vh::err::invalid("请输入需要优化的提示词");
  if (prompt.size() > 32000) throw vh::err::too_large("提示词过长");
  json messages = json::array(
      {{{"role", "system"},
        {"content",
         "你是提示词优化助手。请在不改变用户原意的前提下，把用户的提示词改写得更清晰、具体、结构化，"
         "补充必要的背景、目标、约束和期望的输出格式。只输出优化后的提示词本身，不要解释。"}},
       {{"role", "user"}, {"content", prompt}}});
  Exec e;
  e.user_id = user.id;
  e.kind = "prompt-enhance";
  // An empty model and an empty body mean the default upstream and model, with no tuning fields.
  e.call = persona_call(gw, "", messages, json::object(), false, "");
  Reply r = co_await execute(gw, ctx, std::move(e));
  // Failures from execute, such as no upstream or an upstream error, are passed on unchanged.
  if (r.status != 200) co_return r;
  auto j = vh::parse_json(r.body);
  // Reads content from the envelope execute built. An empty rewrite falls back to the user's own
  // prompt.
  std::string enhanced = trim(j.is_object() && j["data"].is_object() ? j["data"].value("content", "") : "");
  if (enhanced.empty()) enhanced = prompt;
  co_return vh::ok({{"enhancedPrompt", enhanced}});
}

// The gateway guard of the model-gateway routes (a session or an operator's key).
asio::awaitable<void> gateway_guard(const State& gw, Ctx& ctx) { co_await gateway_caller(gw, ctx); }

}  // namespace veyra::gateway::handlers
