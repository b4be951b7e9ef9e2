#include "run/package_choices.h"

#include "base/test_support.h"
#include "manifest/manifest_sample_test_util.h"
#include "run/prep_command_line.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

PackageMadeWith made_with(const PrepOptions& options) {
  return PackageMadeWith{RecordedOptions{options, {}, false}, std::nullopt};
}

PrepOptions package_options() {
  PrepOptions o;
  o.out_dir = "/site/package";
  o.targets = {Target::Metashape, Target::Gis};
  o.images = ImagesMode::Copy;
  o.raw_dir = fs::path("/site/raw");
  return o;
}

// Each choice that decides the package differs on its own, and is the one judged to differ;
// what changes no file of the package (the folders, the cores, a check-only run) and the software
// named in another order are no difference.
TEST(PackageChoices, EachChoiceThatDecidesThePackageIsJudgedOnItsOwn) {
  struct Case {
    const char* what;
    void (*change)(PrepOptions&);
    std::vector<PackageChoice> differ;
  };
  const Case cases[] = {
      {"the same", [](PrepOptions&) {}, {}},
      {"folders, cores and a check",
       [](PrepOptions& o) {
         o.export_dir = "/elsewhere/export";
         o.out_dir = "/elsewhere/package";
         o.threads = 2;
         o.dry_run = true;
       },
       {}},
      {"the software in another order",
       [](PrepOptions& o) {
         o.targets = {Target::Gis, Target::Metashape, Target::Gis};
       },
       {}},
      {"the raw capture left out",
       [](PrepOptions& o) { o.raw_dir.reset(); },
       {PackageChoice::RawCapture}},
      {"another raw capture",
       [](PrepOptions& o) { o.raw_dir = fs::path("/site/raw-2"); },
       {PackageChoice::RawCapture}},
      {"the raw capture by another spelling",
       [](PrepOptions& o) { o.raw_dir = fs::path("/site/./x/../raw"); },
       {}},
      {"a raw capture folder left empty",
       [](PrepOptions& o) { o.raw_dir = fs::path(); },
       {PackageChoice::RawCapture}},
      {"other software",
       [](PrepOptions& o) { o.targets = {Target::Metashape}; },
       {PackageChoice::Software}},
      {"other photos",
       [](PrepOptions& o) { o.images = ImagesMode::None; },
       {PackageChoice::Photos}},
      {"the cloud linked",
       [](PrepOptions& o) { o.surface_package = false; },
       {PackageChoice::GroundSurface}},
      {"ground masks", [](PrepOptions& o) { o.masks = MasksMode::Ground; }, {PackageChoice::Masks}},
      {"a code",
       [](PrepOptions& o) { o.crs = CrsChoice::code(2056); },
       {PackageChoice::CoordinateSystem}},
      {"ellipsoidal heights",
       [](PrepOptions& o) { o.alt_ellipsoidal = true; },
       {PackageChoice::Heights}},
      {"a cut angle", [](PrepOptions& o) { o.theta_max = 90.0; }, {PackageChoice::PhotoEdgeCut}},
      {"a turn limit", [](PrepOptions& o) { o.turn_max = 40.0; }, {PackageChoice::FastestTurn}},
      {"the datum", [](PrepOptions& o) { o.datum_wgs84 = true; }, {PackageChoice::Datum}},
      {"heights and the raw capture, the raw capture first",
       [](PrepOptions& o) {
         o.alt_ellipsoidal = true;
         o.raw_dir.reset();
       },
       {PackageChoice::RawCapture, PackageChoice::Heights}},
  };
  const PackageMadeWith made = made_with(package_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepOptions run = package_options();
    c.change(run);
    EXPECT_EQ(package_choices_that_differ(run, made), c.differ);
  }
}

