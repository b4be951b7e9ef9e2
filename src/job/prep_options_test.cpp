/*
 * Pins down which prep options are refused, and in which words. Most cases start from default
 * PrepOptions, spoil one field and compare the whole message, so a change of wording in the checks
 * has to be repeated here. The last test fills a Project by hand instead of reading an export,
 * which keeps the check against the export free of files on disk.
 */
#include "job/prep_options.h"

#include "base/test_support.h"
#include "project/project.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Gives an empty string for accepted options, so one comparison serves both outcomes. A refusal
// comes back with the "refused: " prefix that format_tool_error puts before the message.
std::string refusal(const PrepOptions& options) {
  auto checked = check_prep_options(options);
  if (checked) return "";
  return format_tool_error(checked.error());
}

using kestry::testing::INF;
using kestry::testing::NaN;

// Has to equal the run of blanks in the GAP macro of prep_options.cpp; that macro is undefined
// again after its use, so the tests keep their own copy.
const std::string GAP(14, ' ');

TEST(PrepOptionChecks, ThetaMaxMustLieInsideTheOpenQuarterTurn) {
  // Values just inside both ends, since the ends themselves are refused below.
  for (double ok : {0.001, 45.0, 89.999}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.theta_max = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  // 0 and 90 are the excluded ends, and NaN guards the negated form of the range test. The text
  // column also fixes how the number is printed: 90.0 appears as 90, without a decimal point.
  for (const Case& c :
       {Case{0.0, "0"}, Case{90.0, "90"}, Case{95.0, "95"}, Case{-1.0, "-1"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.theta_max = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --theta-max ") + c.text +
                  " is outside (0, 90): a ray past 90 deg folds back onto the" + GAP +
                  "opposite side of the principal point");
  }
}

TEST(PrepOptionChecks, PerFrameMasksNeedThePackagedSurface) {
  PrepOptions options;
  options.masks = MasksMode::PerFrame;
  // Passes because surface_package is true by default; the next line takes that away.
  EXPECT_EQ(refusal(options), "");
  options.surface_package = false;
  options.threads = 0;  // checked later: the masks refusal wins
  EXPECT_EQ(refusal(options),
            "refused: --masks per-frame needs --surface package. The per-frame mask is design "
            "5.3's" +
                GAP +
                "usable-radius annulus, and its radius is a distance on the GROUND: turning it" +
                GAP +
                "into an image radius needs the height each station stood above the ground, "
                "which" +
                GAP +
                "only the packaged surface builds. With --surface link no annulus can be "
                "placed," +
                GAP +
                "masks/per-frame/ would be written empty, and the emitted zo7_prep.py would "
                "still" +
                GAP +
                "tell Metashape to look there. Add --surface package, or use "
                "--masks rim for the" +
                GAP + "project-wide cut.");
  options.theta_max = 90.0;  // the cut angle is checked first
  // The blank after 90 ends the number, so a longer one such as 90.5 would not match. The start is
  // enough here, as the full sentence is compared in the test above.
  EXPECT_NE(refusal(options).find("--theta-max 90 "), std::string::npos);
}

TEST(PrepOptionChecks, GroundMarginIsCheckedOnlyForGroundMasks) {
  // Both ends belong to the allowed range, unlike those of --theta-max.
  for (double ok : {-90.0, 90.0, 15.0}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.masks = MasksMode::Ground;
    options.ground_margin = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{90.5, "90.5"}, Case{INF, "inf"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.masks = MasksMode::Ground;
    options.ground_margin = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --ground-margin ") + c.text +
                  " is outside -90 to +90: it is the elevation of a ray above the local "
                  "horizontal, and every ray above it is cut from masks/ground/. The measured "
                  "useful band is +10 to +15 and the shipped default is +15.0");
    // Only the mask mode changes, and the margin just refused is accepted, which shows that the
    // check depends on the mode.
    options.masks = MasksMode::Rim;
    EXPECT_EQ(refusal(options), "");
  }
}

TEST(PrepOptionChecks, ThreadsZeroIsRefused) {
  PrepOptions options;
  // By default threads holds no value, which is accepted and is not the same as holding 0.
  EXPECT_EQ(refusal(options), "");
  options.threads = 1;
  EXPECT_EQ(refusal(options), "");
  options.threads = 0;
  EXPECT_EQ(refusal(options),
            "refused: --threads 0: pass a positive count, or omit the flag for one thread per "
            "core");
}

TEST(PrepOptionChecks, TurnMaxMustBeAFinitePositiveRate) {
  // 1e6 shows that a finite rate has no upper limit.
  for (double ok : {39.0, 0.001, 1e6}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.turn_max = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  // -0.0 is not greater than 0.0, so it is refused like 0.0, but its sign stays visible in the
  // text. Infinity is above 0 and is caught by the finite test alone.
  for (const Case& c :
       {Case{0.0, "0"}, Case{-0.0, "-0"}, Case{-3.5, "-3.5"}, Case{INF, "inf"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.turn_max = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --turn-max ") + c.text +
                  " is not a turn rate above 0: it is the rate in degrees per second above "
                  "which a station counts as turning, so it must be a finite number above 0. "
                  "The shipped default is 39.0");
  }
}

// The EXIF Model carries the DevSN of the raw capture, else the project name, and EXIF text is
// 7-bit ASCII: a run that tags photos is refused before it writes, naming the file to correct.
TEST(PrepOptionChecks, AnExifModelTheExportCannotGiveIsRefusedBeforeTheRun) {
  // The bytes C3 89 are one accented letter in UTF-8, both above the ASCII range. The file name
  // has to be the project name plus _Camera1.PosC, or the refusal would not name this path.
  const std::string posc = "/exports/site/Camera1/SIT\xC3\x89_0315_Camera1.PosC";
  const std::string name_refusal =
      "refused: --images {}: the project name \"SIT\xC3\x89_0315\" is not 7-bit ASCII, and with "
      "no raw capture's DevSN it is the serial every tagged photo carries in its EXIF Model "
      "(\"ZO7 {serial} C1\"), which can hold only 7-bit ASCII without NUL, so the tagging step "
      "would fail after the other package files were written. Rename " + posc +
      " and the export's other files named after the project to an ASCII name, pass --raw with "
      "the capture whose info.json gives the DevSN, or run with --images link or --images none, "
      "which write no EXIF.";
  // The literal is split after \x94 because a hex escape takes in all hex digits that follow, and
  // 0042 would become part of it.
  const std::string serial_refusal =
      "refused: --images copy: the raw capture's DevSN \"SN\xE2\x80\x94" "0042\" (in "
      "/raw/INFO/info.json) is not 7-bit ASCII, and every tagged photo carries it in its EXIF "
      "Model (\"ZO7 {serial} C1\"), which can hold only 7-bit ASCII without NUL, so the tagging "
      "step would fail after the other package files were written. Correct the DevSN in that "
      "file, or run with --images link or --images none, which write no EXIF.";
  struct Case {
    const char* name;
    std::string project_name;
    std::optional<std::string> dev_sn;
    ImagesMode images;
    std::string refusal;  // "{}" stands for the images mode
  };
  // The accented name passes with link and none, which tag nothing, and also beside an ASCII
  // serial, which takes its place. The serial with a NUL is built with an explicit length, since a
  // plain literal would end at the NUL and leave a valid "SN".
  const Case cases[] = {
      {"ASCII name", "SITE_0315", std::nullopt, ImagesMode::InPlace, ""},
      {"accented name, in place", "SIT\xC3\x89_0315", std::nullopt, ImagesMode::InPlace,
       name_refusal},
      {"accented name, copy", "SIT\xC3\x89_0315", std::nullopt, ImagesMode::Copy, name_refusal},
      {"accented name, link", "SIT\xC3\x89_0315", std::nullopt, ImagesMode::Link, ""},
      {"accented name, none", "SIT\xC3\x89_0315", std::nullopt, ImagesMode::None, ""},
      {"accented name, ASCII serial", "SIT\xC3\x89_0315", "SN-0042", ImagesMode::InPlace, ""},
      {"serial with a dash", "SITE_0315", "SN\xE2\x80\x94" "0042", ImagesMode::Copy,
       serial_refusal},
      {"serial with a NUL", "SITE_0315", std::string("SN\0", 3), ImagesMode::Copy, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepOptions options;
    options.images = c.images;
    Project project;
    project.project_name = c.project_name;
    // Both files are listed as read in each case, so the path in the message shows that the check
    // picked the one its text came from. The digests are fillers that the check does not use.
    project.files_read[posc] = std::string(64, 'a');
    project.files_read["/raw/INFO/info.json"] = std::string(64, 'b');
    if (c.dev_sn) {
      project.capture_info = CaptureInfo{};
      project.capture_info->dev_sn = *c.dev_sn;
    }
    auto checked = check_prep_options_for_export(options, project);
    if (c.refusal.empty()) {
      // GoogleTest evaluates the streamed text only on failure, so error() is not called on a
      // successful result.
      EXPECT_TRUE(checked) << format_tool_error(checked.error());
      continue;
    }
    ASSERT_FALSE(checked);
    const std::string text = format_tool_error(checked.error());
    std::string want = c.refusal;
    // One expected text serves in-place and copy. The search finds the mode's slot and not
    // {serial}, whose braces are not adjacent.
    if (const auto at = want.find("{}"); at != std::string::npos) {
      want.replace(at, 2, images_mode_name(c.images));
    }
    // Here the case holds a marker instead of a message: what matters is that the NUL is shown as
    // a readable escape in the quoted serial and does not cut the text short.
    if (want == "NUL") {
      EXPECT_NE(text.find("DevSN \"SN\\u{0}\""), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

}  // namespace
}  // namespace kestry
