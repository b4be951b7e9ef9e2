#include "app/ortho_readout.h"

#include "app/coordinates_group.h"
#include "app/crs_code_notes.h"
#include "app/ortho_start.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "deprecated_declared.h"
#include "georef_test_support.h"
#include "runner/gui_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::TestFolder;
namespace crd = mesh_georef::testing::crd;

App app_in(const TestFolder& folder) {
  return make_app(AppServices{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}});
}

std::string workspace(std::string_view unit, std::string_view raw_project = "") {
  std::string text = "<CoPreWorkspace name=\"job\" unit=\"" + std::string(unit) + "\">";
  if (!raw_project.empty()) {
    text += "<RawWorkspace><Project path=\"" + std::string(raw_project) + "\"/></RawWorkspace>";
  }
  return text + "</CoPreWorkspace>";
}

// A CoPre job: the project with its unit and the raw capture it names, the export in the
// scanner's own frame with a .crd of UTM zone 10N, and the raw capture with the rover's log.
struct MeshJob {
  TestFolder folder{"kestry-readout"};
  fs::path exp;
  fs::path rover;

  explicit MeshJob(std::string_view srs = "unknown",
                   std::string_view cpr_unit = "US Survey Feet",
                   std::string_view origin = "0,0,0") {
    exp = folder.mkdir("site/job/export");
    folder.write("site/job/export/Model/metadata.xml",
                 "<SRS>" + std::string(srs) + "</SRS><SRSOrigin>" + std::string(origin) +
                     "</SRSOrigin>");
    crd::Params p;
    p.east0 = 1640416.6666666667;  // the zone's false easting in US survey feet
    folder.write("site/job/export/job.crd", crd::system_file(p));
    // A path the project writes relative to itself.
    folder.write("site/job/job.cpr", workspace(cpr_unit, "../raw/job.prj"));
    rover = folder.write("site/raw/GPS/Rover/job_T.gps", "log").parent_path();
  }
};

TEST(OrthoReadout, ReadsTheJobAroundALocalFrameExport) {
  MeshJob job;
  App app = app_in(job.folder);
  app.settings.ortho.in_dir = "  " + job.exp.string() + " ";
  refresh_mesh_readout(app);
  EXPECT_EQ(app.mesh_inspected_dir, job.exp.string());
  ASSERT_TRUE(app.mesh_probe.has_value());
  const MeshReadout& r = *app.mesh_probe;
  ASSERT_TRUE(std::holds_alternative<mesh_georef::CrdSystem>(r.system))
      << std::get<std::string>(r.system);
  EXPECT_EQ(std::get<mesh_georef::CrdSystem>(r.system).crsName, "UTM zone 10N");
  EXPECT_EQ(r.cpr_unit_text, "US Survey Feet");
  EXPECT_EQ(r.delivery_unit, GridUnit::UsSurveyFoot);
  // There are no tiles, so the renderer's reader would have failed: "unknown" is decided first.
  EXPECT_EQ(r.mesh_unit, MeshUnitState::LocalFrame);
  EXPECT_EQ(r.gnss_folder, job.rover);
  EXPECT_EQ(app.settings.ortho.gnss, display_path(job.rover));
  EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::GroundUsFeet);

  // Nothing is read again until the text changes.
  app.mesh_probe->cpr_unit_text = "kept";
  refresh_mesh_readout(app);
  EXPECT_EQ(app.mesh_probe->cpr_unit_text, "kept");
}

