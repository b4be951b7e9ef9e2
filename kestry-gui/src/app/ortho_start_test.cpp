/*
 * Tests the path from the Ortho form to a finished run and what the window says about it. The
 * early cases feed a form and a mesh unit state to the argument and ground request builders and
 * compare lists or messages. The later ones write small exports to a temporary folder, read them
 * into an App, settle the code judgement, start a run and then read the status, log, banner and
 * files. The order matters there: paths first, then refresh_mesh_readout, then
 * settle_code_judgement, then start_ortho_run. A mesh's own frame, its .crd and the system
 * metadata.xml declares decide which code, if one at all, labels the products.
 */
#include "app/ortho_start.h"

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/ortho_readout.h"
#include "app/report_texts.h"
#include "app/run_apply.h"
#include "app/run_start.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo/wkt.h"
#include "georef_test_support.h"
#include "ortho_args.h"
#include "runner/ortho_ground.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::TestFolder;
namespace fs = std::filesystem;

// The smallest form that yields a list; the tests edit a copy of it. The spaces around the input
// folder are deliberate: the expected lists and requests hold "mesh", so they also prove the
// trimming.
OrthoForm filled_form() {
  OrthoForm form;
  form.in_dir = " mesh ";
  form.out_dir = "out";
  form.name = "site_4";
  form.gsd_cm = "0.5";
  return form;
}

