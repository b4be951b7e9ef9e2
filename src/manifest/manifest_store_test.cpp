/*
 * Checks what ends up on disk when a manifest is stored, refused or stored over an earlier one,
 * and how guard verdicts are merged and sorted. The fixture gives each test a folder path of its
 * own; the tests start from sample_manifest, change a few fields and compare the file's bytes with
 * write_manifest_json or the error with its exact text. The verdict tests need no folder and use
 * plain TEST.
 */
#include "manifest/manifest_store.h"

#include "base/json_error.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

class ManifestStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() /
           ("kestry-manifest-store-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run with the same process id may have left; a missing folder is no
    // error. The folder is not created here, so write_manifest has to make it.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string,
  // which fails the comparisons with a manifest's text.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ManifestStore, WritesWhatReadsBackIntoNewFolders) {
  const Manifest m = sample_manifest();
  auto path = write_manifest(m, dir_ / "a" / "b");
  ASSERT_TRUE(path) << to_text(path.error());
  EXPECT_EQ(*path, dir_ / "a" / "b" / "kestry-manifest.json");
  EXPECT_EQ(read_file(*path), *write_manifest_json(m));

  // A second run replaces the file whole.
  Manifest shorter = sample_manifest();
  // With these sections gone the text is shorter, so bytes left over from the first file would
  // break the comparison below.
  shorter.images.reset();
  shorter.calibration.clear();
  ASSERT_TRUE(write_manifest(shorter, dir_ / "a" / "b"));
  EXPECT_EQ(read_file(*path), *write_manifest_json(shorter));
}

