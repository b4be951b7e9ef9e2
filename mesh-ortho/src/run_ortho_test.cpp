/*
 * Runs whole orthomosaic jobs on tiny mesh exports written into a temporary folder, then checks
 * the printed lines, the returned record and the files on disk. A test builds its export with
 * make_export, takes options aimed at an existing output folder from options_for, and passes a
 * sink that keeps the lines or requests a stop. Many checks index the lines by position, so
 * adding, dropping or reordering a printed line breaks them. A few tests skip the run and call the
 * grid, thread count and CRS text helpers directly.
 */
#include "run_ortho.h"

#include "test_folder.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;
using testing::TestFolder;

// Keeps the printed lines in order and can request a stop in reaction to one of them. Once set,
// stop stays set, so each later question gets the same answer.
class Sink final : public kestry::LineSink {
 public:
  void line(std::string_view text) override {
    lines.emplace_back(text);
    // The predicate runs inside line(), so a stop is already in force when the run next asks after
    // printing the matching text.
    if (stop_at && stop_at(lines.back())) stop = true;
  }
  bool stop_requested() const override { return stop; }
  std::vector<std::string> lines;
  std::function<bool(const std::string&)> stop_at;
  bool stop = false;
};

// The quotes are XML entities because the text is placed inside metadata.xml; the .prj expected
// later holds them as plain quotes. A degree unit stands before the linear one, so taking the
// first UNIT found would give the wrong answer.
std::string wkt_with_unit(const std::string& unit) {
  return "PROJCS[&quot;x&quot;,GEOGCS[&quot;g&quot;,UNIT[&quot;degree&quot;,0.01]],UNIT[&quot;" +
         unit + "&quot;,1]]";
}

// An export with one tile per entry of `tiles`, each a list of squares (x0, y0, x1, y1, z) in
// local coordinates drawn in one Kd colour.
void make_export(const TestFolder& f,
                 const std::optional<std::string>& srs,
                 const std::string& origin,
                 const std::vector<std::vector<std::array<double, 5>>>& tiles) {
  // Without an srs the SRS element is still written, but empty, which is how these tests express
  // an export that names no CRS.
  f.write("exp/metadata.xml",
          "<ModelMetadata><SRS>" + srs.value_or("") + "</SRS><SRSOrigin>" + origin +
              "</SRSOrigin></ModelMetadata>");
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::string name = "T" + std::to_string(t);
    std::ostringstream obj;
    // Seventeen significant digits let a double survive the trip through text unchanged.
    obj.precision(17);
    obj << "vt 0.5 0.5\nusemtl c\n";
    // Counts the vertices already written to this tile. OBJ face indices start at 1 and run
    // through the whole file, so a second square uses 5 to 8; each tile has its own file and
    // starts again.
    int n = 0;
    for (const auto& [x0, y0, x1, y1, z] : tiles[t]) {
      obj << "v " << x0 << " " << y0 << " " << z << "\nv " << x1 << " " << y0 << " " << z << "\nv "
          << x1 << " " << y1 << " " << z << "\nv " << x0 << " " << y1 << " " << z << "\n";
      // Splits the square along one diagonal into triangles 1 2 3 and 1 3 4, so a square counts as
      // two faces. Both use the single texture coordinate, number 1.
      obj << "f " << n + 1 << "/1 " << n + 2 << "/1 " << n + 3 << "/1\nf " << n + 1 << "/1 "
          << n + 3 << "/1 " << n + 4 << "/1\n";
      n += 4;
    }
    // A tile with an empty list still gets its files, with no vertices in them, which gives an
    // export that has a tile but no extent.
    f.write("exp/OBJ/Data/" + name + "/" + name + ".obj", obj.str());
    f.write("exp/OBJ/Data/" + name + "/" + name + ".mtl", "newmtl c\nKd 1 0 0\n");
  }
}

