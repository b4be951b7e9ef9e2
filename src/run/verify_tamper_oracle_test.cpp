// A package written by a full prep run, then changed the ways a package goes wrong (a digit of
// a carrier file, one byte of a photo's pixels, a photo's GPS latitude rewritten by exiftool)
// and verified again: each change fails the verification with its own finding.

#include "base/sha256.h"
#include "base/utf8.h"
#include "georef/identify.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/verify_stage.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The folder is set up once, on the first call, and every later call returns the same path. The
// tests therefore share one root and keep apart only by the names they put under it, so a new test
// needs folder names of its own.
fs::path tamper_root() {
  static const fs::path r = [] {
    fs::path p = kestry::testing::process_scratch_folder("verify_tamper");
    return p;
  }();
  return r;
}

// The run's inputs rebuilt from the export, as a re-check of the same package sees them.
struct Verifier {
  PrepOptions options;
  Project project;
  Georeference georeference;
  // Left at its default value. The untouched package passes with it, as each test checks before it
  // changes anything.
  RunStamp stamp;

  // The order matters: the georeference is identified from the loaded project, so the project has
  // to be in its member first. The options are copied, so a later change to the caller's own does
  // not reach this object.
  explicit Verifier(const PrepOptions& o) : options(o) {
    auto loaded = load_project(o.export_dir, std::nullopt);
    EXPECT_TRUE(loaded) << format_tool_error(loaded.error());
    project = std::move(*loaded);
    auto identified = identify_georeference(project, o.crs);
    EXPECT_TRUE(identified) << format_tool_error(identified.error());
    georeference = identified->georeference;
  }
  EmitContext context() const {
    return EmitContext{project, georeference, options, stamp, nullptr, nullptr};
  }
  // The package is a parameter of its own, apart from options.out_dir, so one Verifier can check
  // many altered copies against the same inputs. A tool error is recorded as a test failure and
  // gives back an empty report, which lets the caller carry on.
  VerifyReport verify(const fs::path& package, const ImagesSection& images) const {
    auto report = verify_after_prep(context(), package, &images, LockRunner{});
    EXPECT_TRUE(report) << format_tool_error(report.error());
    return report ? std::move(*report) : VerifyReport{};
  }
};

// An unreadable manifest is recorded as a test failure. A manifest without an images section is
// not, and in both cases the caller gets an empty section.
ImagesSection images_section_of(const fs::path& package) {
  const std::string text = testing::read_bytes(package / "kestry-manifest.json");
  auto manifest = read_manifest_json(text);
  EXPECT_TRUE(manifest) << "manifest";
  return manifest && manifest->images ? *manifest->images : ImagesSection{};
}

