// Orthomosaic runs started from the Ortho form on meshes that name their own system, the
// products read back by GDAL and libgeotiff: the GeoTIFF's keys and the .prj beside it name one
// system, the one the form named.

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/crs_code_notes.h"
#include "app/ortho_readout.h"
#include "app/ortho_start.h"
#include "app/run_apply.h"
#include "app/run_start.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/test_support.h"
#include "deprecated_declared.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "georef_test_support.h"
#include "runner/gui_test_support.h"

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::file_text;
using testing::shell_quote;
using testing::TestFolder;

App ortho_app_in(const TestFolder& folder) {
  AppServices services{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}};
  services.program_folder = fs::path(KESTRY_BINARY_DIR) / "bin";
  return make_app(std::move(services));
}

void run_to_the_end(App& app) {
  settle_code_judgement(app);
  start_ortho_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(app.run.has_value()) << "the run did not finish within 120 s";
  ASSERT_TRUE(app.finished.has_value());
}

// What the two outside readers say of a GeoTIFF: GDAL's origin and its CRS as WKT, and the
// projected system in libgeotiff's listing of the keys, as it names it (empty when it lists
// none).
struct ReadBack {
  double x0 = 0.0;
  double y0 = 0.0;
  std::string wkt;
  std::string listgeo;
};

// The code GDAL identifies a .prj as, the way a GIS opens one.
std::string prj_code(const fs::path& prj) {
  const auto out = run_program({"gdalsrsinfo", "-o", "epsg", prj.string()});
  EXPECT_TRUE(out && out->exit_code == 0) << prj;
  if (!out) return "";
  std::string text = out->standard_output;
  std::erase(text, '\n');
  return text;
}

ReadBack read_back(const fs::path& product) {
  ReadBack back;
  const auto info = run_program({"gdalinfo", "-json", product.string()});
  EXPECT_TRUE(info && info->exit_code == 0) << product;
  if (!info || info->exit_code != 0) return back;
  const auto json = parse_json(info->standard_output);
  EXPECT_TRUE(json.has_value()) << info->standard_output;
  if (!json) return back;
  if (const JsonValue* transform = json->find("geoTransform"); transform && transform->as_array()) {
    const auto& values = *transform->as_array();
    if (values.size() == 6) {
      EXPECT_TRUE(values[0].to_double(back.x0));
      EXPECT_TRUE(values[3].to_double(back.y0));
    }
  }
  if (const JsonValue* crs = json->find("coordinateSystem")) {
    if (const JsonValue* wkt = crs->find("wkt"); wkt && wkt->as_string())
      back.wkt = *wkt->as_string();
  }
  const auto keys = run_program({"listgeo", "-no_norm", product.string()});
  EXPECT_TRUE(keys && keys->exit_code == 0) << product;
  if (!keys) return back;
  const std::string& text = keys->standard_output;
  const std::string key = "ProjectedCSTypeGeoKey (Short,1): ";
  if (const auto at = text.find(key); at != std::string::npos) {
    const std::size_t from = at + key.size();
    back.listgeo = text.substr(from, text.find('\n', from) - from);
  }
  return back;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

// The analytic mesh whose metadata.xml declares Alabama East by its WKT, beside a .crd of UTM
// zone 10N: a files' disagreement the form asks about, as scanned as on the ground. Nothing
// starts before an answer; metadata.xml's labels the GeoTIFF and the .prj alike, and the
// .crd's, a system the mesh's numbers are not in, is refused naming both.
TEST(OrthoLabelsOracle, AsScannedAsksWhichSystemLabelsAndTheProductsAgree) {
  TestFolder folder("kestry-ortho-labels");
  const fs::path mesh = folder / "mesh";
  run_source_tool("make_mesh_export.py", shell_quote(mesh.string()) + " --mode analytic");
  const auto wkt = run_program({"projinfo", "-q", "-o", "WKT1_GDAL", "EPSG:26929"});
  ASSERT_TRUE(wkt && wkt->exit_code == 0);
  folder.write("mesh/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>" + xml_escaped(wkt->standard_output) +
                   "</SRS><SRSOrigin>1000,2000,50</SRSOrigin></ModelMetadata>");
  folder.write("mesh/job.crd", mesh_georef::testing::crd::system_file({}));

  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = mesh.string();
  form.coordinates = CoordinateMode::AsScanned;
  app.coordinates_chosen = true;
  form.gsd_cm = "25";
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::Metre);
  form.out_dir = (folder / "unpicked").string();
  settle_code_judgement(app);
  start_ortho_run(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_TRUE(app.status && app.status->starts_with("metadata.xml declares EPSG:26929"))
      << app.status.value_or("");
  EXPECT_FALSE(fs::exists(folder / "unpicked"));

  form.name = "site";
  for (const CoordinateMode mode : {CoordinateMode::AsScanned, CoordinateMode::GroundMetres}) {
    SCOPED_TRACE(static_cast<int>(mode));
    form.coordinates = mode;
    app.mesh_probe->label_with = SystemLabel::Crd;
    const fs::path refused = folder / fmt::format("crd {}", static_cast<int>(mode));
    form.out_dir = refused.string();
    settle_code_judgement(app);
    const auto reason = start_blocking_reason(app);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("EPSG:26929, NAD83 / Alabama East"), std::string::npos) << *reason;
    EXPECT_NE(reason->find("UTM zone 10N (EPSG:26910)"), std::string::npos) << *reason;
    settle_code_judgement(app);
    start_ortho_run(app);
    EXPECT_FALSE(app.run.has_value());
    EXPECT_EQ(app.status, reason);
    EXPECT_FALSE(fs::exists(refused));
  }
  form.coordinates = CoordinateMode::AsScanned;
  app.mesh_probe->label_with = SystemLabel::Declared;
  const fs::path out = folder / "declared";
  form.out_dir = out.string();
  run_to_the_end(app);
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  const ReadBack back = read_back(out / "site.tif");
  EXPECT_EQ(back.listgeo, "PCS_NAD83_Alabama_East");
  EXPECT_NE(back.wkt.find("ID[\"EPSG\",26929]]"), std::string::npos) << back.wkt;
  EXPECT_NEAR(back.x0, 1000.0, 1.0);
  EXPECT_NEAR(back.y0, 2016.0, 1.0);
  EXPECT_EQ(prj_code(out / "site.prj"), "EPSG:26929");
}

