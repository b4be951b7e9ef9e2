/*
 * Pins the exact wording the job screen shows, and how a list of ticked targets changes. The
 * folder lines are checked from a table that pairs recognised contents with a sentence and its
 * palette slot; the offers, names and refusal summaries are compared one by one. The expected
 * strings are spelled out in full, so a change of wording in the texts needs the matching change
 * here.
 */
#include "app/form_texts.h"

#include "app/prep_form_choices.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// A count of nullopt and a count of 0 are different inputs, so both helpers take optionals.
// Members not set here keep their defaults.
FolderContents photos(std::optional<std::uint64_t> count, std::optional<std::uint64_t> clouds) {
  FolderContents contents;
  contents.photos = count;
  contents.lidar_files = clouds;
  return contents;
}

FolderContents tiles(std::optional<std::uint64_t> count) {
  FolderContents contents;
  contents.tiles = count;
  return contents;
}

TEST(FormTexts, FoundHereLines) {
  FolderContents refused;
  refused.refusal = "/m/OSGB is the OSGB copy of this mesh";
  struct Case {
    FolderKind kind;
    FolderContents contents;
    ColouredLine expected;
  };
  // Slot 1 goes with the "looks right" lines and slot 2 with the warnings. A count of 0 tiles
  // gives the same general sentence as no count, and the case with 0 photos and 3 clouds shows
  // that missing photos decide the line. Photo counts are grouped (12,345) while tile counts are
  // not (1200). A refusal replaces the whole line, folder prefix included, and gains a full stop.
  const Case cases[] = {
      {FolderKind::PhotoExport,
       photos(48, 1),
       {"A/AUTOSOLVE: looks right: 48 photos and a point cloud.", 1}},
      {FolderKind::PhotoExport,
       photos(12345, 0),
       // Every package run is refused without a cloud: amber, and what to do.
       {"A/AUTOSOLVE: 12,345 photos but no point cloud in Scanner1. Kestry proves the cameras' "
        "attitude against the cloud's colours, so no package can be made without it: export the "
        "colourised point cloud from CoPre2 into Scanner1, then pick this folder again.",
        2}},
      {FolderKind::PhotoExport,
       photos(0, 3),
       {"A/AUTOSOLVE: Camera1 is here but holds no photos directly. Pick the export under "
        "Results\\Export, not the processing folder.",
        2}},
      {FolderKind::MeshFolder, tiles(4), {"A/AUTOSOLVE: looks right: a mesh with 4 tiles.", 1}},
      {FolderKind::MeshFolder,
       tiles(0),
       {"A/AUTOSOLVE: looks right: this is a CoPre2 mesh export.", 1}},
      {FolderKind::MeshTiles, tiles(1), {"A/AUTOSOLVE: looks right: a mesh in one tile.", 1}},
      {FolderKind::MeshTiles,
       tiles(1200),
       {"A/AUTOSOLVE: looks right: a mesh in 1200 tiles, to become one .obj.", 1}},
      {FolderKind::MeshTiles,
       tiles(std::nullopt),
       {"A/AUTOSOLVE: looks right: this is a CoPre2 mesh export.", 1}},
      {FolderKind::MeshTiles, refused, {"/m/OSGB is the OSGB copy of this mesh.", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.text);
    // Only the last two parts of the path are expected in the text: /jobs/A/AUTOSOLVE is shown as
    // A/AUTOSOLVE.
    EXPECT_EQ(found_here_line(c.kind, c.contents, "/jobs/A/AUTOSOLVE"), c.expected);
  }
}

TEST(FormTexts, RefusalSummaryKeepsTwoSentences) {
  EXPECT_EQ(refusal_summary("refused: One. Two. Three. Four."), "refused: One. Two.");
  EXPECT_EQ(refusal_summary("refused: One. Two."), "refused: One. Two.");
  // With fewer than two sentences the whole text comes back, but without its trailing space.
  EXPECT_EQ(refusal_summary("refused: only one sentence here. "),
            "refused: only one sentence here.");
  EXPECT_EQ(refusal_summary("no full stop"), "no full stop");
}

TEST(FormTexts, OffersAndNames) {
  EXPECT_EQ(switch_offer_line(FolderKind::MeshFolder, Job::Prep),
            "This looks like a mesh folder (metadata.xml and OBJ), not a photo export.");
  EXPECT_EQ(switch_offer_button(FolderKind::MeshFolder), "Switch to Make an orthomosaic");
  EXPECT_EQ(switch_offer_line(FolderKind::PhotoExport, Job::Combine),
            "This looks like a photo export (Camera1, Camera2, Scanner1), not a mesh folder.");
  EXPECT_EQ(switch_offer_button(FolderKind::PhotoExport),
            "Switch to Prep photos for photogrammetry");
  // Only the folder's last name is shown, brackets included, not its path.
  EXPECT_EQ(also_found_line("/j/AUTOSOLVE/Model(2)"), "This export also has a mesh in Model(2).");
  EXPECT_EQ(also_found_button("/j/AUTOSOLVE/Model(2)"), "Make an orthomosaic from Model(2)");
  EXPECT_EQ(candidate_line("/j/Model", FolderKind::MeshTiles), "Model  -  Combine mesh tiles");
  EXPECT_EQ(target_display_name("odm"), "OpenDroneMap");
  EXPECT_EQ(target_display_name("3dsurvey"), "3D Survey");
  EXPECT_EQ(target_display_name("package root"), "Package folder");
  EXPECT_EQ(target_display_name("Metashape"), "Metashape");  // unknown: as it is
}

TEST(PrepFormChoices, TargetTicks) {
  std::vector<std::string> targets;
  set_target_ticked(targets, "metashape", true);
  set_target_ticked(targets, "gis", true);
  EXPECT_EQ(targets, (std::vector<std::string>{"metashape", "gis"}));
  // "All" is the available order, not the order of ticking.
  targets = available_target_names();
  EXPECT_EQ(targets,
            (std::vector<std::string>{"metashape",
                                      "contextcapture",
                                      "pix4d",
                                      "openmvg",
                                      "odm",
                                      "globalmapper",
                                      "3dsurvey",
                                      "gis"}));
  // A hand-edited list with a name twice loses both on unticking, and gets it once back.
  targets = {"gis", "odm", "gis", "unknown"};
  // The remaining names keep their order, even one that is not an available target, and a name
  // ticked again goes to the end, not to its old place.
  set_target_ticked(targets, "gis", false);
  EXPECT_EQ(targets, (std::vector<std::string>{"odm", "unknown"}));
  set_target_ticked(targets, "gis", true);
  EXPECT_EQ(targets, (std::vector<std::string>{"odm", "unknown", "gis"}));
}

}  // namespace
}  // namespace kestry
