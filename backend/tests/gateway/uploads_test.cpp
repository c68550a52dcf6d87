/*
 * Runs the upload tests once for each storage place, the data folder store and the shared folder
 * store, through a parameterized fixture whose open() builds that store on a per-test temporary
 * directory. Images sent as base64 data URLs must come back byte for byte under distinct valid
 * ids, with the type taken from the bytes. Non-images, oversize images and malformed or unknown
 * ids are refused, and a missing shared folder fails at construction.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "data/files.h"
#include "gateway/document.h"
#include "gateway/uploads.h"
#include "test_files.h"

using namespace veyra::gateway;
using namespace veyra::gateway::testing;

// Both places uploads can live: the data folder and a folder instances share.
struct Place {
  const char* name;
  // Builds a store on the given directory path; the test owns the returned store.
  std::function<std::unique_ptr<veyra::data::FileStore>(const std::string&)> open;
};
class GatewayUploads : public ::testing::TestWithParam<Place> {
 protected:
  std::unique_ptr<veyra::data::FileStore> open(const std::filesystem::path& dir) { return GetParam().open(dir.string()); }
};
// Each instantiation is named after Place::name, so the test output shows which store failed.
INSTANTIATE_TEST_SUITE_P(
    Places, GatewayUploads,
    ::testing::Values(Place{"data_folder", [](const std::string& d) { return std::make_unique<veyra::data::DataFolderFiles>(d); }},
                      Place{"shared_folder",
                            [](const std::string& d) {
                              // Created first because the shared folder store throws when its
                              // folder is missing, as the last test shows.
                              std::filesystem::create_directories(d);
                              return std::make_unique<veyra::data::SharedFolderFiles>(d);
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(GatewayUploads, ImagesRoundTripUnderAnUnguessableId) {
  auto dir = temp_dir("up");
  auto files = open(dir);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
  auto a = store_image(*files, "data:image/png;base64," + base64_encode(png), 1 << 20);
  ASSERT_TRUE(a) << a.error().message;
  auto b = store_image(*files, "data:image/png;base64," + base64_encode(png), 1 << 20);
  ASSERT_TRUE(b);
  EXPECT_TRUE(valid_upload_id(a->id));
  // Storing identical bytes twice gives two different ids, so an id is not derived from the
  // content.
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->mime, "image/png");
  auto back = load_image(*files, a->id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, png);
  EXPECT_EQ(back->mime, "image/png");
  // The declared type does not matter, the bytes do.
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(32, '\x02');
  auto c = store_image(*files, "data:image/png;base64," + base64_encode(jpeg), 1 << 20);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mime, "image/jpeg");
  std::filesystem::remove_all(dir);
}

TEST_P(GatewayUploads, NonImagesOversizeAndBadIdsAreRefused) {
  auto dir = temp_dir("up2");
  auto files = open(dir);
  // Markup sent under an image data URL is refused with 415 because its bytes are not a picture.
  auto text = store_image(*files, "data:image/png;base64," + base64_encode("<svg onload=alert(1)>"), 1 << 20);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().status, 415);
  EXPECT_EQ(text.error().message, kNotAnImage);
  const std::string big = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4096, 'x');
  // An image of 8 + 4096 = 4104 bytes against a 1024-byte limit gives 413.
  auto large = store_image(*files, "data:image/png;base64," + base64_encode(big), 1024);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().status, 413);
  // A path traversal, an empty id, a mixed-case id and an id that was never stored all fail to
  // load.
  for (auto id : {"../../etc/passwd", "", "ABCDEF0123456789abcdef0123456789", "0123456789abcdef0123456789abcdef"})
    EXPECT_FALSE(load_image(*files, id)) << id;
  std::filesystem::remove_all(dir);
}

TEST(GatewaySharedFolder, AMissingFolderIsRefusedAtStart) {
  auto dir = temp_dir("up3");
  EXPECT_THROW(veyra::data::SharedFolderFiles files((dir / "not-mounted").string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}
