// Knowledge corpus (trigram search with pg_trgm and a bm25 ranking), upload records and shared pages.
#include "data/postgres/session.h"
#include "data/search_terms.h"

namespace veyra::data::postgres {

namespace {

// The passages that hold any of the query's trigrams, ranked as the SQLite engine's FTS5 bm25 does
// (k1 = 1.2, b = 0.75, title weighted 2, content 1; a document's length is its number of trigrams;
// a term's idf is floored at 1e-6). The candidates come from the trigram indexes on lower(title)
// and lower(content); the ranking counts the term's occurrences in each.
std::string ranked_search_sql(std::size_t terms) {
  // One pair of LIKE tests per term, in content-then-title order; a passage becomes a candidate if
  // any term matches either field.
  std::string any;
  for (std::size_t i = 0; i < terms; ++i) {
    if (!any.empty()) any += " OR ";
    any += "lower(p.content) LIKE lower(?) OR lower(p.title) LIKE lower(?)";
  }
  // tf counts occurrences by how much replace() shortens the text: in "abcxabc", "abc" removes 6
  // characters, 6/3 = 2, and a single title hit adds 1 × 2, giving tf 4. The idf takes N from the
  // whole table but a term's document count only from candidate hits. Each term scores idf × tf ×
  // 2.2 / (tf + 1.2 × (0.25 + 0.75 × dl/avgdl)), summed per passage.
  return "WITH q(t) AS (SELECT DISTINCT lower(x) FROM unnest(?::text[]) x), "
         "cand AS (SELECT p.id, p.doc_id, p.title, p.content, lower(p.title) AS lt, lower(p.content) AS lc "
         "         FROM knowledge_passages p WHERE " + any + "), "
         "stats AS (SELECT count(*)::float8 AS n, "
         "          greatest(coalesce(avg(greatest(char_length(title) - 2, 0) + greatest(char_length(content) - 2, 0)), 1), "
         "          1e-9)::float8 "
         "          AS avgdl FROM knowledge_passages), "
         "hits AS (SELECT c.id, q.t, "
         "         (((char_length(c.lt) - char_length(replace(c.lt, q.t, ''))) / char_length(q.t)) * 2 + "
         "          (char_length(c.lc) - char_length(replace(c.lc, q.t, ''))) / char_length(q.t))::float8 AS tf, "
         "         (greatest(char_length(c.lt) - 2, 0) + greatest(char_length(c.lc) - 2, 0))::float8 AS dl "
         "         FROM cand c JOIN q ON strpos(c.lt, q.t) > 0 OR strpos(c.lc, q.t) > 0), "
         "df AS (SELECT t, count(*)::float8 AS nt FROM hits GROUP BY t), "
         "scored AS (SELECT h.id, sum(greatest(ln((s.n - df.nt + 0.5) / (df.nt + 0.5)), 1e-6) * "
         "           (h.tf * 2.2) / (h.tf + 1.2 * (0.25 + 0.75 * h.dl / s.avgdl))) AS score "
         "           FROM hits h JOIN df ON df.t = h.t CROSS JOIN stats s GROUP BY h.id) "
         "SELECT c.doc_id, c.title, c.content FROM scored JOIN cand c ON c.id = scored.id "
         "ORDER BY scored.score DESC, c.id LIMIT ?";
}

class PgKnowledge final : public Knowledge {
 public:
  explicit PgKnowledge(Conn& c) : c_(c) {}

