#include <gtest/gtest.h>

#include <filesystem>

#include "gateway/document.h"
#include "gateway/uploads.h"
#include "test_files.h"

using namespace veyra::gateway;
using namespace veyra::gateway::testing;

TEST(GatewayUploads, ImagesRoundTripUnderAnUnguessableId) {
  auto dir = temp_dir("up");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
  auto a = store_image(dir.string(), "data:image/png;base64," + base64_encode(png), 1 << 20);
  ASSERT_TRUE(a) << a.error().message;
  auto b = store_image(dir.string(), "data:image/png;base64," + base64_encode(png), 1 << 20);
  ASSERT_TRUE(b);
  EXPECT_TRUE(valid_upload_id(a->id));
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->mime, "image/png");
  auto back = load_image(dir.string(), a->id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, png);
  EXPECT_EQ(back->mime, "image/png");
  // The declared type does not matter, the bytes do.
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(32, '\x02');
  auto c = store_image(dir.string(), "data:image/png;base64," + base64_encode(jpeg), 1 << 20);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mime, "image/jpeg");
  std::filesystem::remove_all(dir);
}

TEST(GatewayUploads, NonImagesOversizeAndBadIdsAreRefused) {
  auto dir = temp_dir("up2");
  auto text = store_image(dir.string(), "data:image/png;base64," + base64_encode("<svg onload=alert(1)>"), 1 << 20);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().status, 415);
  EXPECT_EQ(text.error().message, kNotAnImage);
  const std::string big = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4096, 'x');
  auto large = store_image(dir.string(), "data:image/png;base64," + base64_encode(big), 1024);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().status, 413);
  for (auto id : {"../../etc/passwd", "", "ABCDEF0123456789abcdef0123456789", "0123456789abcdef0123456789abcdef"})
    EXPECT_FALSE(load_image(dir.string(), id)) << id;
  std::filesystem::remove_all(dir);
}
