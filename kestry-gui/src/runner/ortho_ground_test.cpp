/*
 * Tests the ground phase at two levels. Most cases write a small export with a metadata.xml and a
 * .crd, call run_ground_phase through place(), and compare the options and report lines it leaves
 * behind. The later ones go through run_engine, which runs the whole orthomosaic engine on the
 * test's thread and picks the Finished event out of the channel, to show how the phase's failures,
 * scale and stop flag reach the renderer, the log and the exit code. The expected texts are
 * compared word for word, so a change of wording in the phase has to be made here too.
 */
#include "runner/ortho_ground.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo/wkt.h"
#include "georef_test_support.h"
#include "runner/gui_test_support.h"
#include "runner/run_workers.h"

#include <array>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using mesh_georef::testing::RecordingSink;
using testing::env_of;
using testing::file_text;
using testing::TestFolder;
namespace crd = mesh_georef::testing::crd;

// Names a linear unit but too little else for PROJ to read it as a system. The export therefore
// counts as having its own coordinates, while the label falls back on the .crd's zone.
constexpr std::string_view METRE_WKT = "PROJCS[\"x\",UNIT[\"metre\",1]]";

// An export of UTM zone 10N (its .crd in metres) with the given <SRS> and geoid model.
struct Export {
  TestFolder folder{"kestry-ground"};
  fs::path dir;

  // The <SRS> text goes into the XML as given, so a caller whose text needs escaping must do that
  // first. An empty geoid leaves the job with nothing that names a datum realisation.
  explicit Export(std::string_view srs, std::string geoid = "") {
    dir = folder.mkdir("export");
    folder.write("export/Model/metadata.xml",
                 "<SRS>" + std::string(srs) + "</SRS><SRSOrigin>10,-2.5,0</SRSOrigin>");
    crd::Params p;
    p.geoid = std::move(geoid);
    folder.write("export/job.crd", crd::system_file(p));
  }
};

// Looks up the grid record through one of its codes. The result is dereferenced unchecked, so both
// lookups here need numbers that the registry holds.
const GridRecord& utm10() { return *find_grid_code(32610)->record; }

const GridCode* code_of(std::uint32_t number) { return find_grid_code(number)->code; }

// What a call of the phase left behind, gathered so that a test can check success and failure in
// the same way.
struct Placed {
  std::string error;  // empty on success
  mesh_ortho::OrthoOptions options;
  std::vector<std::string> lines;
};

Placed place(const OrthoGround& ground) {
  Placed placed;
  // A marker that no case expects as a result: success must replace it, with none if need be, and
  // failure must leave it alone.
  placed.options.epsg = 1234;
  RecordingSink sink;
  auto done = run_ground_phase(ground, placed.options, sink);
  if (!done) placed.error = done.error().text;
  // Copied on failure too, because the report written before a refusal is part of what the tests
  // check.
  placed.lines = sink.lines;
  return placed;
}