TEST_F(ManifestStore, ARequiredNumberThatIsNotFiniteIsNeverStored) {
  const Manifest first = sample_manifest();
  // This first manifest has to be on disk before the bad one is tried, as the last check of the
  // refusal is that it is still there unchanged.
  ASSERT_TRUE(write_manifest(first, dir_));
  Manifest bad = sample_manifest();
  // Not-a-number is written as null, which the reader does not accept for this field.
  bad.height.geoid_separation_sd_m = std::numeric_limits<double>::quiet_NaN();
  auto refused = write_manifest(bad, dir_);
  ASSERT_FALSE(refused);
  const std::string text = to_text(refused.error());
  const std::string where = display_path(dir_ / "kestry-manifest.json");
  // rfind from position 0 can match only at the start, so this is a prefix test. It stops before
  // the line number, which moves whenever the sample changes.
  EXPECT_EQ(text.rfind("refused: the manifest this run built cannot be read back by this same "
                       "build: invalid type: null, expected f64 at line ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("in that order. Nothing was written to " + where + ".")) << text;
  EXPECT_EQ(read_file(dir_ / "kestry-manifest.json"), *write_manifest_json(first));

  // The figures that may be missing read null back and are stored.
  Manifest nan_ok = sample_manifest();
  // An infinity in two of these fields and not-a-number in the third: both are written as null,
  // and these fields accept null.
  nan_ok.guards[0].value = std::numeric_limits<double>::quiet_NaN();
  nan_ok.georeference->residual_m = std::numeric_limits<double>::infinity();
  nan_ok.attitude.posl_rejected_residual_median_m = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(write_manifest(nan_ok, dir_));
}

TEST_F(ManifestStore, TheFiguresOfAGuardThatIsNotFiniteAreStored) {
  // An Easting of 1e300 makes the guards' figures infinite: the anchor's fit and the
  // camera-centre residuals beside the verdicts themselves. The manifest of that trip must
  // still be stored, so that the run ends GUARD TRIPPED with its package, not as a defect.
  constexpr double inf = std::numeric_limits<double>::infinity();
  Manifest trip = sample_manifest();
  trip.guards[0].value = inf;
  // A reference into trip, so the assignments below change the manifest that is written. The
  // sample always sets both optionals.
  Anchor& anchor = *trip.georeference->anchor;
  anchor.translation_m = {inf, 1.0, -inf};
  anchor.residual_max_mm = inf;
  anchor.residual_rms_mm = inf;
  anchor.scale_ppm = inf;
  anchor.rotation_from_identity_deg = std::numeric_limits<double>::quiet_NaN();
  trip.attitude.posl_residual_median_m = inf;
  trip.attitude.posl_rejected_residual_median_m = inf;
  auto path = write_manifest(trip, dir_);
  ASSERT_TRUE(path) << to_text(path.error());
  auto back = read_manifest_json(read_file(*path));
  ASSERT_TRUE(back) << format_json_error(back.error());
  // null reads back as not-a-number: an infinity comes back as not-a-number.
  const Anchor& read = *back->georeference->anchor;
  EXPECT_TRUE(std::isnan(read.translation_m[0]));
  // The finite figure between two infinities keeps its value, so null replaces single elements and
  // not the whole array.
  EXPECT_EQ(read.translation_m[1], 1.0);
  EXPECT_TRUE(std::isnan(read.residual_max_mm));
  EXPECT_TRUE(std::isnan(read.residual_rms_mm));
  EXPECT_TRUE(std::isnan(read.scale_ppm));
  EXPECT_TRUE(std::isnan(read.rotation_from_identity_deg));
  EXPECT_TRUE(std::isnan(back->attitude.posl_residual_median_m));
  EXPECT_TRUE(std::isnan(back->guards[0].value));
}

TEST_F(ManifestStore, FolderThatIsAFileAndPathThatIsNotUtf8) {
  // SetUp only clears the path, so the folder must exist before a file can be put in it.
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "file") << "x"; }
  auto io = write_manifest(sample_manifest(), dir_ / "file");
  ASSERT_FALSE(io);
  ASSERT_TRUE(std::holds_alternative<ToolError::Io>(io.error().value));
  // The error names the output folder and not the manifest file, because creating the folder is
  // the step that fails.
  EXPECT_EQ(std::get<ToolError::Io>(io.error().value).path, dir_ / "file");

  Manifest bad = sample_manifest();
  // C3 opens a two-byte UTF-8 sequence and nothing follows it. The message shows U+FFFD in its
  // place.
  bad.export_.absolute_path = fs::path("/data/\xC3");
  auto json = write_manifest(bad, dir_);
  ASSERT_FALSE(json);
  EXPECT_EQ(to_text(json.error()), "json: path contains invalid UTF-8 characters: /data/\uFFFD");
  EXPECT_FALSE(fs::exists(dir_ / "kestry-manifest.json"));
  // The early check must give the same text as the failed write above, so the user reads one
  // message whichever comes first.
  const auto checked = check_manifest_path(fs::path("/data/\xC3"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(to_text(checked.error()), "json: path contains invalid UTF-8 characters: /data/\uFFFD");
  // With A9 after it the sequence is complete and the path passes.
  EXPECT_TRUE(check_manifest_path(fs::path("/data/\xC3\xA9")));
}

TEST(GuardVerdicts, MergeReplacesEachGuardAndSortsStably) {
  auto v = [](Guard g, GuardStatus s, std::string label = "") {
    GuardVerdict out;
    out.id = g;
    out.status = s;
    out.unit_label = std::move(label);
    return out;
  };
  Manifest m;
  m.guards = {v(Guard::G2CrsIdentification, GuardStatus::Pass),
              v(Guard::G5CameraCentreRebuild, GuardStatus::Pass),
              v(Guard::G13GeoreferencingAnchor, GuardStatus::Pass)};
  // G2 is replaced and G7 is new, so three verdicts become four. G7 is appended last and reaches
  // its place before G13 only through the sort.
  merge_guard_verdicts(m,
                       {v(Guard::G7AttitudeLock, GuardStatus::Pass),
                        v(Guard::G2CrsIdentification, GuardStatus::Warn)});
  std::vector<std::pair<Guard, GuardStatus>> got;
  for (const auto& g : m.guards) got.emplace_back(g.id, g.status);
  EXPECT_EQ(got,
            (std::vector<std::pair<Guard, GuardStatus>>{
                {Guard::G2CrsIdentification, GuardStatus::Warn},
                {Guard::G5CameraCentreRebuild, GuardStatus::Pass},
                {Guard::G7AttitudeLock, GuardStatus::Pass},
                {Guard::G13GeoreferencingAnchor, GuardStatus::Pass}}));

  // Two verdicts for one guard in a single call: the second removes the first, so the size stays 4
  // and "second" is left at index 1, after G2.
  merge_guard_verdicts(m,
                       {v(Guard::G5CameraCentreRebuild, GuardStatus::Warn, "first"),
                        v(Guard::G5CameraCentreRebuild, GuardStatus::Trip, "second")});
  ASSERT_EQ(m.guards.size(), 4u);
  EXPECT_EQ(m.guards[1].unit_label, "second");

  // G13 appears twice, Warn before Trip. They must end at indexes 2 and 3 in that order, which an
  // unstable sort would not promise.
  std::vector<GuardVerdict> list = {v(Guard::G13GeoreferencingAnchor, GuardStatus::Warn),
                                    v(Guard::G2CrsIdentification, GuardStatus::Pass),
                                    v(Guard::G13GeoreferencingAnchor, GuardStatus::Trip),
                                    v(Guard::G1NullIsland, GuardStatus::Pass)};
  sort_guard_verdicts(list);
  EXPECT_EQ(list[0].id, Guard::G1NullIsland);
  EXPECT_EQ(list[1].id, Guard::G2CrsIdentification);
  EXPECT_EQ(list[2].status, GuardStatus::Warn);
  EXPECT_EQ(list[3].status, GuardStatus::Trip);
}

}  // namespace
}  // namespace kestry
