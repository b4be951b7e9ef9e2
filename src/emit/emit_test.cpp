/*
 * Tests the emit stage from single writers up to the parallel run, checking returned outcomes
 * against the files left in temporary folders. Fake carriers that write, refuse or fail on demand
 * drive emit_carriers, so its collecting, sorting and stopping can be seen without real formats.
 * Other tests use the registry's carriers, the CRS pair, the manifest record and the path and name
 * checks. Most start from a fresh EmitFixture, change the one part that matters and pass its
 * context on. Refusal texts are largely compared in full, so a change of wording in the emit code
 * must be repeated here.
 */
#include "emit/emit.h"

#include "emit/emit_test_support.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"
#include "project/generated_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A carrier that writes one file, refuses, or fails, as told.
class FakeCarrier final : public Carrier {
 public:
  // Refuse gives the error that emit_carriers collects, Fail one that ends the run. Both messages
  // begin with the file name, which shows which carrier spoke.
  enum class Does { Write, Refuse, Fail };
  FakeCarrier(std::string file, Does does) : file_(std::move(file)), does_(does) {}
  // The view points into file_, so it is valid only while the carrier lives.
  std::string_view path() const override { return file_; }
  Result<std::vector<fs::path>> write(const EmitContext&, const fs::path& root) const override {
    if (does_ == Does::Refuse) return fail(ToolError::Refused{file_ + ": declined"});
    if (does_ == Does::Fail) return fail(ToolError::VerificationFailed{file_ + ": broken"});
    // The file lands under packages/, so "gis/z.csv" becomes packages/gis/z.csv below the root.
    // The content does not matter to these tests.
    auto path = write_package_file(root / "packages" / file_, "x");
    if (!path) return std::unexpected(path.error());
    return std::vector<fs::path>{*path};
  }
  // The emit functions tested here call only write, so a default result is enough.
  Result<CarrierCheck> reread(const EmitContext&, const fs::path&) const override {
    return CarrierCheck{};
  }

 private:
  std::string file_;
  Does does_;
};

// Builds the list by push_back because unique_ptr cannot be copied out of a braced list.
CarrierList fakes(std::initializer_list<std::pair<const char*, FakeCarrier::Does>> list) {
  CarrierList carriers;
  for (const auto& [file, does] : list) carriers.push_back(std::make_unique<FakeCarrier>(file, does));
  return carriers;
}

using Does = FakeCarrier::Does;

// Shared by two tests: the pair's refusal as collected by emit_carriers, and as returned by
// write_gis_crs_pair itself.
const std::string CLASS_C_CRS =
    "gis/crs.wkt: this project is class C - every PosC Latitude/Longitude lies within one "
    "arc-minute of (0, 0), so it carries a local frame written as pseudo-geodetic (G1). No "
    "geodetic output is written: no EXIF coordinate, no KML, no geodetic.csv and no CRS. The "
    "local-frame packages under packages/ are written as usual.";

TEST(Emit, CollectsRefusalsSortsWrittenAndStopsAtAnError) {
  testing::EmitFixture f;
  // Class C makes the CRS pair refuse, so the Gis run below yields one refusal from a carrier and
  // one from the extras.
  f.georeference = testing::class_c();
  const fs::path root = testing::emit_temp_folder("emit-carriers");
  // The carriers are given as z, a, b, so the sorted result b, z cannot come from run order. The
  // refusal in the middle also proves that the run goes on after it.
  auto outcome = emit_carriers(f.context(),
                               Target::Gis,
                               fakes({{"gis/z.csv", Does::Write},
                                      {"gis/a.kml", Does::Refuse},
                                      {"gis/b.csv", Does::Write}}),
                               root);
  ASSERT_TRUE(outcome) << to_text(outcome.error());
  EXPECT_EQ(outcome->target, Target::Gis);
  EXPECT_EQ(outcome->written,
            (std::vector<fs::path>{root / "packages/gis/b.csv", root / "packages/gis/z.csv"}));
  // The fake's refusal, then the CRS pair's class C refusal.
  ASSERT_EQ(outcome->refused.size(), 2u);
  EXPECT_EQ(outcome->refused[0], "gis/a.kml: declined");
  EXPECT_EQ(outcome->refused[1], CLASS_C_CRS);

  // Odm has no extras, so this outcome depends on the three fakes alone.
  auto failed = emit_carriers(f.context(),
                              Target::Odm,
                              fakes({{"odm/a", Does::Write}, {"odm/b", Does::Fail}, {"odm/c", Does::Write}}),
                              root);
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_text(failed.error()), "verification failed: odm/b: broken");
  // Nothing is rolled back: the file written before the failure stays, and the carrier after it
  // never runs.
  EXPECT_TRUE(fs::exists(root / "packages/odm/a"));
  EXPECT_FALSE(fs::exists(root / "packages/odm/c"));

  // An empty list is an error and not an empty success, so a target without carriers cannot pass
  // unnoticed.
  auto empty = emit_carriers(f.context(), Target::Odm, CarrierList{}, root);
  ASSERT_FALSE(empty);
  EXPECT_EQ(to_text(empty.error()), "not implemented: emit::emit (design 7.2)");
}

