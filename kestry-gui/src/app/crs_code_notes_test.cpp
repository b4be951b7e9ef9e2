#include "app/crs_code_notes.h"

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/ortho_start.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/test_support.h"
#include "geo/epsg_catalog.h"
#include "product_crs.h"
#include "products_place.h"
#include "runner/gui_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(CrsCodeNote, RefusesWhatTheRunRefuses) {
  // The run holds a typed code to the mesh's system through PROJ's database; the field's note
  // and Start say the same refusal before it starts.
  MeshReadout utm11 = readout_without_system(MeshUnitState::Metre);
  utm11.own_system_wkt = epsg_prj_text(32611);
  MeshReadout off_coast = readout_without_system(MeshUnitState::LocalFrame);
  off_coast.origin = std::pair{0.0, 16.0};
  MeshReadout vancouver = off_coast;
  vancouver.origin = std::pair{491000.0, 5458000.0};
  // A frame whose numbers run to kilometres: read as a world-wide grid's, still in the sea.
  MeshReadout out_at_sea = off_coast;
  out_at_sea.origin = std::pair{5000.0, 3000.0};
  // Numbers past a zone's area are taken as far as a country carries its grid, as the run takes
  // them and as the code declared would be: 1 km past UTM zone 33N's 18 degrees E, 260 km past
  // it, Bornholm 184 km past Denmark's UTM 32N, Boston on UTM 18N (pyproj's eastings and
  // northings). Further than 1000 km, as the run does, they are refused: LV95 numbers at Bern
  // read as LV03, 1,978 km off. A scanner's frame, a few metres from 0, 0, is no survey's
  // numbers on a zone or on the British National Grid.
  MeshReadout past_18e = off_coast;
  past_18e.origin = std::pair{724782.811, 5320695.093};
  MeshReadout far_past_18e = off_coast;
  far_past_18e.origin = std::pair{984761.33, 5336776.467};
  MeshReadout bornholm = off_coast;
  bornholm.origin = std::pair{876244.779, 6121830.558};
  MeshReadout boston = off_coast;
  boston.origin = std::pair{824479.666, 4697271.270};
  MeshReadout lv95_bern = off_coast;
  lv95_bern.origin = std::pair{2600104.109, 1199879.628};
  MeshReadout scanner_frame = off_coast;
  scanner_frame.origin = std::pair{120.0, -40.0};
  MeshReadout california3 = readout_without_system(MeshUnitState::Metre);
  california3.own_system_wkt = epsg_prj_text(6419);
  struct Case {
    std::string name;
    MeshReadout readout;
    std::string_view epsg;
    std::string refusal_start;  // empty: taken
    bool warns = false;         // taken past 150 km of the code's area: the run's warning
  };
  const Case cases[] = {
      {"a metre grid, a local frame",
       readout_without_system(MeshUnitState::LocalFrame),
       "26943",
       ""},
      {"no such code",
       readout_without_system(MeshUnitState::LocalFrame),
       "1234",
       "--epsg 1234 is not a coordinate system in PROJ's EPSG database"},
      {"degrees",
       readout_without_system(MeshUnitState::LocalFrame),
       "4326",
       "--epsg 4326 is WGS 84, a geographic system in degrees of latitude and longitude"},
      {"nothing to hold it to", readout_without_system(MeshUnitState::Unrecognised), "4326", ""},
      {"off the coast", off_coast, "26910", "--epsg 26910 is NAD83 / UTM zone 10N, a grid for "},
      {"inside the zone", vancouver, "26910", ""},
      {"a zone carried 1 km past its edge", past_18e, "32633", ""},
      {"260 km past the zone", far_past_18e, "32633", "", true},
      {"Bornholm on Denmark's UTM 32N", bornholm, "25832", "", true},
      {"LV95 numbers read as LV03",
       lv95_bern,
       "21781",
       "--epsg 21781 is CH1903 / LV03, a grid for "},
      {"Boston on UTM 18N", boston, "26918", ""},
      {"a scanner's frame on UTM 33N",
       scanner_frame,
       "32633",
       "--epsg 32633 is WGS 84 / UTM zone 33N, a grid for "},
      {"a scanner's frame on the British National Grid",
       scanner_frame,
       "27700",
       "--epsg 27700 is OSGB36 / British National Grid, a grid for "},
      {"web Mercator, 6 km out",
       out_at_sea,
       "3857",
       "--epsg 3857 is WGS 84 / Pseudo-Mercator, "
       "and on it the products' point at E 5000.000, N 3000.000 lies at longitude 0.0449, "
       "latitude 0.0269, 6 km from 0° N 0° E, in the open sea off Null Island."},
      {"equidistant cylindrical, 6 km out",
       out_at_sea,
       "4087",
       "--epsg 4087 is WGS 84 / World "
       "Equidistant Cylindrical, and on it the products' point"},
      {"world Mercator, 6 km out",
       out_at_sea,
       "3395",
       "--epsg 3395 is WGS 84 / World Mercator, "
       "and on it the products' point"},
      {"web Mercator, a frame's numbers on land", vancouver, "3857", ""},
      // The same grid on another realisation corrects the one metadata.xml declares.
      {"another realisation of the declared grid", california3, "2768", ""},
      {"another grid than the declared one",
       california3,
       "26945",
       "--epsg 26945 is NAD83 / California zone 5, but the export's system is"},
      {"the mesh's own system", utm11, "32611", ""},
      {"another datum",
       utm11,
       "26911",
       "--epsg 26911 is NAD83 / UTM zone 11N, but the export's system is "
       "\"WGS_1984_UTM_Zone_11N\", and PROJ finds them different systems"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<MeshReadout> readout = c.readout;
    const auto note = crs_code_note(readout, CoordinateMode::AsScanned, c.epsg);
    const auto refusal = crs_code_refusal(readout, CoordinateMode::AsScanned, c.epsg);
    OrthoForm form;
    form.coordinates = CoordinateMode::AsScanned;
    form.epsg = std::string(c.epsg);
    const auto start = ortho_ground_reason(readout, form);
    if (c.refusal_start.empty()) {
      EXPECT_EQ(refusal, std::nullopt);
      EXPECT_EQ(start, std::nullopt);
      const CodeJudgement judged = judge_code(readout, CoordinateMode::AsScanned, c.epsg);
      // Over a scanner's frame with its origin known, the note says where the products will lie
      // in the run's own closing lines, and a code taken far past its area says the run's own
      // warning, in amber.
      const bool placed = c.readout.mesh_unit == MeshUnitState::LocalFrame && c.readout.origin;
      EXPECT_EQ(judged.place.empty(), !placed);
      if (placed) {
        const auto [e, n] = *c.readout.origin;
        const std::uint32_t code = std::stoul(std::string(c.epsg));
        EXPECT_EQ(judged.place,
                  mesh_ortho::origin_place_lines(static_cast<std::uint16_t>(code), e, n));
        EXPECT_EQ(judged.warning,
                  mesh_ortho::typed_code_warning(code, NumbersExtent{e, n, e, n}));
        const auto notes = scan_frame_notes(readout, CoordinateMode::AsScanned, c.epsg, judged);
        ASSERT_EQ(notes.size(), 1U);
        EXPECT_TRUE(notes[0].text.starts_with(
            fmt::format("As scanned, the raster keeps the mesh's own numbers, labelled with the "
                        "code typed above: the products carry EPSG:{}, ",
                        code)))
            << notes[0].text;
        EXPECT_NE(notes[0].text.find("; the mesh's origin, E "), std::string::npos)
            << notes[0].text;
      }
      EXPECT_EQ(judged.warning.has_value(), c.warns);
      if (c.warns) {
        EXPECT_TRUE(judged.warning->starts_with("warning: ")) << *judged.warning;
        EXPECT_EQ(note, (FormNote{*judged.warning, true}));
      } else {
        EXPECT_EQ(note, std::nullopt);
      }
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->starts_with(c.refusal_start)) << *refusal;
    EXPECT_EQ(note, (FormNote{*refusal, true}));
    EXPECT_EQ(start, refusal);
  }
}

