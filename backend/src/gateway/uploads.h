// Stored images: checked by their bytes, kept in the file store (the data folder or a shared
// folder) under an unguessable id.
#pragma once
#include <string>
#include <string_view>

#include "data/files.h"
#include "gateway/result.h"

namespace veyra::gateway {

struct StoredImage {
  std::string id;    // 32 lower-case hexadecimal characters
  std::string mime;  // from the bytes
  std::size_t size = 0;
};

inline constexpr const char* kNotAnImage = "上传的文件不是有效的图片（支持 PNG、JPEG、GIF、WEBP）";

// Decodes a data URL, checks that the bytes are a PNG, JPEG, GIF or WEBP picture and
// writes them; fails with 413 past max_bytes and 415 for anything else.
Result<StoredImage> store_image(data::FileStore& files, std::string_view data_url, std::size_t max_bytes);

bool valid_upload_id(std::string_view id);
// Reads a stored picture; nullopt-like error 404 for an unknown or malformed id.
struct LoadedImage {
  std::string mime;
  std::string bytes;
};
Result<LoadedImage> load_image(const data::FileStore& files, std::string_view id);

std::string random_hex(std::size_t bytes);

}  // namespace veyra::gateway
