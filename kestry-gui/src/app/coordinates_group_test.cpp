#include "app/coordinates_group.h"

#include "app/app_test_support.h"
#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "georef_test_support.h"
#include "zone_identify.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr std::string_view AS_SCANNED_NOTE =
    "As scanned, the raster's coordinates are metres from wherever the scanner was switched on. "
    "It will not land on a map.";
constexpr std::string_view ACCURACY_NOTE =
    "Accuracy: the receiver's own uncorrected fixes place this scan to about a metre. Good "
    "enough to put it on a basemap; not a survey. For survey grade, re-solve the job in CoPre "
    "with GNSS enabled and export again.";
constexpr std::string_view GPS_LOG_NOTE =
    "The folder holding a file ending _T.gps - the ZO7's raw GNSS log, beside the IMU data "
    "(often under GPS\\Rover in the job's raw data; you may keep raw data wherever you file it).";
constexpr std::string_view OWN_COORDINATES_NOTE =
    "This export already carries its own coordinates, so Kestry places it without a GNSS log: "
    "leave this empty. A folder left here from another job is kept and not read.";

constexpr std::string_view OWN_COORDINATES_UNPLACED_NOTE =
    "This export carries its own coordinates, so a GNSS log would not place it either: leave "
    "this empty. A folder left here from another job is kept and not read.";

