// Shared HTML pages: a signed-in user stores a page and gets an id; anyone with the id reads it.
#include "core/app.h"
#include "core/auth.h"
#include "core/http/message.h"
#include "core/util.h"
#include "gateway/handlers.h"
#include "gateway/uploads.h"

namespace veyra::gateway::handlers {

namespace vh = veyra::http;
using vh::Ctx;
using vh::Reply;

// Shared HTML pages ("artifacts"): a signed-in user stores a page and gets an id; anyone with
// the id reads it back as a document of its own origin-less sandbox, never as part of this origin.

asio::awaitable<Reply> share_artifact(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  std::string html = ctx.req.body;
  if (trim(html).empty()) throw vh::err::invalid("页面内容为空");
  if (html.size() > kArtifactMaxBytes) throw vh::err::too_large("页面过大，无法分享");
  const std::string id = random_hex(16);
  const int64_t uid = user.id;
  const int64_t at = now_ms();
  auto insert_job = [page = data::Artifact{id, uid, std::move(html), at}](data::Session& s) { s.artifacts().add(page); };
  co_await ctx.app.data().write(insert_job);
  co_return vh::ok({{"id", id}});
}

asio::awaitable<Reply> get_artifact(Ctx& ctx) {
  const std::string id = ctx.req.q("id").value_or("");
  auto load_job = [id](data::Session& s) -> std::optional<std::string> {
    auto page = s.artifacts().find(id);
    if (!page) return std::nullopt;
    return std::move(page->html);
  };
  auto html = co_await ctx.app.data().read(load_job);
  if (!html) throw vh::err::not_found("分享的页面不存在");
  Reply r;
  r.body = std::move(*html);
  r.content_type = "text/html; charset=utf-8";
  r.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "sandbox allow-scripts allow-forms allow-modals"},
               {"Cache-Control", "private, max-age=3600"}};
  co_return r;
}

}  // namespace veyra::gateway::handlers
