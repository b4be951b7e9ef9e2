/*
 * Checks the LAS summary reader against tables of small cases. The unit search runs on bare
 * strings; the other tests build a TestCloud, turn it into file bytes, write those into a
 * temporary folder and read them back through read_las_summary. Between them they cover header
 * fields, the colour scan and its limit, the WKT text, and the errors from files that cannot be
 * opened.
 */
#include "verify/las_summary.h"

#include "base/test_support.h"
#include "verify/test_las.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using verify_testing::las_file_bytes;
using verify_testing::TestCloud;
using verify_testing::TestPoint;

// Holds two unit clauses, the angular one inside GEOGCS and the linear one after it, each with a
// nested AUTHORITY. The expected claim therefore ends at AUTHORITY's bracket and lacks the
// clause's own.
constexpr std::string_view US_FT_WKT =
    "PROJCS[\"NAD83 / California zone 3 (ftUS)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_"
    "1983\",SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT["
    "\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]]],PROJECTION[\"Lambert_Conformal_"
    "Conic_2SP\"],UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]],AXIS["
    "\"Easting\",EAST]]";

TEST(LasSummary, ClaimedLinearUnitIsTheLastLinearClauseUpToItsFirstBracket) {
  struct Case {
    std::string_view wkt;
    std::optional<std::string> claim;
  };
  const Case cases[] = {
      {US_FT_WKT, "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]"},
      {"GEOGCS[\"WGS 84\",UNIT[\"Degree\",0.0174532925199433]]", std::nullopt},
      {"GEOGCS[\"x\",UNIT[\"grad\",0.015]]", std::nullopt},
      {"PROJCS[\"x\",UNIT[\"metre\",1]]", "UNIT[\"metre\",1]"},
      {"PROJCS[\"x\",UNIT[\"metre\",1],VERT_CS[\"y\",UNIT[\"foot\",0.3048]]]",
       "UNIT[\"foot\",0.3048]"},
      // A clause cut off before its bracket discards the earlier claim.
      {"PROJCS[\"x\",UNIT[\"metre\",1],UNIT[\"foot\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wkt);
    EXPECT_EQ(claimed_linear_unit(c.wkt), c.claim);
  }
}

TEST(LasSummary, HeaderFormatAndColourScan) {
  // Red counts up with the index, green is 7 and blue 9, so for up to ten points the largest word
  // is 9 unless the point at `big_at`, whose green becomes `big`, falls within the sample.
  auto points = [](int n, std::uint16_t big_at, std::uint16_t big) {
    std::vector<TestPoint> out;
    for (int i = 0; i < n; ++i) {
      TestPoint p{1.0 * i, -2.0 * i, 0.5 * i, {static_cast<std::uint16_t>(i), 7, 9}};
      if (i == big_at) p.rgb[1] = big;
      out.push_back(p);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::uint8_t format;
    std::uint16_t extra;
    std::vector<TestPoint> points;
    std::uint64_t limit;
    bool colour, gps;
    std::optional<std::uint16_t> rgb_maximum;
    std::uint64_t sampled;
  };
  // Extra bytes lengthen the records, so a scan that stepped by the format's bare size would read
  // wrong colours from the second point on. In the row with limit 5 the 40000 sits at index 8,
  // past points 0 to 4, so the maximum stays 9.
  const Case cases[] = {
      {"16-bit colour found", 3, 5, points(6, 4, 60000), 200000, true, true, 60000, 6},
      {"8-bit colour stays below 256", 2, 0, points(6, 2, 200), 200000, true, false, 200, 6},
      {"only the leading records", 7, 2, points(10, 8, 40000), 5, true, true, 9, 5},
      {"no colour: no scan", 1, 0, points(4, 1, 999), 200000, false, true, std::nullopt, 0},
      {"format 6 without colour", 6, 0, points(4, 1, 999), 200000, false, true, std::nullopt, 0},
      {"limit 0: no scan", 8, 0, points(4, 1, 999), 0, true, true, std::nullopt, 0},
      {"colour without records", 2, 0, {}, 200000, true, false, 0, 0},
  };
  testing::TestFolder folder("las-summary");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCloud cloud;
    cloud.format = c.format;
    cloud.extra_bytes = c.extra;
    cloud.points = c.points;
    const auto path = folder.write("cloud.las", las_file_bytes(cloud));
    auto summary = read_las_summary(path, c.limit);
    ASSERT_TRUE(summary) << format_tool_error(summary.error());
    EXPECT_EQ(summary->path, path);
    EXPECT_EQ(summary->point_count, c.points.size());
    EXPECT_EQ(summary->point_format, c.format);
    EXPECT_EQ(summary->has_colour, c.colour);
    EXPECT_EQ(summary->has_gps_time, c.gps);
    EXPECT_EQ(summary->rgb_maximum, c.rgb_maximum);
    EXPECT_EQ(summary->points_sampled, c.sampled);
    EXPECT_FALSE(summary->wkt);
    EXPECT_FALSE(summary->linear_unit_claimed);
    // y falls as the index grows, so its minimum comes from the last point: six points give (0,
    // -10, 0) and (5, 0, 2.5). An empty cloud is left out because size() - 1 is unsigned and would
    // wrap.
    if (!c.points.empty()) {
      EXPECT_EQ(summary->minimum, (std::array<double, 3>{0.0, -2.0 * (c.points.size() - 1), 0.0}));
      EXPECT_EQ(
          summary->maximum,
          (std::array<double, 3>{1.0 * (c.points.size() - 1), 0.0, 0.5 * (c.points.size() - 1)}));
    }
  }
}

TEST(LasSummary, WktIsReadLossilyWithoutPadding) {
  testing::TestFolder folder("las-summary");
  struct Case {
    std::string stored;
    std::string wkt;
    std::optional<std::string> claim;
  };
  // The first row pads the text with three NULs that must vanish. In the second, \xE9 alone is not
  // valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD, with the clause after it still
  // found.
  const Case cases[] = {
      {std::string(US_FT_WKT) + std::string(3, '\0'),
       std::string(US_FT_WKT),
       "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]"},
      {"PROJCS[\"caf\xE9\",UNIT[\"metre\",1]]",
       "PROJCS[\"caf\xEF\xBF\xBD\",UNIT[\"metre\",1]]",
       "UNIT[\"metre\",1]"},
  };
  for (const Case& c : cases) {
    TestCloud cloud;
    cloud.wkt = c.stored;
    cloud.points = {TestPoint{1, 2, 3, {}}};
    auto summary = read_las_summary(folder.write("wkt.las", las_file_bytes(cloud)), 0);
    ASSERT_TRUE(summary) << format_tool_error(summary.error());
    EXPECT_EQ(summary->wkt, c.wkt);
    EXPECT_EQ(summary->linear_unit_claimed, c.claim);
  }
}

TEST(LasSummary, AFileThatCannotBeOpenedIsAParseErrorOnLineZero) {
  testing::TestFolder folder("las-summary");
  TestCloud cloud;
  cloud.points = {TestPoint{1, 2, 3, {}}, TestPoint{4, 5, 6, {}}};
  // Bytes 105 and 106 hold the record length, low byte first, so 10 and 0 give 10.
  std::string lying = las_file_bytes(cloud);
  lying[105] = 10;  // a record length shorter than format 2 needs
  lying[106] = 0;
  // Dropping three bytes cuts into the last record while the header still counts two points; the
  // error must come from opening, before any batch is read.
  std::string short_points = las_file_bytes(cloud);
  short_points.resize(short_points.size() - 3);
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::string reason_start;
  };
  const Case cases[] = {
      {"missing", folder / "none.las", "cannot open: No such file or directory"},
      {"record length", folder.write("lying.las", lying), "the header gives point records of 10"},
      {"truncated", folder.write("short.las", short_points), "truncated: the header declares 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto summary = read_las_summary(c.path, VERIFY_LAS_SAMPLE);
    ASSERT_FALSE(summary);
    const auto* parse = std::get_if<ToolError::Parse>(&summary.error().value);
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->line, 0u);
    EXPECT_EQ(parse->path, c.path);
    EXPECT_TRUE(parse->message.starts_with("the LiDAR file could not be opened: " + c.reason_start))
        << parse->message;
  }
}

}  // namespace
}  // namespace kestry
