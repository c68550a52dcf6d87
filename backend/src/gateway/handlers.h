// What the gateway's route handlers share (internal to the gateway): the state register_routes
// makes once, and the handlers of each resource.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "core/http/router.h"
#include "gateway/config.h"
#include "gateway/parse_worker.h"
#include "gateway/upstream_client.h"

namespace veyra::gateway::handlers {

namespace asio = boost::asio;
using http::Ctx;
using http::Reply;

inline constexpr std::size_t kChatBodyLimit = 8u << 20;
inline constexpr std::size_t kArtifactMaxBytes = 2u << 20;

// What the gateway's routes share: made once by register_routes and held by the routes.
struct State {
  GatewayConfig cfg;
  UpstreamClient client;
  std::unique_ptr<ParsePool> parses;
};

// Model calls (chat.cpp): agent chat, /ai/chat, the model gateway and the ChatGLM entry point,
// prompt enhancement; the guard of the model-gateway routes (a session or an operator's key).
asio::awaitable<Reply> agent_chat(State& gw, Ctx& ctx);
asio::awaitable<Reply> ai_chat(State& gw, Ctx& ctx);
asio::awaitable<Reply> model_gateway(State& gw, Ctx& ctx, bool chatglm);
asio::awaitable<Reply> prompt_enhance(State& gw, Ctx& ctx);
asio::awaitable<void> gateway_guard(const State& gw, Ctx& ctx);

// Knowledge (knowledge_routes.cpp): search, document parsing, the administration of documents.
asio::awaitable<Reply> knowledge_search(Ctx& ctx);
asio::awaitable<Reply> document_parse(State& gw, Ctx& ctx);
asio::awaitable<Reply> admin_list_documents(Ctx& ctx);
asio::awaitable<Reply> admin_add_document(State& gw, Ctx& ctx);
asio::awaitable<Reply> admin_delete_document(Ctx& ctx);

// Uploaded pictures (upload_routes.cpp).
asio::awaitable<Reply> upload_image(State& gw, Ctx& ctx);
asio::awaitable<Reply> get_upload(Ctx& ctx);

// Shared HTML pages (artifact_routes.cpp).
asio::awaitable<Reply> share_artifact(Ctx& ctx);
asio::awaitable<Reply> get_artifact(Ctx& ctx);

}  // namespace veyra::gateway::handlers
