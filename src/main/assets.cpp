/*
 * Serves embedded application files. A request path is stripped of its query and fragment,
 * percent-decoded, cleared of leading slashes and mapped to index.html when empty. It is then
 * matched exactly against the table entries. A matching entry is zstd-decompressed out of the
 * shared blob into a fresh buffer and paired with a content type chosen from the file extension.
 */
#include "veyra/host/assets.hpp"

#include <zstd.h>

#include <cstring>

#include "veyra/text.hpp"

namespace veyra::host {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes only a percent sign followed by two hex digits; any other percent sign is kept as is.
// For example, "a%2Fb" becomes "a/b".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory name, as in "v1.2/readme", so such paths
  // get the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The extension match is case-insensitive, so "LOGO.PNG" yields image/png.
  const std::string ext = ascii_lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"xml", "application/xml"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"yaml", "application/yaml"},
      {"yml", "application/yaml"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  // A linear scan over the fixed table. Unknown extensions fall through to the generic binary
  // type.
  for (auto [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::optional<Asset> AssetTable::find(std::string_view request_path) const {
  if (const size_t q = request_path.find_first_of("?#"); q != std::string_view::npos)
    request_path = request_path.substr(0, q);
  std::string path = percent_decode(request_path);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const AssetEntry& e : entries_) {
    if (path != e.path) continue;
    Asset a;
    a.content_type = content_type_for(path);
    a.bytes.resize(e.size);
    const size_t n = ZSTD_decompress(a.bytes.data(), a.bytes.size(), blob_ + e.offset, e.compressed_size);
    // A decompression error, or a size different from the stored one, makes the lookup fail rather
    // than return partial bytes.
    if (ZSTD_isError(n) || n != e.size) return std::nullopt;
    return a;
  }
  return std::nullopt;
}

}  // namespace veyra::host
