#include "run/package_choices.h"

#include "base/sha256.h"
#include "base/shell_word.h"
#include "base/test_support.h"
#include "manifest/manifest_sample_test_util.h"
#include "run/prep_arguments.h"
#include "run/prep_command_line.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A package whose raw capture lies where its run read it.
PackageMadeWith made_with(const PrepOptions& options) {
  return PackageMadeWith{RecordedOptions{options, {}, false}, options.raw_dir, {}, std::nullopt};
}

PrepOptions package_options() {
  PrepOptions o;
  o.export_dir = "/site/export";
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
    // The command the run prints to make the package again, read back by the command line's own
    // parser, asks for that package: every option given once, none of this run's left over.
    const auto said = replaced_choices(run, made, "kestry");
    ASSERT_EQ(said.has_value(), !c.differ.empty());
    if (!said) continue;
    const std::string lead = "; to make that package again, run ";
    const std::size_t at = said->warning.find(lead);
    ASSERT_NE(at, std::string::npos) << said->warning;
    const auto words = split_shell_words(said->warning.substr(at + lead.size()));
    ASSERT_TRUE(words.has_value()) << said->warning;
    ASSERT_GE(words->size(), 2U);
    EXPECT_EQ(words->front(), "kestry");
    const auto parsed = parse_kestry_arguments(std::span<const std::string>(*words).subspan(1));
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << said->warning;
    EXPECT_EQ(parsed->kind, KestryCommand::Kind::Prep);
    EXPECT_TRUE(package_choices_that_differ(parsed->options, made).empty()) << said->warning;
    EXPECT_EQ(parsed->options.export_dir, run.export_dir);
    EXPECT_EQ(parsed->options.out_dir, run.out_dir);
    EXPECT_EQ(parsed->options.threads, run.threads);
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

// The raw capture is the package's wherever a folder holds it, by what its files hold: beside
// the package in a site folder copied whole, or copied off its card to a disk and given with
// --raw, the card taken out. A run given either makes the same package; one given the recorded
// folder, which holds none of it now, does not. A run without it names it where it lies now, and
// where it was read, with what leaving it out does to the heights, and the whole command that
// makes the package again; once no folder holds it, it is said to be gone, never offered.
TEST(PackageChoices, TheRawCaptureIsThePackagesWhereItLiesNow) {
  testing::TestFolder folder("kestry-choices");
  Manifest record = sample_manifest();
  const fs::path card = folder / "card/raw";
  record.run_options.raw_dir = card;
  record.export_.raw_path_from_package = fs::path("../raw");
  const std::string log = "$GPGGA\n";
  record.export_.sha256_of_every_file_read = {{card / "GPS/Rtk/rtk.gga", sha256_hex(log)}};
  record.height.geoid_applied = GeoidSeparation{"rtk.gga", -51.2, 0.0, 12};
  folder.write("site/raw/GPS/Rtk/rtk.gga", log);
  folder.write("disk/raw/GPS/Rtk/rtk.gga", log);
  folder.write("card/raw/GPS/Rtk/rtk.gga", "$GPGGA, another day\n");
  const fs::path package = folder / "site/package";
  fs::create_directories(package);

  const PackageMadeWith made = package_made_with(record, package);
  ASSERT_EQ(made.raw_capture_now, folder / "site/raw");
  PrepOptions run = made.recorded.options;
  run.export_dir = folder / "site/export";
  run.out_dir = package;
  for (const fs::path& given : {folder / "site/raw", folder / "disk/raw"}) {
    SCOPED_TRACE(given.string());
    run.raw_dir = given;
    const PackageMadeWith given_made = package_made_with(record, package, given);
    EXPECT_EQ(given_made.raw_capture_now, given);
    EXPECT_TRUE(package_choices_that_differ(run, given_made).empty());
    EXPECT_EQ(replaced_choices(run, given_made, "kestry"), std::nullopt);
  }
  run.raw_dir = card;
  EXPECT_EQ(package_choices_that_differ(run, package_made_with(record, package, card)),
            std::vector<PackageChoice>{PackageChoice::RawCapture});

  run.raw_dir.reset();
  const std::string made_again =
      "kestry prep " + (folder / "site/export").string() + " --out " + package.string() + " ";
  const auto said = replaced_choices(run, made, "kestry");
  ASSERT_TRUE(said.has_value());
  const std::string body =
      "the package of this export in " + package.string() +
      ", which was made with other choices: raw capture " + (folder / "site/raw").string() +
      " (read at " + card.string() +
      ") (this run: none); a run without --raw makes another package: its heights would be "
      "ellipsoidal where this package's are orthometric, 51.200 m lower than this package's: the "
      "first run took off them the -51.200 m geoid separation of the raw capture's rtk.gga; to "
      "make that package again, run " +
      made_again;
  EXPECT_TRUE(said->warning.starts_with("  warning: this run replaces " + body)) << said->warning;
  EXPECT_TRUE(said->verdict.starts_with("This run replaced " + body)) << said->verdict;
  // The run's own options, and the capture where it lies now, once.
  EXPECT_TRUE(said->warning.ends_with(" --raw " + (folder / "site/raw").string())) << said->warning;
  const std::string command = said->warning.substr(said->warning.find("run kestry prep "));
  EXPECT_EQ(command.find(" --raw "), command.rfind(" --raw ")) << command;
  EXPECT_EQ(said->verdict.substr(said->verdict.find(body)),
            said->warning.substr(said->warning.find(body)));

  fs::remove_all(folder / "site/raw");
  fs::remove_all(folder / "disk");
  const auto gone = replaced_choices(run, package_made_with(record, package), "kestry");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->warning.substr(gone->warning.find(": raw capture ")),
            ": raw capture " + card.string() +
                ", which is gone from there (this run: none); a run without --raw makes another "
                "package: its heights would be ellipsoidal where this package's are orthometric, "
                "51.200 m lower than this package's: the first run took off them the -51.200 m "
                "geoid separation of the raw capture's rtk.gga; the raw capture it was made with "
                "is gone from " +
                card.string() +
                ": to make that package again, name the folder that holds that capture now with "
                "--raw");
}

// The line names each choice that differs, the raw capture first, as the package has it and as
// this run has it, then what the manifest holds that no option asks for again, and the run's own
// command with each of those options replaced, each option once.
TEST(PackageChoices, TheLineNamesEachChoiceAndTheCommandThatMakesThePackageAgain) {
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
  run.threads = 2;
  const auto said = replaced_choices(run, made, "/opt/kestry bin/kestry");
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(
      said->warning,
      "  warning: this run replaces the package of this export in /site/package, which was made "
      "with other choices: raw capture /site/raw capture (this run: none); software "
      "metashape,contextcapture,pix4d,openmvg,odm,globalmapper,3dsurvey,gis (this run: "
      "metashape,gis); images link (this run: copy); masks rim (this run: ground, margin 20.0 "
      "degrees); heights orthometric (this run: ellipsoidal); the pinhole derivation \"b40\" the "
      "first run recorded, which no option of kestry prep asks for; to make that package again, "
      "run '/opt/kestry bin/kestry' prep /site/export --out /site/package --images link --raw "
      "'/site/raw capture' --threads 2");
  EXPECT_EQ(replaced_choices(package, made_with(package), "kestry"), std::nullopt);
}

}  // namespace
}  // namespace kestry