// Creates the output folder as well, because a run refuses a prefix whose folder is missing. With
// the prefix out/p the projection file is out/p.prj.
OrthoOptions options_for(const TestFolder& f, double gsd) {
  OrthoOptions o;
  o.input = f.path() / "exp";
  f.mkdir("out");
  o.output = f.path() / "out" / "p";
  o.gsd = gsd;
  return o;
}

// Matches the whole line exactly, for lines whose position in the output is not part of the check.
bool has_line(const Sink& s, const std::string& line) {
  return std::find(s.lines.begin(), s.lines.end(), line) != s.lines.end();
}

TEST(RunOrtho, RefusesWithoutAnyUnit) {
  TestFolder f;
  make_export(f, std::nullopt, "0,0,0", {{{0, 0, 1, 1, 0}}});
  Sink sink;
  const auto r = run_ortho(options_for(f, 0.1), sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(ortho_error_message(r.error()),
            "this export's metadata.xml names no CRS, so nothing says what its coordinates are "
            "measured in, and --gsd, --zcut and --bbox are metres. A mesh in US survey feet "
            "rendered as metres gives a grid 3.28x too fine over 3.28x too little ground, in files "
            "that look correct. Say what the mesh's own coordinates are with --units metres, "
            "--units us-ft or --units ft.");
  // The tile count is the only line printed, so the refusal comes after the tiles are listed but
  // before any unit or origin line.
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "1 tile(s) under " + (f.path() / "exp").string());

  // A WKT that names an unknown unit is refused with its own message, not the one for a missing
  // CRS. The sink is reused because only the error is checked here.
  TestFolder g;
  make_export(g, wkt_with_unit("furlong"), "0,0,0", {{{0, 0, 1, 1, 0}}});
  const auto unknown = run_ortho(options_for(g, 0.1), sink);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(ortho_error_message(unknown.error())
                  .starts_with("the export's WKT declares its linear unit as furlong, which this "
                               "tool does not know, so --gsd, --zcut and --bbox - all metres - "
                               "cannot be converted into it."));
}

TEST(RunOrtho, MetreExportEndToEnd) {
  TestFolder f;
  // Half of a 2 x 1 m extent is covered at 0.5 m: the square 0..1 and a second tile's point.
  make_export(f, wkt_with_unit("Meter"), "1000,2000,10", {{{0, 0, 1, 1, 2}}, {{2, 0, 2, 1, 5}}});
  Sink sink;
  auto o = options_for(f, 0.5);
  const auto r = run_ortho(o, sink);
  ASSERT_TRUE(r.has_value()) << ortho_error_message(r.error());
  EXPECT_EQ(
      sink.lines[1],
      "CRS linear unit metre (declared by the export's WKT as Meter); unverified - nothing in "
      "a mesh export checks its own declaration");
  EXPECT_EQ(sink.lines[2],
            "SRSOrigin 1000.000, 2000.000, 10.000 (metre); CRS coordinates are local plus this "
            "origin on all three axes");
  EXPECT_EQ(sink.lines[3], "  T0: 4 vertices, 2 faces");
  // Local x 0 to 2 and y 0 to 1 plus the origin give E 1000 to 1002 and N 2000 to 2001. At 0.5 m
  // that is 4 x 2 pixels, with the upper left corner at 1000, 2001.
  EXPECT_TRUE(has_line(sink, "grid 4 x 2 px at 0.5 metre/px, x0=1000.000 y1=2001.000"));
  EXPECT_EQ(r->record.linear_unit_source, "metadata.xml WKT");
  EXPECT_EQ(r->record.crs_wkt_linear_unit, "Meter");
  // The 1 m square fills 2 x 2 pixels of the 8 in the grid, hence 4 covered and a coverage of
  // exactly 0.5.
  EXPECT_EQ(r->record.covered_pixels, 4u);
  EXPECT_EQ(r->record.coverage, 0.5);
  // Triangles counts all four read, two per square, while drawn leaves out the two without area.
  EXPECT_EQ(r->record.stats.triangles, 4u);
  EXPECT_EQ(r->record.stats.drawn, 2u);  // the second tile's squares are lines
  ASSERT_GE(sink.lines.size(), 4u);
  // The closing lines are counted from the end, so the number of tile lines before them does not
  // matter. The summary is fourth from last.
  const std::string& summary = sink.lines[sink.lines.size() - 4];
  EXPECT_TRUE(
      summary.starts_with("wrote 7 file(s); grid 4 x 2 px, coverage 50.0000%, 2 tile(s), "
                          "parse "))
      << summary;
  // Nothing places a WKT without a projection on the map: no American height datum is named,
  // and the run ends saying the products' system and that it places their centre nowhere.
  EXPECT_EQ(sink.lines[sink.lines.size() - 3],
            "DSM z is raw mesh height; no geoid model applied; no height converted to another "
            "datum. Ellipsoidal heights differ from orthometric by up to tens of metres.");
  EXPECT_EQ(sink.lines[sink.lines.size() - 2],
            "the products carry \"x\" by its definition, under no EPSG code");
  // The centre is the middle of the grid: 1000 + 2 / 2 and 2000 + 1 / 2.
  EXPECT_EQ(sink.lines.back(),
            "their centre, E 1001.000, N 2000.500, is no point PROJ can place on that system");
  EXPECT_EQ(r->files.size(), 7u);
  std::ifstream prj(f.path() / "out" / "p.prj");
  std::string text((std::istreambuf_iterator<char>(prj)), {});
  // The .prj holds the WKT with its entities decoded and nothing added, not even a final newline.
  EXPECT_EQ(text, "PROJCS[\"x\",GEOGCS[\"g\",UNIT[\"degree\",0.01]],UNIT[\"Meter\",1]]");
}

