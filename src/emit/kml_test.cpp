/*
 * Tests the KML disclosure and reader, the footprint radii, the Global Mapper line check and the
 * refusals shared by the geodetic writers. The KML tests work on text in memory, and some pass a
 * document through the writer or the escape and back through the parser. The writer tests build a
 * project of one frame and call each writer through a common function pointer type, in a temporary
 * folder whose content is checked afterwards. They hold both the refusal and the absence of a file
 * to be part of the behaviour.
 */
#include "emit/kml.h"

#include "base/test_support.h"
#include "emit/footprints.h"
#include "emit/gis.h"
#include "emit/globalmapper.h"
#include "georef/frame_values.h"

#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Reports a parse error without stopping the test, because a fatal gtest assertion cannot be used
// in a function that returns a value. The caller then goes on with an empty document.
KmlDocument parse(std::string_view text) {
  auto doc = parse_kml_placemarks(text, "t.kml");
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : format_tool_error(doc.error()));
  return doc.value_or(KmlDocument{});
}

TEST(KmlDocument, DisclosureNamesDatumAndAltitudeInOrder) {
  PrepOptions options;
  const GeoidChoice column;
  Georeference none;
  none.georef_class = GeorefClass::A;
  const std::string plain = kml_disclosure(none, options, column);
  // Without a CRS there is no note, so the full stop follows UNKNOWN directly.
  EXPECT_NE(plain.find("Kestry:Datum=UNKNOWN. The coordinates"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Altitude is the PosC Height column (orthometric"), std::string::npos);

  Georeference with_crs = none;
  with_crs.crs = Crs{};
  with_crs.crs->label_code_realisation = "NAD83(2011)";
  const std::string noted = kml_disclosure(with_crs, options, column);
  EXPECT_NE(noted.find("UNKNOWN (the identified grid is conventionally published as NAD83(2011),"),
            std::string::npos);

  PrepOptions wgs = options;
  wgs.datum_wgs84 = true;
  const std::string asserted = kml_disclosure(with_crs, wgs, column);
  EXPECT_NE(asserted.find("Kestry:Datum=WGS-84, ASSERTED by --datum wgs84 --i-know"),
            std::string::npos);
  // The CRS is still set here; the assertion has to suppress the note about the grid.
  EXPECT_EQ(asserted.find("conventionally published"), std::string::npos);

  Georeference class_b = none;
  class_b.georef_class = GeorefClass::B;
  GeoidChoice h_ell;
  h_ell.use_h_ell = true;
  // The class selects the H_Ell wording. The choice is neither applied nor measured yet, so
  // nothing is said about a separation.
  EXPECT_NE(kml_disclosure(class_b, options, h_ell).find("Altitude is the PosC H_Ell column"),
            std::string::npos);
  // With the raw capture's separation taken off, the altitudes are orthometric, and say so.
  GeoidChoice applied = h_ell;
  applied.kind = GeoidChoice::Kind::Applied;
  // The median is given as -31.25 and has to appear with three decimals, as -31.250, beside the 12
  // fixes.
  applied.measurement = GeoidSeparation{"rtk.gga", -31.25, 0.0, 12};
  applied.applied = applied.measurement->separation_m;
  const std::string orthometric = kml_disclosure(class_b, options, applied);
  EXPECT_NE(orthometric.find("Altitude is orthometric: the PosC H_Ell column (ellipsoidal), less "
                             "the -31.250 m geoid separation the raw capture's rtk.gga publishes "
                             "(the median of its 12 fixes at the photos' times)"),
            std::string::npos)
      << orthometric;

  // Written escaped, read back as its first run, which already names the datum.
  const std::string doc = kml_document(with_crs, options, column, "A & B", "");
  EXPECT_NE(doc.find("<name>A &amp; B</name>"), std::string::npos);
  EXPECT_NE(doc.find("&quot;Not specified (based on GRS 1980 ellipsoid)&quot;"), std::string::npos);
  const KmlDocument back = parse(doc);
  EXPECT_TRUE(discloses_datum(back.description)) << back.description;
  // These words follow the first escaped quotation mark, so they lie beyond the first run even
  // though the document contains them.
  EXPECT_EQ(back.description.find("Not specified"), std::string::npos);
}

// One document covers the reader's edge cases: a second description, a name with a reference,
// tuples that are too short and too long, mixed white space, a self-closed Placemark inside
// another, and a placemark without coordinates.
TEST(KmlReader, PlacemarksRunsAndTuples) {
  const KmlDocument doc = parse(
      "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
      "<description>first</description><description>second</description>"
      "<Placemark><name>C1_a &amp; b</name><Point><coordinates>1,2</coordinates></Point>"
      "</Placemark>"
      "<Placemark><name>C1_x</name><altitudeMode> absolute </altitudeMode>"
      "<coordinates>\n 1,2,3,4\t5,6,7 </coordinates></Placemark>"
      "<Placemark><name>open</name>"
      "<kml:Placemark/>"
      "</Placemark>"
      "<Placemark><name>none</name></Placemark>"
      "</Document></kml>");
  EXPECT_EQ(doc.description, "first");
  // The self-closed kml:Placemark is not counted and does not end the placemark named "open"
  // around it.
  ASSERT_EQ(doc.placemarks.size(), 4u);
  EXPECT_EQ(doc.placemarks[0].name, "C1_a & b");
  EXPECT_EQ(doc.placemarks[0].coordinates.size(), 1u);
  EXPECT_EQ(doc.placemarks[0].first[0], 1.0);
  // "1,2" has no third part, so the altitude is NaN and not 0, which would look like a real
  // height.
  EXPECT_TRUE(std::isnan(doc.placemarks[0].first[2]));
  EXPECT_EQ(doc.placemarks[0].altitude_mode, "");
  EXPECT_EQ(doc.placemarks[1].altitude_mode, "absolute");
  ASSERT_EQ(doc.placemarks[1].coordinates.size(), 2u);
  // The tuple was "1,2,3,4"; its fourth part is dropped.
  EXPECT_EQ(doc.placemarks[1].first, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(doc.placemarks[1].coordinates[1], (std::array<double, 3>{5, 6, 7}));
  // With no tuple at all the initial zeros remain, unlike the NaN left by an incomplete tuple.
  EXPECT_EQ(doc.placemarks[3].first, (std::array<double, 3>{0, 0, 0}));

  // The Document element is closed by the wrong end tag, which must come back as a Parse error and
  // not as a partial document.
  auto bad = parse_kml_placemarks("<kml><Document></kml>", "bad.kml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(std::holds_alternative<ToolError::Parse>(bad.error().value));
}

TEST(KmlReader, OnlyAKmlRootInTheKml22NamespaceIsReadByItsConsumers) {
  const std::string ns = "http://www.opengis.net/kml/2.2";
  struct Case {
    std::string document;
    bool passes;
    std::string failure_part;
  };
  // The passing cases include a namespace written with a character reference, which has to be
  // resolved before the comparison, and a prefixed root whose own declaration outranks a foreign
  // default. In the k:kml case that fails, the default namespace is the right one but does not
  // apply to a prefixed name.
  const Case cases[] = {
      {"<kml xmlns=\"" + ns + "\"><Document/></kml>", true, ""},
      {"<?xml version=\"1.0\"?>\n<kml xmlns='http:&#47;/www.opengis.net/kml/2.2'/>", true, ""},
      {"<k:kml xmlns:k=\"" + ns + "\" xmlns=\"urn:other\"><k:Document/></k:kml>", true, ""},
      {"<kml xmlns=\"http://www.opengis.net/kml/2.3\"><Document/></kml>",
       false,
       "the root element is <kml> in the namespace \"http://www.opengis.net/kml/2.3\" where"},
      {"<kml><Document/></kml>", false, "the root element is <kml> in the namespace (none)"},
      {"<k:kml xmlns=\"" + ns + "\"><k:Document/></k:kml>", false, "in the namespace (none)"},
      {"<gpx xmlns=\"" + ns + "\"/>", false, "the root element is <gpx> in the namespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto doc = parse_kml_placemarks(c.document, "t.kml");
    ASSERT_TRUE(doc) << format_tool_error(doc.error());
    const auto failure = kml_namespace_failure(*doc);
    EXPECT_EQ(!failure, c.passes);
    if (failure) {
      EXPECT_NE(failure->find(c.failure_part), std::string::npos) << *failure;
    }
  }
  // The same attribute twice on one tag is not well-formed XML, so it must fail to parse instead
  // of yielding either value.
  auto broken = parse_kml_placemarks("<kml xmlns=\"a\" xmlns=\"b\"/>", "t.kml");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<ToolError::Parse>(broken.error().value));
}

// A frame name that needs references in XML is one name when read back, whichever references
// and however many: the re-read compares it with the frame it names.
TEST(KmlReader, EscapedNamesComeBackWhole) {
  // The names include markup, a CDATA end mark, text that already looks like references, and
  // multi-byte UTF-8. The one holding "&amp;" and "&#x41;" shows that references are resolved once
  // only: they must come back as those literal characters, not as "&" and "A".
  for (const std::string name : {"q'uote_c1",
                                 "<script>alert(1)<!--_c1",
                                 "]]>&amp;&#x41;_c1",
                                 "a;b&c|d>e_c1",
                                 "&_c1",
                                 "\xc3\xa9\xe6\xbc\xa2_c1"}) {
    SCOPED_TRACE(name);
    const std::string escaped = xml_escape(name).value();
    // The spaces around the name must be trimmed away, and the mode starts with a character
    // reference to show that it is resolved in the same way as a name.
    const KmlDocument doc = parse("<kml><Document><Placemark><name> " + escaped +
                                  " </name><altitudeMode>&#x61;bsolute</altitudeMode>"
                                  "</Placemark></Document></kml>");
    ASSERT_EQ(doc.placemarks.size(), 1u);
    EXPECT_EQ(doc.placemarks[0].name, name);
    EXPECT_EQ(doc.placemarks[0].altitude_mode, "absolute");
  }
}

TEST(Footprints, RadiiFollowTheCutAngle) {
  const double theta89 = 89.0 * std::numbers::pi / 180.0;
  // Looking straight down: the camera's z axis is ENU down, so every 12 m point is inside.
  const Mat3 down = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  // With the ground 1.303 m below, a point 12 m out lies about 83.8 degrees from straight down,
  // still within the 89 degree cut, so each ray keeps the full radius.
  for (double r : footprint_radii(down, theta89)) EXPECT_EQ(r, 12.0);

  // Looking north along the horizon: behind the camera nothing is inside at any radius.
  const Mat3 north = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
  // The third row is the viewing axis, here north. The point 12 m ahead is only about 6.2 degrees
  // off that axis, while a point behind has a negative depth and so lies more than 90 degrees off
  // it at any distance.
  const auto radii = footprint_radii(north, theta89);
  EXPECT_EQ(radii[0], 12.0);  // straight ahead, 1.303 m below: inside the 89 degree cut
  EXPECT_EQ(radii[18], 0.0);  // straight behind
  for (double r : radii) EXPECT_TRUE(r >= 0.0 && r <= 12.0);

  // A NaN rotation counts as outside everywhere.
  const double nan = std::nan("");
  const Mat3 broken = {{{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}}};
  for (double r : footprint_radii(broken, theta89)) EXPECT_EQ(r, 0.0);
}

TEST(GlobalMapper, LinesWithoutFourFields) {
  const std::string text =
      "Filename,Latitude,Longitude,Elevation\r\n"
      "a,1,2,3\n"
      "\n"
      "b,1,2,3\n"
      "c,1,2,3,4\n"
      "d,1,2\n";
  // The blank line is not counted: the header is 1, a is 2 and b is 3, so c with five fields is 4
  // and d with three is 5.
  EXPECT_EQ(lines_without_four_fields(text, 24), (std::vector<std::uint64_t>{4, 5}));
  std::string many = "h\n";
  for (int i = 0; i < 30; ++i) many += "x\n";
  const auto first = lines_without_four_fields(many, 24);
  // Thirty bad lines follow the header, and the limit stops the list at 24 entries, numbered 2 to
  // 25.
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(first.front(), 2u);
  EXPECT_EQ(first.back(), 25u);
}

// A project of one class-A frame whose Name is given.
struct OneFrame {
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp stamp;
  // Column 0 is where the frame's Name is kept. The other columns and the camera stay at their
  // defaults, which is enough for the writers to succeed when the name is acceptable.
  explicit OneFrame(std::string name) {
    Frame frame;
    frame.columns[0] = std::move(name);
    project.frames.push_back(frame);
    georeference.georef_class = GeorefClass::A;
  }
  EmitContext context() const { return EmitContext{project, georeference, options, stamp}; }
};

// Runs each name through four writers, as the two kinds of file differ in what they can hold: a
// comma or a quotation mark is refused in the comma-separated files only, while control characters
// and a path are refused in all four.
TEST(GisCarriers, RefuseNamesTheirFileCannotCarry) {
  struct Case {
    std::string name;
    bool comma_files_refuse;
    bool kml_refuses;
  };
  const std::vector<Case> cases = {
      {"a,b", true, false},
      {"quote\"d", true, false},  // XML writes it as &quot;
      {"line\nfeed", true, true},
      {"carriage\rreturn", true, true},
      {std::string("bell\x07"), true, true},
      {"../up", true, true},
  };
  testing::TestFolder folder("gis_names");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneFrame one(c.name);
    const fs::path root = folder.path() / "pkg";
    const auto context = one.context();
    using Writer = Result<std::vector<fs::path>> (*)(const EmitContext&, const fs::path&);
    const std::vector<std::pair<Writer, bool>> writers = {
        {&write_gis_geodetic, c.comma_files_refuse},
        {&write_globalmapper_positions, c.comma_files_refuse},
        {&write_gis_cameras_kml, c.kml_refuses},
        {&write_footprints_kml, c.kml_refuses},
    };
    // The writers share one root within a case, so an accepted KML file may already be there when
    // a later writer runs.
    for (const auto& [writer, refuses] : writers) {
      auto result = writer(context, root);
      if (!refuses) {
        EXPECT_TRUE(result.has_value()) << format_tool_error(result.error());
        continue;
      }
      ASSERT_FALSE(result.has_value());
      ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(result.error().value))
          << format_tool_error(result.error());
      // The message has to name the camera as well as the frame; the frame's default camera
      // appears as C1.
      EXPECT_NE(format_tool_error(result.error()).find("C1 frame named"), std::string::npos);
    }
    // Unconditional because each case in the table expects the comma files to refuse. A case that
    // they accept would need these two checks to depend on its flag.
    EXPECT_FALSE(fs::exists(root / "packages" / "gis" / "geodetic.csv"));
    EXPECT_FALSE(fs::exists(root / "packages" / "globalmapper" / "image_positions.csv"));
    // Clears what the KML writers left, so that the next case starts without a package.
    fs::remove_all(root);
  }
}

// The frame's name is an ordinary one, so the class alone must cause the refusal.
TEST(GisCarriers, ClassCRefusesEveryGeodeticFile) {
  OneFrame one("0001");
  one.georeference.georef_class = GeorefClass::C;
  testing::TestFolder folder("gis_class_c");
  const auto context = one.context();
  using Writer = Result<std::vector<fs::path>> (*)(const EmitContext&, const fs::path&);
  const std::vector<std::pair<Writer, std::string>> writers = {
      {&write_gis_geodetic, "gis/geodetic.csv"},
      {&write_gis_cameras_kml, "gis/cameras.kml"},
      {&write_globalmapper_positions, "globalmapper/image_positions.csv"},
      {&write_footprints_kml, "footprints.kml"},
  };
  for (const auto& [writer, label] : writers) {
    SCOPED_TRACE(label);
    auto result = writer(context, folder.path());
    ASSERT_FALSE(result.has_value());
    // The whole message is compared, not a part: the four writers must give the same text and
    // differ only in the label.
    EXPECT_EQ(format_tool_error(result.error()),
              "refused: " + label +
                  ": this project is class C - every PosC Latitude/Longitude lies within one "
                  "arc-minute of (0, 0), so it carries a local frame written as pseudo-geodetic "
                  "(G1). No geodetic output is written: no EXIF coordinate, no KML, no "
                  "geodetic.csv and no CRS. The local-frame packages under packages/ are written "
                  "as usual.");
  }
  // Nothing may be created at all, not even a folder, so the refusal has to come before any writer
  // touches the disk.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace kestry