// Puts one space between words, so it shows their order but not where one argument ends: a single
// word "--zcut 12.5" and the two words "--zcut", "12.5" come out alike.
std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& word : list) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Each case edits a fresh form and states either the whole list or the whole message. The full
// text is compared, so a changed flag order or a reworded refusal fails here as well as a wrong
// value.
TEST(OrthoStart, ArgumentLists) {
  struct Case {
    const char* what;
    // A plain function pointer, so the edits must be lambdas without captures; a value that
    // differs between cases has to be written inside the lambda.
    void (*edit)(OrthoForm&);
    MeshUnitState state;
    std::optional<std::uint16_t> found;
    std::string expected;  // the list, or the message
  };
  // What an unedited form gives. The form takes centimetres and the renderer metres, so 0.5
  // becomes 0.005, and the name is appended to the output folder.
  const std::string base = "--input mesh --output out/site_4 --gsd 0.005";
  // The code cases fix an order of precedence: a typed code beats the found one (6513 over 2258),
  // and the found one is used as scanned but dropped for a ground mode, where the ground phase
  // sets the code. A local frame adds "--units metres" after the code; the other states add no
  // unit.
  const Case cases[] = {
      {"plain", [](OrthoForm&) {}, MeshUnitState::Unrecognised, std::nullopt, base},
      {"height cut",
       [](OrthoForm& f) { f.zcut = "12.50"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       base + " --zcut 12.5 --zcut-units products"},
      {"found code as scanned",
       [](OrthoForm&) {},
       MeshUnitState::UsSurveyFoot,
       2258,
       base + " --epsg 2258"},
      {"found code, ground mode",
       [](OrthoForm& f) { f.coordinates = CoordinateMode::GroundMetres; },
       MeshUnitState::UsSurveyFoot,
       2258,
       base},
      {"typed code",
       [](OrthoForm& f) { f.epsg = "6513"; },
       MeshUnitState::UsSurveyFoot,
       2258,
       base + " --epsg 6513"},
      {"local frame",
       [](OrthoForm& f) { f.epsg = "6513"; },
       MeshUnitState::LocalFrame,
       std::nullopt,
       base + " --epsg 6513 --units metres"},
      {"local frame on the ground in metres",
       [](OrthoForm& f) { f.coordinates = CoordinateMode::GroundMetres; },
       MeshUnitState::LocalFrame,
       std::nullopt,
       base + " --units metres"},
      {"local frame on the ground in US survey feet, code typed",
       [](OrthoForm& f) {
         // US survey feet are asked for, yet the list still says metres: --units follows the
         // mesh's own state, not the unit chosen for the grid. The feet reach the run through the
         // ground request instead.
         f.coordinates = CoordinateMode::GroundUsFeet;
         f.epsg = "2227";
       },
       MeshUnitState::LocalFrame,
       std::nullopt,
       base + " --epsg 2227 --units metres"},
      {"own coordinates on the ground in international feet: the ground phase picks the code",
       [](OrthoForm& f) { f.coordinates = CoordinateMode::GroundIntlFeet; },
       MeshUnitState::Metre,
       32610,
       base},
      {"area, nearest, cores, extra",
       [](OrthoForm& f) {
         // Values are rewritten, not copied: "+3" arrives as 3, and the extra text is split at
         // blanks, so its double space leaves no empty word. "--foo" passes because this step does
         // not judge unknown options; the renderer's parser does that.
         f.bbox = {"1", "2", "3.5", "4"};
         f.nearest = true;
         f.threads = "+3";
         f.extra = " --foo  bar ";
       },
       MeshUnitState::Unrecognised,
       std::nullopt,
       base + " --bbox 1 2 3.5 4 --nearest --threads 3 --foo bar"},
      {"no name",
       [](OrthoForm& f) { f.name = "  "; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "File name: letters, digits, - and _ only, and not empty."},
      {"dotted name",
       [](OrthoForm& f) { f.name = "a.b"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "File name: letters, digits, - and _ only, and not empty."},
      {"pixel 0",
       [](OrthoForm& f) { f.gsd_cm = "0"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Pixel size must be a number of centimetres above zero, like 1 for 1 cm."},
      {"pixel text",
       [](OrthoForm& f) { f.gsd_cm = "one"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Pixel size must be a number of centimetres above zero, like 1 for 1 cm."},
      {"three of four",
       [](OrthoForm& f) {
         // An empty fourth number refuses the start. Leaving the box out instead would render the
         // whole mesh when the user had asked for a part.
         f.bbox = {"1", "2", "3", ""};
       },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Only this area: fill in all four numbers, or none of them."},
      {"cores 0",
       [](OrthoForm& f) { f.threads = "0"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Cores: a whole number above zero, or leave it empty to use them all."},
      {"code too big",
       [](OrthoForm& f) { f.epsg = "100000"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "EPSG 100000 is above 65535, which is the largest code a GeoTIFF can carry. Codes that "
       "size are an ESRI or vendor numbering rather than EPSG's own; name the EPSG code of the "
       "same system, or leave the box empty."},
      {"code short",
       [](OrthoForm& f) { f.epsg = "12"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Coordinate system code: 3 to 6 digits, like 2258 or 6513, or leave it empty to keep the "
       "scan's own."},
      {"code of zeros",
       [](OrthoForm& f) { f.epsg = " 0000 "; },
       MeshUnitState::Metre,
       26910,
       "Coordinate system code: 0 is no EPSG code. Type the code of the products' system, like "
       "2258 or 6513, or leave the box empty to keep the scan's own."},
      {"code letters",
       [](OrthoForm& f) { f.epsg = "12a4"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Coordinate system code: 3 to 6 digits, like 2258 or 6513."},
      {"height cut text",
       [](OrthoForm& f) { f.zcut = "high"; },
       MeshUnitState::Unrecognised,
       std::nullopt,
       "Leave out everything above: a number, like 12.5, or leave it empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form for each case, so one edit cannot reach the next.
    OrthoForm form = filled_form();
    c.edit(form);
    const auto list = ortho_arguments(form, c.state, c.found);
    // One comparison serves both outcomes: a case that expects a message also fails when a list is
    // built, since the joined list differs from the message.
    EXPECT_EQ(list ? joined(*list) : list.error(), c.expected);
  }
}

// Which meshes need the GNSS folder for a ground mode. A local frame or an unrecognised unit needs
// one that exists; a mesh in metres or US survey feet of its own needs none.
TEST(OrthoStart, GroundRequests) {
  TestFolder folder("kestry-ortho-start");
  // The folder is created but no _T.gps file is put in it, so the accepted case shows that the
  // request tests for the folder and leaves its content to the run.
  const std::string gnss = folder.mkdir("raw/GPS").string();
  const std::string missing = (folder / "gone").string();
  const std::string need_gnss =
      "Ground coordinates need the job's raw GNSS folder: the GPS folder under the job's raw "
      "data, holding a file ending _T.gps. It is the only absolute position anywhere in a scan. "
      "Choose it, or switch back to As scanned.";
  struct Case {
    const char* what;
    CoordinateMode mode;
    MeshUnitState state;
    std::string gnss_text;
    std::string epsg;
    // Three outcomes in one type: an empty optional is a start without a ground phase, a filled
    // one is a start with that request, and a string is the refusal.
    std::variant<std::optional<OrthoGround>, std::string> expected;
  };
  // Builds the expected request. The export folder is "mesh" without the form's spaces, and
  // gnss_dir keeps its default when none is given, so a request that fills it in unasked compares
  // unequal.
  const auto ground = [&](GridUnit unit,
                          MeshUnitState state,
                          std::optional<std::string> gnss_dir,
                          std::optional<std::uint32_t> epsg) {
    OrthoGround g;
    g.export_dir = "mesh";
    if (gnss_dir) g.gnss_dir = *gnss_dir;
    g.epsg = epsg;
    g.unit = unit;
    g.export_unit = state;
    return std::optional<OrthoGround>(g);
  };
  // The pairs to keep apart: a folder box holding one space counts as empty, and a path that is
  // not there is refused for a local frame but passed on unchanged for a mesh with its own
  // coordinates, where placement does not depend on it.
  const Case cases[] = {
      {"as scanned",
       CoordinateMode::AsScanned,
       MeshUnitState::LocalFrame,
       "",
       "",
       std::optional<OrthoGround>()},
      {"local frame without GNSS",
       CoordinateMode::GroundMetres,
       MeshUnitState::LocalFrame,
       " ",
       "",
       need_gnss},
      {"no readout without GNSS",
       CoordinateMode::GroundUsFeet,
       MeshUnitState::Unrecognised,
       "",
       "",
       need_gnss},
      {"a GNSS folder that is not there",
       CoordinateMode::GroundMetres,
       MeshUnitState::LocalFrame,
       missing,
       "",
       missing + " is not there. Pick the job's raw GPS folder, the one holding a file ending "
                 "_T.gps."},
      {"local frame with GNSS",
       CoordinateMode::GroundUsFeet,
       MeshUnitState::LocalFrame,
       " " + gnss + " ",
       "2227",
       ground(GridUnit::UsSurveyFoot, MeshUnitState::LocalFrame, gnss, 2227)},
      {"own coordinates need no GNSS",
       CoordinateMode::GroundIntlFeet,
       MeshUnitState::Metre,
       "",
       "",
       ground(GridUnit::InternationalFoot, MeshUnitState::Metre, std::nullopt, std::nullopt)},
      {"own coordinates take a GNSS folder untested",
       CoordinateMode::GroundMetres,
       MeshUnitState::UsSurveyFoot,
       missing,
       "",
       ground(GridUnit::Metre, MeshUnitState::UsSurveyFoot, missing, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrthoForm form = filled_form();
    form.coordinates = c.mode;
    form.gnss = c.gnss_text;
    form.epsg = c.epsg;
    const auto request = ortho_ground_request(form, c.state);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      // "(started)" matches no message, so a request that should have been refused fails with a
      // readable text instead of reading an error that does not exist.
      EXPECT_EQ(request ? "(started)" : request.error(), *message);
    } else {
      ASSERT_TRUE(request) << request.error();
      // Compares the inner optional as a whole, so the As scanned case checks that no request was
      // made, and the others check the fields together.
      EXPECT_EQ(*request, std::get<std::optional<OrthoGround>>(c.expected));
    }
  }
}

// Both spellings are refused, the second one behind another option, so the search must look past
// the first word. The state is unrecognised, where the list has no --units of its own: the refusal
// does not depend on a clash.
TEST(OrthoStart, UnitsInExtraOptionsAreRefused) {
  for (const char* extra : {"--units metres", "--nearest --units=ft"}) {
    SCOPED_TRACE(extra);
    OrthoForm form = filled_form();
    form.extra = extra;
    const auto list = ortho_arguments(form, MeshUnitState::Unrecognised, std::nullopt);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().starts_with("Extra options: --units is the one flag")) << list.error();
  }
  // The match is the exact word or the word with an equals sign. A longer option that merely
  // begins the same, or the word without its dashes, must pass through to the parser.
  EXPECT_FALSE(find_units_option({"--unitsx", "units"}));
}

TEST(OrthoStart, TheRendererParsesTheList) {
  // The list reaches the renderer through its own parser: a repeated --gsd is refused there.
  OrthoForm form = filled_form();
  // The form already supplies --gsd 0.005, so this makes the second one. The list itself is still
  // built; the duplicate surfaces at the parser.
  form.extra = "--gsd 0.02";
  auto list = ortho_arguments(form, MeshUnitState::Unrecognised, std::nullopt);
  ASSERT_TRUE(list);
  // The parser takes the program's name as its first word, while the form's list starts after it;
  // without this the first option would stand in the name's place.
  list->insert(list->begin(), "mesh-ortho");
  const auto refused = mesh_ortho::parse_mesh_ortho_args(*list);
  ASSERT_FALSE(refused);
  // The start shows the parser's own rendering, which names the repeated option.
  EXPECT_NE(mesh_ortho::cli::render_error(mesh_ortho::mesh_ortho_command(), refused.error())
                .find("'--gsd <METRES>' cannot be used multiple times"),
            std::string::npos);
  form.extra.clear();
  list = ortho_arguments(form, MeshUnitState::Unrecognised, std::nullopt);
  list->insert(list->begin(), "mesh-ortho");
  const auto args = mesh_ortho::parse_mesh_ortho_args(*list);
  ASSERT_TRUE(args);
  // An exact comparison of doubles: it holds if the text in the list reads back as the very number
  // the literal 0.005 gives, so centimetres must be converted without a stray last digit.
  EXPECT_EQ(args->gsd, 0.005);
  EXPECT_EQ(args->output, std::filesystem::path("out") / "site_4");
}

// A mesh export in the scanner's own frame, with the .crd of UTM zone 10N beside it.
struct LocalFrameExport {
  // The export sits inside this folder, so the two are kept together: dir is a path into it, and
  // the folder object has to live as long as dir is used.
  TestFolder folder{"kestry-ground"};
  fs::path dir;

  LocalFrameExport() {
    dir = folder.mkdir("export");
    // "unknown" as the system makes the readout report a local frame, whatever the origin says.
    folder.write("export/Model/metadata.xml", "<SRS>unknown</SRS><SRSOrigin>10,-2.5,0</SRSOrigin>");
    // The .crd lies in the export folder itself, beside Model, and its default content names the
    // zone the tests know as EPSG 26910.
    folder.write("export/job.crd", mesh_georef::testing::crd::system_file({}));
  }
};

// Follows one refusal through the places that show it: the reason under Start, the notes in the
// form, and the status line after a start that was tried anyway. The texts must agree, and nothing
// may be written to disk.
TEST(OrthoStart, AGroundChoiceWithoutACrdIsRefusedBeforeTheRun) {
  // A mesh in projected metres of its own, as CoPre writes its metadata.xml, without a .crd.
  TestFolder folder("kestry-ortho-start");
  const fs::path mesh = folder.mkdir("export");
  // The quotes of the WKT are XML entities, as they are inside an element of the file. The system
  // has a name and a metre unit but no authority code, which is enough for the readout to say the
  // mesh is in metres.
  folder.write("export/Model/metadata.xml",
               "<ModelMetadata><SRS>PROJCS[&quot;WGS 84 / UTM zone 16N&quot;,\n"
               "  GEOGCS[&quot;WGS 84&quot;],\n  UNIT[&quot;metre&quot;,1]]</SRS>"
               "<SRSOrigin>500000,4000000,0</SRSOrigin></ModelMetadata>");
  folder.write("export/Model/OBJ/Data/Tile_1/Tile_1.obj", "v 0 0 0\nv 1 0 0\n");
  // APPDATA points into the test's folder, so what the app looks up through it stays apart from
  // the settings of the user running the tests.
  App app = make_app(AppServices{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}});
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = mesh.string();
  app.settings.ortho.out_dir = (folder / "out").string();
  app.coordinates_chosen = true;
  // Fills mesh_probe from the input folder, so it must come after in_dir is set; the reasons and
  // notes below are derived from that readout.
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::Metre);
  const std::string no_crd =
      display_path(mesh) +
      ": no .crd in the export or the folder above it, and none given. metadata.xml names the "
      "mesh's own system, given as WKT, and As scanned labels the products with it; putting the "
      "mesh on the ground also reads the zone the operator configured in CoPre, which only the "
      "job's .crd holds.";
  // The readout's system is either a usable system or the message that says why there is none. The
  // message is kept word for word, because the refusal and the form's note are both built around
  // it.
  ASSERT_EQ(std::get<std::string>(app.mesh_probe->system), no_crd);
  const std::string refusal = "Kestry cannot place this mesh on the ground: " + no_crd +
                              " Choose As scanned to render it in its own map coordinates, as "
                              "metadata.xml declares them, which needs no .crd.";
  // A typed code, the zone's own, fails the same way.
  const std::pair<CoordinateMode, const char*> cases[] = {{CoordinateMode::GroundMetres, ""},
                                                          {CoordinateMode::GroundMetres, "32616"},
                                                          {CoordinateMode::GroundUsFeet, ""},
                                                          {CoordinateMode::GroundIntlFeet, ""}};
  for (const auto& [mode, epsg] : cases) {
    {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " code " << epsg);
      app.settings.ortho.coordinates = mode;
      app.settings.ortho.epsg = epsg;
      // Start carries the reason, the notes say the same, and a start is refused before the
      // run would fail on the missing .crd.
      EXPECT_EQ(ortho_ground_reason(app.mesh_probe, app.settings.ortho), refusal);
      EXPECT_EQ(start_blocking_reason(app), refusal);
      const auto notes = coordinates_readout_notes(app.mesh_probe, mode);
      ASSERT_FALSE(notes.empty());
      // The second field marks the note as a warning: true for a ground mode, which the missing
      // .crd stops, and false at the end of the test for As scanned, which does not need it.
      EXPECT_EQ(notes[0], (FormNote{no_crd, true}));
      const auto frame = scan_frame_notes(app.mesh_probe, mode);
      ASSERT_EQ(frame.size(), 1U);
      EXPECT_TRUE(
          frame[0].text.starts_with("This export carries its own coordinates, so a GNSS "
                                    "log would not place it either"))
          << frame[0].text;
      // Start waits while a typed code is still being checked. Settling that first makes the
      // missing .crd the one reason left, so the status below does not depend on timing.
      settle_code_judgement(app);
      start_ortho_run(app);
      EXPECT_FALSE(app.run.has_value());
      EXPECT_EQ(app.status, refusal);
      // The output folder must not exist either: the refusal comes before the run creates
      // anything.
      EXPECT_FALSE(fs::exists(folder / "out"));
    }
  }
  // As scanned needs no .crd: no reason, and the readout's line is no longer a warning.
  app.settings.ortho.coordinates = CoordinateMode::AsScanned;
  app.settings.ortho.epsg.clear();
  EXPECT_EQ(ortho_ground_reason(app.mesh_probe, app.settings.ortho), std::nullopt);
  EXPECT_EQ(coordinates_readout_notes(app.mesh_probe, CoordinateMode::AsScanned)[0],
            (FormNote{no_crd, false}));
}

// The order of the reasons for a ground mode: a missing .crd is named before an empty GNSS box,
// since filling the box would not help, and the box is asked for once the .crd is not known to be
// the trouble.
TEST(OrthoStart, AGroundChoiceOnAMeshPlacedByTheLogNeedsTheGnssFolder) {
  OrthoForm form = filled_form();
  MeshReadout local;
  // A string in place of a system is how a readout says it has no usable .crd; the words
  // themselves do not matter here.
  local.system = std::string("no .crd");
  local.mesh_unit = MeshUnitState::LocalFrame;
  const std::string need_gnss =
      "Ground coordinates need the job's raw GNSS folder: the GPS folder under the job's raw "
      "data, holding a file ending _T.gps. It is the only absolute position anywhere in a scan. "
      "Choose it, or switch back to As scanned.";
  form.coordinates = CoordinateMode::AsScanned;
  EXPECT_EQ(ortho_ground_reason(local, form), std::nullopt);
  form.coordinates = CoordinateMode::GroundMetres;
  // Without a usable .crd that comes first: no GNSS folder mends it.
  EXPECT_TRUE(ortho_ground_reason(local, form)->starts_with("Kestry cannot place this mesh"));
  // Without a readout the mesh's unit is not known: the log places it.
  EXPECT_EQ(ortho_ground_reason(std::nullopt, form), need_gnss);
  // This folder is not created by the test. The reason asks whether the box is filled; whether the
  // folder exists is tested by ortho_ground_request when the run starts.
  form.gnss = " /raw/GPS ";
  EXPECT_EQ(ortho_ground_reason(std::nullopt, form), std::nullopt);
}

// A code the run refuses before it reads it as one (0, one or two digits, a letter, a code past
// what a GeoTIFF carries) keeps Start dead as a code the products cannot carry does; under
// Start stands a pointer to the line under the field, not that line again.
TEST(OrthoStart, ACodeThatIsNoCodeKeepsStartDead) {
  App app = make_app(AppServices{env_of({}), {}, {}});
  app.job = Job::Ortho;
  // The form stays in its default mode, As scanned, so a ground choice plays no part: a bad code
  // blocks the start by itself.
  app.settings.ortho = filled_form();
  MeshReadout local;
  local.system = std::string("no .crd");
  local.mesh_unit = MeshUnitState::LocalFrame;
  // Without a readout and with a local one, so the code's message must win whether or not a mesh
  // has been read.
  for (const std::optional<MeshReadout>& readout :
       {std::optional<MeshReadout>(), std::optional(local)}) {
    // Zeros, too few digits, a letter, and a value past 65535. The padded " 12 " has two digits
    // once trimmed; counting its blanks would make four characters and let it pass the length
    // rule.
    for (const char* code : {"0", "7", "12", " 12 ", "000", "12a4", "100000"}) {
      SCOPED_TRACE(::testing::Message()
                   << "code \"" << code << "\" readout " << readout.has_value());
      app.settings.ortho.epsg = code;
      app.mesh_probe = readout;
      const auto checked = check_crs_code(code);
      ASSERT_FALSE(checked.has_value());
      const auto reason = ortho_ground_reason(readout, app.settings.ortho);
      // The reason is the very message of check_crs_code, so the text under the field and the one
      // that blocks Start cannot drift apart.
      EXPECT_EQ(reason, checked.error());
      ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(start_reason_shown(app, *reason), REASON_UNDER_CODE);
    }
  }
  // An empty box keeps the scan's own code: nothing to wait on.
  app.settings.ortho.epsg = " ";
  app.mesh_probe.reset();
  EXPECT_EQ(ortho_ground_reason(app.mesh_probe, app.settings.ortho), std::nullopt);
  // Another reason under Start stays as it is.
  EXPECT_EQ(start_reason_shown(app, "some other reason"), "some other reason");
}

// A start that is accepted and then fails on the worker. The GNSS folder exists, so the request
// passes; the ground phase reads the .crd, reports its zone, finds no trajectory and ends the run
// with exit code 2. The test then reads the same failure from the banner, the log and the support
// details.
TEST(OrthoGround, ARunEndedInTheGroundPhaseShowsItsReportInThePanels) {
  LocalFrameExport exp;  // but no .PosI to tie it with
  const fs::path gnss = exp.folder.mkdir("raw/GPS/Rover");
  AppServices services{env_of({{"APPDATA", (exp.folder / "appdata").string()}}), {}, {}};
  App app = make_app(std::move(services));
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = exp.dir.string();
  app.settings.ortho.out_dir = (exp.folder / "out").string();
  app.settings.ortho.gnss = gnss.string();
  app.settings.ortho.coordinates = CoordinateMode::GroundMetres;
  // The code of the .crd's own zone, so the code gives no cause for refusal and the run gets as
  // far as the missing trajectory. It also has to be absent from the command line checked at the
  // end.
  app.settings.ortho.epsg = "26910";
  app.coordinates_chosen = true;
  refresh_mesh_readout(app);
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::LocalFrame);
  settle_code_judgement(app);
  start_ortho_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  // A limit on the wait, so a worker that does not finish fails the assertion after the loop
  // instead of hanging the test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    // Does the window's part by hand: it takes the waiting events and, on the final one, clears
    // app.run and fills app.finished, which is what ends this loop.
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(app.run.has_value());
  ASSERT_TRUE(app.finished.has_value());
  const std::string why = display_path(exp.dir) +
                          ": no .PosI trajectory, so the local frame cannot be tied to anything.";
  EXPECT_EQ(app.finished->text, why);
  EXPECT_EQ(app.finished->exit_code, 2);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Failed);
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->banner, "DID NOT FINISH");
  EXPECT_EQ(banner->second, why);
  // The report is the tool's own plain output, in the Log tab and in the support details.
  const auto crs =
      std::find_if(app.run_view.lines.begin(), app.run_view.lines.end(), [](const RunLine& l) {
        return l.text == "\nCRS  NAD83 / UTM zone 10N";
      });
  ASSERT_NE(crs, app.run_view.lines.end());
  EXPECT_FALSE(crs->from_stderr);
  EXPECT_EQ(log_line_colour(*crs), 9);
  ASSERT_GE(app.run_view.lines.size(), 2U);
  // The first entry is a remark about the command line, put ahead of the tool's report, which
  // begins with EXPORT in the second. Without it the reader would take the command line for the
  // ground run that was asked for.
  EXPECT_TRUE(app.run_view.lines[0].text.starts_with(
      "The command line above renders the mesh as scanned, without a coordinate system code"))
      << app.run_view.lines[0].text;
  EXPECT_EQ(app.run_view.lines[1].text, "EXPORT  " + display_path(exp.dir));
  const std::string details = support_details_text(app);
  EXPECT_NE(details.find("result: FAILED in "), std::string::npos) << details;
  EXPECT_NE(details.find("exit code 2\n" + why + "\n"), std::string::npos) << details;
  // Two line breaks: one ends the entry before, the other is the report's own blank line, so the
  // support text keeps the report's spacing.
  EXPECT_NE(details.find("\n\nCRS  NAD83 / UTM zone 10N\n"), std::string::npos) << details;
  // The report counts as ordinary output, so no line of it may carry the mark of the error stream,
  // even though the run failed.
  EXPECT_EQ(details.find("[stderr]"), std::string::npos) << details;
  // The mesh was never placed, so the command line renders it as scanned: it carries neither
  // the typed code nor a placement, and labels no local number with the grid's code.
  const std::string& line = app.last_run->command_line;
  // The list of a local frame ends in its unit. Anything the ground phase had added, such as a
  // code or a placement, would show in this line.
  EXPECT_TRUE(line.ends_with(" --units metres")) << line;
  EXPECT_EQ(line.find("--epsg"), std::string::npos) << line;
  EXPECT_EQ(line.find("--georef"), std::string::npos) << line;
}

// A mesh in projected metres whose metadata.xml declares `srs`, beside a .crd of UTM zone 10N.
struct DeclaredExport {
  TestFolder folder{"kestry-ortho-label"};
  fs::path dir;

  // The text goes into the XML as it stands, so quotes in a WKT have to be written as entities by
  // the caller, as utm_wkt does.
  explicit DeclaredExport(std::string_view srs) {
    dir = folder.mkdir("export");
    folder.write("export/Model/metadata.xml",
                 "<ModelMetadata><SRS>" + std::string(srs) +
                     "</SRS><SRSOrigin>500000,4000000,0</SRSOrigin></ModelMetadata>");
    folder.write("export/Model/OBJ/Data/Tile_1/Tile_1.obj", "v 0 0 0\nv 1 0 0\n");
    folder.write("export/job.crd", mesh_georef::testing::crd::system_file({}));
  }
};

// The zone goes into the name and the code into the authority entry. Nothing checks that the two
// belong together, so a caller must pass a matching pair, such as "10N" with "32610".
std::string utm_wkt(std::string_view zone, std::string_view code) {
  return fmt::format(
      "PROJCS[&quot;WGS 84 / UTM zone {}&quot;,GEOGCS[&quot;WGS "
      "84&quot;],UNIT[&quot;metre&quot;,1],"
      "AUTHORITY[&quot;EPSG&quot;,&quot;{}&quot;]]",
      zone,
      code);
}

// Cases where no question may be put to the user: the same zone under two codes (32610 and 26910
// are both UTM 10N), a system without a code, no system, and a code without a known grid.
// Comparing bare code numbers would wrongly ask in the first and last.
TEST(OrthoStart, MetadataAndCrdNamingOneZoneAgree) {
  struct Case {
    std::string srs;
    std::optional<std::uint32_t> declared;
  };
  const Case cases[] = {
      {utm_wkt("10N", "32610"), 32610},  // the .crd's zone under another realisation
      {"EPSG:26910", 26910},             // the code a run writes for the .crd's zone
      {"PROJCS[&quot;x&quot;,UNIT[&quot;metre&quot;,1]]", std::nullopt},
      {"unknown", std::nullopt},
      {"EPSG:1", 1},  // no grid Kestry knows: nothing to label with
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    DeclaredExport exp(c.srs);
    const std::optional<MeshReadout> readout = inspect_mesh_folder(exp.dir);
    // The declared code is reported even when it is of no use: EPSG:1 reads as 1 here, and the
    // next check shows that it still raises no disagreement.
    EXPECT_EQ(readout->declared_code, c.declared);
    EXPECT_EQ(system_disagreement(readout, CoordinateMode::GroundMetres), std::nullopt);
  }
}

// metadata.xml says zone 11N and the .crd zone 10N. The test goes through the unanswered question
// in both modes, then through both answers in both modes, checking the code and the WKT that would
// be written.
TEST(OrthoStart, MetadataAndCrdNamingTwoZonesAskWhichLabelsTheProducts) {
  DeclaredExport exp(utm_wkt("11N", "32611"));
  App app = make_app(AppServices{env_of({{"APPDATA", (exp.folder / "appdata").string()}}), {}, {}});
  app.job = Job::Ortho;
  OrthoForm& form = app.settings.ortho;
  form.in_dir = exp.dir.string();
  form.out_dir = (exp.folder / "out").string();
  form.coordinates = CoordinateMode::GroundMetres;
  app.coordinates_chosen = true;
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::Metre);
  EXPECT_EQ(app.mesh_probe->declared_code, 32611U);
  const std::string declared = "EPSG:32611, WGS 84 / UTM zone 11N";
  const std::string crd = "UTM zone 10N (EPSG:26910)";
  // Holds both names for the message and the declared code for the label; with a pick made, one of
  // the two becomes the products' system.
  EXPECT_EQ(system_disagreement(app.mesh_probe, form.coordinates),
            (SystemDisagreement{crd, declared, 32611}));
  // Said before the run, in amber, naming both.
  const auto notes = coordinates_readout_notes(app.mesh_probe, form.coordinates);
  const FormNote said{"metadata.xml declares " + declared + ", but the job's .crd names " + crd +
                          ". The products carry one of the two as their coordinate system: "
                          "choose which below. The mesh's numbers are the same either way.",
                      true};
  EXPECT_NE(std::find(notes.begin(), notes.end(), said), notes.end());
  // Until a pick, Start is greyed and a start is refused.
  const std::string unpicked = "metadata.xml declares " + declared + " and the job's .crd names " +
                               crd + ": choose under Coordinates which one labels the products.";
  EXPECT_EQ(ortho_ground_reason(app.mesh_probe, form), unpicked);
  EXPECT_EQ(start_blocking_reason(app), unpicked);
  settle_code_judgement(app);
  start_ortho_run(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_EQ(app.status, unpicked);
  EXPECT_FALSE(fs::exists(exp.folder / "out"));
  // As scanned keeps the mesh's own numbers, and labels them too: the same question.
  form.coordinates = CoordinateMode::AsScanned;
  EXPECT_EQ(system_disagreement(app.mesh_probe, form.coordinates),
            (SystemDisagreement{crd, declared, 32611}));
  EXPECT_EQ(ortho_ground_reason(app.mesh_probe, form), unpicked);
  // Until the user picks, there is no code for the renderer's list, so the products cannot be
  // labelled with one side by default.
  EXPECT_EQ(as_scanned_code(app.mesh_probe), std::nullopt);
  settle_code_judgement(app);
  start_ortho_run(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_EQ(app.status, unpicked);
  EXPECT_FALSE(fs::exists(exp.folder / "out"));
  // Back to the ground mode, which the next loop expects; the check above left the form As
  // scanned.
  form.coordinates = CoordinateMode::GroundMetres;

  // The pick labels the products: the code and WKT the ground phase writes into the options,
  // and the command line that repeats the run.
  struct Case {
    SystemLabel pick;
    std::uint32_t code;
  };
  // The codes are the two sides of the question: 26910 from the .crd and 32611 from metadata.xml.
  for (const Case c : {Case{SystemLabel::Crd, 26910}, Case{SystemLabel::Declared, 32611}}) {
    SCOPED_TRACE(c.code);
    // Sets the answer on the readout, where the reason, the label code and the ground request look
    // for it. A fresh readout would need the question answered again.
    app.mesh_probe->label_with = c.pick;
    EXPECT_EQ(ortho_ground_reason(app.mesh_probe, form), std::nullopt);
    const auto request = ortho_ground_request(
        form, MeshUnitState::Metre, declared_label_code(app.mesh_probe, form.coordinates));
    // Two layers: the first test is that the start was not refused, the second that there is a
    // ground request in it. Both must hold before the double dereference below.
    ASSERT_TRUE(request && *request);
    mesh_ortho::OrthoOptions options;
    mesh_georef::testing::RecordingSink sink;
    // Runs on this thread and writes its result into options: the code and the placement that the
    // renderer would then use.
    ASSERT_TRUE(run_ground_phase(**request, options, sink));
    const auto found = find_grid_code(c.code);
    EXPECT_EQ(options.epsg, c.code);
    // The two sides take their WKT from different places, so equal codes alone would not show that
    // the right one was written into the .prj.
    ASSERT_TRUE(options.georeference.has_value());
    // metadata.xml's own system is PROJ's definition of its code; the .crd's, the table's.
    EXPECT_EQ(options.georeference->wkt,
              c.pick == SystemLabel::Declared
                  ? epsg_prj_text(c.code).value_or("")
                  : write_wkt(*found->record, *found->code, GridUnit::Metre));
    const std::string line = placed_command_line({"mesh-ortho", {}}, options);
    // A metre mesh on a metre grid needs no scale and no shift, hence 1 0 0 0. The pick changes
    // the code in the line and leaves the placement alone.
    EXPECT_TRUE(line.starts_with(fmt::format("mesh-ortho --epsg {} --georef 1 0 0 0", c.code)))
        << line;
  }

  // As scanned, metadata.xml's pick is its code on the renderer's list, whose .prj is
  // metadata.xml's own; the .crd's pick labels the GeoTIFF and the .prj with the .crd's grid
  // through the ground phase in the mesh's own unit, the numbers unchanged.
  form.coordinates = CoordinateMode::AsScanned;
  for (const Case c : {Case{SystemLabel::Crd, 26910}, Case{SystemLabel::Declared, 32611}}) {
    SCOPED_TRACE(c.code);
    app.mesh_probe->label_with = c.pick;
    EXPECT_EQ(ortho_ground_reason(app.mesh_probe, form), std::nullopt);
    const bool by_crd = c.pick == SystemLabel::Crd;
    EXPECT_EQ(crd_labels_as_scanned(app.mesh_probe, form.coordinates), by_crd);
    const auto code = as_scanned_code(app.mesh_probe);
    // With the .crd picked there is deliberately no code here: it must come from the ground phase,
    // together with its grid's WKT.
    EXPECT_EQ(code, by_crd ? std::nullopt : std::optional<std::uint32_t>(c.code));
    const auto list = ortho_arguments(
        form,
        MeshUnitState::Metre,
        code ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*code)) : std::nullopt);
    // The narrowing cast above loses nothing, since 32611 is below 65536, the limit of the type
    // the list takes.
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(std::count(list->begin(), list->end(), "--epsg"), by_crd ? 0 : 1) << joined(*list);
    const auto request =
        ortho_ground_request(form,
                             MeshUnitState::Metre,
                             declared_label_code(app.mesh_probe, form.coordinates),
                             crd_labels_as_scanned(app.mesh_probe, form.coordinates));
    ASSERT_TRUE(request);
    // As scanned normally makes no ground request; choosing the .crd is the exception, because its
    // label is applied there. The other pick is finished at this point, its code being already on
    // the list.
    ASSERT_EQ(request->has_value(), by_crd);
    if (!by_crd) continue;
    // Nobody asked for a unit in this mode, so the request takes the mesh's own. Another unit
    // would rescale the coordinates, and a below would no longer be 1.
    EXPECT_EQ((*request)->unit, GridUnit::Metre);
    mesh_ortho::OrthoOptions options;
    mesh_georef::testing::RecordingSink sink;
    ASSERT_TRUE(run_ground_phase(**request, options, sink));
    const auto found = find_grid_code(c.code);
    EXPECT_EQ(options.epsg, c.code);
    ASSERT_TRUE(options.georeference.has_value());
    EXPECT_EQ(options.georeference->a, 1.0);
    EXPECT_EQ(options.georeference->wkt, write_wkt(*found->record, *found->code, GridUnit::Metre));
  }
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

// A tiled mesh export with one red square, as the renderer draws it, whose metadata.xml says
// `srs`, beside the .crd of UTM zone 10N.
struct SquareExport {
  TestFolder folder{"kestry-ortho-panel"};
  fs::path dir;

  explicit SquareExport(std::string_view srs) {
    dir = folder.mkdir("export");
    folder.write("export/Model/metadata.xml",
                 "<ModelMetadata><SRS>" + std::string(srs) +
                     "</SRS><SRSOrigin>500000,4000000,0</SRSOrigin></ModelMetadata>");
    // Two triangles share the diagonal from corner 1 to corner 3 and cover a square of 2 by 2. The
    // corners reuse one texture coordinate, since the colour comes from the material and not from
    // an image.
    folder.write("export/Model/OBJ/Data/T0/T0.obj",
                 "vt 0.5 0.5\nusemtl c\nv 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\n"
                 "f 1/1 2/1 3/1\nf 1/1 3/1 4/1\n");
    folder.write("export/Model/OBJ/Data/T0/T0.mtl", "newmtl c\nKd 1 0 0\n");
    folder.write("export/job.crd", mesh_georef::testing::crd::system_file({}));
  }
};

// Leaves the app ready but not started: the caller still has to settle the code judgement. The 50
// cm pixel gives about four pixels along the square's 2 m side, which keeps a real render short.
App panel_app(const SquareExport& exp) {
  App app = make_app(AppServices{env_of({{"APPDATA", (exp.folder / "appdata").string()}}), {}, {}});
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = exp.dir.string();
  app.settings.ortho.out_dir = (exp.folder / "out").string();
  app.settings.ortho.name = "site";
  app.settings.ortho.gsd_cm = "50";
  app.settings.ortho.coordinates = CoordinateMode::AsScanned;
  app.coordinates_chosen = true;
  refresh_mesh_readout(app);
  return app;
}

// The run's own events, gathered as the window would until its Finished arrives.
std::vector<RunEvent> events_to_the_end(App& app) {
  std::vector<RunEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (RunEvent& event : app.run->handle->poll()) events.push_back(std::move(event));
    // Looks at the last event alone: Finished closes the run, so nothing is expected after it.
    if (!events.empty() && std::holds_alternative<run_event::Finished>(events.back())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return events;
}

// Hands the window events already gathered, with a stop the user asked for.
class Replay final : public RunHandle {
 public:
  Replay(std::vector<RunEvent> events, std::filesystem::path out, bool stopped)
      : events_(std::move(events)), out_(std::move(out)), stopped_(stopped) {}
  // The first call gives the events away and leaves the list empty, so a second call returns
  // nothing and no event is applied twice.
  std::vector<RunEvent> poll() override { return std::move(events_); }
  void request_stop() override { stopped_ = true; }
  bool stop_requested() const override { return stopped_; }
  const std::filesystem::path& out_dir() const override { return out_; }

 private:
  std::vector<RunEvent> events_;
  std::filesystem::path out_;
  bool stopped_;
};

// Runs a real render for a mesh with a system and for one without, then checks that the advice
// fits the run and stays the same when the form changes afterwards.
TEST(OrthoPanel, TheResultSpeaksOfTheRunItReports) {
  struct Case {
    const char* srs;
    bool lands;  // the NEXT line promises a place on the map
  };
  // As scanned on a mesh that names its system keeps its map coordinates, labelled; one in the
  // scanner's own frame has none.
  const Case cases[] = {{"EPSG:32610", true}, {"unknown", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    SquareExport exp(c.srs);
    App app = panel_app(exp);
    ASSERT_TRUE(app.mesh_probe.has_value());
    settle_code_judgement(app);
    start_ortho_run(app);
    ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
    std::vector<RunEvent> events = events_to_the_end(app);
    // The worker has already reported its end, so its handle can be replaced. False means that no
    // stop was asked for, which keeps the advice free of the sentence about Stop.
    app.run->handle = std::make_unique<Replay>(std::move(events), exp.folder / "out", false);
    apply_waiting_run_events(app);
    ASSERT_TRUE(app.finished.has_value());
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->second, display_path(exp.folder / "out" / "site.tif"));
    // The two advice texts exclude each other: a labelled mesh gets the promise of its place on
    // the map, a local one gets the condition instead. Checking both catches an advice that says
    // both or neither.
    EXPECT_EQ(banner->advice.find("lands in the right place") != std::string::npos, c.lands)
        << banner->advice;
    EXPECT_EQ(banner->advice.find("only when the export itself carries map coordinates") !=
                  std::string::npos,
              !c.lands)
        << banner->advice;
    // Another name and another choice in the form, after the run, rewrite nothing of its panel.
    app.settings.ortho.name = "other";
    app.settings.ortho.coordinates =
        c.lands ? CoordinateMode::AsScanned : CoordinateMode::GroundMetres;
    // With the readout gone as well, the panel has nothing but what was recorded for the run; a
    // banner worked out again from the form or the mesh would differ or come out empty.
    app.mesh_probe.reset();
    EXPECT_EQ(outcome_banner(app), banner);
    EXPECT_EQ(ortho_tif_name(app), "site.tif");
    EXPECT_EQ(result_file_names(app), (std::vector<std::string>{"kestry-gui.log", "site.tif"}));
  }
}

// Stop and completion can cross: the worker finishes, and the user presses Stop before the window
// has read that. The outcome must stay a pass, with a sentence that tells the user the files are
// complete.
TEST(OrthoPanel, AStopThatCameAfterTheLastFileSaysSoUnderDone) {
  SquareExport exp("EPSG:32610");
  App app = panel_app(exp);
  settle_code_judgement(app);
  start_ortho_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  // The worker has written everything and said so; Stop is pressed before the window reads it.
  std::vector<RunEvent> events = events_to_the_end(app);
  // True makes the handle say that a stop was requested, while the events it delivers are those of
  // a run that went to its end.
  app.run->handle = std::make_unique<Replay>(std::move(events), exp.folder / "out", true);
  apply_waiting_run_events(app);
  ASSERT_TRUE(app.finished.has_value());
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->banner, "DONE - your orthomosaic is ready");
  EXPECT_TRUE(banner->advice.starts_with(
      "You pressed Stop after the last file was written, so the run had finished: its files "
      "are whole. NEXT: open site.tif"))
      << banner->advice;
  // Checked on disk, since the render was real even though its events were replayed.
  EXPECT_TRUE(fs::exists(exp.folder / "out" / "site_stats.json"));
}

TEST(OrthoStart, ACodeOfZeroAmongTheExtraOptionsIsRefused) {
  // A mesh in the scanner's frame: the list carries no code of its own for the extra one to
  // repeat.
  SquareExport exp("unknown");
  // The bare number and the form with a prefix and an equals sign, so a check that reads one
  // spelling does not let the other through.
  for (const char* extra : {"--epsg 0", "--epsg=EPSG:0"}) {
    SCOPED_TRACE(extra);
    App app = panel_app(exp);
    app.settings.ortho.extra = extra;
    settle_code_judgement(app);
    start_ortho_run(app);
    EXPECT_FALSE(app.run.has_value());
    ASSERT_TRUE(app.status.has_value());
    // The renderer's parser may refuse it first; either way it does not pass as no code.
    EXPECT_FALSE(app.status->empty());
    // A refusal that came after the run had begun would leave an output folder behind; its absence
    // shows that the start itself stopped.
    EXPECT_FALSE(fs::exists(exp.folder / "out"));
  }
}

}  // namespace
}  // namespace kestry