TEST(RunOrtho, UnitConversionsArePrinted) {
  struct Row {
    std::optional<GridUnit> units;
    // The height and the unit it is given in: metres, which may need converting, or the products'
    // own unit, which is used as it is.
    std::optional<std::pair<double, ZcutUnits>> zcut;
    std::string notes;  // the conversion line, or empty for none
    std::string provenance;
  };
  // A US survey foot is 1200/3937 m, so 0.05 m is 0.05 x 3937 / 1200 = 0.16404166 of them; an
  // international foot is 0.3048 m, giving 0.16404199. The two differ from the sixth decimal on,
  // which is why the texts are compared in full.
  const Row rows[] = {
      {GridUnit::UsSurveyFoot,
       std::nullopt,
       "  --gsd 0.05 m = 0.1640416666666667 US survey foot/px",
       "asserted with --units over the WKT's own metre"},
      {GridUnit::InternationalFoot,
       std::nullopt,
       "  --gsd 0.05 m = 0.16404199475065617 international foot/px",
       "asserted with --units over the WKT's own metre"},
      {GridUnit::UsSurveyFoot,
       std::pair{12.5, ZcutUnits::Metres},
       "  --gsd 0.05 m = 0.1640416666666667 US survey foot/px; --zcut 12.5 m = 41.010416666666664 "
       "US survey foot",
       "asserted with --units over the WKT's own metre"},
      {std::nullopt,
       std::pair{12.5, ZcutUnits::Products},
       "  --zcut 12.5 metre, the products' own unit",
       "declared by the export's WKT as metre"},
      {std::nullopt,
       std::pair{12.5, ZcutUnits::Metres},
       "",
       "declared by the export's WKT as metre"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.notes);
    TestFolder f;
    make_export(f, wkt_with_unit("metre"), "0,0,0", {{{0, 0, 1, 1, 0}}});
    auto o = options_for(f, 0.05);
    o.units = row.units;
    o.zcut = row.zcut;
    Sink sink;
    const auto r = run_ortho(o, sink);
    ASSERT_TRUE(r.has_value()) << ortho_error_message(r.error());
    EXPECT_EQ(sink.lines[1],
              "CRS linear unit " +
                  std::string(kestry::grid_unit_name(row.units.value_or(GridUnit::Metre))) + " (" +
                  row.provenance +
                  "); unverified - nothing in a mesh export checks its own declaration");
    // With metres given and metres wanted there is nothing to convert, so no conversion line is
    // printed and the origin line moves up to index 2.
    if (row.notes.empty()) {
      EXPECT_TRUE(sink.lines[2].starts_with("SRSOrigin ")) << sink.lines[2];
    } else {
      EXPECT_EQ(sink.lines[2], row.notes);
    }
  }
}

