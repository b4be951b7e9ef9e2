/*
 * Tests the byte check and the package check apart. The first test runs a table of PNG byte
 * strings through check_mask_png, some from the product's encoder and some put together here with
 * zlib, which allows shapes that encoder is not asked for. The second writes a small package into
 * a temporary folder, makes one change to it per case and compares the findings of
 * check_mask_files. Expected texts are matched by their start only, so the tail of a message may
 * change freely.
 */
#include "verify/mask_check.h"

#include "base/png.h"
#include "base/test_support.h"

#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, the order big_endian_32 reads: 20 becomes 00 00 00 14.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One chunk with a true CRC.
void chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // Marks where the type begins, because the CRC runs over type and data and leaves out the length
  // just written.
  const std::size_t from = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0L, out.data() + from, 4 + data.size())));
}

// A PNG of the given header fields whose IDAT holds `raw` deflated: the shape of a file an
// editor could leave, built without the product's encoder.
Bytes png_of(
    std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour, const Bytes& raw) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // The three zeros are the compression, filter and interlace methods, which the check requires to
  // be 0.
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  // compressBound gives the worst case to allocate; compress2 then overwrites size with the real
  // length, and the resize drops the unused tail before it can end up in the chunk.
  uLongf size = compressBound(raw.size());
  Bytes deflated(size);
  EXPECT_EQ(compress2(deflated.data(), &size, raw.data(), raw.size(), 9), Z_OK);
  deflated.resize(size);
  chunk(out, "IDAT", deflated);
  chunk(out, "IEND", {});
  return out;
}

// The bits are rows packed without filter bytes: 20 x 6 pixels give 3 * 6 = 18 bytes. If encoding
// fails, the expectation records it and an empty result is returned, so the error is not
// dereferenced as a value.
Bytes encoded(std::uint32_t w, std::uint32_t h) {
  Bytes bits(std::size_t{(w + 7) / 8} * h, 0xF0);
  auto png = encode_png_gray1(w, h, bits);
  EXPECT_TRUE(png) << png.error();
  return png ? *png : Bytes{};
}

