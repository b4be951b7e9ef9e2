/*
 * Holds reread_trajectory_txt to trajectory texts built by hand from a small fixture project: an
 * intact file, a table of damaged ones, one whose times do not parse, and a path with no file.
 * Each test writes its text to a temporary folder, reads it back against the fixture's expected
 * values and compares the returned check. Damage to the contents comes back as findings inside a
 * successful result, in a fixed order, while a file that cannot be read comes back as an error.
 */
#include "emit/trajectory_readback.h"

#include "base/test_support.h"
#include "emit/openmvg_odm_fixture.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::small_fixture;
using testing::TestFolder;

// surface/trajectory.txt as the surface package writes it: the four .PosL texts, one blank
// between them, LF after each line.
std::vector<std::string> trajectory_lines(const Project& project) {
  // Built from the samples' source texts and not from parsed numbers: printing a double again
  // could turn 1742033700.500 into 1742033700.5, which the re-read reports.
  std::vector<std::string> lines;
  for (const PoslSample& s : project.trajectory.samples) {
    lines.push_back(s.gps_time_text + " " + s.easting_text + " " + s.northing_text + " " +
                    s.height_text);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its LF as well, and an empty list gives an empty text.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(TrajectoryReadback, AWrittenTrajectoryReadsBackClean) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  const auto path = dir.write("surface/trajectory.txt", joined(trajectory_lines(fx.project)));
  auto check = reread_trajectory_txt(fx.expected(), path);
  ASSERT_TRUE(check) << format_tool_error(check.error());
  EXPECT_EQ(check->carrier, "surface/trajectory.txt");
  EXPECT_EQ(check->files, std::vector<std::filesystem::path>{path});
  EXPECT_EQ(check->records_checked, 8u);
  EXPECT_EQ(check->non_bit_exact_fields, 0u);
  // The streamed front() is evaluated only when the expectation fails, so it never touches an
  // empty list.
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
}

TEST(TrajectoryReadback, FindingsOfDamagedFiles) {
  const EmitFixture fx = small_fixture();
  const std::vector<std::string> lines = trajectory_lines(fx.project);
  // Sample texts: times 1742033699.500 + 0.5 k, eastings 216000.0000 + k, for k = 0..7.
  const struct {
    const char* name;
    // The edits capture nothing, so each lambda converts to a plain function pointer. An edit may
    // change, add or remove lines of the copy it is handed.
    void (*edit)(std::vector<std::string>&);
    // Rows that split into the needed columns, counted whether or not their values match: deleting
    // one of eight lines gives 7, while a wrong time leaves 8.
    std::uint64_t records;
    std::vector<std::string> failures;
  } cases[] = {
      {"one sample's line deleted",
       [](std::vector<std::string>& l) { l.erase(l.begin() + 6); },
       7,
       {"line 7 GPSTime: wrote 1742033703.000 where the source digits are 1742033702.500",
        "line 7 Easting: wrote 216007.0000 where the source digits are 216006.0000",
        "line 7 Northing: wrote 224017.0000 where the source digits are 224016.0000",
        "the trajectory holds 7 rows where the .PosL holds 8"}},
      {"two equal times",
       [](std::vector<std::string>& l) {
         // Sample 2's time on sample 3's row. Sample 3 should read 1742033699.500 + 1.5 =
         // 1742033701.000, so the row fails twice, for not advancing and for its digits. The
         // coordinates stay sample 3's and raise nothing.
         l[3] = "1742033700.500 216003.0000 224013.0000 190.0000";
       },
       8,
       {"line 4: time 1742033700.5 does not advance on 1742033700.5; importTrajectory needs a "
        "strictly increasing column",
        "line 4 GPSTime: wrote 1742033700.500 where the source digits are 1742033701.000"}},
      {"a fifth column and a short row",
       [](std::vector<std::string>& l) {
         // The extra column draws no finding and its row still counts.
         l[0] += " 7.5";
         // Three columns make the row unusable: it is reported once and left out of the records, 8
         // - 1 = 7. It still keeps its place, so the rows after it are compared with their own
         // samples and no row-count finding follows.
         l[1] = "1742033700.000 216001.0000 224011.0000";
       },
       7,
       {"line 2: expected GPSTime Easting Northing Height, found 3 columns"}},
      {"a time written another way",
       [](std::vector<std::string>& l) { l[2] = "1742033700.5 216002.0000 224012.0000 190.0000"; },
       8,
       {"line 3 GPSTime: wrote 1742033700.5 where the source digits are 1742033700.500 (the same "
        "double, but R1 wants the digits through unchanged)"}},
      {"a trajectory that starts too late",
       [](std::vector<std::string>& l) { l.erase(l.begin(), l.begin() + 2); },
       6,
       {"line 1 GPSTime: wrote 1742033700.500 where the source digits are 1742033699.500",
        "line 1 Easting: wrote 216002.0000 where the source digits are 216000.0000",
        "line 1 Northing: wrote 224012.0000 where the source digits are 224010.0000",
        "line 2 GPSTime: wrote 1742033701.000 where the source digits are 1742033700.000",
        "line 2 Easting: wrote 216003.0000 where the source digits are 216001.0000",
        "line 2 Northing: wrote 224013.0000 where the source digits are 224011.0000",
        "line 3 GPSTime: wrote 1742033701.500 where the source digits are 1742033700.500",
        "line 3 Easting: wrote 216004.0000 where the source digits are 216002.0000",
        "line 3 Northing: wrote 224014.0000 where the source digits are 224012.0000",
        "line 4 GPSTime: wrote 1742033702.000 where the source digits are 1742033701.000",
        "line 4 Easting: wrote 216005.0000 where the source digits are 216003.0000",
        "line 4 Northing: wrote 224015.0000 where the source digits are 224013.0000",
        "line 5 GPSTime: wrote 1742033702.500 where the source digits are 1742033701.500",
        "line 5 Easting: wrote 216006.0000 where the source digits are 216004.0000",
        "line 5 Northing: wrote 224016.0000 where the source digits are 224014.0000",
        "line 6 GPSTime: wrote 1742033703.000 where the source digits are 1742033702.000",
        "line 6 Easting: wrote 216007.0000 where the source digits are 216005.0000",
        "line 6 Northing: wrote 224017.0000 where the source digits are 224015.0000",
        "the trajectory holds 6 rows where the .PosL holds 8",
        "C1_20250315_101500.000000: epoch 1742033700 lies outside the trajectory span "
        "1742033700.5..1742033703 (G11)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one edit does not carry over into the next.
    std::vector<std::string> edited = lines;
    c.edit(edited);
    TestFolder dir;
    auto check = reread_trajectory_txt(fx.expected(), dir.write("trajectory.txt", joined(edited)));
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->records_checked, c.records);
    // Whole lists are compared, which fixes the order and rules out extra findings: line by line,
    // then the row count, then the photos outside the span. In the last case, dropping two rows
    // moves the start from 1742033699.5 to 1742033700.5, past the first photo's epoch of
    // 1742033700.
    EXPECT_EQ(check->failures, c.failures);
  }
}

TEST(TrajectoryReadback, TimesThatNeverParseLeaveAnEmptySpan) {
  EmitFixture fx = small_fixture();
  // Without samples there are no source digits to hold the rows to, which leaves just the time
  // column and the span to report on.
  fx.project.trajectory.samples.clear();
  fx.project.frames[0].gps_time = std::nan("");  // never reported outside the span
  TestFolder dir;
  // Both rows have four columns and so count as records, although neither time is a number.
  const auto path = dir.write("trajectory.txt",
                              "t0 1 2 3\n"
                              "t1 1 2 3\n");
  auto check = reread_trajectory_txt(fx.expected(), path);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->records_checked, 2u);
  // No time narrows the span from its starting ends, inf and -inf, so a finite epoch lies outside
  // it. Ordered comparisons with NaN are false, which is why frame 0 is absent and the finding
  // names the second photo.
  EXPECT_EQ(check->failures,
            (std::vector<std::string>{
                "line 1: the time column is not a number",
                "line 2: the time column is not a number",
                "C1_20250315_101501.000000: epoch 1742033701 lies outside the trajectory span "
                "inf..-inf (G11)"}));
}

TEST(TrajectoryReadback, AFileThatCannotBeReadIsAnError) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  // Nothing is written to this path, so the read itself fails.
  auto check = reread_trajectory_txt(fx.expected(), dir / "surface/trajectory.txt");
  ASSERT_FALSE(check);
  EXPECT_TRUE(std::holds_alternative<ToolError::Io>(check.error().value));
}

}  // namespace
}  // namespace kestry