// CoPre names a registered system as "EPSG:n" instead of WKT: PROJ's database gives its unit,
// the GeoTIFF keys its code and the .prj its WKT, without --units or --epsg.
TEST(RunOrtho, ExportNamingItsSystemByCode) {
  struct Row {
    std::string srs;
    std::optional<GridUnit> units;
    std::string unit_line;  // empty: refused
    std::optional<std::uint16_t> epsg;
    std::string prj_start;  // empty: no .prj
  };
  // The second row shows that letter case and surrounding blanks in the SRS text do not matter.
  // The last names a system in degrees, which cannot give a linear unit, so the run is refused.
  const Row rows[] = {
      {"EPSG:6557",
       std::nullopt,
       "CRS linear unit international foot (declared by metadata.xml as EPSG:6557, a grid in "
       "international feet by PROJ's EPSG database); unverified - nothing in a mesh export "
       "checks its own declaration",
       6557,
       "PROJCS[\"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\""},
      {" epsg:26911 ",
       std::nullopt,
       "CRS linear unit metre (declared by metadata.xml as EPSG:26911, a grid in metres by "
       "PROJ's EPSG database); unverified - nothing in a mesh export checks its own declaration",
       26911,
       "PROJCS[\"NAD_1983_UTM_Zone_11N\""},
      // A code the grid table lacks is PROJ's all the same.
      {"EPSG:25832",
       std::nullopt,
       "CRS linear unit metre (declared by metadata.xml as EPSG:25832, a grid in metres by "
       "PROJ's EPSG database); unverified - nothing in a mesh export checks its own declaration",
       25832,
       "PROJCS[\"ETRS_1989_UTM_Zone_32N\""},
      // An operator who says otherwise is heard, and the system is restated in that unit:
      // EPSG holds it in metres as 6556, which names it.
      {"EPSG:6557",
       GridUnit::Metre,
       "CRS linear unit metre (asserted with --units over the international foot of "
       "metadata.xml's EPSG:6557); unverified - nothing in a mesh export checks its own "
       "declaration",
       6556,
       "PROJCS[\"NAD_1983_2011_Oregon_Statewide_Lambert\",GEOGCS[\"GCS_NAD_1983_2011\","},
      {"EPSG:4326", std::nullopt, "", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.srs);
    TestFolder f;
    make_export(f, row.srs, "0,0,0", {{{0, 0, 1, 1, 0}}});
    auto o = options_for(f, 0.5);
    o.units = row.units;
    Sink sink;
    const auto r = run_ortho(o, sink);
    if (row.unit_line.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(ortho_error_message(r.error()),
                "this export's metadata.xml names its CRS as EPSG:4326, which PROJ's EPSG "
                "database does not hold as a grid in metres or feet, so nothing here says what "
                "its coordinates are measured in, and --gsd, --zcut and --bbox are metres. Say "
                "what the mesh's own coordinates "
                "are with --units metres, --units us-ft or --units ft.");
      // The refusal must also be recognisable by kind, so that a caller need not compare message
      // text.
      EXPECT_TRUE(is_unit_refusal(r.error()));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << ortho_error_message(r.error());
    EXPECT_EQ(sink.lines[1], row.unit_line);
    EXPECT_EQ(r->record.epsg, row.epsg);
    // The unit came from the code and not from a WKT, so the field for a WKT's unit stays empty
    // even though the run knows the unit.
    EXPECT_EQ(r->record.crs_wkt_linear_unit, std::nullopt);
    const auto prj = f.path() / "out" / "p.prj";
    if (row.prj_start.empty()) {
      EXPECT_FALSE(std::filesystem::exists(prj));
      continue;
    }
    std::ifstream in(prj);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Only the start is compared, enough to show which system was written without fixing every
    // parameter of its definition.
    EXPECT_TRUE(text.starts_with(row.prj_start)) << text;
  }
}

TEST(RunOrtho, BboxInFeetAndGridLine) {
  TestFolder f;
  make_export(f, std::nullopt, "0,0,0", {{{0, 0, 100, 100, 0}}});
  auto o = options_for(f, 1.0);
  o.units = GridUnit::UsSurveyFoot;
  o.bbox = Bounds{0, 0, 10, 10};  // metres: 32.8083... feet a side, ten 1 m pixels
  Sink sink;
  const auto r = run_ortho(o, sink);
  ASSERT_TRUE(r.has_value()) << ortho_error_message(r.error());
  // The box and the pixel size are both converted from metres: 32.8083 feet divided by 3.28083
  // feet per pixel is 10. The mesh itself is 100 feet a side, so the grid follows the box and not
  // the mesh.
  EXPECT_TRUE(has_line(sink,
                       "grid 10 x 10 px at 3.2808333333333333 US survey foot/px, x0=0.000 "
                       "y1=32.808"))
      << sink.lines[4];
  EXPECT_EQ(r->record.linear_unit, "US survey foot");
}

TEST(GridFor, SnapsOutwardsAndChecksSizes) {
  const VertexTransform identity;
  const auto g = grid_for(Bounds{1000.02, 2000.01, 1003.97, 2001.99}, identity, 0.05, 0.05);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->x0, 1000.0);
  EXPECT_EQ(g->y1, 2002.0);
  EXPECT_EQ(g->width, 80u);
  EXPECT_EQ(g->height, 40u);

  // Both coordinates are multiples of 0.5, so rounding down and up meet at the same value and the
  // grid has no pixels.
  const auto point = grid_for(Bounds{10, 20, 10, 20}, identity, 0.5, 0.5);
  ASSERT_FALSE(point.has_value());
  EXPECT_EQ(to_text(point.error()),
            "a grid of 0 x 0 px is outside 1..=2147483648 pixels; tile the site");
  // The same empty box off the grid lines widens to 10.0 to 10.5 and 20.0 to 20.5, which is one
  // pixel.
  const auto off = grid_for(Bounds{10.2, 20.2, 10.2, 20.2}, identity, 0.5, 0.5);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->width, 1u);
  EXPECT_EQ(off->height, 1u);

  // NaN compares false with everything, so a plain test for gsd <= 0 would let it through; it has
  // to be refused like zero, negative and infinite sizes.
  for (const double gsd : {0.0, -0.05, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto bad = grid_for(Bounds{0, 0, 1, 1}, identity, gsd, gsd);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(std::holds_alternative<GridError::BadGsd>(bad.error().value));
  }
  const auto inverted = grid_for(Bounds{10, 0, 0, 5}, identity, 1.0, 1.0);
  ASSERT_FALSE(inverted.has_value());
  EXPECT_EQ(to_text(inverted.error()),
            "the bounding box Bounds { min_x: 10.0, min_y: 0.0, max_x: 0.0, max_y: 5.0 } is "
            "empty, inverted or not finite");
  // 50000 x 50000 is 2.5 billion pixels, above the limit of 2147483648, although each side alone
  // is small.
  const auto huge = grid_for(Bounds{0, 0, 50000, 50000}, identity, 1.0, 1.0);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(to_text(huge.error()),
            "a grid of 50000 x 50000 px is outside 1..=2147483648 pixels; tile the site");

  // A quarter turn: the grid covers the turned box.
  const VertexTransform turn{0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  const auto turned = grid_for(Bounds{0, 0, 4, 2}, turn, 1.0, 1.0);
  ASSERT_TRUE(turned.has_value());
  // The turn sends x, y to -y, x, so the 4 x 2 box spans E -2 to 0 and N 0 to 4, and width and
  // height change places.
  EXPECT_EQ(turned->width, 2u);
  EXPECT_EQ(turned->height, 4u);
  EXPECT_EQ(turned->x0, -2.0);
}

TEST(RunOrtho, Georeference) {
  TestFolder f;
  make_export(f, std::nullopt, "1,2,3", {{{0, 0, 1, 1, 1}}});
  auto o = options_for(f, 0.5);
  o.units = GridUnit::Metre;
  mesh_georef::MeshGeoreference geo;
  geo.a = 0.0;
  geo.b = 1.0;
  geo.tx = 100.0;
  geo.ty = 200.0;
  geo.wkt = "PROJCS[\"grid\"]";
  geo.source = "from the tie";
  geo.unit = GridUnit::UsSurveyFoot;
  o.georeference = geo;
  Sink sink;
  const auto r = run_ortho(o, sink);
  ASSERT_TRUE(r.has_value()) << ortho_error_message(r.error());
  EXPECT_EQ(sink.lines[2],
            "GEOREFERENCE to the CRS named in the .prj (no authority code), US survey foot");
  EXPECT_EQ(sink.lines[3],
            "  a=0 b=1 tx=100 ty=200 (E = a x - b y + tx, N = b x + a y + ty); rotation +90.0000 "
            "deg, scale 1.000000000");
  EXPECT_EQ(sink.lines[4], "  from the tie");
  // With a georeference the products' unit and the mesh's unit can differ, and the record keeps
  // both: feet for the grid, metres for the mesh.
  EXPECT_EQ(r->record.linear_unit, "US survey foot");
  EXPECT_EQ(r->record.mesh_linear_unit, "metre");
  ASSERT_TRUE(r->record.georeference.has_value());
  // No residual was given, and the record leaves it absent instead of reporting a perfect fit of
  // zero.
  EXPECT_FALSE(r->record.georeference->residual_rms_m.has_value());
  EXPECT_EQ(r->record.georeference->rotation_deg, 90.0);
  EXPECT_EQ(r->record.georeference->tx, 100.0);
  // The local square 0..1 plus the origin (1, 2) turned: E = -y - 2 + 100 from 97 to 98,
  // snapped to the grid of 0.5 m in feet.
  const double g = 0.5 * 3937.0 / 1200.0;
  EXPECT_EQ(r->record.gsd, g);
  // The pixel is about 1.6404 feet and 97 / 1.6404 is 59.13, so the left edge is 59 pixels from
  // zero, near 96.785.
  EXPECT_EQ(r->record.x0, std::floor(97.0 / g) * g);
  std::ifstream prj(f.path() / "out" / "p.prj");
  std::string text((std::istreambuf_iterator<char>(prj)), {});
  EXPECT_EQ(text, "PROJCS[\"grid\"]");

  // Over a mesh in feet, the metre similarity would misplace everything: refused.
  o.units = GridUnit::InternationalFoot;
  Sink refused_sink;
  const auto refused = run_ortho(o, refused_sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      ortho_error_message(refused.error()).starts_with("the georeference maps local metres"));

  // A georeference made for a mesh in its own feet places it; over metres it is refused.
  o.georeference->local_unit = GridUnit::InternationalFoot;
  Sink feet_sink;
  const auto placed = run_ortho(o, feet_sink);
  ASSERT_TRUE(placed.has_value()) << ortho_error_message(placed.error());
  EXPECT_EQ(placed->record.mesh_linear_unit, "international foot");
  // The same georeference now expects feet while the mesh is in metres: a mismatch is refused in
  // this direction too.
  o.units = GridUnit::Metre;
  Sink metre_sink;
  const auto wrong = run_ortho(o, metre_sink);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(ortho_error_message(wrong.error()),
            "the georeference maps local international feet onto the grid, but this mesh's own "
            "coordinates are in metre; applying it would misplace every vertex and height. Render "
            "the mesh without the georeference, or say --units ft if its coordinates really are "
            "international feet.");
}

TEST(RunOrtho, StopPointsLeaveNothingWritten) {
  struct Row {
    std::string trigger;  // the stop arrives with this line
    // How many lines may still follow the trigger. It is an exact count, so a run that goes on
    // printing after the stop fails the test.
    std::size_t lines_after;
  };
  const Row rows[] = {
      {"SRSOrigin", 0},        // before the parse
      {"  T1: drawn=", 0},     // during the last tile: before writing
      {"  T0: rendering", 2},  // the current tile finishes, the next is not started
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.trigger);
    TestFolder f;
    // Two tiles are needed so that a stop can fall between them as well as before the first and
    // during the last.
    make_export(f, wkt_with_unit("metre"), "0,0,0", {{{0, 0, 1, 1, 0}}, {{1, 0, 2, 1, 0}}});
    Sink sink;
    sink.stop_at = [&](const std::string& l) { return l.starts_with(row.trigger); };
    const auto r = run_ortho(options_for(f, 0.5), sink);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(ortho_error_message(r.error()), "the run was stopped before it wrote anything");
    // The output folder was made beforehand and must remain, with nothing in it.
    EXPECT_TRUE(std::filesystem::is_empty(f.path() / "out"));
    const auto at = std::find_if(sink.lines.begin(), sink.lines.end(), [&](const std::string& l) {
      return l.starts_with(row.trigger);
    });
    // The subtraction leaves out the trigger line itself. If the trigger never came, the result is
    // -1, which becomes a huge unsigned number and fails the comparison.
    EXPECT_EQ(static_cast<std::size_t>(sink.lines.end() - at - 1), row.lines_after);
  }
}

