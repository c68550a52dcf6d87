#include "gateway/knowledge.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace veyra::gateway {
namespace {

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// UTF-8 code points of a string, each as its own small string.
std::vector<std::string> code_points(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool is_separator(const std::string& cp) {
  static const std::set<std::string> seps = {" ", "\t", "\n", "\r", ",", ".", ";", ":", "!", "?", "\"", "'",
                                             "(", ")", "[", "]", "{", "}", "<", ">", "/", "\\", "|", "*",
                                             "，", "。", "、", "；", "：", "？", "！", "“", "”", "‘", "’",
                                             "《", "》", "（", "）", "【", "】", "　", "…", "—"};
  return seps.count(cp) > 0;
}

std::vector<std::vector<std::string>> terms_of(const std::string& query) {
  std::vector<std::vector<std::string>> terms(1);
  for (auto& cp : code_points(query)) {
    if (is_separator(cp)) {
      if (!terms.back().empty()) terms.emplace_back();
    } else {
      terms.back().push_back(cp);
    }
  }
  if (terms.back().empty()) terms.pop_back();
  return terms;
}

std::string quote_fts(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string escape_like(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') o += '\\';
    o += c;
  }
  return o;
}

}  // namespace

std::vector<db::Migration> gateway_migrations() {
  return {{"gateway", 1,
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
           "  created_at INTEGER NOT NULL);"}};
}

std::vector<std::string> split_passages(const std::string& text, std::size_t target) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t cur_len = 0;
  auto flush = [&] {
    auto b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      auto e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
    cur_len = 0;
  };
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto cps = code_points(line);
    if (cps.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
      if (cur_len >= target / 2) flush();
      else if (!cur.empty()) cur += "\n";
      continue;
    }
    if (cur_len + cps.size() > target && cur_len > 0) flush();
    // A line longer than a passage is cut into pieces.
    std::size_t i = 0;
    while (cps.size() - i > target * 3 / 2) {
      std::string piece;
      for (std::size_t k = i; k < i + target; ++k) piece += cps[k];
      cur += piece;
      cur_len += target;
      flush();
      i += target;
    }
    for (std::size_t k = i; k < cps.size(); ++k) cur += cps[k];
    cur += "\n";
    cur_len += cps.size() - i;
  }
  flush();
  return out;
}

int store_document(db::Conn& c, const std::string& title, const std::string& source, const std::string& text) {
  if (auto old = c.scalar("SELECT id FROM knowledge_documents WHERE source = ?", source)) {
    c.run("DELETE FROM knowledge_passages WHERE doc_id = ?", *old);
    c.run("DELETE FROM knowledge_documents WHERE id = ?", *old);
  }
  c.run("INSERT INTO knowledge_documents(title, source, imported_at, chars) VALUES(?, ?, ?, ?)", title, source,
        now_millis(), static_cast<int64_t>(text.size()));
  const int64_t id = c.last_insert_id();
  int n = 0;
  for (const auto& p : split_passages(text)) {
    c.run("INSERT INTO knowledge_passages(title, content, doc_id) VALUES(?, ?, ?)", title, p, id);
    ++n;
  }
  return n;
}

bool remove_document(db::Conn& c, int64_t id) {
  c.run("DELETE FROM knowledge_passages WHERE doc_id = ?", id);
  c.run("DELETE FROM knowledge_documents WHERE id = ?", id);
  return c.changes() > 0;
}

std::vector<KnowledgeDocument> list_documents(db::Conn& c) {
  std::vector<KnowledgeDocument> out;
  auto s = c.query(
      "SELECT d.id, d.title, d.source, d.imported_at, "
      "(SELECT count(*) FROM knowledge_passages p WHERE p.doc_id = d.id) "
      "FROM knowledge_documents d ORDER BY d.id");
  while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2), s.i64(3), s.i64(4)});
  return out;
}

std::vector<Passage> search_passages(db::Conn& c, const std::string& query, int limit) {
  std::vector<Passage> out;
  std::set<std::string> trigrams;
  std::vector<std::string> short_terms;
  for (auto& term : terms_of(query)) {
    if (term.size() < 3) {
      std::string t;
      for (auto& cp : term) t += cp;
      short_terms.push_back(t);
      continue;
    }
    for (std::size_t i = 0; i + 3 <= term.size() && trigrams.size() < 64; ++i)
      trigrams.insert(term[i] + term[i + 1] + term[i + 2]);
  }
  if (!trigrams.empty()) {
    // Every trigram of the query is an alternative; bm25 ranks passages that share most of them first.
    std::string expr;
    for (auto& t : trigrams) {
      if (!expr.empty()) expr += " OR ";
      expr += quote_fts(t);
    }
    auto s = c.query(
        "SELECT doc_id, title, content FROM knowledge_passages WHERE knowledge_passages MATCH ? "
        "ORDER BY bm25(knowledge_passages, 2.0, 1.0) LIMIT ?",
        expr, limit);
    while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2)});
    return out;
  }
  if (short_terms.empty()) return out;
  // Terms of one or two characters are below the trigram size: a substring scan.
  std::string where;
  for (std::size_t i = 0; i < short_terms.size() && i < 8; ++i) {
    if (!where.empty()) where += " OR ";
    where += "content LIKE ?" + std::to_string(i + 1) + " ESCAPE '\\' OR title LIKE ?" + std::to_string(i + 1) +
             " ESCAPE '\\'";
  }
  auto s = c.query("SELECT doc_id, title, content FROM knowledge_passages WHERE " + where + " LIMIT " +
                   std::to_string(limit));
  for (std::size_t i = 0; i < short_terms.size() && i < 8; ++i)
    s.bind(static_cast<int>(i + 1), "%" + escape_like(short_terms[i]) + "%");
  while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2)});
  return out;
}

std::string format_passages(const std::vector<Passage>& passages) {
  std::string out;
  for (const auto& p : passages) {
    if (!out.empty()) out += "\n\n";
    out += "【" + p.title + "】\n" + p.content;
  }
  return out;
}

std::string document_title(const std::string& filename, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 20 && std::getline(in, line); ++i) {
    if (line.rfind("# ", 0) == 0) {
      auto t = line.substr(2);
      auto e = t.find_last_not_of(" \t\r");
      if (e != std::string::npos) return t.substr(0, e + 1);
    }
  }
  return std::filesystem::path(filename).stem().string();
}

Result<ImportReport> import_directory(db::Database& database, const std::string& dir, const ParseLimits& limits) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(404, "知识库目录不存在：" + dir);
  ImportReport report;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension().string();
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".txt" || ext == ".md" || ext == ".markdown" || ext == ".docx" || ext == ".pdf")
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string rel = fs::relative(path, dir, ec).generic_string();
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = extract_text(path.filename().string(), bytes, limits);
    if (!text) {
      report.skipped.push_back(rel + ": " + text.error().message);
      continue;
    }
    if (text->empty()) {
      report.skipped.push_back(rel + ": 未提取到文本");
      continue;
    }
    const std::string title = document_title(path.filename().string(), *text);
    const std::string body = *text;
    report.passages += database.write_blocking([&](db::Conn& c) { return store_document(c, title, rel, body); });
    ++report.documents;
  }
  return report;
}

}  // namespace veyra::gateway