// The .crd of UTM zone 10N, as CoPre writes it.
mesh_georef::CrdSystem utm_10n() {
  const std::string bytes = mesh_georef::testing::crd::system_file({});
  auto system = mesh_georef::parse_crd(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(system.has_value());
  return system ? *system : mesh_georef::CrdSystem{};
}

MeshReadout readout_with_text(MeshUnitState unit, std::string why = "no .crd in the export") {
  MeshReadout readout;
  readout.system = std::move(why);
  readout.mesh_unit = unit;
  return readout;
}

// A .crd that no registry zone matches: a transverse Mercator on an odd meridian.
mesh_georef::CrdSystem odd_system() {
  mesh_georef::CrdSystem system;
  system.crsName = "Site grid 7";
  system.projMethod = 1;
  system.lat0 = 12.345;
  system.lon0 = -77.7;
  system.scale = 1.00002;
  system.east0 = 12345.0;
  system.north0 = 67890.0;
  return system;
}

TEST(DeliveryUnitNote, SaysWhereTheUnitCameFrom) {
  const std::filesystem::path cpr = std::filesystem::path("jobs") / "a" / "a.cpr";
  const std::string shown = display_path(cpr);
  struct Case {
    std::optional<std::filesystem::path> cpr;
    std::optional<std::string> unit_text;
    std::string expected;
    MeshUnitState mesh = MeshUnitState::LocalFrame;
  };
  const Case cases[] = {
      {std::nullopt,
       std::nullopt,
       "No .cpr in the folder in or the four folders above it, so nothing states the job's "
       "delivery unit: Kestry proposes metres."},
      {cpr,
       std::nullopt,
       "The job's " + shown +
           " names no unit, so nothing states the job's delivery unit: Kestry proposes metres."},
      {cpr,
       "Furlongs",
       "The job's " + shown +
           " says unit=\"Furlongs\", which Kestry does not write: it "
           "proposes metres."},
      {cpr,
       "US Survey Feet",
       "The job is delivered in US survey feet: its " + shown + " says unit=\"US Survey Feet\"."},
      {cpr, "Meters", "The job is delivered in metres: its " + shown + " says unit=\"Meters\"."},
      // A mesh in US survey feet that no .crd places stays As scanned, in its own feet: the
      // form does not propose metres for it.
      {std::nullopt,
       std::nullopt,
       "No .cpr in the folder in or the four folders above it, so nothing states the job's "
       "delivery unit: Kestry proposes As scanned, which keeps the mesh's own US survey feet.",
       MeshUnitState::UsSurveyFoot},
      {cpr,
       "Furlongs",
       "The job's " + shown +
           " says unit=\"Furlongs\", which Kestry does not write: it proposes As scanned, which "
           "keeps the mesh's own international feet.",
       MeshUnitState::InternationalFoot},
      {cpr,
       std::nullopt,
       "The job's " + shown +
           " names no unit, so nothing states the job's delivery unit: Kestry proposes metres.",
       MeshUnitState::Metre},
  };
  EXPECT_EQ(delivery_unit_note(std::nullopt), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    MeshReadout readout = readout_with_text(c.mesh);
    readout.cpr_path = c.cpr;
    readout.cpr_unit_text = c.unit_text;
    EXPECT_EQ(delivery_unit_note(readout), (FormNote{c.expected, false}));
  }
}

TEST(HeightUnitOf, FollowsTheMeshUnitAndTheChoice) {
  struct Case {
    std::optional<MeshUnitState> mesh;  // none: no readout
    CoordinateMode mode;
    std::optional<GridUnit> expected;
  };
  using M = MeshUnitState;
  using C = CoordinateMode;
  const Case cases[] = {
      {std::nullopt, C::AsScanned, std::nullopt},
      {std::nullopt, C::GroundMetres, std::nullopt},
      {M::Unrecognised, C::AsScanned, std::nullopt},
      {M::Unrecognised, C::GroundUsFeet, std::nullopt},
      {M::UsSurveyFoot, C::AsScanned, GridUnit::UsSurveyFoot},
      {M::InternationalFoot, C::AsScanned, GridUnit::InternationalFoot},
      {M::UsSurveyFoot, C::GroundMetres, GridUnit::Metre},
      {M::Metre, C::GroundUsFeet, GridUnit::UsSurveyFoot},
      {M::LocalFrame, C::AsScanned, GridUnit::Metre},
      {M::LocalFrame, C::GroundIntlFeet, GridUnit::InternationalFoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mesh " << (c.mesh ? static_cast<int>(*c.mesh) : -1)
                                      << " mode " << static_cast<int>(c.mode));
    std::optional<MeshReadout> readout;
    if (c.mesh) readout = readout_with_text(*c.mesh);
    EXPECT_EQ(height_unit_of(readout, c.mode), c.expected);
  }
}

TEST(CoordinatesReadout, WithoutAReadoutAsksForTheMeshFolder) {
  for (const CoordinateMode mode : COORDINATE_MODES) {
    const std::vector<FormNote> expected = {
        {"Pick the mesh folder above and Kestry will read what coordinate system the scan was "
         "configured for.",
         false}};
    EXPECT_EQ(coordinates_readout_notes(std::nullopt, mode), expected);
  }
}

TEST(CoordinatesReadout, ASystemTextIsEmphasisedAndTheManifestNoteFollowsACrossedFoot) {
  struct Case {
    std::optional<std::string> cpr_unit_text;
    GridUnit delivery;
    CoordinateMode mode;
    std::string_view chosen;  // empty: no manifest note
  };
  using C = CoordinateMode;
  const Case cases[] = {
      {"US Survey Feet", GridUnit::UsSurveyFoot, C::GroundIntlFeet, "international feet"},
      {"International Feet", GridUnit::InternationalFoot, C::GroundUsFeet, "US survey feet"},
      {"US Survey Feet", GridUnit::UsSurveyFoot, C::GroundMetres, ""},
      {"US Survey Feet", GridUnit::UsSurveyFoot, C::AsScanned, ""},
      {"US Survey Feet", GridUnit::UsSurveyFoot, C::GroundUsFeet, ""},
      {"Meter", GridUnit::Metre, C::GroundUsFeet, ""},
      {"Meter", GridUnit::Metre, C::GroundIntlFeet, ""},
      // The note quotes the .cpr; without its text there is nothing to quote.
      {std::nullopt, GridUnit::UsSurveyFoot, C::GroundIntlFeet, ""},
  };
  const std::string why =
      "Model: no .crd in the export, and none given. Without it nothing names the CRS the "
      "operator configured.";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.cpr_unit_text.value_or("(none)") << " mode " << static_cast<int>(c.mode));
    MeshReadout readout = readout_with_text(MeshUnitState::UsSurveyFoot, why);
    readout.cpr_unit_text = c.cpr_unit_text;
    readout.delivery_unit = c.delivery;
    // It stops a ground choice; As scanned needs no .crd.
    std::vector<FormNote> expected = {{why, c.mode != C::AsScanned}};
    if (!c.chosen.empty()) {
      expected.push_back({"The job's manifest says unit=\"" + *c.cpr_unit_text +
                              "\". You have chosen " + std::string(c.chosen) +
                              ", which is a different unit - 2 ppm, about a metre at a "
                              "western-state northing. Change the choice, or carry on if you know "
                              "the manifest is wrong.",
                          true});
    }
    EXPECT_EQ(coordinates_readout_notes(readout, c.mode), expected);
  }
}