TEST(OrthoReadout, WhatTheSystemAndUnitsSayWhenPartsAreMissing) {
  struct Case {
    const char* what;
    const char* srs;
    const char* cpr_unit;
    bool remove_crd;
    MeshUnitState mesh_unit;
    GridUnit delivery;
    bool has_system;
  };
  const Case cases[] = {
      {"local", "Local", "Meters", false, MeshUnitState::LocalFrame, GridUnit::Metre, true},
      {"empty srs, unknown unit",
       "",
       "Furlongs",
       false,
       MeshUnitState::LocalFrame,
       GridUnit::Metre,
       true},
      {"projected without tiles",
       "PROJCS[\"x\",UNIT[\"metre\",1]]",
       "Feet(US Survey)",
       false,
       MeshUnitState::Unrecognised,
       GridUnit::UsSurveyFoot,
       true},
      {"no crd", "unknown", "Meters", true, MeshUnitState::LocalFrame, GridUnit::Metre, false},
      // metadata.xml names the system: the line says so, and what the .crd is still for.
      {"no crd beside a declared system",
       "EPSG:26910",
       "Meters",
       true,
       MeshUnitState::Metre,
       GridUnit::Metre,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshJob job(c.srs, c.cpr_unit);
    if (c.remove_crd) fs::remove(job.exp / "job.crd");
    const MeshReadout r = inspect_mesh_folder(job.exp);
    EXPECT_EQ(r.mesh_unit, c.mesh_unit);
    EXPECT_EQ(r.delivery_unit, c.delivery);
    EXPECT_EQ(r.cpr_unit_text, c.cpr_unit);
    EXPECT_EQ(std::holds_alternative<mesh_georef::CrdSystem>(r.system), c.has_system);
    if (c.remove_crd && std::string_view(c.srs) == "unknown") {
      EXPECT_EQ(std::get<std::string>(r.system),
                display_path(job.exp) +
                    ": no .crd in the export, and none given. Without it nothing names the CRS "
                    "the operator configured.");
    } else if (c.remove_crd) {
      EXPECT_EQ(std::get<std::string>(r.system),
                display_path(job.exp) +
                    ": no .crd in the export or the folder above it, and none given. metadata.xml "
                    "names the mesh's own system, " +
                    c.srs +
                    ", and As scanned labels the products with it; putting the mesh on the ground "
                    "also reads the zone the operator configured in CoPre, which only the job's "
                    ".crd holds.");
    }
  }
}

TEST(OrthoReadout, ATiledExportTakesItsUnitFromTheWkt) {
  MeshJob job("PROJCS[\"NAD83 / x (ftUS)\",UNIT[\"US survey foot\",0.3048006096012192]]");
  job.folder.write("site/job/export/Model/OBJ/Data/Tile_1/Tile_1.obj", "v 0 0 0\nv 1 0 0\n");
  // The export's root and its Model folder read alike.
  for (const fs::path& in : {job.exp, job.exp / "Model"}) {
    SCOPED_TRACE(in.string());
    EXPECT_EQ(inspect_mesh_folder(in).mesh_unit, MeshUnitState::UsSurveyFoot);
  }
  App app = app_in(job.folder);
  app.settings.ortho.in_dir = job.exp.string();
  refresh_mesh_readout(app);
  // Its own unit with a .crd zone: on the ground in the delivery unit.
  EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::GroundUsFeet);
}

TEST(OrthoReadout, AnEpsgSystemTakesItsUnitFromTheGridTable) {
  // CoPre writes a registry system as "EPSG:n", which names no unit: the table does, so the
  // run need not be told one.
  struct Case {
    const char* srs;
    MeshUnitState unit;
    std::optional<std::uint32_t> declared;
  };
  const Case cases[] = {
      {"EPSG:26910", MeshUnitState::Metre, 26910},
      {"EPSG:2229", MeshUnitState::UsSurveyFoot, 2229},
      {" epsg:6557 ", MeshUnitState::InternationalFoot, 6557},
      {"EPSG:1", MeshUnitState::Unrecognised, 1},  // a code the table does not hold
      {"EPSG:x", MeshUnitState::Unrecognised, std::nullopt},
      // A compound code (a grid with its heights) is its grid: EPSG's own parts of each.
      {"EPSG:8718", MeshUnitState::UsSurveyFoot, 2229},
      {"EPSG:8700", MeshUnitState::InternationalFoot, 2222},
      {"EPSG:7415", MeshUnitState::Metre, 28992},
      {"EPSG:6653", MeshUnitState::Metre, 3157},
      {"EPSG:5498", MeshUnitState::Unrecognised, 4269},  // NAD83 in degrees, NAVD88 heights
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    MeshJob job(c.srs);
    const MeshReadout r = inspect_mesh_folder(job.exp);
    EXPECT_EQ(r.mesh_unit, c.unit);
    EXPECT_EQ(r.declared_code, c.declared);
  }
}

