/*
 * Pins the exact text of the command line: first the quoting of a single argument, then the order
 * and spelling of the options and which values are left out. The PrepCommandLine tests start from
 * base_options and edit it, so what an expected line adds to the plain one comes from those edits.
 * Round trips through a real shell are not made here; the strings are compared as they stand.
 */
#include "run/prep_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

PrepOptions base_options() {
  PrepOptions options;
  options.export_dir = "/data/zo7/job1";
  options.out_dir = "/data/out";
  // Offering the full list is what keeps --for out of the line; a shorter list brings it in.
  options.targets = available_targets();
  return options;
}

TEST(PushQuotedArgument, QuotesOnlyWhatAShellWouldSplitOrExpand) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/data/zo7/job-1_v2.0@x%y+z=w:a,b", "/data/zo7/job-1_v2.0@x%y+z=w:a,b"},
      {"", "''"},
      {"ZO7 exports/job 1", "'ZO7 exports/job 1'"},
      {"it's", "'it'\\''s'"},
      {"C:\\ZO7\\job", "'C:\\ZO7\\job'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"a\nb", "'a\nb'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> args;
    push_quoted_argument(args, c.text);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], c.expected);
  }
}

// The image mode is written even when it is copy, so the shortest line still ends in --images.
TEST(PrepCommandLine, DefaultsWriteOnlyTheRequiredArguments) {
  EXPECT_EQ(prep_command_line(base_options()),
            "kestry prep /data/zo7/job1 --out /data/out --images copy");
  auto options = base_options();
  options.images = ImagesMode::InPlace;
  EXPECT_EQ(prep_command_line(options, "/opt/kestry/bin/kestry"),
            "/opt/kestry/bin/kestry prep /data/zo7/job1 --out /data/out --images in-place");
}

// The line follows its own fixed order, not the order of the assignments here. Numbers keep a
// decimal, so 15.0 does not shrink to 15, and an empty raw folder comes out as ''. No field sets
// --i-know by itself: it comes along with the altitude and datum choices.
TEST(PrepCommandLine, EveryOptionInItsPlace) {
  auto options = base_options();
  options.export_dir = "/data/ZO7 exports/job 1";
  options.targets = {Target::Gis, Target::Metashape, Target::ThreeDSurvey};
  options.images = ImagesMode::Link;
  options.masks = MasksMode::Ground;
  options.ground_margin = 15.0;
  options.theta_max = 88.0;
  options.turn_max = 39.5;
  options.crs = CrsChoice::code(6529);
  options.alt_ellipsoidal = true;
  options.datum_wgs84 = true;
  options.raw_dir = "";
  options.surface_package = false;
  options.threads = 8;
  options.dry_run = true;
  EXPECT_EQ(prep_command_line(options),
            "kestry prep '/data/ZO7 exports/job 1' --out /data/out --for gis,metashape,3dsurvey "
            "--images link --masks ground --ground-margin 15.0 --theta-max 88.0 --turn-max 39.5 "
            "--crs EPSG:6529 --alt ellipsoidal --datum wgs84 --i-know --raw '' --surface link "
            "--threads 8 --dry-run");
}

// Each case edits one field and names the words it adds. A turn limit of 39.0 adds none, where
// 39.5 in the test above is written, and a ground margin adds none while the masks choice is left
// alone.
TEST(PrepCommandLine, ChoicesThatWriteNothingOrTheirNames) {
  struct Case {
    const char* name;
    void (*edit)(PrepOptions&);
    const char* tail;  // after "--images copy"
  };
  const Case cases[] = {
      {"masks none", [](PrepOptions& o) { o.masks = MasksMode::None; }, " --masks none"},
      {"masks per-frame",
       [](PrepOptions& o) { o.masks = MasksMode::PerFrame; },
       " --masks per-frame"},
      {"masks static", [](PrepOptions& o) { o.masks = MasksMode::Static; }, " --masks static"},
      {"crs local", [](PrepOptions& o) { o.crs = CrsChoice::local(); }, " --crs local"},
      {"turn 39", [](PrepOptions& o) { o.turn_max = 39.0; }, ""},
      {"rim margin ignored", [](PrepOptions& o) { o.ground_margin = 3.0; }, ""},
      {"subset in order",
       [](PrepOptions& o) {
         o.targets = {Target::Metashape, Target::ContextCapture};
       },
       ""},
      {"raw with blank", [](PrepOptions& o) { o.raw_dir = "/raw/day 2"; }, " --raw '/raw/day 2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = base_options();
    c.edit(options);
    std::string expected = "kestry prep /data/zo7/job1 --out /data/out";
    // --for stands before --images, so this one case cannot put its words in the tail. The name is
    // wrapped in a std::string because comparing two char pointers would compare addresses.
    if (std::string(c.name) == "subset in order") {
      expected += " --for metashape,contextcapture";
    }
    expected += std::string(" --images copy") + c.tail;
    EXPECT_EQ(prep_command_line(options), expected);
  }
}

// Without the '' the shell would drop the empty list, and --images would be read as the value of
// --for.
TEST(PrepCommandLine, AnEmptyTargetListStaysOneArgument) {
  auto options = base_options();
  options.targets.clear();
  // While no target is offered, the empty list is the default and needs no --for.
  const std::string for_empty = available_targets().empty() ? "" : " --for ''";
  EXPECT_EQ(prep_command_line(options),
            "kestry prep /data/zo7/job1 --out /data/out" + for_empty + " --images copy");
}

}  // namespace
}  // namespace kestry