TEST(Emit, AGuardTripOtherThanNullIslandWritesNothing) {
  testing::EmitFixture f;
  const fs::path root = testing::emit_temp_folder("emit-trip");
  // A tripped null island guard alone must not stop emission, since class C projects still get
  // their local-frame packages.
  f.project.guards.push_back({Guard::G1NullIsland, GuardStatus::Trip, 1.0, 0.0, "deg", "null"});
  EXPECT_TRUE(check_guards(f.project));
  // The warning stands ahead of the real trip, so the check must step over both it and the null
  // island entry to report G5.
  f.project.guards.push_back({Guard::G4ArcLengthRatio, GuardStatus::Warn, 1.0, 0.0, "", "warn"});
  f.project.guards.push_back({Guard::G5CameraCentreRebuild, GuardStatus::Trip, 0.5, 0.1, "m", "off"});
  auto outcome =
      emit_carriers(f.context(), Target::Gis, fakes({{"gis/a", Does::Write}}), root);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(outcome.error().value));
  EXPECT_EQ(std::get<ToolError::GuardTrip>(outcome.error().value).guard,
            Guard::G5CameraCentreRebuild);
  auto root_outcome = emit_package_root(f.context(), root);
  ASSERT_FALSE(root_outcome);
  // Both calls used the same root, so this covers the target run and the package root run. The
  // folder itself must exist, because is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(Emit, SidecarsSideBySideAreTheSidecarsOneAfterAnother) {
  // Every target with carriers, then the package root: the outcomes in that order and the
  // files byte for byte the ones the targets write one after the other.
  testing::EmitFixture f;
  const std::vector<Target> targets = targets_with_carriers();
  const fs::path one_by_one = testing::emit_temp_folder("sidecars-sequential");
  std::vector<EmitOutcome> expected;
  for (Target target : targets) {
    // The sequential run is the reference. It follows the order emit_sidecars promises, targets
    // first and package root last, so index i means the same item in both lists.
    auto outcome = emit::emit(f.context(), target, one_by_one);
    ASSERT_TRUE(outcome) << to_text(outcome.error());
    expected.push_back(std::move(*outcome));
  }
  auto root_outcome = emit_package_root(f.context(), one_by_one);
  ASSERT_TRUE(root_outcome) << to_text(root_outcome.error());
  expected.push_back(std::move(*root_outcome));

  // A separate folder keeps the two runs from overwriting each other's files, which would make the
  // comparison meaningless.
  const fs::path side_by_side = testing::emit_temp_folder("sidecars-parallel");
  const std::vector<Result<EmitOutcome>> got = emit_sidecars(f.context(), targets, side_by_side);
  ASSERT_EQ(got.size(), targets.size() + 1);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(got[i]) << to_text(got[i].error());
    EXPECT_EQ(got[i]->target, expected[i].target);
    EXPECT_EQ(got[i]->refused, expected[i].refused);
    ASSERT_EQ(got[i]->written.size(), expected[i].written.size());
    for (std::size_t k = 0; k < got[i]->written.size(); ++k) {
      const fs::path& path = got[i]->written[k];
      // Absolute paths differ by their root, so only the parts below the root are compared.
      EXPECT_EQ(path.lexically_relative(side_by_side),
                expected[i].written[k].lexically_relative(one_by_one));
      // A file that names its package root names its own.
      std::string want = kestry::testing::read_bytes(expected[i].written[k]);
      // Rewrites each mention of the sequential root into the parallel one before comparing bytes.
      // Moving `at` past the inserted text keeps the search from matching inside what it has just
      // written, so the loop ends whatever the two names are.
      for (std::size_t at = 0; (at = want.find(one_by_one.string(), at)) != std::string::npos;) {
        want.replace(at, one_by_one.string().size(), side_by_side.string());
        at += side_by_side.string().size();
      }
      // Comparing inside EXPECT_TRUE prints the path on a mismatch, where EXPECT_EQ would print
      // both whole files.
      EXPECT_TRUE(kestry::testing::read_bytes(path) == want) << path;
    }
  }
  EXPECT_FALSE(got.back()->target.has_value());  // the package root comes last
}