// metadata.xml names its system by a code EPSG has deprecated: As scanned, the form says what
// the run says of it, passes no code of its own, and holds Start only where the run refuses the
// code typed (San Francisco CS13 in feet, 6997, which GDAL reads as 7132, 13.7 km away).
TEST(OrthoReadout, ADeprecatedDeclaredCodeIsToldAsTheRunTellsIt) {
  // Numbers at the false origin of 6997, which its own definition and 7132 put 13.6 km apart.
  MeshJob job("EPSG:6997", "US Survey Feet", "157480.02,78740.04,0");
  // A tile, so that the renderer reads the export as the form's readout does.
  job.folder.write("site/job/export/Data/Tile_+000_+000/Tile_+000_+000.obj", "v 0 0 0\n");
  const std::optional<MeshReadout> r = inspect_mesh_folder(job.exp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deprecated_code, 6997u);
  EXPECT_EQ(r->mesh_unit, MeshUnitState::UsSurveyFoot);
  EXPECT_EQ(as_scanned_start_code(r), std::nullopt);
  const std::string said =
      "metadata.xml names the mesh's system EPSG:6997, and EPSG 6997 (NAD83(2011) / San "
      "Francisco CS13 (ftUS)) is deprecated: EPSG replaces it with EPSG 7132 (NAD83(2011) / San "
      "Francisco CS13 (ftUS)), which GDAL reads in its place, and which is not the same system";
  struct Case {
    std::string epsg;
    std::string note;     // a piece of the As scanned note
    std::string refusal;  // a piece of what keeps Start grey; empty: Start is live
  };
  const Case cases[] = {
      // The run's refusal, held at the origin to a centimetre: both readings fit.
      {"",
       "Where EPSG:6997's own definition puts the mesh's numbers, EPSG 7132 puts it 13.631 km "
       "from there: more than 0.01 m, so no product is written on that definition unasked. Read "
       "on EPSG:6997's own definition, in US survey feet, the mesh lies inside that system's "
       "area of use (United States (USA) - California - San Francisco bay area - counties of "
       "Alameda, Contra Costa, Marin, Napa, San Francisco, San Mateo, Santa Clara, Santa Cruz, "
       "Solano and Sonoma). Read on EPSG "
       "7132 (NAD83(2011) / San Francisco CS13 (ftUS)), in US survey feet, it lies inside that "
       "system's area of use (United States (USA) - California - San Francisco bay area - "
       "counties of Alameda, Contra Costa, Marin, Napa, San Francisco, San Mateo, Santa Clara, "
       "Santa Cruz, Solano and Sonoma). The "
       "numbers fit both readings; only the survey the mesh was made on can say which is "
       "right. If the mesh's numbers are on EPSG 7132, give --epsg 7132. If they are truly on "
       "EPSG:6997's own definition, that is a way for mesh-ortho on the command line, as the "
       "Ortho form has no field for it: run mesh-ortho with this form's options and --georef 1 "
       "0 0 0 --georef-unit us-ft --georef-wkt ",
       "Nothing is written on EPSG:6997's own definition unasked, as the run would refuse it: "
       "the note under the code field says why, which reading fits the mesh, and what to give."},
      {"7132", " --epsg 7132, typed, is the code that replaces it", ""},
      {"2227", "labelled with the code typed above if the run takes it", "--epsg 2227 is NAD83 / "},
      // The declared code typed: deprecated, and which code to give instead is what the run
      // says of where the numbers lie.
      {"6997",
       "labelled with the code typed above if the run takes it",
       "--epsg 6997, typed, is the code metadata.xml names, which EPSG has deprecated: GDAL reads "
       "a deprecated code in a GeoTIFF's keys as its replacement, so it labels no products. "
       "metadata.xml names the mesh's system EPSG:6997"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epsg);
    const auto notes = scan_frame_notes(r, CoordinateMode::AsScanned, c.epsg);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].text.find(c.note), std::string::npos) << notes[0].text;
    if (c.refusal.empty()) {
      EXPECT_NE(notes[0].text.find(said), std::string::npos);
    }
    EXPECT_EQ(notes[0].text.find("EPSG has no code"), std::string::npos) << notes[0].text;
    OrthoForm form;
    form.coordinates = CoordinateMode::AsScanned;
    form.epsg = c.epsg;
    const auto reason = ortho_ground_reason(r, form);
    EXPECT_EQ(reason.has_value(), !c.refusal.empty()) << reason.value_or("");
    if (reason) {
      EXPECT_NE(reason->find(c.refusal), std::string::npos) << *reason;
    }
    // With no code typed, the note is the run's own refusal, word for word, but for where the
    // options of its last way on are given; what keeps Start grey points to it.
    if (c.epsg.empty()) {
      const auto declared = mesh_ortho::deprecated_declaration(std::string("EPSG:6997"));
      ASSERT_TRUE(declared);
      const std::string run =
          mesh_ortho::deprecated_place_refusal(*declared,
                                               GridUnit::UsSurveyFoot,
                                               std::nullopt,
                                               {157480.02, 78740.04, 157480.02, 78740.04},
                                               0.01)
              .value_or("");
      const std::string_view lead = mesh_ortho::OWN_DEFINITION_WAY_LEAD;
      const auto at = run.find(lead);
      ASSERT_NE(at, std::string::npos) << run;
      const std::string options = run.substr(at + lead.size());
      EXPECT_EQ(notes[0].text.substr(0, at), run.substr(0, at));
      EXPECT_TRUE(notes[0].text.ends_with(" this form's options and " + options)) << notes[0].text;
      EXPECT_TRUE(notes[0].emphasised);
    }
  }
  // A ground choice keeps the mesh's own numbers on the deprecated definition: Start waits
  // there too, pointing to As scanned.
  for (const CoordinateMode ground : {CoordinateMode::GroundMetres, CoordinateMode::GroundUsFeet}) {
    OrthoForm form;
    form.coordinates = ground;
    const auto reason = ortho_ground_reason(r, form);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("Nothing is written on EPSG:6997's own definition unasked, and a "
                           "ground choice keeps the mesh's numbers on it: choose As scanned"),
              std::string::npos)
        << *reason;
  }
  // The line under the choices, from the .crd's zone, points to that note.
  const auto readout_notes = coordinates_readout_notes(r, CoordinateMode::AsScanned);
  ASSERT_FALSE(readout_notes.empty());
  EXPECT_NE(readout_notes[0].text.find("by EPSG:6997, a code EPSG has deprecated"),
            std::string::npos)
      << readout_notes[0].text;
}

