// Window geometry records and their file encoding.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veyra/expected.hpp"

namespace veyra::window_state {

// Which window properties are saved and restored.
class TrackFlags {
 public:
  static constexpr uint32_t kSize = 1;
  static constexpr uint32_t kPosition = 2;
  static constexpr uint32_t kMaximized = 4;
  static constexpr uint32_t kVisible = 8;
  static constexpr uint32_t kDecorations = 16;
  static constexpr uint32_t kFullscreen = 32;
  static constexpr uint32_t kAll = 63;

  constexpr TrackFlags() = default;
  // Fails with "Invalid state flags bits: N" for any undefined bit.
  static Expected<TrackFlags> from_bits(uint64_t bits);
  static constexpr TrackFlags all() { return TrackFlags(kAll); }

  constexpr bool contains(uint32_t bit) const { return (bits_ & bit) == bit; }
  constexpr bool intersects(uint32_t bits) const { return (bits_ & bits) != 0; }
  constexpr uint32_t bits() const { return bits_; }

 private:
  constexpr explicit TrackFlags(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

struct WindowRecord {
  double width = 0;
  double height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowRecord&) const = default;
  bool is_default() const { return *this == WindowRecord{}; }
};

using WindowRecordMap = std::map<std::string, WindowRecord, std::less<>>;

// Little-endian: u64 count, then per record u64 label length, label bytes,
// f64 width, f64 height, i32 x, i32 y and four boolean bytes.
std::string encode_records(const WindowRecordMap& records);
// Empty optional for short data, a label that is not UTF-8 or a boolean byte
// other than 0 and 1.
std::optional<WindowRecordMap> decode_records(std::string_view bytes);

}  // namespace veyra::window_state