// A mesh that declares WGS 84 / UTM zone 10N, by code or by WKT, beside a .crd of the same
// zone: the form proposes the ground in metres and says the products keep metadata.xml's
// system; the run keeps the mesh's numbers and labels them so, in metres as EPSG 32610 and in
// US survey feet as that system in feet, never NAD83. Its own code typed on the ground goes
// through, and NAD83's is refused.
TEST(OrthoLabelsOracle, OnTheGroundKeepsTheDatumTheMeshDeclares) {
  TestFolder folder("kestry-ortho-ground-datum");
  const fs::path mesh = folder / "mesh";
  run_source_tool("make_mesh_export.py", shell_quote(mesh.string()) + " --mode analytic");
  folder.write("mesh/job.crd", mesh_georef::testing::crd::system_file({}));
  const auto wkt = run_program({"projinfo", "-q", "-o", "WKT1_GDAL", "EPSG:32610"});
  ASSERT_TRUE(wkt && wkt->exit_code == 0);
  for (const std::string& srs : {std::string("EPSG:32610"), xml_escaped(wkt->standard_output)}) {
    SCOPED_TRACE(srs.substr(0, 40));
    folder.write("mesh/Model/metadata.xml",
                 "<ModelMetadata version=\"1\"><SRS>" + srs +
                     "</SRS><SRSOrigin>500000,4000000,50</SRSOrigin></ModelMetadata>");
    // A window of no saved settings: the last one saved its choice with this folder in, which
    // a window opened on those settings shows instead of the readout's proposal.
    fs::remove_all(folder / "appdata");
    App app = ortho_app_in(folder);
    app.job = Job::Ortho;
    OrthoForm& form = app.settings.ortho;
    form.in_dir = mesh.string();
    form.gsd_cm = "25";
    form.name = "site";
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    EXPECT_EQ(form.coordinates, CoordinateMode::GroundMetres);
    const auto notes = coordinates_readout_notes(app.mesh_probe, form.coordinates);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.front().text.find("Kestry writes EPSG:32610, WGS 84 / UTM zone 10N"),
              std::string::npos)
        << notes.front().text;
    EXPECT_EQ(notes.front().text.find("26910"), std::string::npos) << notes.front().text;

    struct Case {
      CoordinateMode mode;
      const char* typed;
      const char* proj4;  // pieces of GDAL's reading of both GeoTIFF and .prj
      const char* grid;
      double x0;
    };
    const Case cases[] = {
        {CoordinateMode::GroundMetres, "", "+datum=WGS84 +units=m", "+zone=10", 500000.0},
        {CoordinateMode::GroundMetres, "32610", "+datum=WGS84 +units=m", "+zone=10", 500000.0},
        {CoordinateMode::GroundUsFeet,
         "",
         "+datum=WGS84 +units=us-ft",
         "+lon_0=-123 +k=0.9996",
         500000.0 * 3937.0 / 1200.0},
        {CoordinateMode::AsScanned, "", "+datum=WGS84 +units=m", "+zone=10", 500000.0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(c.mode), c.typed));
      form.coordinates = c.mode;
      form.epsg = c.typed;
      const fs::path out = folder / fmt::format("out {}", &c - cases) / srs.substr(0, 4);
      fs::create_directories(out);
      form.out_dir = out.string();
      settle_code_judgement(app);
      EXPECT_EQ(start_blocking_reason(app), std::nullopt);
      run_to_the_end(app);
      ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
      for (const char* file : {"site.tif", "site.prj"}) {
        SCOPED_TRACE(file);
        const auto proj = run_program({"gdalsrsinfo", "-o", "proj4", (out / file).string()});
        ASSERT_TRUE(proj && proj->exit_code == 0);
        EXPECT_NE(proj->standard_output.find(c.proj4), std::string::npos) << proj->standard_output;
        EXPECT_NE(proj->standard_output.find(c.grid), std::string::npos) << proj->standard_output;
      }
      EXPECT_EQ(file_text(out / "site.prj").find("North_American"), std::string::npos);
      EXPECT_NEAR(read_back(out / "site.tif").x0, c.x0, 50.0);
    }
    form.coordinates = CoordinateMode::GroundMetres;
    form.epsg = "26910";
    settle_code_judgement(app);
    const auto refusal = start_blocking_reason(app);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("--epsg 26910 is NAD83 / UTM zone 10N"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("WGS"), std::string::npos) << *refusal;
  }
}