TEST(OrthoReadout, NoReadoutWithoutMetadata) {
  MeshJob job;
  App app = app_in(job.folder);
  app.settings.ortho.gnss = "typed";
  for (const std::string& in : {std::string("   "), job.folder.path().string()}) {
    SCOPED_TRACE(in);
    app.settings.ortho.in_dir = in;
    refresh_mesh_readout(app);
    EXPECT_FALSE(app.mesh_probe.has_value());
    EXPECT_EQ(app.mesh_inspected_dir, std::string(trim_white_space(in)));
    EXPECT_EQ(app.settings.ortho.gnss, "typed");
    EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::AsScanned);
  }
  // A folder named metadata.xml is not the file.
  const fs::path odd = job.folder.mkdir("odd/metadata.xml").parent_path();
  app.settings.ortho.in_dir = odd.string();
  refresh_mesh_readout(app);
  EXPECT_FALSE(app.mesh_probe.has_value());
}

TEST(OrthoReadout, WhereTheGnssFolderIsFound) {
  {
    SCOPED_TRACE("a .result naming an existing log wins over a _T.gps elsewhere");
    MeshJob job;
    const fs::path log = job.folder.write("elsewhere/Base/rover.gps", "log");
    job.folder.write("site/job/export/a.RESULT",
                     "<Result><RoverStationSetting\n filePath=\"" + log.string() + "\"/></Result>");
    EXPECT_EQ(inspect_mesh_folder(job.exp).gnss_folder, log.parent_path());
  }
  {
    SCOPED_TRACE("a moved log is found by its name in the raw workspace the project names");
    MeshJob job;
    job.folder.write("site/job/export/p.result",
                     "<RoverStationSetting filePath=\"/gone/ROVER_T.GPS\"/>");
    job.folder.write("site/job/job.cpr",
                     "<CoPreWorkspace unit=\"Meters\"><RawWorkspace><Project path=\"" +
                         (job.folder / "capture" / "job.prj").string() +
                         "\"/></RawWorkspace></CoPreWorkspace>");
    job.folder.write("capture/A/other_T.gps", "log");
    job.folder.write("capture/B/rover_t.gps", "log");
    EXPECT_EQ(inspect_mesh_folder(job.exp).gnss_folder, job.folder / "capture" / "B");
  }
  {
    SCOPED_TRACE("a log named by a Windows path in the .result is found by its name near by");
    MeshJob job;
    job.folder.write("site/job/job.cpr", workspace("Meters"));
    job.folder.write("site/job/export/p.result",
                     "<RoverStationSetting filePath=\"C:\\Jobs\\Raw\\GPS\\ROVER_T.GPS\"/>");
    job.folder.write("site/job/A/other_T.gps", "log");
    job.folder.write("site/job/B/rover_t.gps", "log");
    EXPECT_EQ(inspect_mesh_folder(job.exp).gnss_folder, job.folder / "site" / "job" / "B");
  }
  {
    SCOPED_TRACE("a .result in the parent counts only when the folder holds none");
    MeshJob job;
    const fs::path here = job.folder.write("logs/here/x_T.gps", "log");
    const fs::path there = job.folder.write("logs/there/x_T.gps", "log");
    job.folder.write("site/job/p.result",
                     "<RoverStationSetting filePath=\"" + there.string() + "\"/>");
    EXPECT_EQ(inspect_mesh_folder(job.exp).gnss_folder, there.parent_path());
    job.folder.write("site/job/export/q.result",
                     "<RoverStationSetting filePath=\"" + here.string() + "\"/>");
    EXPECT_EQ(inspect_mesh_folder(job.exp).gnss_folder, here.parent_path());
  }
}

