// Knowledge corpus: documents split into passages, stored and searched through the data layer
// (data::Knowledge), so that Chinese queries match inside words.
#pragma once
#include <string>
#include <vector>

#include "data/store.h"
#include "gateway/document.h"
#include "gateway/result.h"

namespace veyra::gateway {

// Splits a text into passages of about `target` characters along line breaks.
std::vector<std::string> split_passages(const std::string& text, std::size_t target = 400);

using data::KnowledgeDocument;
using data::Passage;

// Stores a document split into passages (replacing one of the same source) inside a write job;
// returns the number of passages.
int store_document(data::Session& s, const std::string& title, const std::string& source, const std::string& text);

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
Result<ImportReport> import_directory(data::Store& store, const std::string& dir, const ParseLimits& limits);

}  // namespace veyra::gateway
