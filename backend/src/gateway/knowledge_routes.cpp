// Knowledge search, document parsing and the administration of knowledge documents.
#include "core/app.h"
#include "core/auth.h"
#include "core/http/message.h"
#include "core/util.h"
#include "gateway/document.h"
#include "gateway/handlers.h"
#include "gateway/knowledge.h"
#include "gateway/parse_worker.h"

namespace veyra::gateway::handlers {

namespace vh = veyra::http;
using vh::api_error;
using vh::Ctx;
using vh::Reply;

asio::awaitable<Reply> knowledge_search(Ctx& ctx) {
  co_await auth::require_user(ctx);
  const json& body = ctx.req.json_body();
  std::string query = trim(vh::opt_string(body, "query").value_or(""));
  // An empty or all-blank query is refused before any search.
  if (query.empty()) throw vh::err::invalid("请输入检索内容");
  if (query.find('\0') != std::string::npos) throw vh::err::invalid("检索内容包含无效字符");
  // The query is capped at 500 before it is searched and echoed back in the no-hit message.
  query = utf8_prefix(query, 500);
  // The job captures its own copy of the query, so it does not depend on this frame's variables
  // when the data layer runs it.
  auto search_job = [query](data::Session& s) { return s.knowledge().search(query, 5); };
  auto found = co_await ctx.app.data().read(search_job);
  json items = json::array();
  for (auto& p : found) items.push_back(json{{"title", p.title}, {"content", p.content}, {"documentId", p.document_id}});
  // `result` is a ready-to-read text, either the formatted passages or a sentence naming the
  // query. `items` carries the same hits as separate fields.
  std::string result = found.empty() ? "未在知识库中检索到与“" + query + "”相关的内容。" : format_passages(found);
  co_return vh::ok({{"result", result}, {"items", items}});
}

ParseLimits parse_limits(const State& gw) {
  const auto& cfg = gw.cfg;
  // The first three fields are filled in declaration order (max_bytes, max_pages, ocr_max_pages).
  // pixel_budget is set separately.
  ParseLimits limits{cfg.parse_max_bytes, cfg.parse_max_pages, cfg.ocr_max_pages};
  limits.pixel_budget = cfg.parse_pixel_budget;
  return limits;
}

// A document from a data URL, parsed on the parse pool (its own processes, time and memory).
asio::awaitable<Result<std::string>> parse_document(State& gw, const std::string& filename, const std::string& data_url) {
  const ParseLimits limits = parse_limits(gw);
  // Decoding happens first, so an oversized (413) or malformed (422) data URL is refused without
  // taking a place in the parse pool.
  auto decoded = decode_data_url(data_url, limits.max_bytes);
  if (!decoded) co_return decoded.error();
  co_return co_await gw.parses->parse(filename, std::move(decoded->bytes), limits);
}

asio::awaitable<Reply> document_parse(State& gw, Ctx& ctx) {
  co_await auth::require_user(ctx);
  const json& body = ctx.req.json_body();
  // The filename is optional. When it is empty the file type can only come from the bytes; it is
  // echoed back as given.
  const std::string filename = vh::opt_string(body, "filename").value_or("");
  const std::string data_url = vh::req_string(body, "dataUrl", "请选择要解析的文件");
  auto text = co_await parse_document(gw, filename, data_url);
  // api_error carries the parse's own status, e.g. 503 when the pool is full or 422 for a parse
  // that ran too long.
  if (!text) throw api_error(text.error());
  co_return vh::ok({{"text", text.value()}, {"filename", filename}});
}

asio::awaitable<Reply> admin_list_documents(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto list_job = [](data::Session& s) { return s.knowledge().list(); };
  auto docs = co_await ctx.app.data().read(list_job);
  json items = json::array();
  for (auto& d : docs)
    items.push_back({{"id", d.id}, {"title", d.title}, {"source", d.source}, {"importedAt", iso_time(d.imported_at)},
                     {"passages", d.passages}});
  // There is no paging: every document is returned, page is always 1, and pageSize equals total.
  co_return vh::ok({{"items", items}, {"total", items.size()}, {"page", 1}, {"pageSize", items.size()}});
}

asio::awaitable<Reply> admin_add_document(State& gw, Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  const json& body = ctx.req.json_body();
  const std::string filename = trim(vh::req_string(body, "filename", "请填写文件名"));
  const std::string data_url = vh::req_string(body, "dataUrl", "请选择要导入的文件");
  auto text = co_await parse_document(gw, filename, data_url);
  if (!text) throw api_error(text.error());
  // A file that parses but yields no text is refused rather than stored as a document with no
  // passages.
  if (text->empty()) throw vh::err::invalid("文件中未提取到文本");
  std::string title = trim(vh::opt_string(body, "title").value_or(""));
  if (title.empty()) title = document_title(filename, *text);
  // The source is built from the filename alone, so two uploads with the same filename get the
  // same source string.
  const std::string source = "upload:" + filename;
  const std::string content = *text;
  const int64_t actor = admin.id;
  // Storing the passages and writing the audit entry happen in one write job. The job captures
  // copies of everything it uses.
  auto store_job = [title, source, content, actor](data::Session& s) {
    int n = store_document(s, title, source, content);
    s.audit().write({.created_at = now_ms(),
                     .actor_id = actor,
                     .action = "knowledge.import",
                     .target_type = "knowledge_document",
                     .target_id = source,
                     .detail = json{{"title", title}}});
    return n;
  };
  auto passages = co_await ctx.app.data().write(store_job);
  co_return vh::ok({{"title", title}, {"source", source}, {"passages", passages}});
}

asio::awaitable<Reply> admin_delete_document(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  const int64_t id = ctx.req.id_param("id");
  const int64_t actor = admin.id;
  auto delete_job = [id, actor](data::Session& s) {
    bool r = s.knowledge().remove(id);
    // The audit entry is written only when a document was actually removed. A missing id becomes a
    // 404 below.
    if (r)
      s.audit().write({.created_at = now_ms(),
                       .actor_id = actor,
                       .action = "knowledge.delete",
                       .target_type = "knowledge_document",
                       .target_id = std::to_string(id)});
    return r;
  };
  bool removed = co_await ctx.app.data().write(delete_job);
  if (!removed) throw vh::err::not_found("文档不存在");
  co_return vh::ok(nullptr);
}

}  // namespace veyra::gateway::handlers
