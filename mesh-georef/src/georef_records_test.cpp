/*
 * Checks the georeference record, the text that describes its source, and the wording of the
 * errors. The numbers are compared exactly, not within a tolerance, so a change in the order of
 * arithmetic can fail a test even when the result is as good.
 */
#include <gtest/gtest.h>

#include "georef_error.h"
#include "mesh_georeference.h"

namespace mesh_georef {
namespace {

TEST(MeshGeoreference, ScalesTheSimilarityIntoTheDeliveryUnit) {
  const auto g = make_mesh_georeference(1.0,
                                        0.0,
                                        1000.0,
                                        2000.0,
                                        kestry::GridUnit::UsSurveyFoot,
                                        0.25,
                                        "WKT",
                                        "src",
                                        102700);
  // A US survey foot is 1200/3937 m, so the factor is 3937/1200 feet per metre.
  EXPECT_EQ(g.a, 3.2808333333333337);
  EXPECT_EQ(g.b, 0.0);
  // The shift scales with the same factor as a and b; otherwise the mesh would have the right size
  // in the wrong place.
  EXPECT_EQ(g.tx, 1000.0 * 3.2808333333333337);
  EXPECT_EQ(g.ty, 2000.0 * 3.2808333333333337);
  // The code 102700 goes in but is not kept, whereas 32611 below is.
  EXPECT_FALSE(g.epsg.has_value());
  EXPECT_EQ(g.wkt, "WKT");
  // The international foot is exactly 0.3048 m, and 1 / 0.3048 gives this value. It differs from
  // the survey foot only from the sixth decimal on.
  EXPECT_EQ(units_per_metre(kestry::GridUnit::InternationalFoot), 3.2808398950131235);
  const auto m = make_mesh_georeference(
      1.0, 0.0, 0.0, 0.0, kestry::GridUnit::Metre, std::nullopt, "", "", 32611);
  ASSERT_TRUE(m.epsg.has_value());
  EXPECT_EQ(*m.epsg, 32611);
}

TEST(MeshGeoreference, SourceText) {
  // 0.8125 is exact in binary and lies halfway between two three-digit results; formatting rounds
  // the tie to the even digit, hence 0.812 and not 0.813.
  EXPECT_EQ(tie_source_text(412, 4, 0.8125),
            "recovered by mesh-georef from 412 paired GNSS epochs (best fix quality 4), residual "
            "rms 0.812 m: metre-class, not survey grade");
}

TEST(GeorefError, Texts) {
  struct Row {
    GeorefError error;
    std::string text;
  };
  // The NoCrd row sets only the folder, so its srs stays empty and the short wording is expected.
  // In the last row the path holds the invalid byte 0xff, which must appear as U+FFFD, the bytes
  // EF BF BD.
  const Row rows[] = {
      {{GeorefError::Export{{ExportError::NoGnssLog{"/data/job/GPS"}}}},
       "/data/job/GPS: no raw GNSS log (*_T.gps) here. It lives beside the job's raw data, "
       "usually 1-Raw/<job>/GPS/Rover/, not in the export."},
      {{GeorefError::Export{{ExportError::NoMetadata{"exp"}}}},
       "exp: no Model/metadata.xml - is this a CoPre mesh export directory?"},
      {{GeorefError::Export{{ExportError::NoTiles{"exp"}}}},
       "exp: no OBJ tiles with vertices under Model/OBJ/Data"},
      {{GeorefError::NoCrd{"exp"}},
       "exp: no .crd in the export, and none given. Without it nothing names the CRS the "
       "operator configured."},
      {{GeorefError::ExportHasCrs{"PROJCS[x]"}},
       "this export declares a CRS (<PROJCS[x]>). Its coordinates are already projected and "
       "there is nothing to recover."},
      {{GeorefError::NoPosI{"exp"}},
       "exp: no .PosI trajectory, so the local frame cannot be tied to anything."},
      {{GeorefError::GnssRead{"a_T.gps", "bad line"}}, "a_T.gps: bad line"},
      {{GeorefError::TooFewEpochs{2}},
       "only 2 epochs are common to the trajectory and the GNSS log. Is this log from the same "
       "job?"},
      {{GeorefError::NoExtent{}}, "the paired track has no extent: no rotation is determined."},
      {{GeorefError::Zone{"zone text"}}, "zone text"},
      {{GeorefError::Export{{ExportError::Io{"f\xff", std::make_error_code(std::errc::io_error)}}}},
       "f\xEF\xBF\xBD: Input/output error"},
  };
  for (const auto& row : rows) {
    // Adds the expected text to a failure message, which shows the row that failed.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_text(row.error), row.text);
  }
}

}  // namespace
}  // namespace mesh_georef