// metadata.xml's WGS 84 system picked over the .crd's zone and delivered in US survey feet,
// a unit EPSG publishes that system in under no code: the products carry it spelled out, on
// WGS 84 in the GeoTIFF's keys and in the .prj, never the NAD83 of the grid table's zone.
TEST(OrthoLabelsOracle, ADeclaredSystemInAnotherUnitKeepsItsDatum) {
  TestFolder folder("kestry-ortho-declared-feet");
  const fs::path mesh = folder / "mesh";
  run_source_tool("make_mesh_export.py", shell_quote(mesh.string()) + " --mode analytic");
  folder.write("mesh/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>EPSG:32611</SRS>"
               "<SRSOrigin>500000,4000000,50</SRSOrigin></ModelMetadata>");
  folder.write("mesh/job.crd", mesh_georef::testing::crd::system_file({}));

  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = mesh.string();
  form.coordinates = CoordinateMode::GroundUsFeet;
  app.coordinates_chosen = true;
  form.gsd_cm = "25";
  form.name = "site";
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  app.mesh_probe->label_with = SystemLabel::Declared;
  const fs::path out = folder / "out";
  form.out_dir = out.string();
  run_to_the_end(app);
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  for (const char* file : {"site.tif", "site.prj"}) {
    SCOPED_TRACE(file);
    const auto proj = run_program({"gdalsrsinfo", "-o", "proj4", (out / file).string()});
    ASSERT_TRUE(proj && proj->exit_code == 0);
    EXPECT_NE(proj->standard_output.find("+lon_0=-117 +k=0.9996"), std::string::npos)
        << proj->standard_output;
    EXPECT_NE(proj->standard_output.find("+datum=WGS84 +units=us-ft"), std::string::npos)
        << proj->standard_output;
  }
  const ReadBack back = read_back(out / "site.tif");
  EXPECT_EQ(back.listgeo, "User-Defined");
  EXPECT_NEAR(back.x0, 500000.0 * 3937.0 / 1200.0, 50.0);
}