// A width of 20 is no multiple of eight, so the rounding up of a row is tested too: 3 bytes and a
// filter byte make 4, and six rows make the 24 in the messages below.
TEST(MaskCheck, EachWayAMaskFileGoesWrongIsNamed) {
  const std::uint32_t w = 20;
  const std::uint32_t h = 6;
  const Bytes good = encoded(w, h);
  struct Case {
    std::string what;
    Bytes bytes;
    std::string failure_start;  // empty: the mask passes
  };
  Bytes flipped = good;
  // Counted from the end: 12 bytes of IEND and 4 of the IDAT chunk's CRC come last, so this hits
  // the fourth byte from the end of the IDAT data.
  flipped[flipped.size() - 20] ^= 0x01;  // inside IDAT: its CRC no longer holds
  Bytes upfiltered(std::size_t{(w + 7) / 8 + 1} * h, 0);
  // Puts filter type 2 at the start of each row, at bytes 0, 4, 8 and so on.
  for (std::size_t row = 0; row < h; ++row) upfiltered[row * ((w + 7) / 8 + 1)] = 2;
  Bytes bad_filter = upfiltered;
  // 5 is the first value past the valid filter types 0 to 4.
  bad_filter[0] = 5;
  Bytes with_text = good;
  {
    // The last 12 bytes are the IEND chunk. It is taken off and put back behind the text chunk,
    // because the check stops at IEND and would not see a chunk after it.
    Bytes tail(with_text.end() - 12, with_text.end());
    with_text.resize(with_text.size() - 12);
    // The length is given because the literal holds a NUL, at which the string would otherwise
    // stop: 7 + 1 + 12 = 20.
    const std::string words("Comment\0made by hand", 20);
    chunk(with_text, "tEXt", Bytes(words.begin(), words.end()));
    with_text.insert(with_text.end(), tail.begin(), tail.end());
  }
  // The sizes are chosen to reach one check each. 50 bytes hold the signature and header (33) and
  // end inside the next chunk. A width of 21 still packs into 3 bytes, so only the header tells it
  // from 20. Five rows give 20 of the 24 bytes, and seven give 28.
  const Case cases[] = {
      {"the product's own encoding", good, ""},
      {"other filters and an ancillary chunk", png_of(w, h, 1, 0, upfiltered), ""},
      {"a text chunk before IEND", with_text, ""},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "it does not start with the PNG"},
      {"empty", Bytes{}, "it does not start with the PNG"},
      {"cut short", Bytes(good.begin(), good.begin() + 50), "a chunk claims"},
      {"cut before IEND", Bytes(good.begin(), good.end() - 12), "the PNG ends before its IEND"},
      {"a damaged byte", flipped, "the CRC of its IDAT chunk does not hold"},
      {"another size",
       encoded(w + 1, h),
       "it is 21 x 6 pixels where its camera's photos are 20 x 6"},
      {"eight-bit grey",
       png_of(w, h, 8, 0, Bytes(std::size_t{w + 1} * h, 0)),
       "it holds 8-bit pixels of colour type 0"},
      {"rows missing",
       png_of(w, h, 1, 0, Bytes(std::size_t{(w + 7) / 8 + 1} * (h - 1), 0)),
       "the image data hold 20 of the 24 bytes"},
      {"rows past the end",
       png_of(w, h, 1, 0, Bytes(std::size_t{(w + 7) / 8 + 1} * (h + 1), 0)),
       "the image data inflate to more than the 24 bytes"},
      {"a filter PNG does not have",
       png_of(w, h, 1, 0, bad_filter),
       "row 0 starts with filter type 5"},
      // A few kB that would inflate to a gigabyte: refused after the first rows' worth.
      {"a deflate bomb",
       png_of(w, h, 1, 0, Bytes(std::size_t{1} << 24, 0)),
       "the image data inflate to more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = check_mask_png(c.bytes, w, h);
    if (c.failure_start.empty()) {
      EXPECT_FALSE(failure) << *failure;
    } else {
      // Must be an ASSERT: the next line dereferences the failure.
      ASSERT_TRUE(failure);
      EXPECT_TRUE(failure->starts_with(c.failure_start)) << *failure;
    }
  }
}

Manifest manifest_with_masks(std::string policy) {
  Manifest m;
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    CalibrationSection c;
    c.as_read.index = id;
    // The two widths differ so that a mask checked against the wrong camera fails; the heights are
    // equal.
    c.as_read.width = id == CameraId::Camera1 ? 16 : 24;
    c.as_read.height = 8;
    m.calibration.push_back(c);
  }
  MaskSection masks;
  masks.policy = std::move(policy);
  masks.cameras = {MaskCameraRecord{.camera = "C1"}, MaskCameraRecord{.camera = "C2"}};
  m.masks = masks;
  return m;
}