TEST(OrthoReadout, TheGnssLogIsLookedForOnlyInTheJobsOwnFolders) {
  // Two jobs side by side, as a crew files them: jobs/a and jobs/b, each with its project,
  // its export and, in b, the raw capture with b's rover log.
  struct Case {
    const char* what;
    const char* a_cpr;      // job a's project, under jobs/a; none: a has no project
    const char* a_log;      // a log of job a's own, under jobs; none: a has none
    const char* expected;   // the folder found, under jobs; none: nothing found
  };
  const Case cases[] = {
      {"another job's log beside this one is not this job's", "a.cpr", nullptr, nullptr},
      {"without a project, nothing above the export is searched", nullptr, nullptr, nullptr},
      {"a log under the job's own folder is found", "a.cpr", "a/raw/GPS/Rover/a_T.gps",
       "a/raw/GPS/Rover"},
      {"a log under the export is found", nullptr, "a/export/GPS/a_T.gps", "a/export/GPS"},
      {"a log beside the export, in the folder with its .crd, is found", nullptr,
       "a/GPS/a_T.gps", "a/GPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-readout-jobs");
    const fs::path jobs = folder.mkdir("jobs");
    const fs::path exp = folder.mkdir("jobs/a/export");
    folder.write("jobs/a/export/Model/metadata.xml", "<SRS>unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
    folder.write("jobs/a/job.crd", crd::system_file({}));
    if (c.a_cpr != nullptr) folder.write(fs::path("jobs/a") / c.a_cpr, workspace("Meters"));
    folder.write("jobs/b/b.cpr", workspace("Meters", "../b/raw/b.prj"));
    folder.write("jobs/b/export/Model/metadata.xml", "<SRS>unknown</SRS>");
    folder.write("jobs/b/raw/GPS/Rover/b_T.gps", "log");
    if (c.a_log != nullptr) folder.write(fs::path("jobs") / c.a_log, "log");

    App app = app_in(folder);
    app.settings.ortho.in_dir = exp.string();
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    if (c.expected == nullptr) {
      EXPECT_EQ(app.mesh_probe->gnss_folder, std::nullopt);
      // Nothing fills the field, and nothing proposes the ground the run would then refuse.
      EXPECT_EQ(app.settings.ortho.gnss, "");
      EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::AsScanned);
    } else {
      EXPECT_EQ(app.mesh_probe->gnss_folder, jobs / c.expected);
      EXPECT_EQ(app.settings.ortho.gnss, display_path(jobs / c.expected));
    }
  }
}