TEST(OrthoGround, AnExportWithItsOwnCoordinatesIsReportedAndKeptInItsUnit) {
  Export exp(METRE_WKT, "g2012bu0.bin");
  OrthoGround ground{exp.dir, std::nullopt, std::nullopt, GridUnit::Metre, MeshUnitState::Metre};
  const Placed placed = place(ground);
  ASSERT_EQ(placed.error, "");
  // The geoid file g2012bu0.bin is published on NAD83(2011), so the zone's code of that
  // realisation, 6339, is expected rather than the plain NAD83 one, 26910.
  const std::string wkt = write_wkt(utm10(), *code_of(6339), GridUnit::Metre);
  std::string joined;
  for (const std::string& line : placed.lines) joined += line + "\n";
  const std::string source =
      "the export's own coordinate system, delivered in its own unit, metres; EPSG:6339 from "
      "Kestry's table, the realisation from the scan's g2012bu0.bin, which NGS publishes on "
      "NAD83(2011)";
  // The whole report is compared as one text, which also fixes the order of its blocks: export,
  // .crd, unit, system, then the placement.
  EXPECT_EQ(joined,
            "EXPORT  " + display_path(exp.dir) +
                "\n"
                "  Model/metadata.xml       SRS <" +
                std::string(METRE_WKT) +
                ">, SRSOrigin [10.0, -2.5, 0.0]\n"
                "  job.crd                  UTM zone 10N\n"
                "\nCRD  UTM zone 10N\n"
                "  usSPCZone           0\n"
                "  projMethod          1\n"
                "  latitude of origin  0.0000000000 deg\n"
                "  central meridian    -123.0000000000 deg\n"
                "  scale factor        0.9996000000\n"
                "  false easting       500000.0000   false northing 0.0000\n"
                "  ellipsoid           WGS 84 a=6378137.0000 1/f=298.257223563\n"
                "  geoid model         g2012bu0.bin\n"
                "\nUNIT  metre (asserted)\n"
                "\nCRS  NAD83(2011) / UTM zone 10N\n"
                "  metre (false easting 500000.0000 is UTM zone 10N's own false easting in that "
                "unit)\n"
                "  EPSG:6339 (from the zone, the output unit and NAD83(2011), which the job's "
                "g2012bu0.bin is published on)\n"
                "  " +
                wkt +
                "\n"
                "\nThis export already carries its own coordinates, so there is nothing to "
                "recover from a GNSS log. What it needs is the unit you asked for.\n"
                "  " +
                source + "\n");
  const auto& g = placed.options.georeference;
  ASSERT_TRUE(g.has_value());
  // Equal units must give exactly 1.0, hence the exact comparison. Nothing is rotated or shifted.
  EXPECT_EQ(g->a, 1.0);
  EXPECT_EQ(g->b, 0.0);
  EXPECT_EQ(g->tx, 0.0);
  EXPECT_EQ(g->ty, 0.0);
  // A residual belongs to a tie against measured positions; keeping the mesh's own coordinates
  // measures nothing.
  EXPECT_FALSE(g->residual_rms_m.has_value());
  EXPECT_EQ(g->source, source);
  EXPECT_EQ(g->wkt, wkt);
  EXPECT_EQ(g->epsg, 6339);
  EXPECT_EQ(g->unit, GridUnit::Metre);
  EXPECT_EQ(placed.options.epsg, 6339);
  // The mesh's own unit stays what the start said it is.
  EXPECT_FALSE(placed.options.units.has_value());
}