// Stops at the n-th time the run asks, wherever that falls.
class CountingSink final : public kestry::LineSink {
 public:
  explicit CountingSink(int stop_at) : stop_at_(stop_at) {}
  void line(std::string_view) override {}
  // The test is >= and not ==, so every ask after the n-th is also answered with a stop.
  bool stop_requested() const override { return ++asks_ >= stop_at_; }
  int asks() const { return asks_.load(); }

 private:
  int stop_at_;
  // Mutable because asking is a const call, and atomic so that the count stays right if parallel
  // steps ask from several threads.
  mutable std::atomic<int> asks_{0};
};

TEST(RunOrtho, AStopAtAnyAskLeavesNoProduct) {
  // A stop while the products are written ends the run like one while it draws: stopped, and
  // the output folder holds nothing of it.
  bool stopped_while_writing = false;
  // Each round stops one ask later, on a fresh folder, until a round has more asks allowed than
  // the run makes and it finishes. New stop points are covered without a change here, up to the
  // bound of 100.
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("stopped at ask " + std::to_string(stop_at));
    ASSERT_LT(stop_at, 100) << "the run never finished";
    TestFolder f;
    make_export(f, wkt_with_unit("metre"), "0,0,0", {{{0, 0, 1, 1, 0}}, {{1, 0, 2, 1, 0}}});
    CountingSink sink(stop_at);
    const auto r = run_ortho(options_for(f, 0.5), sink);
    if (r.has_value()) {
      EXPECT_EQ(r->files.size(), 7u);  // with the .prj of each image
      break;
    }
    const auto* stopped = std::get_if<OrthoError::Stopped>(&r.error().value);
    ASSERT_NE(stopped, nullptr) << ortho_error_message(r.error());
    EXPECT_TRUE(std::filesystem::is_empty(f.path() / "out"));
    // The count must equal the n of this round: once told to stop, the run may not ask again.
    EXPECT_EQ(sink.asks(), stop_at);
    if (stopped->while_writing) {
      stopped_while_writing = true;
      EXPECT_EQ(ortho_error_message(r.error()),
                "the run was stopped while it wrote its products; the files it had written were "
                "removed, so none is left half-made");
    }
  }
  // Without this check the loop could pass even if no stop ever fell in the writing phase, leaving
  // the removal of files untested.
  EXPECT_TRUE(stopped_while_writing);
}