TEST(Emit, GisCrsPairByClass) {
  const fs::path root = testing::emit_temp_folder("crs-pair");
  // One row sets the georeference and the CRS choice, the two inputs on which write_gis_crs_pair
  // decides.
  struct Case {
    const char* name;
    Georeference georeference;
    CrsChoice crs;
    std::string refusal;  // empty: the pair is written
  };
  // Class B needs both parts to be written: a Crs in the georeference and an EPSG choice in the
  // options. The row using this value supplies code 26913 for the second.
  Georeference b_asserted = testing::class_b();
  b_asserted.crs = testing::utm13_crs();
  // Class A passes both class checks, so removing its Crs reaches the last refusal.
  Georeference a_without_crs = testing::class_a();
  a_without_crs.crs.reset();
  const Case cases[] = {
      {"class C", testing::class_c(), CrsChoice::automatic(), CLASS_C_CRS},
      {"class B, no code",
       testing::class_b(12.3456),
       CrsChoice::local(),
       "gis/crs.wkt: this project is class B - its Easting/Northing are a local tangent grid and "
       "no projected CRS fits within 12.346 m (G2). A projected sidecar would invite its consumer "
       "to attach a CRS to coordinates that have none. Pass --crs EPSG:nnnn to assert one, or use "
       "packages/gis/ and footprints.kml, which carry the geodetic columns instead."},
      {"class A, no crs",
       a_without_crs,
       CrsChoice::automatic(),
       "gis/crs.wkt: this project has no identified CRS, and a local tangent plane is not one "
       "(R6). The manifest carries the anchor instead."},
      {"class B, asserted", b_asserted, CrsChoice::code(26913), ""},
      {"class A", testing::class_a(), CrsChoice::automatic(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EmitFixture f;
    f.georeference = c.georeference;
    f.options.crs = c.crs;
    // The rows share one root, so the folder is cleared first. Otherwise a pair left by another
    // row could upset the check that a refusal writes nothing.
    fs::remove_all(root / "packages");
    auto written = write_gis_crs_pair(f.context(), root);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(written);
      EXPECT_EQ(to_text(written.error()), "refused: " + c.refusal);
      // Tests the folder and not just the two files: a refusal must come before any directory is
      // made.
      EXPECT_FALSE(fs::exists(root / "packages"));
      continue;
    }
    ASSERT_TRUE(written) << to_text(written.error());
    ASSERT_EQ(written->size(), 2u);
    const std::string prj = testing::read_bytes(root / "packages/gis/crs.prj");
    const std::string wkt = testing::read_bytes(root / "packages/gis/crs.wkt");
    EXPECT_TRUE(prj.starts_with("PROJCS[\"NAD83 / UTM zone 13N\",GEOGCS["));
    // The .prj form is a single line without even a final line feed, unlike the .wkt form checked
    // next.
    EXPECT_EQ(prj.find('\n'), std::string::npos);
    ASSERT_TRUE(wkt.ends_with("]]\n"));
    // The indented form is the one-line form with line breaks and indents after top-level commas.
    std::string joined = wkt.substr(0, wkt.size() - 1);
    // The pattern is six characters, a comma, a line feed and four spaces, and becomes a bare
    // comma. Each pass removes one match, so the loop ends. Any other change made by the indenting
    // would show up as a difference from the .prj text.
    for (std::size_t at; (at = joined.find(",\n    ")) != std::string::npos;) joined.replace(at, 6, ",");
    EXPECT_EQ(joined, prj);
  }
}

// A US-survey-foot grid's pair carries EPSG's own false origin, while the Crs the manifest
// records keeps the registry's metres converted to feet.
TEST(Emit, GisCrsPairCarriesTheEpsgFootOrigin) {
  const fs::path root = testing::emit_temp_folder("crs-pair-feet");
  // Code 2232 is a grid whose false origin is a round number in feet but not after conversion from
  // the registry's metres.
  const auto match = find_grid_code(2232);
  ASSERT_TRUE(match);
  auto crs = crs_from_grid(*match->record, LinearUnit::UsSurveyFoot);
  ASSERT_TRUE(crs);
  ASSERT_EQ(crs->epsg, 2232u);
  testing::EmitFixture f;
  f.georeference = testing::class_a();
  f.georeference.crs = clone_crs(*crs);
  auto written = write_gis_crs_pair(f.context(), root);
  ASSERT_TRUE(written) << to_text(written.error());
  const std::string prj = testing::read_bytes(root / "packages/gis/crs.prj");
  const std::string wkt = testing::read_bytes(root / "packages/gis/crs.wkt");
  // Both files are searched, since each must carry the rounded origin and not only the one-line
  // form.
  for (const std::string& text : {prj, wkt}) {
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("PARAMETER[\"false_easting\",3000000.0]"), std::string::npos);
    EXPECT_NE(text.find("PARAMETER[\"false_northing\",1000000.0]"), std::string::npos);
  }
  // Read after the write, to show that the fixture's Crs was not altered. 914401.8289 * 3937 /
  // 1200 is about 3000000.0003, so the converted value is close to the written 3000000.0 but not
  // equal. The exact comparisons are deliberate: a tolerance would hide the difference.
  const auto& lcc = std::get<Lcc2spParams>(f.georeference.crs->projection);
  EXPECT_EQ(lcc.false_easting.value, 914401.8289 * 3937.0 / 1200.0);
  EXPECT_NE(lcc.false_easting.value, 3000000.0);
}