// A mesh whose metadata.xml declares its system, beside a .crd of the same zone: the ground
// keeps its numbers, so it keeps that system, whose datum metadata.xml names, and not the
// NAD83 the grid table picks for the zone when nothing names one. The system's own code typed
// stands; in feet, where EPSG has no code for it, the system is PROJ's definition in feet.
TEST(OrthoGround, OwnCoordinatesKeepTheSystemMetadataDeclares) {
  const auto esri = epsg_prj_text(32610);
  ASSERT_TRUE(esri);
  std::string escaped;
  // Puts the WKT into the form it has inside XML, so this case also covers the unescaping before
  // PROJ reads the text.
  for (char c : *esri) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  struct Case {
    std::string srs;
    GridUnit unit;
    std::optional<std::uint32_t> typed;
    std::optional<std::uint16_t> epsg;
    const char* source_tail;
  };
  // The rows cover the system given as a code, as escaped WKT, with its own code typed, and
  // converted to feet. In the last, both EPSG fields have to be empty while the WKT still spells
  // the system out.
  const Case cases[] = {
      {"EPSG:32610",
       GridUnit::Metre,
       std::nullopt,
       32610,
       "; EPSG:32610, WGS 84 / UTM zone 10N, the system metadata.xml declares for the mesh's "
       "numbers"},
      {escaped,
       GridUnit::Metre,
       std::nullopt,
       32610,
       "; EPSG:32610, WGS 84 / UTM zone 10N, the system metadata.xml declares for the mesh's "
       "numbers"},
      {"EPSG:32610",
       GridUnit::Metre,
       32610,
       32610,
       "; EPSG:32610 as typed; metadata.xml declares the mesh's numbers in EPSG:32610, WGS 84 / "
       "UTM zone 10N"},
      {"EPSG:32610",
       GridUnit::UsSurveyFoot,
       std::nullopt,
       std::nullopt,
       "; WGS 84 / UTM zone 10N, in US survey feet, the system metadata.xml declares for the "
       "mesh's numbers; EPSG has no code for it, so the .prj and the GeoTIFF keys spell it out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs.substr(0, 12) + " " + std::string(grid_unit_name(c.unit)));
    Export exp(c.srs);
    // The mesh is in metres throughout, so only the unit asked for decides whether its coordinates
    // are scaled.
    const Placed placed =
        place(OrthoGround{exp.dir, std::nullopt, c.typed, c.unit, MeshUnitState::Metre});
    ASSERT_EQ(placed.error, "");
    ASSERT_TRUE(placed.options.georeference.has_value());
    const auto& geo = *placed.options.georeference;
    EXPECT_EQ(geo.epsg, c.epsg);
    EXPECT_EQ(placed.options.epsg, c.epsg);
    // Only the end is compared, since the beginning states the unit conversion and differs between
    // the rows.
    EXPECT_TRUE(geo.source.ends_with(c.source_tail)) << geo.source;
    // PROJ reads the label as the declared system in the unit asked for.
    const auto in_unit = epsg_prj_text_in_unit(32610, c.unit);
    ASSERT_TRUE(in_unit);
    // Compared by meaning rather than as text, so a different but equivalent spelling of the WKT
    // passes.
    EXPECT_EQ(wkts_match(geo.wkt, *in_unit), Equivalence::Same) << geo.wkt;
    // The .crd's zone alone would give a NAD83 label, whose datum name contains this word; finding
    // it would mean that the table's pick had replaced the declared system.
    EXPECT_EQ(geo.wkt.find("North_American"), std::string::npos) << geo.wkt;
    const auto crs = std::find_if(placed.lines.begin(), placed.lines.end(), [](const auto& l) {
      return l.starts_with("\nCRS  ");
    });
    // Guards the index below: crs[2] is the third line of the block. If no CRS line was found the
    // distance is 0 and the test stops here.
    ASSERT_GE(placed.lines.end() - crs, 3);
    EXPECT_EQ(crs[2].find("nothing in the job names a datum realisation"), std::string::npos)
        << crs[2];
  }
}

// Covers the fallback label from the registry, since METRE_WKT gives PROJ no system to read. The
// rows vary the geoid file, the two units and the typed code, and check the scale, the code and
// its explanation in both the source text and the report.
TEST(OrthoGround, UnitsCodesAndRealisationsOfOwnCoordinates) {
  struct Case {
    const char* what;
    std::string geoid;
    MeshUnitState export_unit;
    GridUnit unit;
    std::optional<std::uint32_t> typed;
    double a;
    std::string source;
    std::optional<std::uint16_t> epsg;
    std::string epsg_line;  // the CRS block's third line
  };
  // Formed from the same two quotients in the same order as in the phase, so that the exact
  // comparison of the factor below holds to the last bit.
  const double us_to_intl = (1200.0 / 3937.0) * (10000.0 / 3048.0);
  // In the last row the typed 102700 is above 65535. It still appears in the texts, but the
  // georeference and the options carry no code, because a GeoTIFF key cannot hold it.
  const Case cases[] = {
      {"no realisation",
       "",
       MeshUnitState::Metre,
       GridUnit::Metre,
       std::nullopt,
       1.0,
       "the export's own coordinate system, delivered in its own unit, metres; EPSG:26910 from "
       "Kestry's table; nothing in the job names a datum realisation",
       26910,
       "  EPSG:26910 (from the zone and the output unit; nothing in the job names a datum "
       "realisation)"},
      {"a typed code of another realisation",
       "g2012bu0.bin",
       MeshUnitState::Metre,
       GridUnit::Metre,
       26910,
       1.0,
       "the export's own coordinate system, delivered in its own unit, metres; EPSG:26910 from "
       "Kestry's table; the scan's g2012bu0.bin is published on NAD83(2011), and this zone has "
       "no code for that realisation in metres, so the NAD83 member is written",
       26910,
       "  EPSG:26910 (asserted)"},
      {"metres to US survey feet, no code in feet",
       "",
       MeshUnitState::Metre,
       GridUnit::UsSurveyFoot,
       std::nullopt,
       3937.0 / 1200.0,
       "the export's own coordinate system, converted from metres to US survey feet by " +
           format_shortest(3937.0 / 1200.0) +
           ", the exact ratio between the two units; Kestry knows no authority code for that "
           "zone in that unit",
       std::nullopt,
       "  no authority code: name one, or the .prj carries parameters only"},
      {"US survey feet to international feet",
       "",
       MeshUnitState::UsSurveyFoot,
       GridUnit::InternationalFoot,
       std::nullopt,
       us_to_intl,
       "the export's own coordinate system, converted from US survey feet to international feet "
       "by " +
           format_shortest(us_to_intl) +
           ", the exact ratio between the two units; Kestry knows no authority code for that "
           "zone in that unit",
       std::nullopt,
       "  no authority code: name one, or the .prj carries parameters only"},
      {"a code too large for a GeoTIFF",
       "",
       MeshUnitState::Metre,
       GridUnit::Metre,
       102700,
       1.0,
       "the export's own coordinate system, delivered in its own unit, metres; EPSG:102700 from "
       "Kestry's table; nothing in the job names a datum realisation",
       std::nullopt,
       "  EPSG:102700 (asserted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Export exp(METRE_WKT, c.geoid);
    const Placed placed = place(OrthoGround{exp.dir, std::nullopt, c.typed, c.unit, c.export_unit});
    ASSERT_EQ(placed.error, "");
    ASSERT_TRUE(placed.options.georeference.has_value());
    // The factor is compared exactly: a ratio that was rounded on the way would also change the
    // number printed in the source text.
    EXPECT_EQ(placed.options.georeference->a, c.a);
    EXPECT_EQ(placed.options.georeference->unit, c.unit);
    EXPECT_EQ(placed.options.georeference->source, c.source);
    EXPECT_EQ(placed.options.georeference->epsg, c.epsg);
    EXPECT_EQ(placed.options.epsg, c.epsg);
    const auto crs = std::find_if(placed.lines.begin(), placed.lines.end(), [](const auto& l) {
      return l.starts_with("\nCRS  ");
    });
    ASSERT_GE(placed.lines.end() - crs, 3);
    EXPECT_EQ(crs[2], c.epsg_line);
    // The placement is reported last, after the blocks that describe the export and the system.
    EXPECT_EQ(placed.lines.back(), "  " + c.source);
  }
}

// Each row makes the phase fail at a different point. The error must be the one for that point,
// the options must be untouched, and the last report line shows how far the phase had come.
TEST(OrthoGround, RefusalsEndThePhaseAfterTheReport) {
  struct Case {
    const char* what;
    const char* srs;
    MeshUnitState export_unit;
    bool remove_crd;
    std::string error;
    std::string last_line;  // "" for none written
  };
  // The first two rows differ only in the spelling of the <SRS>, which is matched without regard
  // to case. The "chain" row does declare a system, so it takes the other path and fails on its
  // unit. In these three the job was prepared, so the report ends with the WKT of the zone in US
  // survey feet.
  const Case cases[] = {
      {"a local frame without the GNSS folder",
       "UNKNOWN",
       MeshUnitState::LocalFrame,
       false,
       "This export carries no coordinate system of its own, so putting it on the ground needs "
       "the job's raw GNSS folder: the one holding a file ending _T.gps. Choose it, or switch "
       "back to As scanned.",
       "  " + write_wkt(utm10(), std::nullopt, GridUnit::UsSurveyFoot)},
      {"local reads as no coordinate system",
       "local",
       MeshUnitState::LocalFrame,
       false,
       "This export carries no coordinate system of its own, so putting it on the ground needs "
       "the job's raw GNSS folder: the one holding a file ending _T.gps. Choose it, or switch "
       "back to As scanned.",
       "  " + write_wkt(utm10(), std::nullopt, GridUnit::UsSurveyFoot)},
      {"a unit nobody could read",
       "PROJCS[\"x\",UNIT[\"chain\",20.1168]]",
       MeshUnitState::Unrecognised,
       false,
       "This export declares a coordinate system whose linear unit Kestry could not read, so it "
       "cannot deliver the coordinates in US survey feet. Render it As scanned, or run "
       "mesh-ortho on the command line and say what the mesh's own coordinates are measured in "
       "with --units metres, --units us-ft or --units ft (the window's Extra options do not pass "
       "--units on).",
       "  " + write_wkt(utm10(), std::nullopt, GridUnit::UsSurveyFoot)},
      {"no .crd",
       "unknown",
       MeshUnitState::LocalFrame,
       true,
       "",  // filled below: it names the folder
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Export exp(c.srs);
    // Removed after the export was built, so the folder is otherwise the same as in the other
    // rows.
    if (c.remove_crd) fs::remove(exp.dir / "job.crd");
    const Placed placed = place(
        OrthoGround{exp.dir, std::nullopt, std::nullopt, GridUnit::UsSurveyFoot, c.export_unit});
    // The message starts with the folder, whose path is known only once the export exists, so it
    // cannot stand in the table.
    const std::string error =
        c.remove_crd ? display_path(exp.dir) +
                           ": no .crd in the export, and none given. Without it nothing names "
                           "the CRS the operator configured."
                     : c.error;
    EXPECT_EQ(placed.error, error);
    EXPECT_FALSE(placed.options.georeference.has_value());
    // The marker set by place() is still there, so a failed phase has not cleared or replaced the
    // code.
    EXPECT_EQ(placed.options.epsg, 1234);
    if (c.remove_crd) {
      EXPECT_EQ(placed.lines.size(), 2U);  // the EXPORT block only
    } else {
      ASSERT_FALSE(placed.lines.empty());
      EXPECT_EQ(placed.lines.back(), c.last_line);
    }
  }
}

// Runs the engine on this thread with a fresh log in `out`, writing the products under
// `prefix` (out/ortho when empty); the stop flag is set first when asked. Returns the
// Finished.
run_event::Finished run_engine(const Export& exp,
                               const fs::path& out,
                               const std::optional<OrthoGround>& ground,
                               bool stopped,
                               const fs::path& prefix = {}) {
  RunChannel channel = make_run_channel();
  StopFlag stop = make_stop_flag();
  // Set before the engine starts, so a stop is already pending when the ground phase begins and
  // the outcome does not depend on timing.
  stop->store(stopped);
  // The log gets an empty environment and a constant time text, so its contents do not depend on
  // the machine or the hour.
  EngineRunSink sink(RunLink{
      std::move(channel.sender),
      open_run_log(out, "cmd", RunKind::Orthomosaic, env_of({}), [] { return std::string("T"); }),
      stop,
      {}});
  mesh_ortho::OrthoOptions options;
  options.input = exp.dir;
  options.output = prefix.empty() ? out / "ortho" : prefix;
  options.gsd = 0.01;
  // Returns when the run is over, so its events are already waiting in the channel and no second
  // thread is needed.
  run_ortho_engine(options, ground, sink);
  std::optional<run_event::Finished> finished;
  // Drains what is waiting without blocking and stops at the first attempt that yields no event.
  // Other kinds of event are skipped, and a later Finished would replace an earlier one.
  while (true) {
    auto received = channel.receiver.try_receive();
    if (received.status != RunReceiver::Status::Received) break;
    if (auto* f = std::get_if<run_event::Finished>(&*received.event)) finished = *f;
  }
  EXPECT_TRUE(finished.has_value());
  // A run without a Finished fails the expectation above; the default value lets the caller's own
  // checks go on without reading an empty optional.
  return finished.value_or(run_event::Finished{});
}

TEST(OrthoGround, AFailedGroundPhaseEndsTheRunWithExitCodeTwoAndRendersNothing) {
  Export exp("unknown");
  const fs::path out = exp.folder.mkdir("out");
  const auto finished = run_engine(
      exp,
      out,
      OrthoGround{exp.dir, std::nullopt, std::nullopt, GridUnit::Metre, MeshUnitState::LocalFrame},
      false);
  EXPECT_EQ(finished.outcome, RunOutcome::Failed);
  EXPECT_EQ(finished.exit_code, 2);
  EXPECT_TRUE(finished.text.starts_with("This export carries no coordinate system of its own"))
      << finished.text;
  // The refusal has to survive the way from the phase through the engine into the event, not just
  // the text.
  EXPECT_EQ(finished.refusal, RunRefusal::Stated);
  // The report reached the log; the renderer never started.
  const std::string log = file_text(out / "kestry-gui.log");
  // The zone's plain NAD83 label is expected because this .crd names no geoid file.
  EXPECT_NE(log.find("\nCRS  NAD83 / UTM zone 10N\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("tile(s) under"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(out / "ortho.tif"));

  // An export with coordinates of its own and no .crd: the refusal names the .crd, and does not
  // say that nothing names the system.
  Export own(METRE_WKT);
  fs::remove(own.dir / "job.crd");
  const auto no_crd = run_engine(
      own,
      own.folder.mkdir("out"),
      OrthoGround{own.dir, std::nullopt, std::nullopt, GridUnit::Metre, MeshUnitState::Metre},
      false);
  EXPECT_EQ(no_crd.exit_code, 2);
  EXPECT_EQ(no_crd.text,
            display_path(own.dir) +
                ": no .crd in the export or the folder above it, and none given. metadata.xml "
                "names the mesh's own system, given as WKT, and As scanned labels the products "
                "with it; putting the mesh on the ground also reads the zone the operator "
                "configured in CoPre, which only the job's .crd holds.");
  // Unlike the missing GNSS folder above, this failure is tied to a particular input, the .crd,
  // and carries that refusal.
  EXPECT_EQ(no_crd.refusal, RunRefusal::CrdFile);
}

// These runs have no ground phase, so the failures come from the renderer itself. The first two
// cannot settle the mesh's unit and end with 2; the third has a readable unit but nowhere to
// write, and ends with 1.
TEST(OrthoGround, OnlyTheUnitRefusalsOfTheRendererEndWithExitCodeTwo) {
  struct Case {
    std::string srs;
    bool missing_folder;  // the products' folder is not there
    std::int32_t exit_code;
    std::string text_start;
  };
  const Case cases[] = {
      {"", false, 2, "this export's metadata.xml names no CRS"},
      {"PROJCS[\"x\",UNIT[\"furlong\",201.168]]", false, 2, "the export's WKT declares"},
      {std::string(METRE_WKT), true, 1, "the output prefix "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_start);
    Export exp(c.srs);
    // One triangle gives the export a tile, so that a run is not turned away for having no mesh.
    exp.folder.write("export/Model/OBJ/Data/T/T.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const fs::path out = exp.folder.mkdir("out");
    // The parent folder "not made" is never created, so the prefix points into a folder that does
    // not exist.
    const fs::path prefix = c.missing_folder ? out / "not made" / "ortho" : out / "ortho";
    const auto finished = run_engine(exp, out, std::nullopt, false, prefix);
    EXPECT_EQ(finished.outcome, RunOutcome::Failed);
    EXPECT_EQ(finished.exit_code, c.exit_code);
    EXPECT_TRUE(finished.text.starts_with(c.text_start)) << finished.text;
  }
}

TEST(OrthoGround, AnExportInItsOwnFeetIsRenderedInMetresOnTheGround) {
  Export exp("PROJCS[\"x\",UNIT[\"foot\",0.3048]]");
  // Two triangles make a square of 10 by 10 units in the mesh's local coordinates; the SRSOrigin
  // in metadata.xml then moves it by (10, -2.5). Both are in feet here.
  exp.folder.write("export/Model/OBJ/Data/T/T.obj",
                   "vt 0.5 0.5\nusemtl c\nv 0 0 0\nv 10 0 0\nv 0 10 0\nv 10 10 0\n"
                   "f 1/1 2/1 3/1\nf 2/1 4/1 3/1\n");
  exp.folder.write("export/Model/OBJ/Data/T/T.mtl", "newmtl c\nKd 1 0 0\n");
  const fs::path out = exp.folder.mkdir("out");
  const auto finished = run_engine(
      exp,
      out,
      OrthoGround{
          exp.dir, std::nullopt, std::nullopt, GridUnit::Metre, MeshUnitState::InternationalFoot},
      false);
  EXPECT_EQ(finished.outcome, RunOutcome::Pass) << finished.text;
  const std::string log = file_text(out / "kestry-gui.log");
  EXPECT_NE(log.find("converted from international feet to metres by 0.3048"), std::string::npos)
      << log;
  // The renderer's own log line shows that the scale arrived there and that rotation and shift
  // stayed zero.
  EXPECT_NE(log.find("\n  a=0.3048 b=0 tx=0 ty=0 "), std::string::npos) << log;
  // The square from the origin (10, -2.5) ft to (20, 7.5) ft covers 3.048 .. 6.096 m east and
  // -0.762 .. 2.286 m north: the world file's first pixel centre lies on the 1 cm grid there.
  std::istringstream world(file_text(out / "ortho.tfw"));
  std::array<double, 6> w{};
  // A world file holds six numbers, one to a line: first the pixel width, and last the east and
  // north of the centre of the upper left pixel.
  for (double& value : w) world >> value;
  EXPECT_EQ(w[0], 0.01);
  // On the 1 cm grid, 3.048 m falls in the pixel from 3.04 to 3.05, whose centre is 3.045; the top
  // edge at 2.286 m falls between 2.28 and 2.29, with its centre at 2.285. The tolerance is one
  // pixel.
  EXPECT_NEAR(w[4], 3.045, 0.01);
  EXPECT_NEAR(w[5], 2.285, 0.01);
}

// The stop flag is up from the start, yet the phase does not look at it: it finishes its report
// and placement, and the renderer is the one to end the run.
TEST(OrthoGround, AStopDuringTheGroundPhaseTakesEffectInTheRenderer) {
  Export exp(METRE_WKT);
  exp.folder.write("export/Model/OBJ/Data/T/T.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const fs::path out = exp.folder.mkdir("out");
  const auto finished = run_engine(
      exp,
      out,
      OrthoGround{exp.dir, std::nullopt, std::nullopt, GridUnit::Metre, MeshUnitState::Metre},
      true);
  // A stop is an outcome of its own, not a failure, although its exit code is 1.
  EXPECT_EQ(finished.outcome, RunOutcome::Cancelled) << finished.text;
  EXPECT_EQ(finished.exit_code, 1);
  // The whole report was written, and the renderer saw the placement before it stopped.
  const std::string log = file_text(out / "kestry-gui.log");
  EXPECT_NE(log.find("\nThis export already carries its own coordinates"), std::string::npos)
      << log;
  // The code is the zone's plain NAD83 one, since this .crd names no geoid file. The line shows
  // that the placement had reached the renderer.
  EXPECT_NE(log.find("\nGEOREFERENCE to EPSG:26910, metre\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(out / "ortho.tif"));
}

}  // namespace
}  // namespace kestry
