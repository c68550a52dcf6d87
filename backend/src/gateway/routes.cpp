// Registration of the AI gateway's routes and its command-line subcommands.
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

namespace veyra::gateway {

void register_routes(App& app) {
  using namespace handlers;
  namespace vh = veyra::http;
  // A broken upstream configuration stops start-up with an exception, while an empty upstream list
  // only logs a notice and lets model calls fail at request time.
  auto cfg = load_config(app.config.upstreams_file);
  if (!cfg) throw std::runtime_error("[Gateway] " + cfg.error().message);
  // Every handler lambda below captures this shared pointer, so the state stays alive as long as
  // any of them does.
  auto gw = std::make_shared<State>();
  gw->cfg = std::move(cfg.value());
  const auto& c = gw->cfg;
  if (c.upstreams.empty()) {
    std::cout << "[Gateway] no upstream model service configured; model calls answer an error" << std::endl;
  } else {
    std::cout << "[Gateway] upstreams:";
    for (auto& u : c.upstreams) std::cout << " " << u.name << " (" << u.kind << ")";
    std::cout << "; default " << c.default_upstream << std::endl;
  }

  ParsePoolOptions parse_options;
  parse_options.workers = c.parse_workers;
  parse_options.queue = c.parse_queue;
  parse_options.time_budget = std::chrono::milliseconds(c.parse_timeout_ms);
  gw->parses = std::make_unique<ParsePool>(parse_options);
  app.on_stop([gw] { gw->parses->stop(); });

  // Routes that take large bodies say who may send one before it is read.
  auto& r = app.router;
  // The upload body carries the picture as a data URL inside JSON, which is larger than the
  // picture itself. Doubling the byte limit and adding 64 KiB leaves room for that: a 10 MiB limit
  // allows bodies of up to 20 MiB plus 65536 bytes.
  const std::size_t upload_limit = c.upload_max_bytes * 2 + (64u << 10);
  const std::size_t parse_limit = c.parse_max_bytes * 2 + (64u << 10);
  const vh::Guard signed_in = auth::signed_in;
  const vh::Guard by_gateway = [gw](Ctx& ctx) { return gateway_guard(*gw, ctx); };
  const vh::RouteOptions chat{.body_limit = kChatBodyLimit, .guard = signed_in};
  // The two completion paths use the gateway's own guard and answer errors in OpenAI's error shape
  // instead of the backend's envelope.
  const vh::RouteOptions gateway{.body_limit = kChatBodyLimit, .guard = by_gateway, .errors = vh::ErrorShape::openai};
  r.add("POST", "/agents/{id}/chat", [gw](Ctx& x) { return agent_chat(*gw, x); }, chat);
  r.add("POST", "/ai/chat", [gw](Ctx& x) { return ai_chat(*gw, x); }, chat);
  r.add_absolute("POST", "/api/chat/completions", [gw](Ctx& x) { return model_gateway(*gw, x, false); }, gateway);
  r.add_absolute("POST", "/v1/api/paas/v4/chat/completions", [gw](Ctx& x) { return model_gateway(*gw, x, true); },
                 gateway);
  r.add("POST", "/knowledge/search", knowledge_search, {.guard = signed_in});
  r.add("POST", "/upload/image", [gw](Ctx& x) { return upload_image(*gw, x); },
        {.body_limit = upload_limit, .guard = signed_in});
  // Serving an upload has no guard, so a picture is reached by its 32-character random id alone.
  r.add("GET", "/uploads/{id}", get_upload);
  r.add_absolute("POST", "/api/artifacts", share_artifact, {.body_limit = kArtifactMaxBytes + (64u << 10), .guard = signed_in});
  r.add_absolute("GET", "/api/artifacts", get_artifact);
  r.add("POST", "/prompt/enhance", [gw](Ctx& x) { return prompt_enhance(*gw, x); }, {.guard = signed_in});
  r.add("POST", "/document/parse", [gw](Ctx& x) { return document_parse(*gw, x); },
        {.body_limit = parse_limit, .guard = signed_in});
  r.add("GET", "/admin/knowledge/documents", admin_list_documents);
  r.add("POST", "/admin/knowledge/documents", [gw](Ctx& x) { return admin_add_document(*gw, x); },
        {.body_limit = parse_limit, .guard = signed_in});
  r.add("DELETE", "/admin/knowledge/documents/{id}", admin_delete_document);
}

std::optional<int> run_worker_command(const Config& cfg) {
  // Dispatches on the first positional argument only; any other command line returns nullopt so
  // normal start-up continues.
  if (cfg.positional.empty() || cfg.positional[0] != kParseCommand) return std::nullopt;
  return run_parse_command(cfg);
}

std::optional<int> run_subcommand(App& app, const std::vector<std::string>& args) {
  // Exit codes are 2 for wrong usage, 1 when the import fails and 0 on success.
  if (args.empty() || args[0] != "import-knowledge") return std::nullopt;
  if (args.size() != 2) {
    std::cerr << "usage: veyra-backend --data-dir DIR import-knowledge SOURCE_DIR" << std::endl;
    return 2;
  }
  auto loaded = load_config(app.config.upstreams_file);
  // Unlike register_routes, a missing or broken upstream configuration does not stop the import;
  // the default limits are used instead.
  const GatewayConfig cfg = loaded ? loaded.value() : default_config();
  ParseLimits limits{cfg.parse_max_bytes, cfg.parse_max_pages, cfg.ocr_max_pages};
  limits.pixel_budget = cfg.parse_pixel_budget;
  auto report = import_directory(app.data(), args[1], limits);
  if (!report) {
    std::cerr << "[Knowledge] " << report.error().message << std::endl;
    return 1;
  }
  for (auto& s : report->skipped) std::cout << "[Knowledge] skipped " << s << std::endl;
  std::cout << "[Knowledge] imported " << report->documents << " documents (" << report->passages << " passages)"
            << std::endl;
  return 0;
}

}  // namespace veyra::gateway
