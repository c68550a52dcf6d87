// Knowledge corpus: documents split into passages in an FTS5 table with the trigram
// tokenizer, so that Chinese queries match inside words.
#pragma once
#include <string>
#include <vector>

#include "core/db/database.h"
#include "gateway/document.h"
#include "gateway/result.h"

namespace veyra::gateway {

// Schema of the gateway's own tables (knowledge corpus and uploads).
std::vector<db::Migration> gateway_migrations();

// Splits a text into passages of about `target` characters along line breaks.
std::vector<std::string> split_passages(const std::string& text, std::size_t target = 400);

// Stores a document (replacing one of the same source); returns the number of passages.
int store_document(db::Conn& c, const std::string& title, const std::string& source, const std::string& text);
bool remove_document(db::Conn& c, int64_t id);

struct KnowledgeDocument {
  int64_t id = 0;
  std::string title;
  std::string source;
  int64_t imported_at = 0;
  int64_t passages = 0;
};
std::vector<KnowledgeDocument> list_documents(db::Conn& c);

struct Passage {
  int64_t document_id = 0;
  std::string title;
  std::string content;
};
// The best passages for a query; empty when nothing matches.
std::vector<Passage> search_passages(db::Conn& c, const std::string& query, int limit = 5);
// The reply's `result` text: passages with their titles.
std::string format_passages(const std::vector<Passage>& passages);

// Title of a document: its first Markdown heading, else the file name without extension.
std::string document_title(const std::string& filename, const std::string& text);

struct ImportReport {
  int documents = 0;
  int passages = 0;
  std::vector<std::string> skipped;  // "path: reason"
};
// Imports every .txt, .md, .markdown, .docx and .pdf file under `dir` (blocking).
Result<ImportReport> import_directory(db::Database& database, const std::string& dir, const ParseLimits& limits);

}  // namespace veyra::gateway
