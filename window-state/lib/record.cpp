/*
 * Implements TrackFlags validation and the binary codec for window records. encode_records appends
 * each field's native bytes through put, which refuses to compile on a big-endian host, so the
 * output is little-endian. decode_records walks the same layout with a bounds-checked Reader and
 * gives up on the first short read, bad boolean byte or non-UTF-8 label. Both functions must list
 * the fields in the same order, or saved files decode into the wrong fields.
 */
#include "veyra/window_state/record.hpp"

#include <bit>
#include <cstring>

#include "veyra/text.hpp"

namespace veyra::window_state {

// Bits 0 to 5 are all defined, so any value up to 63 passes. 64 or more fails with the text that
// the command tests expect.
Expected<TrackFlags> TrackFlags::from_bits(uint64_t bits) {
  if (bits > kAll) return make_error("Invalid state flags bits: " + std::to_string(bits));
  return TrackFlags(static_cast<uint32_t>(bits));
}

namespace {

template <class T>
void put(std::string& out, T value) {
  static_assert(std::endian::native == std::endian::little, "little-endian host expected");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  template <class T>
  bool get(T& value) {
    if (data_.size() - pos_ < sizeof(T)) return false;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool get_bool(bool& value) {
    uint8_t b = 0;
    if (!get(b) || b > 1) return false;
    value = b == 1;
    return true;
  }
  bool get_bytes(uint64_t n, std::string_view& out) {
    // pos_ never passes the size, so the subtraction cannot wrap. Comparing the remaining length,
    // rather than pos_ + n, also keeps a huge 64-bit length from overflowing.
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

std::string encode_records(const WindowRecordMap& records) {
  std::string out;
  put<uint64_t>(out, records.size());
  for (const auto& [label, r] : records) {
    put<uint64_t>(out, label.size());
    out += label;
    put<double>(out, r.width);
    put<double>(out, r.height);
    put<int32_t>(out, r.x);
    put<int32_t>(out, r.y);
    put<uint8_t>(out, r.maximized);
    put<uint8_t>(out, r.visible);
    put<uint8_t>(out, r.decorated);
    put<uint8_t>(out, r.fullscreen);
  }
  return out;
}

std::optional<WindowRecordMap> decode_records(std::string_view bytes) {
  Reader in(bytes);
  uint64_t count = 0;
  if (!in.get(count)) return std::nullopt;
  WindowRecordMap records;
  // A huge count allocates nothing up front, because the loop fails as soon as the data runs out.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t len = 0;
    std::string_view label;
    WindowRecord r;
    if (!in.get(len) || !in.get_bytes(len, label) || !is_valid_utf8(label)) return std::nullopt;
    if (!in.get(r.width) || !in.get(r.height) || !in.get(r.x) || !in.get(r.y) || !in.get_bool(r.maximized) ||
        !in.get_bool(r.visible) || !in.get_bool(r.decorated) || !in.get_bool(r.fullscreen))
      return std::nullopt;
    // A repeated label overwrites the earlier record. Bytes after the last record are not checked.
    records.insert_or_assign(std::string(label), r);
  }
  return records;
}

}  // namespace veyra::window_state
