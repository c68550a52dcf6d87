// Uploaded pictures: stored in the file store under an unguessable id, served back by id.
#include "core/app.h"
#include "core/auth.h"
#include "core/http/message.h"
#include "core/util.h"
#include "gateway/handlers.h"
#include "gateway/uploads.h"

namespace veyra::gateway::handlers {

namespace vh = veyra::http;
using vh::api_error;
using vh::Ctx;
using vh::Reply;

// The origin in front of upload addresses: the configured public address; without one the
// address stays relative to the API's origin (a client's Host header never decides it).
std::string public_origin(const State& gw) { return gw.cfg.public_base_url; }

// Requires a signed-in user, decodes and stores the picture on the CPU pool, then records the
// upload in the database, in that order. The reply URL is the configured public origin followed by
// the path, or just the path when no origin is configured.
asio::awaitable<Reply> upload_image(State& gw, Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  const json& body = ctx.req.json_body();
  const std::string data_url = vh::req_string(body, "dataUrl", "请选择要上传的图片");
  std::optional<int64_t> agent_id;
  // agentId may be an integer or a numeric string. A string that std::stoll cannot read leaves the
  // id empty without failing the upload, and a string with a numeric prefix such as "12x" gives
  // 12.
  if (body.contains("agentId") && !body["agentId"].is_null()) {
    if (body["agentId"].is_number_integer()) agent_id = body["agentId"].get<int64_t>();
    else if (body["agentId"].is_string()) {
      try {
        agent_id = std::stoll(body["agentId"].get<std::string>());
      } catch (...) {
      }
    }
  }
  data::FileStore& files = ctx.app.files();
  const std::size_t max = gw.cfg.upload_max_bytes;
  // files and data_url are captured by reference; they live in this coroutine's frame while the
  // job is awaited.
  auto store_job = [&] { return store_image(files, data_url, max); };
  auto stored = co_await ctx.app.cpu(store_job);
  if (!stored) throw api_error(stored.error());
  const StoredImage img = stored.value();
  const int64_t uid = user.id;
  auto insert_job = [record = data::UploadRecord{img.id, uid, agent_id, img.mime, static_cast<int64_t>(img.size),
                                                  now_ms()}](data::Session& s) { s.uploads().add(record); };
  co_await ctx.app.data().write(insert_job);
  const std::string path = "/api/v1/uploads/" + img.id;
  co_return vh::ok({{"url", public_origin(gw) + path}, {"id", img.id}, {"mimeType", img.mime}});
}

asio::awaitable<Reply> get_upload(Ctx& ctx) {
  // A malformed id and an unknown one both end in the same 404, because load_image fails for
  // either.
  const std::string id = ctx.req.param("id");
  const data::FileStore& files = ctx.app.files();
  auto load_job = [&] { return load_image(files, id); };
  auto img = co_await ctx.app.cpu(load_job);
  if (!img) throw vh::err::not_found("图片不存在");
  Reply r;
  r.body = std::move(img->bytes);
  r.content_type = img->mime;
  // The content type comes from the sniffed bytes. The policy default-src 'none' keeps a picture
  // opened directly from loading anything else, and caching is private for one day (86400
  // seconds).
  r.headers = {{"Cache-Control", "private, max-age=86400"},
               {"Content-Disposition", "inline"},
               {"Content-Security-Policy", "default-src 'none'"}};
  co_return r;
}

}  // namespace veyra::gateway::handlers