TEST(RunOrtho, OtherRefusals) {
  TestFolder f;
  // One tile without squares: the export is found and read, but there is no vertex to take an
  // extent from.
  make_export(f, wkt_with_unit("metre"), "0,0,0", {{}});
  Sink sink;
  auto o = options_for(f, 0.5);
  const auto empty = run_ortho(o, sink);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(ortho_error_message(empty.error()),
            "the export has no vertices; pass --bbox or check the tiles");

  // A prefix that ends in "/" or "/." writes its products into the folder it names.
  const std::string in = o.input.string();
  // The prefixes are joined as strings so that endings such as a slash, a slash and dot, or a
  // double slash reach the check as typed.
  for (const std::string& prefix :
       {in + "/OBJ/p", in + "/p", in + "/", in + "/.", in + "/OBJ/", in + "/OBJ/.", in + "//"}) {
    SCOPED_TRACE(prefix);
    o.output = prefix;
    Sink quiet;
    const auto inside = run_ortho(o, quiet);
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(ortho_error_message(inside.error()),
              "the output prefix " + prefix + " lies inside the mesh export " + in +
                  "; nothing is ever written into an export. Choose an output folder outside it.");
    // An empty sink shows that the refusal came before the export was listed or read.
    EXPECT_TRUE(quiet.lines.empty());
  }
  // Nothing was written into the export.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(o.input)) {
    if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(o.input));
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::string>{"OBJ/Data/T0/T0.mtl", "OBJ/Data/T0/T0.obj", "metadata.xml"}));
}

