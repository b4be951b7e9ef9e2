// Holds what Kestry takes to change how a photo is shown against Pillow: photos that differ
// from one of Pillow's in their segments before the scan only (an EXIF Orientation, a JFIF APP0
// replaced by an Adobe APP14, an ICC profile, a thumbnail, a rating, a comment, EXIF that does
// not read whole) are shown as the same picture, decoded and turned, exactly when Kestry says
// they are.
#include "base/sha256.h"
#include "tag/jpeg_segments.h"
#include "tag/oracle/oracle_support.h"
#include "tag/photo_shown.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using tag_oracle::quoted;
using tag_oracle::read_bytes;
using tag_oracle::shell_output;

std::string stripped_digest(const std::vector<std::uint8_t>& jpeg) {
  const ByteSpan bytes(jpeg);
  const auto end = leading_appn_run_end(bytes);
  EXPECT_TRUE(end);
  return end ? sha256_hex(bytes.subspan(*end)) : std::string();
}

TEST(PhotoShownOracle, ThePictureChangesExactlyWhenPillowShowsAnother) {
  std::string pattern = (fs::temp_directory_path() / "kestry-shown-oracle-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  int status = -1;
  const std::string made =
      shell_output(std::string(KESTRY_PYTHON) + " " +
                       quoted(fs::path(KESTRY_SOURCE_DIR) / "src/tag/oracle/make_shown_photos.py") +
                       " " + quoted(dir),
                   &status);
  ASSERT_EQ(status, 0) << made;
  const std::vector<std::uint8_t> baseline = read_bytes(dir / "baseline.jpg");
  const PhotoShown seen = photo_shown(baseline);
  EXPECT_EQ(seen, (PhotoShown{0, "YCbCr"}));
  std::ifstream lines(dir / "shown.txt");
  std::string name;
  int pillow_same = 0;
  std::set<std::string> other;
  while (lines >> name >> pillow_same) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> photo = read_bytes(dir / name);
    // Each differs in its segments before the scan alone: a change of its tags, by the digest.
    EXPECT_EQ(stripped_digest(photo), stripped_digest(baseline));
    const PhotoShown shown = photo_shown(photo);
    const bool same = orientation_shown(shown.orientation) == orientation_shown(seen.orientation) &&
                      shown.colour == seen.colour;
    EXPECT_EQ(same, pillow_same == 1);
    if (!same) other.insert(name);
  }
  // The oracle itself shows a turn and a change of colours, and a turn beside EXIF that does
  // not read whole.
  EXPECT_EQ(other,
            (std::set<std::string>{"jfif_to_adobe0.jpg",
                                   "orientation3.jpg",
                                   "orientation6.jpg",
                                   "orientation6_before_an_entry_past_the_stream.jpg",
                                   "orientation6_exif_ifd_broken.jpg",
                                   "orientation8.jpg"}));
  std::error_code ec;
  if (std::getenv("KESTRY_KEEP_ORACLE_FILES") == nullptr) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kestry
