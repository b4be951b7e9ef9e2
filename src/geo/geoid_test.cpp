/*
 * Checks the two halves of the geoid code separately: file names turned into a model and region,
 * and receiver fixes filtered and reduced to a median, spread and count.
 */
#include "geo/geoid.h"

#include "base/number_text.h"
#include "base/test_support.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

TEST(Geoid, ModelName) {
  struct Case {
    const char* path;
    const char* model;  // null: none
    char region;
  };
  // After g2012 an a or b is a model suffix only when a region letter follows. In "g2012bu0" the u
  // follows, giving GEOID12B and region u; in "g2012ab" b is no region, so the a itself is the
  // region and the model stays GEOID12.
  const Case cases[] = {
      {"grids\\g2012bu0.bin", "GEOID12B", 'u'},
      {"g2018u0.bin", "GEOID18", 'u'},
      {"g2012x0.bin", nullptr, 0},
      {"g2012a", "GEOID12", 'a'},
      {"G2009U01.BIN", "GEOID09", 'u'},
      {"g2018", nullptr, 0},
      {"/data/geoid/g2012Ag0.bin", "GEOID12A", 'g'},
      {"g2012ab", "GEOID12", 'a'},
      {"  g2018p0.bin \t", "GEOID18", 'p'},
      {"g2018s", "GEOID18", 's'},
      {"g2003u0.bin", nullptr, 0},
      {".bin", nullptr, 0},
      {"dir/", nullptr, 0},
      {"", nullptr, 0},
      {"x2018u0.bin", nullptr, 0},
      {"g201", nullptr, 0},
      // The sixth byte must begin a character.
      {"g2018\xc3\xa9", nullptr, 0},
      {"g2018\xe2\x80\x83", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = geoid_model_name(c.path);
    if (c.model == nullptr) {
      // The streamed name is evaluated only when the expectation fails, that is, when `got` holds
      // a value.
      EXPECT_FALSE(got.has_value()) << got->name;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->name, c.model);
      EXPECT_EQ(got->region, c.region);
    }
  }
}

// `geoid_separation_from_gga` is a template that reads these two fields by name, so any record
// type with them will do.
struct Fix {
  double geoid_separation;
  std::uint8_t quality;
};

TEST(Geoid, SeparationFromFixes) {
  // Sorted, these are 10, 11, 12, 13: the median is (11 + 12) / 2 = 11.5 and the spread 13 - 10 =
  // 3.
  const std::vector<Fix> four = {{10, 4}, {12, 4}, {11, 5}, {13, 1}};
  auto s = geoid_separation_from_gga(four);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->separation_m, 11.5);
  EXPECT_EQ(s->spread_m, 3.0);
  EXPECT_EQ(s->n_fixes, 4u);
  EXPECT_EQ(s->source,
            "rtk.gga field 11 (geoid separation) of the fixes at the photos' times, from the raw "
            "capture named by --raw");

  // Quality 0 drops -30 and the NaN is dropped too, leaving -29, -28.5, -27: the middle one is the
  // median and the spread is 2.
  const std::vector<Fix> skipped = {{-30, 0}, {NaN, 4}, {-28.5, 4}, {-27, 2}, {-29, 1}};
  auto t = geoid_separation_from_gga(skipped);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->separation_m, -28.5);
  EXPECT_EQ(t->spread_m, 2.0);
  EXPECT_EQ(t->n_fixes, 3u);

  // The median of an even count and the spread are worked on the receiver's decimal texts:
  // halving the doubles' sum gives 47.031499999999994, and their difference
  // 0.0009999999999976694.
  const std::vector<Fix> alternating = {{47.031, 4}, {47.032, 4}, {47.031, 4}, {47.032, 4}};
  auto u = geoid_separation_from_gga(alternating);
  ASSERT_TRUE(u);
  // Comparing shortest texts exposes a last-place error that a tolerance would hide.
  EXPECT_EQ(format_shortest(u->separation_m), "47.0315");
  EXPECT_EQ(format_shortest(u->spread_m), "0.001");

  // When the filter leaves nothing, the result is none, not a separation of zero.
  EXPECT_FALSE(geoid_separation_from_gga(std::vector<Fix>{{NaN, 4}, {NaN, 1}}));
  EXPECT_FALSE(geoid_separation_from_gga(std::vector<Fix>{{10, 0}, {11, 0}}));
  EXPECT_FALSE(geoid_separation_from_gga(std::vector<Fix>{}));
}

}  // namespace
}  // namespace kestry
