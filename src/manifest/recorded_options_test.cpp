/*
 * Checks the options read back from a manifest by turning them into command-line words. Each case
 * starts from defaults(), changes the manifest through its lambda and states the expected words,
 * the number of choices lost and whether the ground margin is unknown. A loop at the end runs the
 * whole table, so a new case needs only a new row.
 */
#include "manifest/recorded_options.h"

#include "job/prep_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// run_options as a run of the default options records them.
RunOptionsSection defaults() {
  RunOptionsSection r;
  r.images = "copy";
  r.masks = "rim";
  r.surface = "package";
  // This list has to stand for all targets: the loop passes ALL_TARGETS as the default, and the
  // first case expects no --for word.
  r.targets = {
      "metashape", "contextcapture", "pix4d", "openmvg", "odm", "globalmapper", "3dsurvey", "gis"};
  r.crs = "auto";
  r.theta_max = "auto";
  r.turn_max_deg_per_s = 39.0;
  r.derive_pinhole = "none";
  r.datum = "as-written";
  r.altitude = "orthometric";
  return r;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // Words are joined by one space and not quoted. A folder with a space therefore looks like two
  // words, and an empty word leaves two spaces, as in "--for  --images".
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(RecordedOptions, AskForWhatTheFirstRunWasAskedFor) {
  struct Case {
    std::string what;
    std::function<void(Manifest&)> recorded;
    std::string words;         // package_option_words of what is read back, all targets default
    std::size_t not_replayed;  // choices that cannot be asked for again
    bool margin_unknown = false;
  };
  const std::vector<Case> cases = {
      {"the defaults", [](Manifest&) {}, "--images copy", 0},
      {"targets, ground masks with their margin, heights, datum, surface, limits",
       [](Manifest& m) {
         RunOptionsSection& r = m.run_options;
         r.images = "none";
         r.masks = "ground";
         r.targets = {"gis", "metashape", "pix4d"};
         r.theta_max = "86.5";
         r.turn_max_deg_per_s = 12.25;
         r.crs = "local";
         r.altitude = "ellipsoidal";
         r.datum = "wgs84 (--i-know)";
         r.surface = "link";
         r.raw_dir = "/data/raw capture";
         m.masks.emplace();
         m.masks->ground.emplace();
         // The margin comes from the masks section here, as the recorded command line is not set.
         // 7.125 is exact in binary, so it prints back unchanged.
         m.masks->ground->margin_deg = 7.125;
       },
       "--for gis,metashape,pix4d --images none --masks ground --ground-margin 7.125 "
       "--theta-max 86.5 --turn-max 12.25 --crs local --alt ellipsoidal --datum wgs84 "
       "--i-know --raw /data/raw capture --surface link",
       0},
      {"a code, in-place, per-frame masks",
       [](Manifest& m) {
         m.run_options.images = "in-place";
         m.run_options.masks = "per-frame";
         m.run_options.crs = "EPSG:6340";
       },
       "--images in-place --masks per-frame --crs EPSG:6340",
       0},
      {"no targets at all",
       [](Manifest& m) { m.run_options.targets.clear(); },
       "--for  --images copy",
       0},
      {"ground masks of which the manifest keeps no section: the margin from the invocation",
       [](Manifest& m) {
         m.run_options.masks = "ground";
         // In the shell this reads '/data/it'\''s', the single word /data/it's. The split must get
         // past it to find the margin further on.
         m.tool.run.invocation =
             "/opt/kestry/bin/kestry prep '/data/it'\\''s' --out pkg --masks ground "
             "--ground-margin 22.5 --threads 3";
       },
       "--images copy --masks ground --ground-margin 22.5",
       0},
      {"ground masks, no section and no margin in the invocation: the margin is unknown",
       [](Manifest& m) {
         m.run_options.masks = "ground";
         // The unclosed quote makes the split fail, so the 3 at the end is not used: the words
         // show the default 15.0 and the margin is flagged unknown.
         m.tool.run.invocation = "kestry prep 'unclosed --out pkg --ground-margin 3";
       },
       "--images copy --masks ground --ground-margin 15.0",
       0,
       true},
      {"ground masks of which the run laid out none: no margin shaped the package",
       [](Manifest& m) {
         m.run_options.masks = "ground";
         // The section exists but has no ground part, so the margin is not flagged unknown,
         // although the command line does not give one either.
         m.masks.emplace();
         m.masks->policy = "ground";
         m.tool.run.invocation = "kestry prep exp --out pkg --masks ground";
       },
       "--images copy --masks ground --ground-margin 15.0",
       0},
      {"texts this version does not know, and a pinhole derivation",
       [](Manifest& m) {
         // Five losses are expected: the target agisoft, then EPSG:x, geoidal, b40 and wide, one
         // from each line. The known target metashape is kept, which gives the --for word.
         m.run_options.targets = {"metashape", "agisoft"};
         m.run_options.crs = "EPSG:x";
         m.run_options.altitude = "geoidal";
         m.run_options.derive_pinhole = "b40";
         m.run_options.theta_max = "wide";
       },
       "--for metashape --images copy",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest manifest;
    // The defaults must be set before the lambda runs, or they would overwrite its changes to
    // run_options.
    manifest.run_options = defaults();
    c.recorded(manifest);
    const RecordedOptions read = recorded_options(manifest);
    EXPECT_EQ(joined(package_option_words(read.options, ALL_TARGETS)), c.words);
    // Only the number of lost choices is compared; their texts are printed when it differs.
    EXPECT_EQ(read.not_replayed.size(), c.not_replayed) << joined(read.not_replayed);
    EXPECT_EQ(read.ground_margin_unknown, c.margin_unknown);
  }
}

}  // namespace
}  // namespace kestry