TEST(CoordinatesReadout, AZoneThatIsNotFoundIsTheReadoutLineAndTheNotesStillFollow) {
  MeshReadout readout;
  readout.system = odd_system();
  readout.mesh_unit = MeshUnitState::UsSurveyFoot;
  readout.cpr_unit_text = "US Survey Feet";
  readout.delivery_unit = GridUnit::UsSurveyFoot;
  const auto failure = mesh_georef::identify_zone(odd_system(), GridUnit::InternationalFoot);
  ASSERT_FALSE(failure);
  const auto notes = coordinates_readout_notes(readout, CoordinateMode::GroundIntlFeet);
  ASSERT_EQ(notes.size(), 2U);
  // The zone finder's own message, emphasised as it stops the ground choice; no "already
  // carries" note without a zone.
  EXPECT_EQ(notes[0], (FormNote{failure.error(), true}));
  EXPECT_EQ(ground_placement_problem(readout, CoordinateMode::GroundIntlFeet), failure.error());
  // As scanned places nothing: the same line, plain.
  const auto as_scanned = coordinates_readout_notes(readout, CoordinateMode::AsScanned);
  ASSERT_FALSE(as_scanned.empty());
  EXPECT_FALSE(as_scanned[0].emphasised);
  EXPECT_EQ(ground_placement_problem(readout, CoordinateMode::AsScanned), std::nullopt);
  EXPECT_TRUE(notes[0].text.starts_with("Site grid 7 ")) << notes[0].text;
  EXPECT_TRUE(notes[1].emphasised);
  EXPECT_TRUE(notes[1].text.starts_with("The job's manifest says unit=\"US Survey Feet\"."));
}

TEST(ScanFrameNotes, GroundChoicesExplainTheGnssFolderAndAsScannedSaysWhereItLands) {
  struct Case {
    std::optional<MeshUnitState> mesh;
    bool with_crd;  // the readout holds the .crd of UTM zone 10N, else the text of its absence
    CoordinateMode mode;
    std::vector<FormNote> expected;
    std::optional<std::uint32_t> declared = std::nullopt;  // metadata.xml's code
    std::optional<SystemLabel> pick = std::nullopt;
    // The code whose system metadata.xml spells out for the mesh's numbers, with or without a
    // code of its own in the text; the declared code's when not given.
    std::optional<std::uint32_t> own = std::nullopt;
  };
  using M = MeshUnitState;
  using C = CoordinateMode;
  const FormNote accuracy{std::string(ACCURACY_NOTE), true};
  const FormNote gps_log{std::string(GPS_LOG_NOTE), false};
  const FormNote own{std::string(OWN_COORDINATES_NOTE), false};
  const FormNote own_unplaced{std::string(OWN_COORDINATES_UNPLACED_NOTE), false};
  const FormNote local{std::string(AS_SCANNED_NOTE), false};
  const std::string kept_feet =
      "As scanned, the raster keeps the export's own coordinates, in US survey feet, so it lands "
      "on the map";
  const std::string kept_metres =
      "As scanned, the raster keeps the export's own coordinates, in metres, so it lands on the "
      "map";
  const FormNote no_code{kept_feet +
                             ". Kestry knows no code for its system, so the GeoTIFF names none "
                             "and the .prj carries metadata.xml's own description of it.",
                         false};
  const FormNote crd_code{kept_metres +
                              ": its GeoTIFF is labelled EPSG:26910, NAD83 / UTM zone 10N, "
                              "unless a code is typed above.",
                          false};
  const FormNote declared_code{kept_metres +
                                   ": its GeoTIFF is labelled EPSG:32611, WGS 84 / UTM zone "
                                   "11N, unless a code is typed above.",
                               false};
  const FormNote to_choose{kept_metres + ", labelled with the system you choose above.", false};
  const FormNote own_code{kept_metres +
                              ": its GeoTIFF is labelled EPSG:26943, NAD83 / California zone 3, "
                              "unless a code is typed above.",
                          false};
  const FormNote no_code_metres{kept_metres +
                                    ". Kestry knows no code for its system, so the GeoTIFF names "
                                    "none and the .prj carries metadata.xml's own description of "
                                    "it.",
                                false};
  const std::vector<Case> cases = {
      {std::nullopt, false, C::AsScanned, {local}},
      {M::LocalFrame, true, C::AsScanned, {local}},
      // A mesh in coordinates of its own lands on the map as scanned, labelled as the run
      // labels it: by the .crd's zone, by what the user picked where metadata.xml names another
      // zone, or by nothing Kestry knows.
      {M::UsSurveyFoot, false, C::AsScanned, {no_code}},
      {M::Metre, true, C::AsScanned, {crd_code}, std::nullopt, std::nullopt, 26910},
      // The .crd's zone picks NAD83 for a mesh declared on NAD83(HARN): the run keeps the
      // mesh's own system, and the note names it.
      {M::Metre,
       true,
       C::AsScanned,
       {{kept_metres +
             ": its GeoTIFF is labelled EPSG:3740, NAD83(HARN) / UTM zone 10N, the code PROJ "
             "finds for metadata.xml's system, unless a code is typed above.",
         false}},
       std::nullopt,
       std::nullopt,
       3740},
      {M::Metre, true, C::AsScanned, {crd_code}, 26910},
      {M::Metre, true, C::AsScanned, {to_choose}, 32611},
      {M::Metre, true, C::AsScanned, {crd_code}, 32611, SystemLabel::Crd},
      {M::Metre, true, C::AsScanned, {declared_code}, 32611, SystemLabel::Declared},
      // metadata.xml's own code labels what keeps its numbers, with a .crd of the same zone
      // or none; a code in another unit cannot.
      {M::Metre, false, C::AsScanned, {own_code}, 26943},
      {M::Metre,
       true,
       C::AsScanned,
       {{kept_metres +
             ": its GeoTIFF is labelled EPSG:32610, WGS 84 / UTM zone 10N, unless a code is "
             "typed above.",
         false}},
       32610},
      {M::Metre, false, C::AsScanned, {no_code_metres}, 2227},
      {std::nullopt, false, C::GroundMetres, {gps_log, accuracy}},
      // The log places a mesh in the scanner's frame, by the .crd's grid.
      {M::LocalFrame, true, C::GroundUsFeet, {gps_log, accuracy}},
      {M::Unrecognised, true, C::GroundIntlFeet, {gps_log, accuracy}},
      // Without the .crd nothing is placed: no accuracy is promised.
      {M::LocalFrame, false, C::GroundUsFeet, {gps_log}},
      {M::Unrecognised, false, C::GroundIntlFeet, {gps_log}},
      // A mesh in coordinates of its own is placed by them, not by the receiver's fixes.
      {M::UsSurveyFoot, true, C::GroundMetres, {own}},
      {M::Metre, true, C::GroundMetres, {own}},
      {M::Metre, false, C::GroundMetres, {own_unplaced}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mesh " << (c.mesh ? static_cast<int>(*c.mesh) : -1)
                                      << (c.with_crd ? " with" : " without") << " .crd, mode "
                                      << static_cast<int>(c.mode));
    std::optional<MeshReadout> readout;
    if (c.mesh) readout = readout_with_text(*c.mesh);
    if (c.mesh && c.with_crd) readout->system = utm_10n();
    if (c.mesh) readout->declared_code = c.declared;
    if (c.mesh) readout->label_with = c.pick;
    if (const auto own = c.own ? c.own : c.declared; c.mesh && own) {
      readout->own_system_wkt = epsg_prj_text(*own);
    }
    EXPECT_EQ(scan_frame_notes(readout, c.mode), c.expected);
    EXPECT_EQ(ground_placement_problem(readout, c.mode).has_value(),
              c.mesh && !c.with_crd && c.mode != C::AsScanned);
  }
}