TEST(OrthoReadout, TheDeliveryUnitIsReadFromTheJobsOwnProject) {
  // Two jobs side by side, jobs/a and jobs/b; b's project is in US survey feet. Job a's unit is
  // read from its own project at or above its export, never from b's beside it.
  struct Case {
    const char* what;
    const char* a_cpr;  // job a's project, under jobs; none: a has none
    const char* a_unit;
    const char* expected_cpr;  // under jobs; none: no project found
    GridUnit delivery;
  };
  const Case cases[] = {
      {"another job's project beside this one is not this job's",
       nullptr,
       nullptr,
       nullptr,
       GridUnit::Metre},
      {"the job's own project above its export", "a/a.cpr", "Meters", "a/a.cpr", GridUnit::Metre},
      {"the job's own project in its export",
       "a/export/a.cpr",
       "International Feet",
       "a/export/a.cpr",
       GridUnit::InternationalFoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-readout-unit");
    const fs::path jobs = folder.mkdir("jobs");
    const fs::path exp = folder.mkdir("jobs/a/export");
    folder.write("jobs/a/export/Model/metadata.xml",
                 "<SRS>unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
    folder.write("jobs/a/job.crd", crd::system_file({}));
    if (c.a_cpr != nullptr) folder.write(fs::path("jobs") / c.a_cpr, workspace(c.a_unit));
    folder.write("jobs/b/b.cpr", workspace("US Survey Feet"));
    folder.write("jobs/b/export/Model/metadata.xml", "<SRS>unknown</SRS>");

    const MeshReadout r = inspect_mesh_folder(exp);
    EXPECT_EQ(r.delivery_unit, c.delivery);
    if (c.expected_cpr == nullptr) {
      EXPECT_EQ(r.cpr_path, std::nullopt);
      EXPECT_EQ(r.cpr_unit_text, std::nullopt);
    } else {
      EXPECT_EQ(r.cpr_path, jobs / c.expected_cpr);
      EXPECT_EQ(r.cpr_unit_text, c.a_unit);
    }
  }
}

TEST(OrthoReadout, AHandTypedGnssFolderAsCloseAsTheFoundOneStays) {
  MeshJob job;
  // Same depth as site/raw/GPS/Rover and as many components shared with the export.
  const fs::path typed = job.folder.mkdir("site/mine/GPS/Rover");
  App app = app_in(job.folder);
  app.settings.ortho.gnss = typed.string();
  app.settings.ortho.in_dir = job.exp.string();
  app.coordinates_chosen = true;
  refresh_mesh_readout(app);
  EXPECT_EQ(app.settings.ortho.gnss, typed.string());
  EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::AsScanned);
  // A folder further from the export is replaced by the closer find.
  app.settings.ortho.gnss = "/elsewhere/GPS";
  app.settings.ortho.in_dir = job.exp.string() + "/";
  refresh_mesh_readout(app);
  EXPECT_EQ(app.settings.ortho.gnss, display_path(job.rover));
}

// The field filled for one job is that job's: a next folder in without a GNSS log of its own
// leaves it empty (a run placed by another job's log finds no epoch in common), while a folder
// the user typed stays. A field kept from last time that reads the readout's find is its too.
TEST(OrthoReadout, AGnssFolderFoundForAnEarlierJobGoesWithIt) {
  MeshJob job;
  TestFolder other("kestry-readout-other");
  const fs::path bare = other.mkdir("export");
  other.write("export/Model/metadata.xml", "<SRS>unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
  struct Case {
    const char* what;
    bool kept_from_last_time;  // the field already reads the find before the first readout
    const char* typed_after;   // typed into the field after the first readout; none: not typed
    bool cleared;
  };
  const Case cases[] = {
      {"filled by the readout", false, nullptr, true},
      {"kept from last time", true, nullptr, true},
      {"typed over by the user", false, "/mine/GPS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app = app_in(job.folder);
    if (c.kept_from_last_time) app.settings.ortho.gnss = display_path(job.rover);
    app.settings.ortho.in_dir = job.exp.string();
    refresh_mesh_readout(app);
    ASSERT_EQ(app.settings.ortho.gnss, display_path(job.rover));
    if (c.typed_after != nullptr) app.settings.ortho.gnss = c.typed_after;
    app.settings.ortho.in_dir = bare.string();
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    EXPECT_EQ(app.mesh_probe->gnss_folder, std::nullopt);
    if (c.cleared) {
      EXPECT_EQ(app.settings.ortho.gnss, "");
      // Nothing places this mesh, so the ground is not proposed; asked for, Start waits on
      // the GNSS folder rather than start a run that fails.
      EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::AsScanned);
    } else {
      EXPECT_EQ(app.settings.ortho.gnss, c.typed_after);
    }
    // Back to the first job: its log is found again (closer than a folder typed elsewhere).
    app.settings.ortho.in_dir = job.exp.string();
    refresh_mesh_readout(app);
    EXPECT_EQ(app.settings.ortho.gnss, display_path(job.rover));
  }
}

// The choice saved with a folder in is shown for it when the window opens again: the readout
// of that folder proposes the ground, but As scanned was what the form held. Another folder in
// has its readout propose again, and so does the saved folder once it has been left.
TEST(OrthoReadout, TheChoiceSavedWithAFolderInIsShownForIt) {
  MeshJob job;
  TestFolder other("kestry-readout-other");
  const fs::path bare = other.mkdir("export");
  other.write("export/Model/metadata.xml", "<SRS>unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
  struct Case {
    const char* what;
    std::string saved_in;
    const char* saved_choice;
    bool typed_after;  // this folder typed in over the saved one before the first readout
    CoordinateMode shown;
  };
  const Case cases[] = {
      {"As scanned saved with this folder",
       job.exp.string() + " ",
       "AsScanned",
       false,
       CoordinateMode::AsScanned},
      {"metres saved with this folder",
       job.exp.string(),
       "GroundMetres",
       false,
       CoordinateMode::GroundMetres},
      {"As scanned saved with another folder",
       bare.string(),
       "AsScanned",
       true,
       CoordinateMode::GroundUsFeet},
      // A file that holds no choice: the form's own default is nobody's choice.
      {"no choice saved with this folder",
       job.exp.string(),
       nullptr,
       false,
       CoordinateMode::GroundUsFeet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder settings("kestry-readout-settings");
    const std::string choice = c.saved_choice == nullptr
                                   ? std::string()
                                   : std::string(", \"coordinates\": \"") + c.saved_choice + "\"";
    settings.write("appdata/Kestry/gui-settings.json",
                   "{\"prep\": {}, \"ortho\": {\"in_dir\": \"" + c.saved_in + "\"" + choice +
                       ", \"epsg\": \"26910\"}}");
    App app = app_in(settings);
    ASSERT_EQ(app.settings.ortho.in_dir, c.saved_in) << app.home_status.value_or("");
    if (c.typed_after) app.settings.ortho.in_dir = job.exp.string();
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    EXPECT_EQ(app.settings.ortho.coordinates, c.shown);
    EXPECT_FALSE(app.coordinates_chosen);
    // Away and back: the readouts propose, as for any folder the user had not chosen for.
    app.settings.ortho.in_dir = bare.string();
    refresh_mesh_readout(app);
    EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::AsScanned);
    app.settings.ortho.in_dir = job.exp.string();
    refresh_mesh_readout(app);
    EXPECT_EQ(app.settings.ortho.coordinates, CoordinateMode::GroundUsFeet);
  }
}

}  // namespace
}  // namespace kestry
