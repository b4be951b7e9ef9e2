#include "app/crs_code_notes.h"

#include "app/app_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

MeshReadout readout_without_system(MeshUnitState unit) {
  MeshReadout readout;
  readout.system = std::string("no .crd in the export");
  readout.mesh_unit = unit;
  return readout;
}

TEST(CrsCodeNote, ReadsTheFieldBeforeItLooksAtTheScan) {
  struct Case {
    std::string_view epsg;
    bool with_readout;
    std::optional<FormNote> expected;
  };
  const FormNote empty{"empty keeps the code the scan's own coordinate system gives; e.g. 6529",
                       false};
  const Case cases[] = {
      {"", false, empty},
      {"  \t", true, empty},
      {"12",
       true,
       FormNote{"Coordinate system code: 3 to 6 digits, like 2258 or 6513, or leave it empty to "
                "keep the scan's own.",
                true}},
      {"65x9", false, FormNote{"Coordinate system code: 3 to 6 digits, like 2258 or 6513.", true}},
      {"70000",
       true,
       FormNote{"EPSG 70000 is above 65535, which is the largest code a GeoTIFF can carry. Codes "
                "that size are an ESRI or vendor numbering rather than EPSG's own; name the EPSG "
                "code of the same system, or leave the box empty.",
                true}},
      // A well-formed code says nothing until a mesh folder has been read.
      {"1234", false, std::nullopt},
      {" 26943 ", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.epsg));
    std::optional<MeshReadout> readout;
    if (c.with_readout) readout = readout_without_system(MeshUnitState::LocalFrame);
    EXPECT_EQ(crs_code_note(readout, CoordinateMode::AsScanned, c.epsg), c.expected);
  }
}

TEST(CrsCodeNote, WithoutTheScansOwnCodeOnlyAnUnknownCodeIsNoted) {
  // 1234 is no projected system's code; 26943 is NAD83 / California zone 3 in metres, which a
  // local-frame scan rendered as scanned delivers.
  for (const MeshUnitState unit : {MeshUnitState::LocalFrame, MeshUnitState::Unrecognised}) {
    SCOPED_TRACE(static_cast<int>(unit));
    const std::optional<MeshReadout> readout = readout_without_system(unit);
    EXPECT_EQ(crs_code_note(readout, CoordinateMode::AsScanned, "26943"), std::nullopt);
    EXPECT_EQ(crs_code_note(readout, CoordinateMode::AsScanned, "1234"),
              (FormNote{"Kestry does not know EPSG 1234, so it cannot check it against the scan. "
                        "It will be written into the image as you typed it.",
                        true}));
  }
}

TEST(LookupCrsCode, NeedsAZoneFromTheCrd) {
  EXPECT_EQ(
      lookup_crs_code(readout_without_system(MeshUnitState::Metre), CoordinateMode::AsScanned),
      std::nullopt);
  MeshReadout readout;
  mesh_georef::CrdSystem nowhere;
  nowhere.crsName = "Site grid";
  nowhere.lat0 = 12.345;
  nowhere.lon0 = -77.7;
  nowhere.scale = 1.00002;
  nowhere.east0 = 12345.0;
  readout.system = nowhere;
  EXPECT_EQ(lookup_crs_code(readout, CoordinateMode::GroundMetres), std::nullopt);
}

TEST(CrsCodeMessage, CodesOutsideTheRegistryAreNotExplained) {
  // 4326 is WGS 84 in degrees, a geographic system: no grid lists it.
  EXPECT_EQ(crs_code_message(GridUnit::Metre, 4326), std::nullopt);
  EXPECT_EQ(crs_code_message(GridUnit::UsSurveyFoot, 0), std::nullopt);
}

}  // namespace
}  // namespace kestry