// The As scanned choice and the note under it say one thing: a mesh in map coordinates of its
// own keeps them, one in the scanner's frame has none; and a typed code, not the one the note
// would pick, labels the run.
TEST(ScanFrameNotes, TheAsScannedChoiceAndItsNoteAgree) {
  struct Case {
    std::optional<MeshUnitState> mesh;
    std::optional<std::uint32_t> declared;
    const char* epsg;
    std::string_view label;
    std::string note;
  };
  using M = MeshUnitState;
  const std::string kept_metres =
      "As scanned, the raster keeps the export's own coordinates, in metres, so it lands on the "
      "map";
  const std::string kept_feet =
      "As scanned, the raster keeps the export's own coordinates, in US survey feet, so it lands "
      "on the map";
  const std::string typed = ", labelled with the code typed above if the run takes it.";
  const Case cases[] = {
      {std::nullopt,
       std::nullopt,
       "",
       "As scanned (no map coordinates)",
       std::string(AS_SCANNED_NOTE)},
      {M::LocalFrame,
       std::nullopt,
       "",
       "As scanned (no map coordinates)",
       std::string(AS_SCANNED_NOTE)},
      // A code typed for a mesh in the scanner's frame does not put it on a map.
      {M::LocalFrame,
       std::nullopt,
       "26910",
       "As scanned (no map coordinates)",
       std::string(AS_SCANNED_NOTE)},
      {M::Unrecognised,
       std::nullopt,
       "",
       "As scanned (the export's own numbers)",
       std::string(AS_SCANNED_NOTE)},
      {M::Metre,
       26910,
       "",
       "As scanned (the export's own map coordinates)",
       kept_metres + ": its GeoTIFF is labelled EPSG:26910, NAD83 / UTM zone 10N, unless a code "
                     "is typed above."},
      {M::Metre,
       26910,
       " 4326 ",
       "As scanned (the export's own map coordinates)",
       kept_metres + typed},
      // A system Kestry knows no code for names none only while no code is typed.
      {M::UsSurveyFoot,
       std::nullopt,
       "",
       "As scanned (the export's own map coordinates)",
       kept_feet + ". Kestry knows no code for its system, so the GeoTIFF names none and the "
                   ".prj carries metadata.xml's own description of it."},
      {M::UsSurveyFoot,
       std::nullopt,
       "4326",
       "As scanned (the export's own map coordinates)",
       kept_feet + typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mesh " << (c.mesh ? static_cast<int>(*c.mesh) : -1)
                                      << ", code typed '" << c.epsg << "'");
    std::optional<MeshReadout> readout;
    if (c.mesh) {
      readout = readout_with_text(*c.mesh);
      // The mesh in feet is one whose system no table holds: it has no .crd zone either.
      if (*c.mesh != M::UsSurveyFoot) readout->system = utm_10n();
      readout->declared_code = c.declared;
      // A declared code is the system of the mesh's numbers, as the readout takes it.
      if (c.declared) readout->own_system_wkt = epsg_prj_text(*c.declared);
    }
    EXPECT_EQ(coordinate_mode_label(CoordinateMode::AsScanned, readout), c.label);
    EXPECT_EQ(scan_frame_notes(readout, CoordinateMode::AsScanned, c.epsg),
              (std::vector<FormNote>{{c.note, false}}));
  }
  // The ground choices' labels do not depend on the mesh.
  EXPECT_EQ(coordinate_mode_label(CoordinateMode::GroundMetres, readout_with_text(M::Metre)),
            "On the ground, metres");
}

