// Photos with fill bytes (0xFF) before their markers, which the JPEG standard allows in any
// number and djpeg decodes cleanly: each images mode delivers them, the run and the re-check
// pass, the recorded pixel-stream digest is the one an independent stripper takes, and the
// delivered photos decode to the camera's pixels. A photo whose segments cannot be walked at
// all is refused before anything is written.

#include "base/sha256.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path fill_scratch() {
  static const fs::path root = testing::process_scratch_folder("fill_bytes_oracle");
  return root;
}

fs::path fill_export() {
  const fs::path dir = fill_scratch() / "export";
  if (!fs::exists(dir)) {
    EXPECT_TRUE(
        testing::generate_export(dir, "--frames 6 --photo-size 48 --cloud-points 500 > /dev/null"));
  }
  return dir;
}

std::vector<fs::path> photos_of(const fs::path& export_dir) {
  std::vector<fs::path> photos;
  for (const char* camera : {"Camera1", "Camera2"}) {
    for (const auto& entry : fs::directory_iterator(export_dir / camera)) {
      if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// The offsets of the markers a decoder meets before the image data (from the first segment
// after SOI up to the first start of scan), walked by the lengths alone, and of the closing
// end-of-image marker.
struct Markers {
  std::vector<std::size_t> head;  // in file order
  std::vector<std::uint8_t> kinds;
  std::size_t eoi = 0;
};

Markers markers_of(const std::string& jpeg) {
  Markers m;
  std::size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    const auto kind = static_cast<std::uint8_t>(jpeg[p + 1]);
    m.head.push_back(p);
    m.kinds.push_back(kind);
    if (kind == 0xDA) break;
    p += 2 + ((static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[p + 2])) << 8) |
              static_cast<std::uint8_t>(jpeg[p + 3]));
  }
  m.eoi = jpeg.size() - 2;
  EXPECT_EQ(jpeg.substr(m.eoi), "\xFF\xD9");
  return m;
}

std::string with_fill_at(std::string jpeg, std::vector<std::size_t> offsets, std::size_t count) {
  std::sort(offsets.rbegin(), offsets.rend());
  for (const std::size_t at : offsets) jpeg.insert(at, count, '\xFF');
  return jpeg;
}

std::size_t first_of(const Markers& m, const std::function<bool(std::uint8_t)>& kind) {
  for (std::size_t i = 0; i < m.kinds.size(); ++i) {
    if (kind(m.kinds[i])) return m.head[i];
  }
  ADD_FAILURE() << "no such marker";
  return 2;
}

// Fill bytes before one marker or before all of them, a different place for each photo.
struct Placement {
  std::string name;
  std::function<std::vector<std::size_t>(const Markers&)> where;
};

const std::vector<Placement>& placements() {
  static const std::vector<Placement> all = {
      {"before the first segment", [](const Markers& m) { return std::vector{m.head.front()}; }},
      {"before the EXIF segment",
       [](const Markers& m) {
         return std::vector{first_of(m, [](std::uint8_t k) { return k == 0xE1; })};
       }},
      {"before the first segment after the application segments",
       [](const Markers& m) {
         return std::vector{first_of(m, [](std::uint8_t k) { return (k & 0xF0) != 0xE0; })};
       }},
      {"before the frame header",
       [](const Markers& m) {
         return std::vector{first_of(m, [](std::uint8_t k) { return k == 0xC0 || k == 0xC2; })};
       }},
      {"before the start of scan",
       [](const Markers& m) {
         return std::vector{first_of(m, [](std::uint8_t k) { return k == 0xDA; })};
       }},
      {"before the end-of-image marker", [](const Markers& m) { return std::vector{m.eoi}; }},
      {"before every marker",
       [](const Markers& m) {
         std::vector<std::size_t> all = m.head;
         all.push_back(m.eoi);
         return all;
       }},
  };
  return all;
}

struct Decoded {
  std::string pixels;    // SHA-256 of djpeg's PPM
  std::string warnings;  // what djpeg said on its error stream
};

Decoded djpeg(const fs::path& photo) {
  const std::string quoted = testing::shell_quote(photo.string());
  return {testing::command_output("djpeg -ppm " + quoted + " | sha256sum | cut -c1-64"),
          testing::command_output("djpeg -ppm " + quoted + " 2>&1 >/dev/null")};
}