  int64_t store(const std::string& title, const std::string& source, int64_t chars,
                const std::vector<std::string>& passages, int64_t now) override {
    // Importing a source that already exists replaces the old document and all of its passages.
    if (auto old = c_.scalar("SELECT id FROM knowledge_documents WHERE source=$1", source)) remove(*old);
    const int64_t id = *c_.scalar(
        "INSERT INTO knowledge_documents(title, source, imported_at, chars) VALUES($1, $2, $3, $4) RETURNING id", title,
        source, now, chars);
    // Each passage carries its document's title so that ranking can weigh title matches.
    for (const auto& p : passages)
      c_.run("INSERT INTO knowledge_passages(title, content, doc_id) VALUES($1, $2, $3)", title, p, id);
    return id;
  }
  // Passages go first; the result reports only whether the document row itself existed.
  bool remove(int64_t id) override {
    c_.run("DELETE FROM knowledge_passages WHERE doc_id=$1", id);
    return c_.run("DELETE FROM knowledge_documents WHERE id=$1", id) > 0;
  }
  std::vector<KnowledgeDocument> list() override {
    auto s = c_.query(std::string(rows::kKnowledgeDocumentSelect) + " ORDER BY d.id");
    return rows::all(s, rows::read_knowledge_document);
  }
  // Uses the ranked trigram search when the query has trigram terms, falls back to a plain scan
  // for short terms, and returns an empty list when it has neither.
  std::vector<Passage> search(const std::string& query, int limit) override {
    std::vector<Passage> out;
    const auto terms = search_terms(query);
    if (!terms.trigrams.empty()) {
      std::vector<Param> params;
      // Builds a PostgreSQL array literal with each term quoted and `"` or `\` escaped with a
      // backslash, so ab"c becomes {"ab\"c"}.
      std::string array = "{";
      for (const auto& t : terms.trigrams) {
        if (array.size() > 1) array += ",";
        array += "\"";
        for (char ch : t) {
          if (ch == '"' || ch == '\\') array += '\\';
          array += ch;
        }
        array += "\"";
      }
      array += "}";
      params.push_back(array);
      // The parameter order must follow the placeholders: the array, then one content and title
      // pattern pair per term, then the limit.
      for (const auto& t : terms.trigrams) {
        const std::string pattern = contains_pattern(t);
        params.insert(params.end(), {pattern, pattern});
      }
      params.push_back(static_cast<int64_t>(limit));
      auto s = c_.query_list(ranked_search_sql(terms.trigrams.size()), params);
      return rows::all(s, rows::read_passage);
    }
    if (terms.short_terms.empty()) return out;
    // Terms of one or two characters are below the trigram size: a substring scan.
    std::string where;
    std::vector<Param> params;
    for (const auto& t : terms.short_terms) {
      if (!where.empty()) where += " OR ";
      where += "content ILIKE ? OR title ILIKE ?";
      const std::string pattern = contains_pattern(t);
      params.insert(params.end(), {pattern, pattern});
    }
    params.push_back(static_cast<int64_t>(limit));
    // ILIKE matches without regard to case; results come in id order with no ranking.
    auto s = c_.query_list("SELECT doc_id, title, content FROM knowledge_passages WHERE " + where + " ORDER BY id LIMIT ?",
                           params);
    return rows::all(s, rows::read_passage);
  }

 private:
  Conn& c_;
};

// Upload records are inserted with the id the caller supplies and looked up by it.
class PgUploads final : public Uploads {
 public:
  explicit PgUploads(Conn& c) : c_(c) {}
  void add(const UploadRecord& u) override {
    c_.run("INSERT INTO uploads(id, user_id, agent_id, mime, size, created_at) VALUES($1, $2, $3, $4, $5, $6)", u.id,
           u.user_id, u.agent_id, u.mime, u.size, u.created_at);
  }
  std::optional<UploadRecord> find(const std::string& id) override {
    auto s = c_.query(std::string(rows::kUploadSelect) + " WHERE id=$1", id);
    return rows::first(s, rows::read_upload);
  }

 private:
  Conn& c_;
};

// Shared pages are stored as HTML under the id the caller supplies.
class PgArtifacts final : public Artifacts {
 public:
  explicit PgArtifacts(Conn& c) : c_(c) {}
  void add(const Artifact& a) override {
    c_.run("INSERT INTO artifacts(id, user_id, html, created_at) VALUES($1, $2, $3, $4)", a.id, a.user_id, a.html,
           a.created_at);
  }
  std::optional<Artifact> find(const std::string& id) override {
    auto s = c_.query(std::string(rows::kArtifactSelect) + " WHERE id=$1", id);
    return rows::first(s, rows::read_artifact);
  }

 private:
  Conn& c_;
};

}  // namespace

std::unique_ptr<Knowledge> make_knowledge(Conn& c) { return std::make_unique<PgKnowledge>(c); }
std::unique_ptr<Uploads> make_uploads(Conn& c) { return std::make_unique<PgUploads>(c); }
std::unique_ptr<Artifacts> make_artifacts(Conn& c) { return std::make_unique<PgArtifacts>(c); }

}  // namespace veyra::data::postgres