// A code typed in the box that the run takes labels the products: the readout line names it,
// not the code the scan's zone or metadata.xml would have given them. A code the run refuses
// labels nothing, and the line keeps naming the scan's own.
TEST(CoordinatesReadout, TheLineNamesTheTypedCodeTheProductsCarry) {
  struct Case {
    const char* what;
    bool declared;  // metadata.xml declares the mesh's numbers in NAD83 / UTM zone 10N
    CoordinateMode mode;
    const char* epsg;
    bool typed_named;
  };
  using C = CoordinateMode;
  const Case cases[] = {
      {"as scanned, declared system", true, C::AsScanned, " 6339 ", true},
      {"as scanned, the .crd's zone", false, C::AsScanned, "6339", true},
      {"as scanned, nothing typed", true, C::AsScanned, "", false},
      {"as scanned, a code the run refuses", true, C::AsScanned, "4326", false},
      {"as scanned, not a code", true, C::AsScanned, "12", false},
      {"on the ground in metres", false, C::GroundMetres, "6339", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshReadout readout = readout_with_text(MeshUnitState::Metre);
    readout.system = utm_10n();
    readout.delivery_unit = GridUnit::Metre;
    if (c.declared) {
      readout.declared_code = 26910;
      readout.own_system_wkt = epsg_prj_text(26910);
    }
    const auto notes = coordinates_readout_notes(readout, c.mode, c.epsg);
    ASSERT_FALSE(notes.empty());
    const std::string& line = notes.front().text;
    const auto untyped = coordinates_readout_notes(readout, c.mode);
    ASSERT_FALSE(untyped.empty());
    if (!c.typed_named) {
      EXPECT_EQ(notes, untyped);
      continue;
    }
    EXPECT_NE(untyped.front().text.find("EPSG:26910"), std::string::npos) << untyped.front().text;
    EXPECT_NE(line.find("Kestry writes EPSG:6339, NAD83(2011) / UTM zone 10N, the code typed "
                        "below."),
              std::string::npos)
        << line;
    // The scan's own code may stand where the line says what metadata.xml declares, never as
    // the code written.
    EXPECT_EQ(line.find("26910", line.find("Kestry writes")), std::string::npos) << line;
    EXPECT_FALSE(notes.front().emphasised);
  }
}

TEST(HeightCutNote, NamesTheUnitWhenThereIsOne) {
  const std::string hint =
      "Use it when a roof or a ceiling would hide the floor: anything above this height is not "
      "drawn. The DSM of a run without it shows how high the roof or ceiling is.";
  EXPECT_EQ(
      height_cut_note(GridUnit::UsSurveyFoot),
      "A height in US survey feet, measured the way the heights in this run's DSM are. " + hint);
  EXPECT_EQ(height_cut_note(std::nullopt),
            "A height in the same unit as the heights in this run's DSM, and measured the same "
            "way. " +
                hint);
}

}  // namespace
}  // namespace kestry
