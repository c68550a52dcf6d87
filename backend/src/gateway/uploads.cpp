/*
 * Stores and loads uploaded pictures in the file store under random 32-character hex ids.
 * store_image decodes the data URL, accepts it only when the sniffed bytes are PNG, JPEG, GIF or
 * WEBP, and writes it under a fresh id. load_image validates the id before reading and sniffs the
 * type again from the stored bytes.
 */
#include "gateway/uploads.h"

#include <openssl/rand.h>

#include "gateway/document.h"

namespace veyra::gateway {

// Each random byte gives two hex digits, so random_hex(16) returns the 32 characters
// valid_upload_id expects. A failing random source throws instead of returning an id.
std::string random_hex(std::size_t n) {
  std::string raw(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Only exactly 32 lower-case hex characters pass, so no other string reaches the file store as a
// key.
bool valid_upload_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<StoredImage> store_image(data::FileStore& files, std::string_view data_url, std::size_t max_bytes) {
  auto decoded = decode_data_url(data_url, max_bytes);
  if (!decoded) {
    // The size in the message is in whole mebibytes, rounded down: a limit of 10485760 bytes reads
    // 10.
    if (decoded.error().status == 413) return fail(413, "图片过大，最大支持 " + std::to_string(max_bytes >> 20) + " MB");
    return decoded.error();
  }
  const FileKind kind = sniff(decoded->bytes);
  if (kind != FileKind::Png && kind != FileKind::Jpeg && kind != FileKind::Gif && kind != FileKind::Webp)
    return fail(415, kNotAnImage);
  StoredImage s{random_hex(16), mime_of(kind), decoded->bytes.size()};
  try {
    files.put(s.id, decoded->bytes);
  } catch (const std::exception&) {
    return fail(500, "图片保存失败");
  }
  return s;
}

Result<LoadedImage> load_image(const data::FileStore& files, std::string_view id) {
  if (!valid_upload_id(id)) return fail(404, "图片不存在");
  auto bytes = files.get(std::string(id));
  if (!bytes) return fail(404, "图片不存在");
  LoadedImage img;
  img.bytes = std::move(*bytes);
  img.mime = mime_of(sniff(img.bytes));
  return img;
}

}  // namespace veyra::gateway