// The window reads a code that metadata.xml names, or its ESRI form, as the run does: a grid
// whose ESRI form spells its method otherwise (9311, 9895, 32600) or whose axes it cannot hold
// (8044, 3052) is the scan's own system, typed or left to the scan, and the field and Start say
// nothing against it; a code that is another grid, and the code over an ESRI form that is
// another system, are refused as the run refuses them.
TEST(CrsCodeNote, ACodeWhoseEsriFormPROJReadsAsAnotherMethodIsTheScansOwn) {
  struct Case {
    std::string name;
    std::string srs;  // metadata.xml's <SRS>
    std::string_view epsg;
    std::string refusal_start;  // empty: taken
  };
  const std::string esri_9311 = *prj_text_of_wkt(*epsg_wkt1_text(9311));
  const std::string esri_32600 = *epsg_prj_text(32600);
  const std::string esri_8044 = *prj_text_of_wkt(*epsg_wkt1_text(8044));
  const Case cases[] = {
      {"9311 by code", "EPSG:9311", "9311", ""},
      {"9311's ESRI form", esri_9311, "9311", ""},
      {"9895 by code", "EPSG:9895", "9895", ""},
      {"32600 by code", "EPSG:32600", "32600", ""},
      {"32600's ESRI form", esri_32600, "32600", ""},
      {"8044 by code", "EPSG:8044", "8044", ""},
      {"3052 by code", "EPSG:3052", "3052", ""},
      {"another grid over 9311",
       "EPSG:9311",
       "5070",
       "--epsg 5070 is NAD83 / Conus Albers, but the export's system is"},
      {"8044 over an ESRI form that runs east and north",
       esri_8044,
       "8044",
       "--epsg 8044 is Gusterberg Grid (Ferro), but the export's system is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshReadout own = readout_without_system(MeshUnitState::Metre);
    own.own_system_wkt = mesh_ortho::export_products_wkt(c.srs, GridUnit::Metre);
    ASSERT_TRUE(own.own_system_wkt.has_value());
    const std::optional<MeshReadout> readout = own;
    const auto note = crs_code_note(readout, CoordinateMode::AsScanned, c.epsg);
    const auto refusal = crs_code_refusal(readout, CoordinateMode::AsScanned, c.epsg);
    OrthoForm form;
    form.coordinates = CoordinateMode::AsScanned;
    form.epsg = std::string(c.epsg);
    const auto start = ortho_ground_reason(readout, form);
    if (c.refusal_start.empty()) {
      EXPECT_EQ(note, std::nullopt);
      EXPECT_EQ(refusal, std::nullopt);
      EXPECT_EQ(start, std::nullopt);
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_TRUE(refusal->starts_with(c.refusal_start)) << *refusal;
      EXPECT_EQ(note, (FormNote{*refusal, true}));
      EXPECT_EQ(start, refusal);
    }
  }
}

// A note's way for mesh-ortho keeps the whole command line beside its words, which is what the
// copy button copies: it runs as a shell reads it, whatever the folder out is called, and the
// note's next sentence stays in the note. A stand-in mesh-ortho records the words it was given.
TEST(WithFormCommandLine, TheNoteKeepsTheCommandLineItGives) {
  testing::TestFolder folder("kestry-note-command");
  folder.write("bin/mesh-ortho", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  ASSERT_EQ(::chmod((folder / "bin/mesh-ortho").c_str(), 0755), 0);
  const std::string said =
      "metadata.xml names the mesh's system EPSG:26814: run mesh-ortho with this form's options "
      "and give --epsg 26847 --units us-ft. The form takes no --units.";
  for (const char* site : {"plain", "O'Neil farm", "it's \"ours\"; a $HOME `x`"}) {
    SCOPED_TRACE(site);
    OrthoForm form;
    form.in_dir = (folder / site / "Model").string();
    form.out_dir = (folder / site / "ortho").string();
    form.name = "site";
    form.gsd_cm = "2";
    form.coordinates = CoordinateMode::AsScanned;
    const FormNote note =
        with_form_command_line(FormNote{said, true}, form, std::nullopt, folder / "bin");
    ASSERT_TRUE(note.command_line.has_value()) << note.text;
    EXPECT_TRUE(note.emphasised);
    EXPECT_EQ(note.text,
              "metadata.xml names the mesh's system EPSG:26814: run this command line: " +
                  *note.command_line + ". The form takes no --units.");
    const auto ran = run_program({"/bin/sh", "-c", *note.command_line});
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->exit_code, 0) << ran->standard_output;
    EXPECT_TRUE(std::filesystem::is_directory(form.out_dir));
    EXPECT_EQ(testing::file_text(folder / "bin/mesh-ortho.args"),
              "--input\n" + form.in_dir + "\n--output\n" + form.out_dir +
                  "/site\n--gsd\n0.02\n--epsg\n26847\n--units\nus-ft\n");
  }
  // A note that gives no such way keeps no command line.
  OrthoForm form;
  form.in_dir = "/data/Model";
  form.out_dir = "/data/ortho";
  const FormNote plain{"EPSG 6529 is a grid in feet.", true};
  EXPECT_EQ(with_form_command_line(plain, form, std::nullopt, std::nullopt), plain);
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
