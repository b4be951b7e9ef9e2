/*
 * Runs write_mask_png against real files: a successful replacement, the two kinds of failure, and
 * a write that breaks off part way. Besides the returned error, the tests look at what the folder
 * holds afterwards, since the promise is that a target is replaced whole or not at all.
 */
#include "mask/mask_png.h"

#include "project/export_files.h"
#include "project/test_folder.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

TEST(MaskPng, WritesAndOverwrites) {
  TestFolder folder;
  // The old text would leave a tail behind the new bytes if the file were overwritten in place
  // without being cut, and the check for the IEND ending would fail.
  const auto path = folder.write("m.png", "an older file, longer than the mask that replaces it");
  MaskRaster r = make_mask_raster(9, 2);
  // Nine pixels need two bytes per row. 0xFF 0x80 sets all nine pixels of the first row; 0x01 0x00
  // sets only the eighth of the second.
  r.bits = {0xFF, 0x80, 0x01, 0x00};
  ASSERT_TRUE(write_mask_png(path, r));
  const auto bytes = read_file_bytes(path);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(bytes->ends_with(std::string("IEND\xae\x42\x60\x82", 8)));
  // Nothing else is left in the folder: the temporary file was renamed over the target.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1U);
}

TEST(MaskPng, Failures) {
  TestFolder folder;
  const MaskRaster good = make_mask_raster(3, 3);
  const auto missing = folder.path() / "no-such-folder" / "m.png";
  const auto io = write_mask_png(missing, good);
  ASSERT_FALSE(io);
  EXPECT_TRUE(std::holds_alternative<ToolError::Io>(io.error().value));
  EXPECT_TRUE(format_tool_error(io.error()).starts_with(missing.string() + ": "));

  MaskRaster bad = make_mask_raster(3, 3);
  // A width of 3 takes one byte per row, so three rows need 3 bytes; with one removed, the encoder
  // has to refuse the 2 that are left.
  bad.bits.pop_back();
  const auto path = folder.path() / "bad.png";
  const auto encoder = write_mask_png(path, bad);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(format_tool_error(encoder.error()),
            path.string() + ":0: png: 2 bytes of bits for 3 x 3, which needs 3");
  const auto empty = write_mask_png(path, make_mask_raster(0, 4));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(format_tool_error(empty.error()).starts_with(path.string() + ":0: png: "));
}

TEST(MaskPng, AFailedWriteIsThePngErrorAndLeavesTheOldFile) {
  TestFolder folder;
  const auto path = folder.write("m.png", "the earlier run's mask");
  MaskRaster r = make_mask_raster(64, 64);
  // Varied bytes keep the compressed mask above the limit set below, where an all-clear raster
  // would shrink to very little. Multiplying by 37 runs through all 256 byte values before
  // repeating, so the 512 bytes hold each value twice.
  for (std::size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = static_cast<std::uint8_t>(i * 37);
  {
    // Room for less than the encoded mask: the write fails as on a full disk.
    const testing::FileSizeLimit full(40);
    ASSERT_TRUE(full.ok());
    const auto written = write_mask_png(path, r);
    ASSERT_FALSE(written);
    const auto* parse = std::get_if<ToolError::Parse>(&written.error().value);
    ASSERT_NE(parse, nullptr) << format_tool_error(written.error());
    EXPECT_EQ(format_tool_error(written.error()),
              path.string() + ":0: png: File too large (os error 27)");
  }
  EXPECT_EQ(read_file_bytes(path).value(), "the earlier run's mask");
  // One entry means that the half-written temporary file was removed as well.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1U);
}

}  // namespace
}  // namespace kestry