// A mesh whose metadata.xml names its system as "EPSG:n", the form CoPre writes for a registry
// system, renders from the form as scanned and on the ground, in its own unit and another:
// the unit comes from the grid table, and GDAL and libgeotiff read the code each run gives.
TEST(OrthoLabelsOracle, AMeshNamingItsSystemByCodeRendersEveryWay) {
  TestFolder folder("kestry-ortho-epsg");
  run_source_tool("gen_mesh_job.py", "jobs " + shell_quote((folder / "jobs").string()));
  run_source_tool("make_mesh_export.py",
                  shell_quote((folder / "tiles").string()) + " --mode analytic");
  const fs::path exp = folder / "jobs" / "spcs" / "job" / "export";
  fs::copy(folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
  folder.write("jobs/spcs/job/export/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>EPSG:26943</SRS>"
               "<SRSOrigin>1876820,593028,0</SRSOrigin></ModelMetadata>");

  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = exp.string();
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::Metre);
  app.coordinates_chosen = true;
  form.name = "site";
  form.gsd_cm = "25";
  constexpr double US_FEET_PER_METRE = 3937.0 / 1200.0;
  struct Case {
    CoordinateMode mode;
    std::uint32_t code;
    const char* listgeo;
    const char* prj_name;
    double feet_per_unit;  // of the products' numbers
  };
  // metadata.xml names NAD83, so as scanned and on the ground alike the products keep it,
  // though the .crd's geoid model is published on NAD83(2011); in feet it is EPSG's own foot
  // twin of that system.
  const Case cases[] = {
      {CoordinateMode::AsScanned,
       26943,
       "PCS_NAD83_California_3",
       "NAD83 / California zone 3",
       1.0},
      {CoordinateMode::GroundMetres,
       26943,
       "PCS_NAD83_California_3",
       "NAD83 / California zone 3",
       1.0},
      {CoordinateMode::GroundUsFeet,
       2227,
       "Code-2227 (NAD83 / California zone 3 (ftUS))",
       "NAD83 / California zone 3 (ftUS)",
       US_FEET_PER_METRE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    form.coordinates = c.mode;
    const fs::path out = folder / fmt::format("out {}", static_cast<int>(c.mode));
    form.out_dir = out.string();
    settle_code_judgement(app);
    EXPECT_EQ(start_blocking_reason(app), std::nullopt);
    run_to_the_end(app);
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    const ReadBack back = read_back(out / "site.tif");
    EXPECT_EQ(back.listgeo, c.listgeo);
    EXPECT_NE(back.wkt.find(fmt::format("ID[\"EPSG\",{}]]", c.code)), std::string::npos)
        << back.wkt;
    // The .prj names the system the keys do.
    EXPECT_EQ(prj_code(out / "site.prj"), fmt::format("EPSG:{}", c.code));
    EXPECT_NEAR(back.x0, 1876820.0 * c.feet_per_unit, 5.0);
    EXPECT_NEAR(back.y0, (593028.0 + 16.0) * c.feet_per_unit, 5.0);
  }
}

// What pyproj says, one line of standard output a value; `script` reads its arguments from
// sys.argv.
std::vector<std::string> pyproj_lines(const std::string& script,
                                      const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {KESTRY_PYTHON, "-c", "from pyproj import CRS\n" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto out = run_program(command);
  EXPECT_TRUE(out && out->exit_code == 0) << script;
  std::vector<std::string> lines;
  if (!out) return lines;
  std::istringstream text(out->standard_output);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A mesh whose metadata.xml declares its system in ESRI's WKT 1, which carries no code, beside
// a .crd of the same zone whose geoid file or datum makes the grid table pick another
// realisation of it. As scanned with the code box empty, the window passes the .crd zone's
// code only when pyproj finds it the mesh's own system; otherwise it passes none, and the run
// finds the mesh's own code. The form names the code the products carry, and GDAL reads that
// code back from both the GeoTIFF and the .prj.
TEST(OrthoLabelsOracle, AsScannedPassesTheCrdCodeOnlyWhenItIsTheMeshsOwnSystem) {
  struct Case {
    std::uint32_t own;         // the system metadata.xml spells out
    std::uint32_t crd_metric;  // the metre grid the .crd is configured from
    const char* zone;
    const char* geoid;       // the .crd's geoid file; empty for none
    std::uint32_t crd_code;  // the grid table's code for the .crd's zone in the mesh's unit
    const char* origin;      // metadata.xml's <SRSOrigin>, in the mesh's unit
  };
  const Case cases[] = {
      {2227, 26943, "California zone 3", "g2018u0.bin", 6420, "6561666,2165000,100"},
      {2872, 26943, "California zone 3", "g2018u0.bin", 6420, "6561666,2165000,100"},
      {3740, 26910, "UTM zone 10N", "", 26910, "550000,4180000,30"},
      // The .crd's zone is the mesh's own system: its code still labels the run.
      {2227, 26943, "California zone 3", "", 2227, "6561666,2165000,100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("EPSG {} beside a .crd of {} {}", c.own, c.zone, c.geoid));
    TestFolder folder("kestry-ortho-own-realisation");
    const fs::path mesh = folder / "mesh";
    run_source_tool("make_mesh_export.py", shell_quote(mesh.string()) + " --mode analytic");
    const auto own = pyproj_lines(
        "import sys\nc = CRS.from_epsg(int(sys.argv[1]))\nprint(c.to_wkt('WKT1_ESRI'))\n"
        "print(c.name)",
        {std::to_string(c.own)});
    ASSERT_EQ(own.size(), 2U);
    folder.write("mesh/Model/metadata.xml",
                 "<ModelMetadata version=\"1\"><SRS>" + xml_escaped(own[0]) + "</SRS><SRSOrigin>" +
                     c.origin + "</SRSOrigin></ModelMetadata>");
    const auto crd =
        run_program({KESTRY_PYTHON,
                     "-c",
                     "import sys\nsys.path.insert(0, sys.argv[1])\nimport gen_mesh_job\n"
                     "crd = gen_mesh_job.crd_of_code(int(sys.argv[3]), sys.argv[4], 1.0, "
                     "geoid=sys.argv[5] or None)\ngen_mesh_job.write(sys.argv[2], crd)",
                     std::string(KESTRY_SOURCE_DIR) + "/tools",
                     (mesh / "Model" / "job.crd").string(),
                     std::to_string(c.crd_metric),
                     c.zone,
                     c.geoid});
    ASSERT_TRUE(crd && crd->exit_code == 0);

    App app = ortho_app_in(folder);
    app.job = Job::Ortho;
    OrthoForm& form = app.settings.ortho;
    form.in_dir = (mesh / "Model").string();
    form.name = "site";
    form.gsd_cm = "25";
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    form.coordinates = CoordinateMode::AsScanned;
    app.coordinates_chosen = true;
    // The window's own candidate is the fixture's: the grid table's pick for the .crd's zone.
    ASSERT_EQ(lookup_crs_code(*app.mesh_probe, CoordinateMode::AsScanned), c.crd_code);
    const auto same = pyproj_lines(
        "import sys\nprint(CRS(sys.argv[1]).equals(CRS.from_epsg(int(sys.argv[2])), "
        "ignore_axis_order=True))",
        {own[0], std::to_string(c.crd_code)});
    ASSERT_EQ(same.size(), 1U);
    const bool passed = same[0] == "True";
    EXPECT_EQ(passed, c.crd_code == c.own) << "pyproj and the fixture disagree";

    // What the form says the products carry: the mesh's own code, never another realisation.
    const std::string labelled = fmt::format("EPSG:{}, {}", c.own, own[1]);
    const auto readout = coordinates_readout_notes(app.mesh_probe, form.coordinates);
    ASSERT_FALSE(readout.empty());
    EXPECT_NE(readout.front().text.find("Kestry writes " + labelled + "."), std::string::npos)
        << readout.front().text;
    const auto frame = scan_frame_notes(app.mesh_probe, form.coordinates);
    ASSERT_EQ(frame.size(), 1U);
    EXPECT_NE(frame.front().text.find("its GeoTIFF is labelled " + labelled + ","),
              std::string::npos)
        << frame.front().text;
    if (!passed) {
      for (const FormNote& note : {readout.front(), frame.front()}) {
        EXPECT_EQ(note.text.find(std::to_string(c.crd_code)), std::string::npos) << note.text;
      }
    }

    const fs::path out = folder / "out";
    form.out_dir = out.string();
    settle_code_judgement(app);
    EXPECT_EQ(start_blocking_reason(app), std::nullopt);
    run_to_the_end(app);
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    const std::string& line = app.last_run->command_line;
    EXPECT_EQ(line.find(" --epsg "),
              passed ? line.find(fmt::format(" --epsg {}", c.crd_code)) : std::string::npos)
        << line;
    for (const char* file : {"site.tif", "site_dsm.tif", "site.prj"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(prj_code(out / file), fmt::format("EPSG:{}", c.own));
    }
    EXPECT_NE(file_text(out / "site_stats.json").find(fmt::format("\n  \"epsg\": {},\n", c.own)),
              std::string::npos);
    EXPECT_EQ(file_text(out / "kestry-gui.log").find("replaces"), std::string::npos);

    // Typed by the operator, the .crd's realisation is taken, and the run says what it
    // replaced.
    if (passed) continue;
    form.epsg = std::to_string(c.crd_code);
    const fs::path typed = folder / "typed";
    form.out_dir = typed.string();
    settle_code_judgement(app);
    EXPECT_EQ(start_blocking_reason(app), std::nullopt);
    run_to_the_end(app);
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    EXPECT_EQ(prj_code(typed / "site.prj"), fmt::format("EPSG:{}", c.crd_code));
    const std::string replaced =
        fmt::format("replaces {}, the one metadata.xml declares ({}, EPSG {}).",
                    own[1].substr(0, own[1].find(" / ")),
                    own[1],
                    c.own);
    EXPECT_NE(file_text(typed / "kestry-gui.log").find(replaced), std::string::npos)
        << file_text(typed / "kestry-gui.log");
    EXPECT_NE(file_text(typed / "site_stats.json").find(replaced), std::string::npos);
  }
}

// A mesh whose metadata.xml names a compound system by its code (a grid with the system of its
// heights) renders from the form every way, as its WKT does: the grid's code labels the
// products, and the heights keep their system, on the ground as scanned, in the vertical keys
// libgeotiff lists; delivered in metres, the heights are carried into metres with the grid.
TEST(OrthoLabelsOracle, AMeshNamingACompoundCodeRendersEveryWayWithItsHeights) {
  TestFolder folder("kestry-ortho-compound");
  run_source_tool("gen_mesh_job.py", "jobs " + shell_quote((folder / "jobs").string()));
  run_source_tool("make_mesh_export.py",
                  shell_quote((folder / "tiles").string()) + " --mode analytic");
  const fs::path exp = folder / "jobs" / "spcs" / "job" / "export";
  fs::copy(folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
  // EPSG 8716: NAD83 / California zone 3 (ftUS) + NAVD88 height (ftUS); the origin is the
  // job's in US survey feet.
  constexpr double US_FEET_PER_METRE = 3937.0 / 1200.0;
  folder.write("jobs/spcs/job/export/Model/metadata.xml",
               fmt::format("<ModelMetadata version=\"1\"><SRS>EPSG:8716</SRS>"
                           "<SRSOrigin>{},{},100</SRSOrigin></ModelMetadata>",
                           1876820.0 * US_FEET_PER_METRE,
                           593028.0 * US_FEET_PER_METRE));

  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = exp.string();
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::UsSurveyFoot);
  app.coordinates_chosen = true;
  form.name = "site";
  form.gsd_cm = "25";
  struct Case {
    CoordinateMode mode;
    const char* vertical;  // libgeotiff's listing of the heights' system
    const char* units;     // of their unit
    double metres_per_unit;
  };
  const Case cases[] = {
      {CoordinateMode::AsScanned, "Code-6360", "Linear_Foot_US_Survey", 1200.0 / 3937.0},
      {CoordinateMode::GroundUsFeet, "Code-6360", "Linear_Foot_US_Survey", 1200.0 / 3937.0},
      {CoordinateMode::GroundMetres, "Code-5703", "Linear_Meter", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    form.coordinates = c.mode;
    const fs::path out = folder / fmt::format("out {}", static_cast<int>(c.mode));
    form.out_dir = out.string();
    settle_code_judgement(app);
    EXPECT_EQ(start_blocking_reason(app), std::nullopt);
    run_to_the_end(app);
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    for (const char* file : {"site.tif", "site_dsm.tif"}) {
      SCOPED_TRACE(file);
      const auto keys = run_program({"listgeo", "-no_norm", (out / file).string()});
      ASSERT_TRUE(keys && keys->exit_code == 0);
      EXPECT_NE(
          keys->standard_output.find(std::string("VerticalCSTypeGeoKey (Short,1): ") + c.vertical),
          std::string::npos)
          << keys->standard_output;
      EXPECT_NE(
          keys->standard_output.find(std::string("VerticalUnitsGeoKey (Short,1): ") + c.units),
          std::string::npos)
          << keys->standard_output;
    }
    // The grid of the GeoTIFF is the .prj's.
    const auto tif = run_program({"gdalsrsinfo", "-o", "proj4", (out / "site.tif").string()});
    const auto prj = run_program({"gdalsrsinfo", "-o", "proj4", (out / "site.prj").string()});
    ASSERT_TRUE(tif && prj);
    EXPECT_EQ(tif->standard_output, prj->standard_output);
    const std::string log = file_text(out / "kestry-gui.log");
    EXPECT_EQ(log.find("NAVD88 conversion NOT performed"), std::string::npos) << log;
    EXPECT_NE(log.find("DSM z is the mesh's own height in NAVD88 height"), std::string::npos)
        << log;
    // The origin's 100 US survey feet of height, in the DSM's unit.
    const auto info = run_program({"gdalinfo", "-mm", (out / "site_dsm.tif").string()});
    ASSERT_TRUE(info.has_value());
    const auto at = info->standard_output.find("Computed Min/Max=");
    ASSERT_NE(at, std::string::npos) << info->standard_output;
    const double low = std::stod(info->standard_output.substr(at + 17));
    EXPECT_NEAR(low * c.metres_per_unit, 100.0 * 1200.0 / 3937.0, 2.0);
  }
}

// words_oracle.py with its arguments: its standard output.
std::string words_oracle(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      KESTRY_PYTHON, std::string(KESTRY_SOURCE_DIR) + "/mesh-ortho/src/words_oracle.py"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto ran = run_program(command);
  EXPECT_TRUE(ran && ran->exit_code == 0);
  return ran ? ran->standard_output : std::string();
}

// A mesh export whose metadata.xml names "EPSG:declared" with its origin at the point pyproj
// gives LON LAT on `numbers_on`; the App's Ortho form on it, As scanned, read.
App deprecated_mesh_app(const TestFolder& folder,
                        std::uint32_t declared,
                        std::uint32_t numbers_on,
                        const std::string& lon,
                        const std::string& lat) {
  run_source_tool("make_mesh_export.py",
                  shell_quote((folder / "mesh").string()) + " --mode analytic");
  std::istringstream middle(words_oracle({"middle", std::to_string(numbers_on), lon, lat}));
  std::string e, n;
  middle >> e >> n;
  folder.write("mesh/Model/metadata.xml",
               fmt::format("<ModelMetadata version=\"1\"><SRS>EPSG:{}</SRS>"
                           "<SRSOrigin>{},{},0</SRSOrigin></ModelMetadata>",
                           declared,
                           e,
                           n));
  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = (folder / "mesh").string();
  refresh_mesh_readout(app);
  form.coordinates = CoordinateMode::AsScanned;
  form.name = "site";
  form.gsd_cm = "25";
  form.out_dir = (folder / "out").string();
  return app;
}

// The shell words of the way a note gives after `lead`, up to its closing full stop.
std::vector<std::string> way_after(const std::string& said, const std::string& lead) {
  const auto at = said.find(lead);
  EXPECT_NE(at, std::string::npos) << said;
  if (at == std::string::npos) return {};
  const auto end = said.find(". ", at + lead.size());
  const std::string text = said.substr(
      at + lead.size(), (end == std::string::npos ? said.size() - 1 : end) - at - lead.size());
  const auto words = split_shell_words(text);
  EXPECT_TRUE(words.has_value()) << text;
  return words.value_or(std::vector<std::string>{});
}

// mesh-ortho run with the form's own options, as Start would pass them, then `way`; asserts it
// renders.
void run_form_with_way(const App& app, const std::vector<std::string>& way) {
  auto arguments = ortho_arguments(app.settings.ortho, app.mesh_probe->mesh_unit, std::nullopt);
  ASSERT_TRUE(arguments.has_value()) << arguments.error();
  std::vector<std::string> command = {
      (fs::path(KESTRY_BINARY_DIR) / "bin" / "mesh-ortho").string()};
  command.insert(command.end(), arguments->begin(), arguments->end());
  command.insert(command.end(), way.begin(), way.end());
  fs::create_directories(app.settings.ortho.out_dir);
  const auto ran = run_program(command);
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(ran->exit_code, 0) << ran->standard_output;
}

// How far, in metres, GDAL reads the products' north-west corner from where pyproj puts the
// numbers of that corner, as the stats record gives them, on `system`.
double products_off_m(const fs::path& out, const std::string& system) {
  const std::string stats = file_text(out / "site_stats.json");
  const auto number = [&](const std::string& key) {
    const auto from = stats.find("\"" + key + "\": ") + key.size() + 4;
    return stats.substr(from, stats.find_first_of(",\n", from) - from);
  };
  return std::stod(
      words_oracle({"placed", (out / "site.tif").string(), number("x0"), number("y1"), system}));
}

// 26814, "NAD83 / Maine East (ftUS)", is deprecated: its definition is in metres, and 26847
// replaces it in US survey feet. Over numbers on 26847 the run's way on is --epsg 26847 --units
// us-ft; the form takes no --units, so each note gives that way as one for mesh-ortho on the
// command line, and none offers a code in metres, as the unit check would (26983, where numbers
// in feet land 3.28 times too far out); 26847 typed alone sends the form back to no code. Taken
// with the form's own options the way renders, and GDAL reads the products within a pixel of
// where pyproj puts the numbers on 26847.
TEST(OrthoLabelsOracle, AFeetCodesWayOverADeclaredMetreCodeIsOneForTheCommandLine) {
  TestFolder folder("kestry-ortho-feet-way");
  App app = deprecated_mesh_app(folder, 26814, 26847, "-68.7", "45.2");
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->deprecated_code, 26814u);
  const std::string lead =
      "that is a way for mesh-ortho on the command line, as the Ortho form takes no --units: run "
      "mesh-ortho with this form's options and give ";
  const std::regex any_way("give (--epsg \\d+[^.;]*)", std::regex::icase);
  for (const std::string& typed : {std::string(), std::string("26847"), std::string("26983")}) {
    SCOPED_TRACE("typed: " + typed);
    const auto note = crs_code_note(app.mesh_probe, CoordinateMode::AsScanned, typed);
    const auto notes = scan_frame_notes(app.mesh_probe, CoordinateMode::AsScanned, typed);
    std::string said = note ? note->text : "";
    for (const FormNote& n : notes) said += " " + n.text;
    // Start stays grey while the form gives no code the numbers are on: 26983, 26814's own
    // definition in metres, is held to where the numbers lie as the run without a code is.
    app.settings.ortho.epsg = typed;
    EXPECT_TRUE(ortho_ground_reason(app.mesh_probe, app.settings.ortho).has_value());
    EXPECT_EQ(said.find("for the same system in metres"), std::string::npos) << said;
    // A code in feet typed over the metres declared sends the form back to no code: only the
    // run without one says where the numbers fit.
    if (typed == "26847") {
      EXPECT_NE(said.find("Leave --epsg out: the run then reads the numbers on EPSG 26847 in US "
                          "survey feet too"),
                std::string::npos)
          << said;
      continue;
    }
    // Every way given is the feet code with its unit, on the command line.
    int ways = 0;
    for (std::sregex_iterator it(said.begin(), said.end(), any_way), end; it != end; ++it) {
      EXPECT_EQ((*it)[1].str(), "--epsg 26847 --units us-ft") << said;
      EXPECT_NE(said.substr(0, static_cast<std::size_t>(it->position())).rfind(lead.substr(0, 40)),
                std::string::npos)
          << said;
      ++ways;
    }
    EXPECT_GE(ways, 1) << said;
    if (typed.empty()) {
      const auto way = way_after(said, lead);
      ASSERT_EQ(way, (std::vector<std::string>{"--epsg", "26847", "--units", "us-ft"}));
      run_form_with_way(app, way);
      EXPECT_LT(products_off_m(folder / "out", "26847"), 0.25);
      // The window gives the whole command line, which runs as copied, also into a folder out
      // whose name holds an apostrophe, which the line quotes.
      const fs::path bin = fs::path(KESTRY_BINARY_DIR) / "bin";
      for (const fs::path& out : {folder / "out", folder / "O'Neil farm" / "out"}) {
        SCOPED_TRACE(out.string());
        app.settings.ortho.out_dir = out.string();
        const FormNote whole =
            with_form_command_line(FormNote{said, true}, app.settings.ortho, app.mesh_probe, bin);
        EXPECT_EQ(whole.text.find("this form's options"), std::string::npos) << whole.text;
        ASSERT_TRUE(whole.command_line.has_value()) << whole.text;
        EXPECT_NE(whole.text.find("run this command line: " + *whole.command_line + "."),
                  std::string::npos)
            << whole.text;
        const auto line = split_shell_words(*whole.command_line);
        ASSERT_TRUE(line.has_value()) << *whole.command_line;
        ASSERT_GE(line->size(), 9u) << *whole.command_line;
        // It makes the folder out first, as Start does, then runs mesh-ortho.
        EXPECT_EQ(std::vector<std::string>(line->begin(), line->begin() + 5),
                  (std::vector<std::string>{
                      "mkdir", "-p", out.string(), "&&", (bin / "mesh-ortho").string()}));
        EXPECT_EQ(std::vector<std::string>(line->end() - 4, line->end()), way);
        // The copy button's text, run by a shell on a site never rendered, as printed.
        fs::remove_all(out);
        const auto ran = run_program({"/bin/sh", "-c", *whole.command_line});
        ASSERT_TRUE(ran.has_value());
        ASSERT_EQ(ran->exit_code, 0) << ran->standard_output;
        EXPECT_LT(products_off_m(out, "26847"), 0.25);
      }
    }
  }
}

// A mesh with no system of its own whose numbers are Swiss LV95 ones, with LV03's 21781 typed in
// the code box: the note is the run's refusal, and each way it gives lands as the window gives
// it. The code it offers, typed in the box, is taken, and GDAL reads the products inside 21781's
// area, where pyproj puts the numbers on 2056. The way that keeps 21781 all the same is given as
// a whole command line (the form has no field for --georef), in place of the form's own --epsg
// and --units, which mesh-ortho takes once each; run as copied, its products lie where pyproj
// puts the numbers on 21781, keyed 21781.
TEST(OrthoLabelsOracle, AFarCodesWaysOverAMeshWithNoSystemLandAsTheWindowGivesThem) {
  TestFolder folder("kestry-ortho-far-code");
  run_source_tool("make_mesh_export.py",
                  shell_quote((folder / "mesh").string()) + " --mode analytic");
  folder.write("mesh/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>unknown</SRS>"
               "<SRSOrigin>2600000,1200000,500</SRSOrigin></ModelMetadata>");
  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = (folder / "mesh").string();
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::LocalFrame);
  form.coordinates = CoordinateMode::AsScanned;
  form.name = "site";
  form.gsd_cm = "25";
  form.epsg = "21781";

  const auto note = crs_code_note(app.mesh_probe, form.coordinates, form.epsg);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->text.find("give --epsg 2056 if the site was surveyed on it"), std::string::npos)
      << note->text;
  const fs::path bin = fs::path(KESTRY_BINARY_DIR) / "bin";
  form.out_dir = (folder / "kept").string();
  const FormNote whole = with_form_command_line(*note, form, app.mesh_probe, bin);
  ASSERT_TRUE(whole.command_line.has_value()) << whole.text;
  EXPECT_NE(whole.text.find("If the site was surveyed on EPSG 21781 all the same, that is a way "
                            "for mesh-ortho on the command line"),
            std::string::npos)
      << whole.text;
  const auto ran = run_program({"/bin/sh", "-c", *whole.command_line});
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(ran->exit_code, 0) << *whole.command_line << "\n" << ran->standard_output;
  EXPECT_EQ(prj_code(folder / "kept" / "site.prj"), "EPSG:21781");
  EXPECT_LT(products_off_m(folder / "kept", "21781"), 0.25);

  form.epsg = "2056";
  form.out_dir = (folder / "offered").string();
  EXPECT_FALSE(crs_code_note(app.mesh_probe, form.coordinates, form.epsg).has_value());
  run_to_the_end(app);
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_EQ(prj_code(folder / "offered" / "site.prj"), "EPSG:2056");
  EXPECT_LT(products_off_m(folder / "offered", "2056"), 0.25);
  EXPECT_EQ(words_oracle({"inside", (folder / "offered" / "site.tif").string(), "21781"}),
            "inside\n");
}

// 4865, ETRS89 / NTM zone 15 as first defined (its latitude of origin 0), is deprecated, and
// 5115, which replaces it, bears the very same name, 6,431 km away. Over numbers truly on 4865's
// definition the form gives the command line's way, whose products carry that definition: under
// a name neither GDAL nor pyproj takes for 5115, while the definition's own name is taken for it.
TEST(OrthoLabelsOracle, ADeprecatedDefinitionsProductsAreNotNamedAsItsReplacement) {
  TestFolder folder("kestry-ortho-renamed");
  App app = deprecated_mesh_app(folder, 4865, 4865, "15.5", "67.0");
  ASSERT_TRUE(app.mesh_probe.has_value());
  const auto notes = scan_frame_notes(app.mesh_probe, CoordinateMode::AsScanned, "");
  ASSERT_EQ(notes.size(), 1u);
  const auto way = way_after(
      notes[0].text,
      "If they are truly on EPSG:4865's own definition, that is a way for mesh-ortho on the "
      "command line, as the Ortho form has no field for it: run mesh-ortho with this form's "
      "options and ");
  ASSERT_FALSE(way.empty());
  run_form_with_way(app, way);
  const fs::path out = folder / "out";
  EXPECT_LT(products_off_m(out, "4865"), 0.25);
  // The definition under its own name: both readers take it for 5115.
  const auto own = epsg_prj_text(4865);
  ASSERT_TRUE(own.has_value());
  folder.write("own.prj", *own);
  std::istringstream control(words_oracle({"guesses", (folder / "own.prj").string()}));
  for (std::string reader, code, confidence, tied;
       control >> reader >> code >> confidence >> tied;) {
    EXPECT_EQ(code, "5115") << reader;
  }
  for (const fs::path& file : {out / "site.prj", out / "site.tif", out / "site_dsm.tif"}) {
    SCOPED_TRACE(file.filename().string());
    std::istringstream guessed(words_oracle({"guesses", file.string()}));
    int readers = 0;
    for (std::string line; std::getline(guessed, line); ++readers) {
      EXPECT_FALSE(line.find(" 5115 ") != std::string::npos && line.ends_with(" 1")) << line;
      EXPECT_EQ(line.find(" 5115 "), std::string::npos) << line;
    }
    EXPECT_EQ(readers, 2);
  }
}

// A mesh whose metadata.xml names San Francisco CS13 by its deprecated 6997, its numbers at the
// false origin, where both 6997's own definition and 7132 place them: the As scanned note gives
// the run's way on for numbers truly on 6997's definition, whose --georef options the Ortho form
// has no field for, as a way for mesh-ortho on the command line. That way, taken with the form's
// own options, renders, and GDAL reads the products within a pixel of where pyproj puts the
// numbers on 6997's definition.
TEST(OrthoLabelsOracle, ADeprecatedDefinitionsWayIsGivenAsOneForTheCommandLine) {
  TestFolder folder("kestry-ortho-deprecated-way");
  run_source_tool("gen_mesh_job.py", "jobs " + shell_quote((folder / "jobs").string()));
  run_source_tool("make_mesh_export.py",
                  shell_quote((folder / "tiles").string()) + " --mode analytic");
  const fs::path exp = folder / "jobs" / "spcs" / "job" / "export";
  fs::copy(folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
  folder.write("jobs/spcs/job/export/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>EPSG:6997</SRS>"
               "<SRSOrigin>157480.02,78740.04,0</SRSOrigin></ModelMetadata>");
  App app = ortho_app_in(folder);
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = exp.string();
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  form.coordinates = CoordinateMode::AsScanned;
  form.name = "site";
  form.gsd_cm = "25";
  const fs::path out = folder / "out";
  form.out_dir = out.string();
  const auto notes = scan_frame_notes(app.mesh_probe, CoordinateMode::AsScanned, "");
  ASSERT_EQ(notes.size(), 1u);
  const std::string& said = notes[0].text;
  EXPECT_EQ(said.find(mesh_ortho::OWN_DEFINITION_WAY_LEAD), std::string::npos) << said;
  const std::string lead =
      "If they are truly on EPSG:6997's own definition, that is a way for mesh-ortho on the "
      "command line, as the Ortho form has no field for it: run mesh-ortho with this form's "
      "options and ";
  const auto at = said.find(lead);
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_TRUE(said.ends_with("."));
  const auto way =
      split_shell_words(said.substr(at + lead.size(), said.size() - at - lead.size() - 1));
  ASSERT_TRUE(way.has_value()) << said;
  // The form's own options, as Start would pass them, then the way's.
  auto arguments = ortho_arguments(form, app.mesh_probe->mesh_unit, std::nullopt);
  ASSERT_TRUE(arguments.has_value()) << arguments.error();
  std::vector<std::string> command = {
      (fs::path(KESTRY_BINARY_DIR) / "bin" / "mesh-ortho").string()};
  command.insert(command.end(), arguments->begin(), arguments->end());
  command.insert(command.end(), way->begin(), way->end());
  fs::create_directories(out);
  const auto ran = run_program(command);
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(ran->exit_code, 0) << ran->standard_output;
  const std::string stats = file_text(out / "site_stats.json");
  const auto number = [&](const std::string& key) {
    const auto from = stats.find("\"" + key + "\": ") + key.size() + 4;
    return stats.substr(from, stats.find_first_of(",\n", from) - from);
  };
  const auto placed =
      run_program({KESTRY_PYTHON,
                   std::string(KESTRY_SOURCE_DIR) + "/mesh-ortho/src/words_oracle.py",
                   "placed",
                   (out / "site.tif").string(),
                   number("x0"),
                   number("y1"),
                   "6997"});
  ASSERT_TRUE(placed && placed->exit_code == 0);
  // A pixel of 25 cm.
  EXPECT_LT(std::stod(placed->standard_output), 0.25) << placed->standard_output;
}

}  // namespace
}  // namespace kestry