// Ground masks' margin counts where the manifest holds it, and only there.
TEST(PackageChoices, AGroundMarginTheManifestDoesNotHoldIsNotCompared) {
  PrepOptions package = package_options();
  package.masks = MasksMode::Ground;
  package.ground_margin = 15.0;
  PrepOptions run = package;
  run.ground_margin = 20.0;
  PackageMadeWith made = made_with(package);
  EXPECT_EQ(package_choices_that_differ(run, made),
            std::vector<PackageChoice>{PackageChoice::Masks});
  made.recorded.ground_margin_unknown = true;
  EXPECT_TRUE(package_choices_that_differ(run, made).empty());
}

// The raw capture a site folder copied whole carried along, beside the package, is the package's
// capture: a run given it makes the same package, and the line, for a run without it, names it
// there as the way to keep it. A run given the folder the manifest records is the same too.
TEST(PackageChoices, TheRawCaptureIsThePackagesWhereItLiesNow) {
  testing::TestFolder folder("kestry-choices");
  Manifest record = sample_manifest();
  const fs::path first_site = "/first/site";
  record.run_options.raw_dir = first_site / "raw";
  record.export_.raw_path_from_package = fs::path("../raw");
  record.export_.sha256_of_every_file_read = {
      {first_site / "raw/GPS/Rtk/rtk.gga", std::string(64, 'a')}};
  folder.write("site/raw/GPS/Rtk/rtk.gga", "$GPGGA\n");
  const fs::path package = folder / "site/package";
  fs::create_directories(package);

  const PackageMadeWith made = package_made_with(record, package);
  ASSERT_EQ(made.raw_capture_now, folder / "site/raw");
  PrepOptions run = made.recorded.options;
  run.out_dir = package;
  for (const fs::path& given : {folder / "site/raw", first_site / "raw"}) {
    SCOPED_TRACE(given.string());
    run.raw_dir = given;
    EXPECT_TRUE(package_choices_that_differ(run, made).empty());
    EXPECT_EQ(replaced_choices_line(run, made), std::nullopt);
  }
  run.raw_dir.reset();
  const auto line = replaced_choices_line(run, made);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "  warning: this run replaces the package of this export in " + package.string() +
                ", which was made with other choices: raw capture " +
                (folder / "site/raw").string() +
                " (read at /first/site/raw) (this run: none; "
                "keep it with --raw " +
                (folder / "site/raw").string() + ")");
}

// The line names each choice that differs, the raw capture first, as the package has it and as
// this run has it, with the option that keeps it, or the option whose absence does; then what the
// manifest holds that no option asks for again.
TEST(PackageChoices, TheLineNamesEachChoiceAndTheOptionThatKeepsIt) {
  PrepOptions package = package_options();
  package.raw_dir = fs::path("/site/raw capture");
  package.images = ImagesMode::Link;
  package.targets = available_targets();
  PackageMadeWith made = made_with(package);
  made.recorded.not_replayed = {
      "the pinhole derivation \"b40\" the first run recorded, which no option of kestry prep "
      "asks for"};
  PrepOptions run = package_options();
  run.raw_dir.reset();
  run.alt_ellipsoidal = true;
  run.masks = MasksMode::Ground;
  run.ground_margin = 20.0;
  EXPECT_EQ(
      replaced_choices_line(run, made),
      "  warning: this run replaces the package of this export in /site/package, which was made "
      "with other choices: raw capture /site/raw capture (this run: none; keep it with --raw "
      "'/site/raw capture'); software "
      "metashape,contextcapture,pix4d,openmvg,odm,globalmapper,3dsurvey,gis (this run: "
      "metashape,gis; keep it by leaving --for out); images link (this run: copy; keep it with "
      "--images link); masks rim (this run: ground, margin 20.0 degrees; keep it by leaving "
      "--masks out); heights orthometric (this run: ellipsoidal; keep it by leaving --alt out); "
      "the pinhole derivation \"b40\" the first run recorded, which no option of kestry prep asks "
      "for");
  EXPECT_EQ(replaced_choices_line(package, made_with(package)), std::nullopt);
}

}  // namespace
}  // namespace kestry