// The APPn-stripped digest as the Python stripper written apart from the C++ walkers takes it.
std::string independent_stripped_digest(const fs::path& photo) {
  std::string out = testing::command_output(
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/tag/oracle/appn_strip.py") + " " +
      testing::shell_quote(photo.string()));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The generated export with fill bytes put into every photo, each photo's placement and count
// of fill bytes its own; for each photo (by its path relative to the export) the pixels the
// camera's own photo decodes to.
struct Filled {
  fs::path export_dir;
  std::map<std::string, std::string> pixels;
  std::map<std::string, std::string> stripped;  // the independent stripper's digest
  bool made = false;
};

const Filled& filled() {
  static const Filled made = [] {
    Filled f;
    f.export_dir = fill_scratch() / "filled";
    fs::copy(fill_export(), f.export_dir, fs::copy_options::recursive);
    const std::vector<fs::path> photos = photos_of(f.export_dir);
    EXPECT_GE(photos.size(), placements().size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const Placement& placement = placements()[i % placements().size()];
      SCOPED_TRACE(photos[i].string() + ", fill bytes " + placement.name);
      const Decoded before = djpeg(photos[i]);
      const std::string bytes = testing::read_bytes(photos[i]);
      testing::write_bytes(photos[i],
                           with_fill_at(bytes, placement.where(markers_of(bytes)), 1 + i % 3));
      const Decoded after = djpeg(photos[i]);
      EXPECT_EQ(after.pixels, before.pixels);
      EXPECT_EQ(after.warnings, "") << "djpeg must decode the photo cleanly";
      const std::string key = photos[i].lexically_relative(f.export_dir).generic_string();
      f.pixels[key] = before.pixels;
      f.stripped[key] = independent_stripped_digest(photos[i]);
    }
    f.made = !::testing::Test::HasFailure();
    return f;
  }();
  return made;
}

TEST(FillBytesOracle, EveryImagesModeDeliversPhotosWithFillBytesAndTheRecheckPasses) {
  const Filled& f = filled();
  ASSERT_TRUE(f.made);
  for (const ImagesMode mode :
       {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace, ImagesMode::None}) {
    const std::string name(images_mode_name(mode));
    SCOPED_TRACE(name);
    const fs::path export_dir = fill_scratch() / ("export-" + name);
    fs::copy(f.export_dir, export_dir, fs::copy_options::recursive);
    PrepOptions options;
    options.export_dir = export_dir;
    options.out_dir = fill_scratch() / ("package-" + name);
    options.targets = available_targets();
    options.images = mode;
    RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(run) << format_tool_error(run.error());
    auto report = verify_existing_package(options.out_dir);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
        << ::testing::PrintToString(report->failures);

    auto manifest =
        read_manifest_json(testing::read_bytes(options.out_dir / "kestry-manifest.json"));
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(manifest->images);
    EXPECT_EQ(manifest->images->images.size(), mode == ImagesMode::None ? 0 : f.pixels.size());
    for (const ImageRecord& record : manifest->images->images) {
      SCOPED_TRACE(record.name);
      EXPECT_EQ(record.stripped_sha256, f.stripped.at(record.source));
      // The delivered photo, and in place the export's own, show the camera's pixels.
      EXPECT_EQ(djpeg(options.out_dir / "images" / record.name).pixels, f.pixels.at(record.source));
      EXPECT_EQ(djpeg(export_dir / record.source).pixels, f.pixels.at(record.source));
    }
  }
}

TEST(FillBytesOracle, APhotoWhoseSegmentsCannotBeWalkedIsRefusedBeforeAnythingIsWritten) {
  for (const ImagesMode mode :
       {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace, ImagesMode::None}) {
    const std::string name(images_mode_name(mode));
    SCOPED_TRACE(name);
    const fs::path export_dir = fill_scratch() / ("broken-export-" + name);
    fs::copy(fill_export(), export_dir, fs::copy_options::recursive);
    // A stray byte where the second segment's marker should stand, which djpeg passes over
    // with a warning: the segment walkers cannot go on.
    const fs::path broken = photos_of(export_dir).back();
    std::string bytes = testing::read_bytes(broken);
    const Markers m = markers_of(bytes);
    bytes.insert(m.head.at(1), 1, '\x00');
    testing::write_bytes(broken, bytes);
    std::map<std::string, std::string> before;
    for (const fs::path& photo : photos_of(export_dir)) {
      before[photo.string()] = sha256_hex(testing::read_bytes(photo));
    }

    PrepOptions options;
    options.export_dir = export_dir;
    options.out_dir = fill_scratch() / ("broken-package-" + name);
    options.targets = available_targets();
    options.images = mode;
    RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(run);
    const std::string text = format_tool_error(run.error());
    EXPECT_NE(text.find("1 photo of the export cannot be read as a JPEG"), std::string::npos)
        << text;
    EXPECT_NE(text.find(broken.string() + " (JPEG: truncated: expected a marker)"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(options.out_dir)) << "the run wrote into --out before it refused";
    for (const fs::path& photo : photos_of(export_dir)) {
      EXPECT_EQ(sha256_hex(testing::read_bytes(photo)), before.at(photo.string())) << photo;
    }
  }
}

}  // namespace
}  // namespace kestry