TEST(Emit, RecordCarrierAndTheProgressSuffix) {
  EXPECT_EQ(refusal_suffix(0), "");
  EXPECT_EQ(refusal_suffix(1), ", 1 refused");
  EXPECT_EQ(refusal_suffix(3), ", 3 refused");

  Manifest manifest;
  // The folder need not exist, because record_carrier works on path text alone.
  const fs::path root = "/pkg";
  // The fields are, in order, written paths, refusals and target. The second path lies outside the
  // root and must be recorded unshortened.
  record_carrier(manifest, root, EmitOutcome{{"/pkg/packages/gis/cameras.kml", "/elsewhere/x"},
                                             {"one", "two"},
                                             Target::Gis});
  // Masks are added only after the first record, so the gis entry shows the field empty and the
  // metashape entry shows it filled. An entry already appended is not updated.
  manifest.masks = MaskSection{};
  manifest.masks->cut = "88.0 deg";
  record_carrier(manifest, root, EmitOutcome{{"/pkg/packages/metashape/a.csv"}, {}, Target::Metashape});
  // No target stands for the package root, which is named as such and counts as measured.
  record_carrier(manifest, root, EmitOutcome{{"/pkg/frames.csv"}, {}, std::nullopt});
  ASSERT_EQ(manifest.carriers.size(), 3u);
  const CarrierRecord& gis = manifest.carriers[0];
  EXPECT_EQ(gis.carrier, "gis");
  EXPECT_EQ(gis.files, (std::vector<fs::path>{"packages/gis/cameras.kml", "/elsewhere/x"}));
  EXPECT_FALSE(gis.mask_cut);
  EXPECT_FALSE(gis.runbook_frame);
  EXPECT_EQ(gis.evidence_status, "DOCUMENTED");
  EXPECT_EQ(gis.notes, (std::vector<std::string>{"one", "two"}));
  const CarrierRecord& metashape = manifest.carriers[1];
  EXPECT_EQ(metashape.mask_cut, "88.0 deg");
  ASSERT_TRUE(metashape.runbook_frame);
  EXPECT_TRUE(metashape.runbook_frame->starts_with("as_written - cameras_C<n>.csv"));
  EXPECT_EQ(metashape.evidence_status, "MEASURED");
  EXPECT_EQ(manifest.carriers[2].carrier, "package root");
  EXPECT_EQ(manifest.carriers[2].evidence_status, "MEASURED");
  EXPECT_EQ(manifest.carriers[2].files, (std::vector<fs::path>{"frames.csv"}));
}