TEST(RunOrtho, OutputFolderMustExistBeforeRendering) {
  TestFolder f;
  make_export(f, wkt_with_unit("metre"), "0,0,0", {{{0, 0, 1, 1, 0}}});
  f.write("a-file", "");
  // The three cases are an absent folder, an absent folder within an absent one, and a name that
  // exists but is a regular file.
  for (const std::string folder : {"missing", "missing/deeper", "a-file"}) {
    SCOPED_TRACE(folder);
    auto o = options_for(f, 0.5);
    o.output = f.path() / folder / "p";
    Sink sink;
    const auto r = run_ortho(o, sink);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(ortho_error_message(r.error()),
              "the output prefix " + o.output.string() + " names the folder " +
                  (f.path() / folder).string() +
                  " for its products, which is not an existing folder. Create it, or choose an "
                  "output prefix in an existing folder.");
    // Refused before the export is even read, let alone rendered.
    EXPECT_TRUE(sink.lines.empty());
  }
}

TEST(OrthoPoolThreads, ZeroMeansTheDefault) {
  // The environment is passed in as a function, so the results do not depend on the variables of
  // the machine running the test.
  const kestry::EnvLookup none = [](const char*) { return std::optional<std::string>(); };
  const kestry::EnvLookup rayon = [](const char* name) {
    return std::string(name) == "RAYON_NUM_THREADS" ? std::optional<std::string>("3")
                                                    : std::nullopt;
  };
  EXPECT_EQ(ortho_pool_threads(std::nullopt, none), 0u);
  EXPECT_EQ(ortho_pool_threads(0, none), 0u);
  // An explicit 0 counts as not given and lets the variable decide; the 5 in the next check is a
  // real choice and wins over the variable's 3.
  EXPECT_EQ(ortho_pool_threads(0, rayon), 3u);
  EXPECT_EQ(ortho_pool_threads(5, rayon), 5u);
}

// Surrounding white space is trimmed, and placeholder words such as Unknown or LOCAL count as no
// declared CRS, just like blank or absent text.
TEST(DeclaredCrsWkt, Forms) {
  EXPECT_EQ(declared_crs_wkt(std::string("  PROJCS[x] \n")), "PROJCS[x]");
  EXPECT_EQ(declared_crs_wkt(std::string("Unknown")), std::nullopt);
  EXPECT_EQ(declared_crs_wkt(std::string(" LOCAL ")), std::nullopt);
  EXPECT_EQ(declared_crs_wkt(std::string("  ")), std::nullopt);
  EXPECT_EQ(declared_crs_wkt(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace mesh_ortho
