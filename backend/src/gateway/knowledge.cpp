/*
 * Splits extracted document text into passages of roughly equal length, stores them through the
 * data layer, formats search hits for a reply, and bulk-imports a directory of files.
 * import_directory reads each matching file, extracts its text in the calling thread (not through
 * a ParsePool), picks a title with document_title, then hands the text to store_document inside a
 * blocking write job. store_document is where split_passages runs and the import time is taken.
 * Files that fail or yield no text are listed in the report and do not stop the import.
 */
#include "gateway/knowledge.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/search_terms.h"

namespace veyra::gateway {
namespace {

// Wall-clock milliseconds since the Unix epoch; store_document records this as the import time.
int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Lengths are counted in code points, not bytes. A blank line ends the passage only when the
// passage already holds at least target/2 code points; otherwise the break is kept as a newline. A
// line that would push the passage past target first flushes what is already there.
std::vector<std::string> split_passages(const std::string& text, std::size_t target) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t cur_len = 0;
  // Trims spaces, tabs and line breaks from the buffered passage. An all-blank buffer yields no
  // passage, so runs of empty lines never produce empty entries.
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
    auto cps = data::code_points(line);
    if (cps.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
      if (cur_len >= target / 2) flush();
      else if (!cur.empty()) cur += "\n";
      continue;
    }
    if (cur_len + cps.size() > target && cur_len > 0) flush();
    // A line longer than a passage is cut into pieces.
    std::size_t i = 0;
    // Pieces of target code points are cut only while more than 1.5×target remain, so the last
    // piece is never a short scrap. With target 400, a 1000-code-point line gives 400, then the
    // remaining 600 stay in the buffer.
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

int store_document(data::Session& s, const std::string& title, const std::string& source, const std::string& text) {
  auto passages = split_passages(text);
  // The size stored is the text's length in bytes, not the passage total.
  s.knowledge().store(title, source, static_cast<int64_t>(text.size()), passages, now_millis());
  return static_cast<int>(passages.size());
}

// Each passage becomes a 【title】 line followed by its content, with a blank line between passages.
// An empty vector gives an empty string.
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
  // Only the first 20 lines are searched, and only a level-one "# " heading matches, since "## x"
  // does not start with "# ". A heading that is only blanks is skipped and the search goes on.
  for (int i = 0; i < 20 && std::getline(in, line); ++i) {
    if (line.rfind("# ", 0) == 0) {
      auto t = line.substr(2);
      auto e = t.find_last_not_of(" \t\r");
      if (e != std::string::npos) return t.substr(0, e + 1);
    }
  }
  // Fallback is the stem of the last path component, e.g. "docs/guide.md" gives "guide".
  return std::filesystem::path(filename).stem().string();
}

Result<ImportReport> import_directory(data::Store& store, const std::string& dir, const ParseLimits& limits) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(404, "知识库目录不存在：" + dir);
  ImportReport report;
  std::vector<fs::path> files;
  // A directory iteration error ends the scan early, keeping the files found so far. Unreadable
  // directories are skipped rather than failing.
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension().string();
    // The extension is lower-cased so ".PDF" or ".Md" are accepted too.
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".txt" || ext == ".md" || ext == ".markdown" || ext == ".docx" || ext == ".pdf")
      files.push_back(it->path());
  }
  // Sorting makes the import order, and so the report, the same on every run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    // The source is the path relative to dir with forward slashes, so it does not depend on where
    // the directory is mounted.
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
    // title and body are locals captured by reference; this works because write_blocking returns
    // only after the job has run.
    const std::string body = *text;
    report.passages += store.write_blocking([&](data::Session& s) { return store_document(s, title, rel, body); });
    ++report.documents;
  }
  return report;
}

}  // namespace veyra::gateway