TEST(Emit, PackageFileAndPath) {
  const fs::path root = testing::emit_temp_folder("package-file");
  // The folders a and a/b do not exist yet, so the write has to create them.
  auto written = write_package_file(root / "a/b/c.txt", "text");
  ASSERT_TRUE(written);
  EXPECT_EQ(testing::read_bytes(root / "a/b/c.txt"), "text");

  // A parent that cannot be made is named, not the file.
  testing::write_bytes(root / "blocker", "");
  // A regular file stands where a folder is needed, so creating blocker/sub fails on any platform.
  auto blocked = write_package_file(root / "blocker/sub/c.txt", "text");
  ASSERT_FALSE(blocked);
  ASSERT_TRUE(std::holds_alternative<ToolError::Io>(blocked.error().value));
  EXPECT_EQ(std::get<ToolError::Io>(blocked.error().value).path, root / "blocker/sub");

  // The returned text uses forward slashes throughout, even where the given path holds a
  // backslash.
  EXPECT_EQ(check_package_path("a\\b/c"), "a/b/c");
  // The byte FF occurs nowhere in valid UTF-8. In the message it appears as EF BF BD, the encoding
  // of the replacement character U+FFFD, so the message itself remains valid text.
  auto invalid = check_package_path(fs::path("pkg\xFF"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(to_text(invalid.error()),
            "refused: pkg\xEF\xBF\xBD is not valid UTF-8, so no carrier can name it. Write the "
            "package under a path this platform can spell.");
}

// Shows where the two name checks differ: a comma or double quote is refused for CSV and accepted
// for markup. Control characters and both slashes are refused by both, while accented letters and
// spaces pass.
TEST(Emit, FrameNamesAFileCannotCarry) {
  // `what` for a CSV split at commas, `markup_what` for XML and KML, which have no separator and
  // write a double quote as &quot;. Empty: the name is fine.
  const struct {
    std::string name;
    std::string what;
    std::string markup_what;
  } cases[] = {
      {"0001", "", ""},
      {"caf\xC3\xA9 1", "", ""},
      {"a,b", "holds \",\", this file's field separator", ""},
      {"a\"b", "holds a double quote", ""},
      {"a\rb", "holds a carriage return", "holds a carriage return"},
      {"a\nb", "holds a line feed", "holds a line feed"},
      {"a\tb", "holds a tab", "holds a tab"},
      {"a\x01" "b", "holds the control character U+0001", "holds the control character U+0001"},
      {"a\xC2\x85" "b", "holds the control character U+0085", "holds the control character U+0085"},
      {"../x", "holds a \"/\"", "holds a \"/\""},
      {"..\\x", "holds a \"\\\"", "holds a \"\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EmitFixture f;
    // Only one frame is changed, so the check has to look beyond the first frame to find the name.
    // This frame is the one reported as C2 below.
    f.project.frames[5].columns[0] = c.name;
    // The CSV check is told its separator, which is why its refusal can quote the comma; the
    // markup check takes none.
    const std::pair<Result<void>, std::string> checks[] = {
        {check_frame_names(f.project.frames, "frames.csv", ","), c.what},
        {check_markup_frame_names(f.project.frames, "frames.csv"), c.markup_what},
    };
    for (const auto& [checked, what] : checks) {
      if (what.empty()) {
        EXPECT_TRUE(checked) << to_text(checked.error());
        continue;
      }
      ASSERT_FALSE(checked);
      const std::string text = to_text(checked.error());
      EXPECT_TRUE(text.starts_with("refused: frames.csv: the C2 frame named \"")) << text;
      // Only the start of the message and the reason are fixed, leaving the wording around them
      // free to change.
      EXPECT_NE(text.find(what), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace kestry
