/*
 * Checks the record codec byte for byte and against damaged input, plus the TrackFlags upper
 * bound. The samples use a negative position, a fractional width, a non-ASCII label and every
 * boolean in both states, so a round trip catches a swapped or dropped field.
 */
#include <gtest/gtest.h>

#include "veyra/window_state/record.hpp"

using namespace veyra::window_state;

namespace {

WindowRecordMap sample() {
  WindowRecordMap m;
  m["main"] = WindowRecord{960.5, 600, -20, 35, true, false, true, false};
  m["设置"] = WindowRecord{300, 200, 1, 2, false, true, false, true};
  return m;
}

}  // namespace

TEST(WindowRecordCodec, RoundTripKeepsEveryField) {
  const auto bytes = encode_records(sample());
  const auto back = decode_records(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, sample());
}

TEST(WindowRecordCodec, LayoutIsLittleEndianWith36BytesPlusLabel) {
  WindowRecordMap m;
  m["main"] = WindowRecord{1.0, 2.0, -1, 7, false, true, true, false};
  const std::string b = encode_records(m);
  // The 8-byte count comes first. One record then takes 36 bytes: an 8-byte length, two 8-byte
  // sizes, two 4-byte coordinates and four boolean bytes. The 4-byte label follows the length, so
  // width starts at 20, x at 36, y at 40 and the booleans at 44.
  ASSERT_EQ(b.size(), 8u + 36u + 4u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(8, 8), std::string("\x04\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(16, 4), "main");
  EXPECT_EQ(b.substr(20, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));  // 1.0
  EXPECT_EQ(b.substr(36, 4), std::string("\xFF\xFF\xFF\xFF", 4));      // -1
  EXPECT_EQ(b.substr(40, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(b.substr(44, 4), std::string("\0\x01\x01\0", 4));
}

TEST(WindowRecordCodec, InvalidContentGivesNothing) {
  const std::string good = encode_records(sample());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string bool2 = good;
  // "main" sorts before the other label, so offset 44 is its first boolean byte.
  bool2[8 + 8 + 4 + 24] = 2;  // "main" record, maximized byte
  std::string bad_label = encode_records({{"ab", WindowRecord{}}});
  // Overwrites both label bytes with a sequence that, according to the case name, is_valid_utf8
  // refuses.
  bad_label[16] = '\xC3';
  bad_label[17] = '\x28';
  std::string huge_count = good;
  // Sets the highest byte of the little-endian count, so decoding runs out of data long before
  // reaching that many records.
  huge_count[7] = '\x7F';
  const Case cases[] = {
      {"empty", ""},
      {"short count", std::string("\x01\0\0", 3)},
      {"short record", good.substr(0, good.size() - 1)},
      {"boolean byte 2", bool2},
      {"label not UTF-8", bad_label},
      {"count beyond data", huge_count},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_records(c.bytes).has_value()) << c.name;
}

TEST(TrackFlagsTest, SixtyFourAndAboveRefusedWithText) {
  EXPECT_TRUE(TrackFlags::from_bits(63).has_value());
  auto bad = TrackFlags::from_bits(64);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Invalid state flags bits: 64");
}
