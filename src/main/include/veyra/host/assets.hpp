// The web application compiled into the executable: path -> zstd-compressed
// bytes, decompressed on delivery.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veyra::host {

struct AssetEntry {
  const char* path;  // relative, "/"-separated, e.g. "assets/index-1a2b.js"
  size_t offset;     // into the blob
  size_t compressed_size;
  size_t size;
};

struct Asset {
  std::string content_type;
  std::string bytes;
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob) : entries_(entries), blob_(blob) {}

  // A request path ("/", "/index.html", "/assets/x.js?v=1"): "" and "/" give
  // the start page; anything not in the table gives nothing.
  std::optional<Asset> find(std::string_view request_path) const;
  size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
};

// Content type from the file extension.
std::string content_type_for(std::string_view path);

// The table generated from the built web application.
AssetTable embedded_assets();

}  // namespace veyra::host