// Only the start is compared, so a test can name the file and the kind of finding while the rest
// of the text stays free. An empty list gives false.
bool any_starts_with(const std::vector<std::string>& texts, const std::string& start) {
  return std::any_of(
      texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
}

// The offset of the last byte before EOI: inside the entropy-coded scan.
std::size_t scan_byte(const std::string& jpeg) { return jpeg.size() - 3; }

TEST(VerifyTamper, EachChangeFailsWithItsOwnFinding) {
  const fs::path exp = tamper_root() / "export";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 6 --photo-size 48 --cloud-points 800"));
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = tamper_root() / "package";
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  // The run has already verified its own package; this checks that it reported a pass before the
  // test verifies the same files again.
  const auto lines = reporter.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("verify: PASS - ");
  }));

  ASSERT_TRUE(fs::is_regular_file(options.out_dir / "frames.csv"));
  const Verifier verifier(options);
  // Read once from the untouched package and handed to every later verification, so a changed copy
  // is held against what the run recorded.
  const ImagesSection images = images_section_of(options.out_dir);
  // The baseline: if the untouched package did not pass, a failure in a copy would say nothing
  // about the change made there.
  const VerifyReport clean = verifier.verify(options.out_dir, images);
  EXPECT_TRUE(report_passes(clean)) << ::testing::PrintToString(clean.failures);
  // A pass alone does not show that anything was read, so the counts are checked too. There must
  // be more records than images, because files other than the photos carry records as well.
  EXPECT_GT(clean.images_checked, 0u);
  EXPECT_GT(clean.records_checked, clean.images_checked);

  std::vector<std::string> photos;
  for (const auto& entry : fs::directory_iterator(options.out_dir / "images")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before the first and the last
  // are picked.
  std::sort(photos.begin(), photos.end());
  ASSERT_GE(photos.size(), 2u);
  const std::string c1 = photos.front();  // C1_ sorts before C2_
  const std::string c2 = photos.back();
  ASSERT_TRUE(c1.starts_with("C1_") && c2.starts_with("C2_")) << c1 << " " << c2;
  const std::string against = "images/*.jpg (against the manifest): ";

  struct Case {
    // Also names the copy's folder and selects the extra position checks in the loop below, so a
    // new wording for the GPS case has to be made in both places.
    std::string what;
    std::function<void(const fs::path& package)> change;
    // Each of these must begin some failure in the report; further failures are allowed.
    std::vector<std::string> failures_start;
  };
  const Case cases[] = {
      {"a digit of frames.csv",
       [](const fs::path& package) {
         auto rows = testing::read_lines(package / "frames.csv");
         // The X column of the first data row (the fourth field): change its last digit.
         std::string& row = rows.at(1);
         // Each round moves to the next comma, so after four rounds it is the one that ends the
         // fourth field. In "a,b,c,1.27,d" the commas found are at 1, 3, 5 and 10, and row[9] is
         // the 7 that becomes 8.
         std::size_t comma = 0;
         for (int i = 0; i < 4; ++i) comma = row.find(',', comma + 1);
         char& digit = row[comma - 1];
         // A 9 goes down to 8, since adding one would give a colon and the field would no longer
         // be a number.
         digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
         testing::write_lines(package / "frames.csv", rows);
       },
       {"frames.csv: "}},
      {"one byte of a photo's pixels",
       [&](const fs::path& package) {
         const fs::path photo = package / "images" / c1;
         std::string bytes = testing::read_bytes(photo);
         // Flipping one bit always changes the byte and keeps the file's length. Pixel data is
         // still there once metadata is stripped, so this case expects the finding on the stripped
         // image as well as the one on the published file.
         bytes[scan_byte(bytes)] ^= 0x01;
         testing::write_bytes(photo, bytes);
       },
       {against + c1 + ": the manifest publishes ",
        against + c1 + ": the package image strips to "}},
      {"a GPS latitude rewritten",
       [&](const fs::path& package) {
         // The path has to be quoted because the copy's folder name contains spaces. The overwrite
         // option keeps exiftool from leaving a backup of the photo in the package's images
         // folder.
         const std::string command = "exiftool -q -overwrite_original -GPSLatitude=32.6105 " +
                                     testing::shell_quote((package / "images" / c2).string());
         // A failed ASSERT leaves only this lambda, so the loop still goes on to verify the copy.
         ASSERT_EQ(std::system(command.c_str()), 0);
       },
       {against + c2 + ": the manifest publishes "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = tamper_root() / ("copy-" + c.what);
    // Each case starts from a fresh copy of the untouched package, so one change cannot cause the
    // failure expected of another.
    fs::copy(options.out_dir, copy, fs::copy_options::recursive);
    c.change(copy);
    const VerifyReport report = verifier.verify(copy, images);
    EXPECT_FALSE(report_passes(report));
    EXPECT_TRUE(format_verify_summary(report).starts_with("verify: FAIL - "));
    for (const std::string& start : c.failures_start) {
      EXPECT_TRUE(any_starts_with(report.failures, start))
          << start << "\n"
          << ::testing::PrintToString(report.failures);
    }
    if (c.what == "a GPS latitude rewritten") {
      // About 12 m south of the frame: the audit measures it and the position bar fails.
      EXPECT_GT(report.worst_position_m, 1.0);
      // Has to hold before the next line reads through it.
      ASSERT_TRUE(report.audit);
      EXPECT_GT(report.audit->worst_geodetic_m, 1.0);
    }
  }
}

// A writer that leaves one frame out of its file. Prep's own verification re-reads the files
// the run has just written, with no digest that could say anything about the writer: only the
// re-read's count of records per frame sees the frame is gone.
TEST(VerifyTamper, AFileWrittenWithoutOneFrameFailsPrepsOwnVerification) {
  const fs::path exp = tamper_root() / "export-every-target";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 6 --photo-size 48 --cloud-points 800"));
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = tamper_root() / "package-every-target";
  // Every available target is written, so that each file in the list below exists in the package
  // and can lose a record.
  options.targets = available_targets();
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  const Verifier verifier(options);
  const ImagesSection images = images_section_of(options.out_dir);
  const VerifyReport clean = verifier.verify(options.out_dir, images);
  ASSERT_TRUE(report_passes(clean)) << ::testing::PrintToString(clean.failures);

  const Frame& frame = verifier.project.frames.at(1);
  ASSERT_EQ(frame.camera, CameraId::Camera1);
  // Built like the photo names in the package, a camera prefix followed by the frame's name, so
  // that it finds the frame's record in each file. The check above means the prefix here is C1_.
  const std::string key = (frame.camera == CameraId::Camera1 ? "C1_" : "C2_") + frame.name();
  const auto& files = testing::FILES_WITH_A_RECORD_PER_FRAME;
  for (const auto& c : files) {
    SCOPED_TRACE(c.file);
    // The loop variable is a reference into the array, so the pointer difference is the entry's
    // index: the third file is tested in "dropped-2". Taking the entry by value would break this.
    const fs::path copy = tamper_root() / ("dropped-" + std::to_string(&c - files));
    fs::copy(options.out_dir, copy, fs::copy_options::recursive);
    ASSERT_TRUE(fs::is_regular_file(copy / c.file));
    testing::drop_record(copy / c.file, key, c.open, c.close);
    const VerifyReport report = verifier.verify(copy, images);
    EXPECT_FALSE(report_passes(report));
    EXPECT_TRUE(format_verify_summary(report).starts_with("verify: FAIL - "));
    // Looked for anywhere inside a failure, not just at its start as in the other tests.
    const std::string finding = testing::missing_record_finding(copy, c, key);
    EXPECT_TRUE(
        std::any_of(report.failures.begin(),
                    report.failures.end(),
                    [&](const std::string& t) { return t.find(finding) != std::string::npos; }))
        << finding << "\n"
        << ::testing::PrintToString(report.failures);
  }
}

// A writer that swaps latitude and longitude, writes the ellipsoidal heights where the run chose
// orthometric ones, puts the geodetic position where its format carries the grid, or gets a
// pose angle of a photo's XMP wrong: the run records what it wrote,
// so no digest can tell, and prep's own verification must see it in the re-read.
TEST(VerifyTamper, WhatABrokenWriterWroteFailsPrepsOwnVerification) {
  const fs::path exp = tamper_root() / "export-broken-writers";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 6 --photo-size 48 --cloud-points 800"));
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = tamper_root() / "package-broken-writers";
  options.targets = {Target::ContextCapture, Target::Pix4d, Target::GlobalMapper, Target::Gis};
  options.masks = MasksMode::None;
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  const Verifier verifier(options);
  // The cases with ellipsoidal heights are errors only if the run chose orthometric ones, so that
  // choice is checked first.
  ASSERT_FALSE(verifier.options.alt_ellipsoidal);
  const ImagesSection written = images_section_of(options.out_dir);
  const VerifyReport clean = verifier.verify(options.out_dir, written);
  ASSERT_TRUE(report_passes(clean)) << ::testing::PrintToString(clean.failures);
  const std::map<std::string, std::string> h_ell = testing::h_ell_by_image(verifier.project);
  const std::string photo = written.images.front().name;

  struct Case {
    std::string what;
    // What the broken writer wrote into the package, and how the run's images section then
    // records the photos it wrote.
    std::function<void(const fs::path& package, ImagesSection& images)> write;
    std::string failure_start;
  };
  // The cases run only after the whole list is built. What a loop below supplies is therefore
  // captured by value, while h_ell and photo live to the end of the test and can be captured by
  // reference.
  std::vector<Case> cases;
  for (const std::string& file : testing::FILES_WITH_GEODETIC_ROWS) {
    // The findings name these files without the leading folder, so "packages/a/b.txt" is expected
    // as "a/b.txt".
    const std::string label = file.substr(std::string("packages/").size());
    cases.push_back({file + " with latitude and longitude swapped",
                     [file](const fs::path& package, ImagesSection&) {
                       testing::edit_photo_rows(package / file, [](std::vector<std::string>& f) {
                         std::swap(f[1], f[2]);
                       });
                     },
                     label + ": worst position residual "});
    cases.push_back({file + " with the ellipsoidal heights",
                     [file, &h_ell](const fs::path& package, ImagesSection&) {
                       testing::edit_photo_rows(package / file, [&](std::vector<std::string>& f) {
                         // The row's first field is the image name that keys the map. A name the
                         // map lacks throws, so a wrong key cannot quietly write an empty height.
                         f[3] = h_ell.at(f[0]);
                       });
                     },
                     label + ": worst altitude residual "});
  }
  cases.push_back({"frames.csv with the geodetic position in X, Y and Z",
                   [](const fs::path& package, ImagesSection&) {
                     testing::frames_csv_grid_as_geodetic(package / "frames.csv");
                   },
                   "frames.csv: worst position residual "});
  cases.push_back({"blocks.xml with the photos' GPS as their centres",
                   [](const fs::path& package, ImagesSection&) {
                     testing::blocks_centres_as_gps(package / "packages/contextcapture/blocks.xml");
                   },
                   "contextcapture/blocks.xml: worst position residual "});
  for (const auto& [property, value] : {std::pair{"Camera:Yaw", "12.5"},
                                        std::pair{"Camera:Roll", "-0.5"},
                                        std::pair{"Kestry:Kappa", "1.0"}}) {
    cases.push_back({std::string("a photo's XMP ") + property,
                     [&, property, value](const fs::path& package, ImagesSection& images) {
                       const fs::path path = package / "images" / photo;
                       // The digest has to be taken before the edit, because it is the text by
                       // which the photo's entry is found in SHA256SUMS.txt.
                       const std::string before = sha256_hex(testing::read_bytes(path));
                       testing::set_xmp_property(path, property, value, tamper_root());
                       const std::string after = sha256_hex(testing::read_bytes(path));
                       std::string sums = testing::read_bytes(package / "images/SHA256SUMS.txt");
                       const std::size_t at = sums.find(before);
                       ASSERT_NE(at, std::string::npos);
                       // Both digests are the same number of hex digits, so the rest of the list
                       // stays as it was.
                       sums.replace(at, before.size(), after);
                       testing::write_bytes(package / "images/SHA256SUMS.txt", sums);
                       // The images section gets the new digest too. With both records brought in
                       // line, the copy looks like one whose writer produced the wrong angle
                       // itself, and the residual has to reveal it.
                       for (ImageRecord& record : images.images) {
                         if (record.name == photo) record.sha256 = after;
                       }
                     },
                     "images/*.jpg (EXIF + XMP): worst angle residual "});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered, not named after the case, because several of the case names contain slashes.
    const fs::path copy = tamper_root() / ("broken-" + std::to_string(&c - cases.data()));
    fs::copy(options.out_dir, copy, fs::copy_options::recursive);
    // A new copy for each case, since the XMP cases change a digest in it and the next case must
    // start from what the run recorded.
    ImagesSection images = written;
    c.write(copy, images);
    const VerifyReport report = verifier.verify(copy, images);
    EXPECT_FALSE(report_passes(report));
    EXPECT_TRUE(any_starts_with(report.failures, c.failure_start))
        << c.failure_start << "\n"
        << ::testing::PrintToString(report.failures);
  }
}

}  // namespace
}  // namespace kestry