// The view carries its length, so zero bytes in the PNG do not cut it short.
void write_bytes(const testing::TestFolder& package, const fs::path& relative, const Bytes& b) {
  package.write(relative, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The files a run in ground mode writes for two cameras and two frames.
void write_ground_package(const testing::TestFolder& package) {
  // The sizes here must agree with the calibration in manifest_with_masks, and the two ground
  // masks with the frames_written the test sets.
  write_bytes(package, "masks/C1_rim.png", encoded(16, 8));
  write_bytes(package, "masks/C1_rim88.png", encoded(16, 8));
  write_bytes(package, "masks/C2_rim.png", encoded(24, 8));
  write_bytes(package, "masks/C2_rim88.png", encoded(24, 8));
  write_bytes(package, "masks/ground/C1_0001.png", encoded(16, 8));
  write_bytes(package, "masks/ground/C2_0001.png", encoded(24, 8));
}

TEST(MaskCheck, EveryMaskTheSectionImpliesIsThereAndOfItsCamerasSize) {
  struct Case {
    std::string what;
    std::function<void(const testing::TestFolder&)> change;
    std::vector<std::string> failures_start;
  };
  const Case cases[] = {
      {"untouched", [](const testing::TestFolder&) {}, {}},
      {"a rim mask deleted",
       [](const testing::TestFolder& p) { fs::remove(p / "masks/C2_rim88.png"); },
       {"masks/C2_rim88.png: the mask is missing"}},
      {"a rim mask that is a dangling link",
       [](const testing::TestFolder& p) {
         // The file has to go first, since create_symlink fails on a path that exists.
         fs::remove(p / "masks/C1_rim.png");
         fs::create_symlink("nowhere.png", p / "masks/C1_rim.png");
       },
       {"masks/C1_rim.png: the mask is missing"}},
      {"a ground mask of the other camera's size",
       [](const testing::TestFolder& p) {
         // Overwrites the file, so the count stays at 2 and only the size is reported.
         write_bytes(p, "masks/ground/C2_0001.png", encoded(16, 8));
       },
       {"masks/ground/C2_0001.png: it is 16 x 8 pixels where its camera's photos are 24 x 8"}},
      {"a ground mask deleted",
       [](const testing::TestFolder& p) { fs::remove(p / "masks/ground/C1_0001.png"); },
       {"masks/ground/: the manifest says the run wrote 2 masks here and the package holds 1"}},
      {"a ground mask that is no PNG",
       [](const testing::TestFolder& p) { p.write("masks/ground/C1_0001.png", "hello"); },
       {"masks/ground/C1_0001.png: it does not start with the PNG signature"}},
      {"a shell mask added that is cut short",
       [](const testing::TestFolder& p) {
         const Bytes shell = encoded(16, 8);
         // 30 bytes end inside the header chunk: it starts at 8 and claims 13 bytes of data, where
         // 22 - 12 = 10 are left.
         write_bytes(p, "masks/C1_shell.png", Bytes(shell.begin(), shell.begin() + 30));
       },
       {"masks/C1_shell.png: a chunk claims"}},
  };
  Manifest manifest = manifest_with_masks("ground");
  manifest.masks->ground = GroundMaskSection{.frames_written = 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no change carries over into the next.
    testing::TestFolder package("mask-check");
    write_ground_package(package);
    c.change(package);
    const std::vector<Finding> failures = check_mask_files(package.path(), manifest);
    // Stops the test on a wrong count, which keeps the index into failures_start in range below.
    ASSERT_EQ(failures.size(), c.failures_start.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_TRUE(failures[i].found.starts_with(c.failures_start[i])) << failures[i].found;
      // The way on makes the masks again: the first run's command, into a fresh folder.
      ASSERT_TRUE(failures[i].way_on && failures[i].way_on->run) << failures[i].found;
      EXPECT_TRUE(failures[i].way_on->run->fresh_out) << failures[i].found;
      EXPECT_FALSE(failures[i].way_on->run->as_it_is_now) << failures[i].found;
    }
  }

  // No mask section (masks none, or an older run): nothing is implied.
  testing::TestFolder empty("mask-check");
  Manifest none = manifest_with_masks("rim");
  none.masks.reset();
  EXPECT_TRUE(check_mask_files(empty.path(), none).empty());
  // A dry run records its mask design and writes no mask.
  Manifest dry = manifest_with_masks("rim");
  dry.run_options.dry_run = true;
  EXPECT_TRUE(check_mask_files(empty.path(), dry).empty());
  // Two cameras with a rim and a rim88 mask each make four missing files. The same empty folder
  // passed just above, so it was the dry run flag that silenced the check.
  EXPECT_EQ(check_mask_files(empty.path(), manifest_with_masks("rim")).size(), 4u);
  // A static package implies no rim mask.
  EXPECT_TRUE(check_mask_files(empty.path(), manifest_with_masks("static")).empty());
}

}  // namespace
}  // namespace kestry
