// Knowledge corpus (FTS5 with the trigram tokenizer), upload records and shared pages.
#include "data/search_terms.h"
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

// Wraps a term in double quotes and doubles any quote inside, so FTS5 reads it as one string
// rather than as query syntax: ab"c becomes "ab""c".
std::string quote_fts(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

class SqliteKnowledge final : public Knowledge {
 public:
  explicit SqliteKnowledge(Conn& c) : c_(c) {}

  int64_t store(const std::string& title, const std::string& source, int64_t chars,
                const std::vector<std::string>& passages, int64_t now) override {
    // A document with the same source is replaced: the old one and its passages are removed before
    // the new rows go in.
    if (auto old = c_.scalar("SELECT id FROM knowledge_documents WHERE source = ?", source)) remove(*old);
    c_.run("INSERT INTO knowledge_documents(title, source, imported_at, chars) VALUES(?, ?, ?, ?)", title, source, now,
           chars);
    // The id is read before the passage inserts, which would each move the last insert id.
    const int64_t id = c_.last_insert_id();
    for (const auto& p : passages)
      c_.run("INSERT INTO knowledge_passages(title, content, doc_id) VALUES(?, ?, ?)", title, p, id);
    return id;
  }
  bool remove(int64_t id) override {
    // Passages are deleted first; changes() then counts only the document delete, so the result
    // tells whether the document existed.
    c_.run("DELETE FROM knowledge_passages WHERE doc_id = ?", id);
    c_.run("DELETE FROM knowledge_documents WHERE id = ?", id);
    return c_.changes() > 0;
  }
  std::vector<KnowledgeDocument> list() override {
    auto s = c_.query(std::string(rows::kKnowledgeDocumentSelect) + " ORDER BY d.id");
    return rows::all(s, rows::read_knowledge_document);
  }
  std::vector<Passage> search(const std::string& query, int limit) override {
    std::vector<Passage> out;
    const auto terms = search_terms(query);
    if (!terms.trigrams.empty()) {
      // Every trigram of the query is an alternative; bm25 ranks passages that share most of them first.
      std::string expr;
      for (auto& t : terms.trigrams) {
        if (!expr.empty()) expr += " OR ";
        expr += quote_fts(t);
      }
      // bm25 weights the table's columns in their declared order (2.0, then 1.0); lower scores are
      // better matches, so ascending order puts the best passages first.
      auto s = c_.query(
          "SELECT doc_id, title, content FROM knowledge_passages WHERE knowledge_passages MATCH ? "
          "ORDER BY bm25(knowledge_passages, 2.0, 1.0) LIMIT ?",
          expr, limit);
      return rows::all(s, rows::read_passage);
    }
    // A query with no usable terms returns an empty list without touching the database.
    if (terms.short_terms.empty()) return out;
    // Terms of one or two characters are below the trigram size: a substring scan.
    std::string where;
    std::vector<Param> params;
    for (const auto& t : terms.short_terms) {
      if (!where.empty()) where += " OR ";
      where += "content LIKE ? ESCAPE '\\' OR title LIKE ? ESCAPE '\\'";
      const std::string pattern = contains_pattern(t);
      // Each term fills two ? marks, one for content and one for title, so two terms give four
      // patterns.
      params.insert(params.end(), {pattern, pattern});
    }
    // The limit goes last to match the trailing LIMIT ?; with two terms it is the fifth parameter.
    params.push_back(static_cast<int64_t>(limit));
    auto s = c_.query_list("SELECT doc_id, title, content FROM knowledge_passages WHERE " + where + " LIMIT ?", params);
    return rows::all(s, rows::read_passage);
  }

 private:
  Conn& c_;
};

class SqliteUploads final : public Uploads {
 public:
  explicit SqliteUploads(Conn& c) : c_(c) {}
  void add(const UploadRecord& u) override {
    c_.run("INSERT INTO uploads(id, user_id, agent_id, mime, size, created_at) VALUES(?, ?, ?, ?, ?, ?)", u.id, u.user_id,
           u.agent_id, u.mime, u.size, u.created_at);
  }
  std::optional<UploadRecord> find(const std::string& id) override {
    auto s = c_.query(std::string(rows::kUploadSelect) + " WHERE id=?1", id);
    return rows::first(s, rows::read_upload);
  }

 private:
  Conn& c_;
};

class SqliteArtifacts final : public Artifacts {
 public:
  explicit SqliteArtifacts(Conn& c) : c_(c) {}
  void add(const Artifact& a) override {
    c_.run("INSERT INTO artifacts(id, user_id, html, created_at) VALUES(?, ?, ?, ?)", a.id, a.user_id, a.html,
           a.created_at);
  }
  std::optional<Artifact> find(const std::string& id) override {
    auto s = c_.query(std::string(rows::kArtifactSelect) + " WHERE id=?1", id);
    return rows::first(s, rows::read_artifact);
  }

 private:
  Conn& c_;
};

}  // namespace

// Each repository keeps a reference to the Conn, which must outlive it.
std::unique_ptr<Knowledge> make_knowledge(Conn& c) { return std::make_unique<SqliteKnowledge>(c); }
std::unique_ptr<Uploads> make_uploads(Conn& c) { return std::make_unique<SqliteUploads>(c); }
std::unique_ptr<Artifacts> make_artifacts(Conn& c) { return std::make_unique<SqliteArtifacts>(c); }

}  // namespace veyra::data::sqlite
