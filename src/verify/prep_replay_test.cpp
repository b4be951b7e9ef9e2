#include "verify/prep_replay.h"

#include "base/test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A none package with ground masks, made from a site folder's export with its raw capture.
Manifest site_manifest(const fs::path& site) {
  Manifest m;
  RunOptionsSection& r = m.run_options;
  r.images = "none";
  r.masks = "ground";
  r.surface = "package";
  r.targets = {"metashape", "gis", "pix4d"};
  r.crs = "auto";
  r.theta_max = "auto";
  r.turn_max_deg_per_s = 39.0;
  r.derive_pinhole = "none";
  r.datum = "as-written";
  r.altitude = "ellipsoidal";
  r.raw_dir = site / "raw";
  m.masks.emplace();
  m.masks->ground.emplace();
  m.masks->ground->margin_deg = 15.0;
  m.export_.absolute_path = site / "export";
  m.export_.path_from_package = "../export";
  m.export_.raw_path_from_package = "../raw";
  m.export_.sha256_of_every_file_read = {{site / "export" / "Camera1" / "a.PosC", "00"},
                                         {site / "raw" / "GPS" / "Rtk" / "rtk.gga", "11"},
                                         {site / "raw" / "INFO" / "info.json", "22"}};
  return m;
}

TEST(PrepReplay, TheRawCaptureIsReadWhereItLiesNow) {
  struct Case {
    std::string what;
    bool at_recorded;  // the recorded raw capture still holds rtk.gga
    bool beside;       // the moved site's raw capture holds rtk.gga
    bool beside_empty_folder;
    std::string raw;  // "beside", "recorded" or "" for none
  };
  const std::vector<Case> cases = {
      {"copied whole, the original kept", true, true, false, "beside"},
      {"moved whole", false, true, false, "beside"},
      {"the package copied alone", true, false, false, "recorded"},
      {"an empty folder beside, the original kept", true, false, true, "recorded"},
      {"at neither place", false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("prep-replay");
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    const Manifest manifest = site_manifest(site);
    fs::create_directories(moved / "package");
    if (c.at_recorded) folder.write("site/raw/GPS/Rtk/rtk.gga", "$GPGGA\n");
    if (c.beside) folder.write("moved site/raw/GPS/Rtk/rtk.gga", "$GPGGA\n");
    if (c.beside_empty_folder) fs::create_directories(moved / "raw");
    const PrepReplay replay = replay_prep(manifest, moved / "export", moved / "package");
    const std::string raw = c.raw == "beside"     ? (moved / "raw").string()
                            : c.raw == "recorded" ? (site / "raw").string()
                                                  : std::string();
    std::vector<std::string> words = {"kestry",
                                      "prep",
                                      (moved / "export").string(),
                                      "--out",
                                      (moved / "package").string(),
                                      "--for",
                                      "metashape,gis,pix4d",
                                      "--images",
                                      "none",
                                      "--masks",
                                      "ground",
                                      "--ground-margin",
                                      "15.0",
                                      "--alt",
                                      "ellipsoidal"};
    if (!raw.empty()) {
      words.push_back("--raw");
      words.push_back(raw);
    }
    EXPECT_EQ(replay.words, words);
    EXPECT_EQ(replay.not_replayed.empty(), !raw.empty());
    if (raw.empty()) {
      ASSERT_EQ(replay.not_replayed.size(), 1u);
      EXPECT_EQ(replay.advice(),
                replay.command() +
                    "; that command cannot ask again for everything the first run was given, and "
                    "the package it makes differs there: the raw capture the first run read with "
                    "--raw at " +
                    (site / "raw").string() + ", which is not there nor beside the package at " +
                    (moved / "raw").string() + ": add --raw and the folder that holds it now");
    } else {
      EXPECT_EQ(replay.advice(), replay.command());
    }
  }
}

}  // namespace
}  // namespace kestry
