/*
 * Pins down how a delivery's position is read from metadata.xml, overridden by the operator and
 * written out again as georef.txt, georef.prj and the OBJ header comment. The early tests feed
 * literal strings to the small parsers; the later ones fill a DeliveryMetadata, by hand or by
 * reading a temporary folder tree, and compare the text made from it. Many expected texts are
 * whole strings, so rewording a message or a line breaks a test. Tests that touch the disk each
 * make their own TempDir, so none depends on another having run. The last two build their WKT from
 * the EPSG catalog instead of a literal.
 */
#include "delivery.h"

#include "geo/epsg_catalog.h"
#include "test_support.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace objmerge {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Five nested AUTHORITY codes (7030, 6326, 9122, 4326, 9001) come before the outermost one, 32633,
// so a scan that took the first match would answer 7030. The text holds no line break, which lets
// GeorefTxt.Lines paste it unchanged into an expected one-line "WKT:" entry.
const char* UTM_WKT =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
    "6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
    "AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"32633\"]]";

TEST(ParseXyz, Table) {
  struct Row {
    const char* text;
    // nullopt means parse_xyz must refuse the text.
    std::optional<std::string> normalised;
  };
  // Trimming covers tabs and the UTF-8 no-break space (C2 A0) as well as plain blanks. Each number
  // keeps its spelling: "+1e2" is not rewritten as 100. Refused are a piece count other than
  // three, an empty piece, which is also what a trailing comma leaves, a nan and any separator but
  // the comma.
  const Row rows[] = {
      {"500000.5, 4000000, 120", "500000.5,4000000,120"},
      {" 1 ,\t2,3\xC2\xA0", "1,2,3"},
      {"-0,+1e2,.5", "-0,+1e2,.5"},
      {"1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1,2,3,", std::nullopt},
      {"1,2,nan", std::nullopt},
      {"1,,3", std::nullopt},
      {"1;2;3", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = parse_xyz(row.text);
    // Once both sides agree, v alone decides whether row.normalised may be dereferenced. A failure
    // leaves the whole test, so the rows after it are not run.
    ASSERT_EQ(v.has_value(), row.normalised.has_value());
    if (v) {
      EXPECT_EQ(v->text, *row.normalised);
    }
  }
  // The table compares only the text, so the parsed numbers are checked here. Exact equality works
  // because 500000.5 has an exact binary form, and the first row has already shown that this input
  // is accepted.
  const auto v = parse_xyz("500000.5, 4000000, 120");
  EXPECT_EQ(v->x, 500000.5);
  EXPECT_EQ(v->y, 4000000.0);
  EXPECT_EQ(v->z, 120.0);
}

TEST(XmlElementText, Rule) {
  // The blanks come back too; trimming is the caller's step.
  EXPECT_EQ(xml_element_text("<a><SRS> x </SRS></a>", "SRS"), " x ");
  EXPECT_EQ(xml_element_text("<SRS a=\"1\">x</SRS>", "SRS"), std::nullopt);
  EXPECT_EQ(xml_element_text("<SRS/>", "SRS"), std::nullopt);
  EXPECT_EQ(xml_element_text("<SRS>x", "SRS"), std::nullopt);
  // Only the first opening tag counts.
  EXPECT_EQ(xml_element_text("<SRS>x<SRSOrigin>1,2,3</SRSOrigin>", "SRS"), std::nullopt);
  // The name must be followed at once by ">", so "<SRSOrigin>" is not taken for "<SRS>" and the
  // search goes on to the real one. The same holds for the closing tags.
  EXPECT_EQ(xml_element_text("<SRSOrigin>1,2,3</SRSOrigin><SRS>w</SRS>", "SRS"), "w");
}

TEST(AuthorityScan, OutermostOnly) {
  EXPECT_EQ(wkt_authority_code(UTM_WKT), "32633");
  // The authority's name is matched without regard to case.
  EXPECT_EQ(wkt_authority_code("GEOGCS[\"x\",AUTHORITY[\"epsg\",\"4326\"]]"), "4326");
  // 4326 belongs to the GEOGCS inside. Returning it would label a projected system with the code
  // of its geographic base.
  EXPECT_EQ(wkt_authority_code("PROJCS[\"x\",GEOGCS[\"y\",AUTHORITY[\"EPSG\",\"4326\"]]]"),
            std::nullopt);
  // WKT 2 states its code with ID, which this scan does not read.
  EXPECT_EQ(wkt_authority_code("PROJCRS[\"x\",ID[\"EPSG\",32633]]"), std::nullopt);
  EXPECT_EQ(wkt_authority_code("PROJCS[\"x\",AUTHORITY[\"ESRI\",\"102100\"]]"), std::nullopt);
  // The quoted name contains the keyword itself, and the real element's code holds a letter; the
  // answer must be none.
  EXPECT_EQ(wkt_authority_code("PROJCS[\"AUTHORITY[\",AUTHORITY[\"EPSG\",\"12a\"]]"), std::nullopt);
  // Round brackets are accepted, and the kinds need not pair up: here AUTHORITY opens with "(" and
  // closes with "]".
  EXPECT_EQ(wkt_authority_code("PROJCS(\"x\",AUTHORITY(\"EPSG\",\"2056\"])"), "2056");
}

TEST(OneLineWkt, JoinsTrimmedLines) {
  // Each line is trimmed, which also drops the carriage return, and the lines left are joined with
  // one space. Blank lines at the ends add nothing, and the blank inside "a b" stays.
  EXPECT_EQ(one_line_wkt("\n  PROJCS[\"a b\",\r\n\t  GEOGCS[\"c\"]]  \n\n"),
            "PROJCS[\"a b\", GEOGCS[\"c\"]]");
}

TEST(DeliveryMetadata, SearchAndParse) {
  TempDir dir;
  const auto data = dir / "Model" / "OBJ" / "Data";
  std::filesystem::create_directories(data);
  // A folder named metadata.xml is skipped; the search goes on upwards to Model.
  std::filesystem::create_directories(data / "metadata.xml");
  // Model is two above the tile folder, the last level searched. The quotes are written as
  // entities and the WKT spans two lines, to test unescaping and trimming together.
  write_file(dir / "Model" / "metadata.xml",
             "<?xml version=\"1.0\"?>\n<ModelMetadata>\n<SRS>\n  PROJCS[&quot;a&quot;,\n  "
             "UNIT[&quot;US survey foot&quot;,0.3048006096]]\n</SRS>\n<SRSOrigin>500000.5, "
             "4000000, 120</SRSOrigin>\n</ModelMetadata>\n");
  auto m = read_delivery_metadata(data, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->metadata_path, dir / "Model" / "metadata.xml");
  // Only the ends are trimmed: the line break and indent inside the WKT survive reading and are
  // joined later, when a one-line form is needed.
  EXPECT_EQ(m->metadata_srs, "PROJCS[\"a\",\n  UNIT[\"US survey foot\",0.3048006096]]");
  EXPECT_EQ(m->metadata_origin->text, "500000.5,4000000,120");
  // The unit in brackets is the name from the WKT's UNIT element.
  EXPECT_EQ(obj_header_comment(*m),
            "# SRSOrigin: 500000.5,4000000,120 (US survey foot)\n# WKT in georef.txt\n");
  EXPECT_EQ(missing_metadata_warning(*m), std::nullopt);

  // Three levels up is too far.
  TempDir far;
  // Counting up from Data, OBJ is one above, Model two and the root of `far` three, so the file
  // there must not be found.
  std::filesystem::create_directories(far / "Model" / "OBJ" / "Data");
  write_file(far / "metadata.xml", "<SRSOrigin>1,2,3</SRSOrigin>");
  auto none =
      read_delivery_metadata(far / "Model" / "OBJ" / "Data", std::nullopt, std::nullopt, false);
  // Finding no metadata.xml is not an error: the result is a value without a path, and the gap is
  // reported by the warning and the header comment.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->metadata_path);
  EXPECT_EQ(obj_header_comment(*none), "# SRSOrigin: none (local frame); see georef.txt\n");
  const auto warning = missing_metadata_warning(*none);
  ASSERT_TRUE(warning);
  EXPECT_TRUE(
      warning->starts_with("objmerge: warning: no metadata.xml beside, one above or two above " +
                           (far / "Model" / "OBJ" / "Data").string() +
                           ", so nothing states where these tiles are: the OBJ vertices"));
  EXPECT_TRUE(warning->ends_with("or work from a delivery that carries its own metadata.xml."));
  // The same folder as before, but asking for the origin to be applied turns the missing origin
  // into an error, since there is nothing to add to the vertices.
  auto apply =
      read_delivery_metadata(far / "Model" / "OBJ" / "Data", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(apply);
  EXPECT_TRUE(std::holds_alternative<DeliveryError::NoOriginToApply>(apply.error().value));
}

TEST(DeliveryMetadata, Refusals) {
  struct Row {
    const char* xml;
    std::string error;  // empty: accepted
  };
  // An <SRS> of blanks counts as absent, while a <SRSOrigin> that is present but unreadable is
  // refused, not treated as missing; the message quotes it trimmed. Either element alone is enough
  // to be accepted.
  const Row rows[] = {
      {"<M></M>", "names neither <SRS> nor <SRSOrigin>"},
      {"<SRS>  </SRS>", "names neither <SRS> nor <SRSOrigin>"},
      {"<SRSOrigin>1,2</SRSOrigin>", "<SRSOrigin> is \"1,2\", not the three"},
      {"<SRSOrigin> 1,2,3,4 </SRSOrigin>", "<SRSOrigin> is \"1,2,3,4\", not the three"},
      {"<SRSOrigin>nan,1,2</SRSOrigin>", "<SRSOrigin> is \"nan,1,2\", not the three"},
      {"<SRS>LOCAL_CS[\"x\"]</SRS>", ""},
      {"<SRSOrigin>1,2,3</SRSOrigin>", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    auto m = parse_delivery_metadata(row.xml, "m.xml", DeliveryMetadata{});
    if (row.error.empty()) {
      EXPECT_TRUE(m);
    } else {
      ASSERT_FALSE(m);
      // Only a part of the message is compared, so the wording around it may change.
      EXPECT_NE(delivery_error_message(m.error()).find(row.error), std::string::npos)
          << delivery_error_message(m.error());
    }
  }
}

TEST(GeorefTxt, Lines) {
  DeliveryMetadata base;
  base.searched_from = "M/OBJ/Data";

  DeliveryMetadata only_origin = base;
  only_origin.metadata_path = "M/metadata.xml";
  only_origin.metadata_origin = parse_xyz("1,2,3");
  // An origin without a WKT leaves the units unknown, because the unit's name comes only from the
  // WKT.
  EXPECT_EQ(georef_txt_text(only_origin),
            "Kestry georef 1\n"
            "WKT: none (local frame)\n"
            "SRSOrigin: 1,2,3\n"
            "Units: unknown - operator must assert\n"
            "Z: the mesh's own heights, system not stated - this delivery names no vertical "
            "datum\n"
            "EPSG: none\n"
            "Source: metadata.xml at M/metadata.xml\n"
            "Origin applied: no - OBJ vertices are local; add SRSOrigin to get CRS coordinates\n");

  // Both sources are filled in, so each assertion must win and each overridden value must survive
  // in a Note. Units has to be the grid's metre, not the degree that comes earlier in UTM_WKT.
  DeliveryMetadata both = base;
  both.metadata_path = "M/metadata.xml";
  both.metadata_srs = std::string("PROJCS[\"old\",\n UNIT[\"metre\",1]]");
  both.metadata_origin = parse_xyz("1,2,3");
  both.asserted_origin = parse_xyz("10, 20, 30");
  both.asserted_wkt = std::make_pair(std::string(UTM_WKT), std::filesystem::path("utm.prj"));
  both.apply_origin = true;
  EXPECT_EQ(
      georef_txt_text(both),
      std::string("Kestry georef 1\n") + "WKT: " + UTM_WKT +
          " (asserted by operator with --wkt-file utm.prj; unverified by this tool)\n"
          "SRSOrigin: 10,20,30 (asserted by operator with --srs-origin; unverified by this tool)\n"
          "Units: metre\n"
          "Z: the mesh's own heights, system not stated - no height system is named with the "
          "grid\n"
          "EPSG: 32633\n"
          "Source: metadata.xml at M/metadata.xml\n"
          "Origin applied: yes - SRSOrigin is already added to every vertex this run wrote; do "
          "not add it again\n"
          "Note: --wkt-file utm.prj overrode the <SRS> in M/metadata.xml, which said: "
          "PROJCS[\"old\", UNIT[\"metre\",1]]\n"
          "Note: --srs-origin 10,20,30 overrode the <SRSOrigin> in M/metadata.xml, which said: "
          "1,2,3\n");
  EXPECT_EQ(
      obj_header_comment(both),
      "# SRSOrigin: 10,20,30 (metre), already added to the vertices below\n# WKT in georef.txt\n");

  // An empty --wkt-file names no system: the delivery is as one that states none.
  DeliveryMetadata empty_wkt = base;
  empty_wkt.asserted_wkt = std::make_pair(std::string(), std::filesystem::path("e.prj"));
  EXPECT_EQ(georef_txt_text(empty_wkt),
            "Kestry georef 1\n"
            "WKT: none - --wkt-file e.prj holds \"\", which is neither an EPSG code (EPSG:n), a "
            "code pair (EPSG:h+v) nor WKT\n"
            "SRSOrigin: none (vertices are in the delivery's own local frame)\n"
            "Units: unknown - operator must assert\n"
            "Z: the mesh's own heights, system not stated - this delivery names no vertical "
            "datum\n"
            "EPSG: none (georef.prj is not written)\n"
            "Source: none - no metadata.xml beside, one above or two above M/OBJ/Data\n"
            "Origin applied: no\n");
}

TEST(GeorefTxt, WritesPrjOrWarnsOfAStaleOne) {
  TempDir dir;
  DeliveryMetadata m;
  m.searched_from = "D";
  m.metadata_path = "M/metadata.xml";
  m.metadata_srs = std::string("PROJCS[\"a\",\n UNIT[\"metre\",1]]");
  auto written = write_georef_txt(dir.path(), m);
  ASSERT_TRUE(written);
  // The outer value says the write succeeded; the inner optional is the warning, and there is none
  // here.
  EXPECT_FALSE(*written);
  // georef.prj keeps the WKT's own line break, while the "WKT:" line of georef.txt holds it joined
  // into one line.
  EXPECT_EQ(read_file(dir / "georef.prj"), "PROJCS[\"a\",\n UNIT[\"metre\",1]]");
  EXPECT_TRUE(
      read_file(dir / "georef.txt").starts_with("Kestry georef 1\nWKT: PROJCS[\"a\", UNIT"));

  DeliveryMetadata no_crs;
  no_crs.searched_from = "D";
  // Must follow the write above into the same folder: the georef.prj left there is what makes this
  // run warn.
  auto warned = write_georef_txt(dir.path(), no_crs);
  ASSERT_TRUE(warned);
  ASSERT_TRUE(*warned);
  EXPECT_EQ(**warned,
            "objmerge: warning: " + (dir / "georef.prj").string() +
                " was written by an earlier run and this delivery states no CRS, so that file now "
                "claims one for tiles that have none. Delete it, or convert into an empty folder.");
  EXPECT_EQ(read_file(dir / "georef.prj"), "PROJCS[\"a\",\n UNIT[\"metre\",1]]");
  // Exactly these two names: neither run may leave another file behind.
  EXPECT_EQ(testing::list_files(dir.path()),
            (std::vector<std::string>{"georef.prj", "georef.txt"}));

  // The output folder is not created on demand, and the failure is reported against georef.txt.
  auto failed = write_georef_txt(dir / "missing", m);
  ASSERT_FALSE(failed);
  EXPECT_EQ(delivery_error_message(failed.error()),
            (dir / "missing" / "georef.txt").string() + ": No such file or directory (os error 2)");
}

// GDAL reads a deprecated code as its replacement: the EPSG line gives the replacement where it
// is the WKT's system, else none and why, and georef.prj loses the code a WKT carries for
// itself. A WKT of a code in force keeps its code and its text.
TEST(GeorefTxt, DeprecatedCodeOfTheWkt) {
  struct Row {
    std::uint32_t code;  // whose WKT 1 with AUTHORITY is metadata.xml's <SRS>
    std::string line;    // the start of the EPSG line
    bool prj_as_given;
  };
  // The first row's text stops inside the bracket because only the start of that line is compared.
  // The other two end in a newline and so pin the whole line.
  const Row rows[] = {
      {26591,
       "EPSG: none (no code in force is this WKT's system: EPSG 26591 (Monte Mario (Rome) / "
       "Italy zone 1) is deprecated: EPSG replaces it with EPSG 3003 (Monte Mario / Italy zone "
       "1), which GDAL reads in its place, and which is not the same system",
       false},
      {32077,
       "EPSG: 32067 (the current code of this WKT's system: EPSG 32077 (NAD27 / BLM 17N (feet)) "
       "is deprecated, and EPSG replaces it with EPSG 32067 (NAD27 / BLM 17N (ftUS)), which PROJ "
       "finds the same system as this WKT)\n",
       false},
      {32633, "EPSG: 32633\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    TempDir dir;
    const auto wkt = kestry::epsg_wkt1_text(row.code);
    ASSERT_TRUE(wkt);
    DeliveryMetadata m;
    m.searched_from = "D";
    m.metadata_path = "M/metadata.xml";
    m.metadata_srs = *wkt;
    ASSERT_TRUE(write_georef_txt(dir.path(), m));
    const std::string txt = read_file(dir / "georef.txt");
    // The leading newline ties the match to the start of a line, so "EPSG:" further along another
    // line cannot satisfy it.
    EXPECT_NE(txt.find("\n" + row.line), std::string::npos) << txt;
    const std::string prj = read_file(dir / "georef.prj");
    if (row.prj_as_given) {
      EXPECT_EQ(prj, *wkt);
    } else {
      // The old code's digits may not appear anywhere in the file, not just in its AUTHORITY.
      EXPECT_EQ(prj.find(std::to_string(row.code)), std::string::npos) << prj;
      EXPECT_TRUE(kestry::wkt_epsg_ids(prj).empty()) << prj;
    }
  }
}

// A grid written by hand on a GEOGCS that carries a deprecated code (NAD83(CSRS98), 4140): the
// grid itself names no code, and GDAL would copy 4140 from georef.prj into the keys it writes.
TEST(GeorefTxt, DeprecatedCodeInsideTheWkt) {
  const auto code_text = kestry::epsg_wkt1_text(2153);
  ASSERT_TRUE(code_text);
  std::string wkt = *code_text;
  const std::string own = R"(,AUTHORITY["EPSG","2153"])";
  // The grid's own AUTHORITY is searched for from the end, where the outermost element keeps it.
  // The erased text includes the leading comma, so the remaining WKT stays well formed.
  const std::size_t at = wkt.rfind(own);
  ASSERT_NE(at, std::string::npos) << wkt;
  wkt.erase(at, own.size());
  // Checks that the input still carries the deprecated inner code; without it the test would pass
  // while proving nothing.
  ASSERT_NE(wkt.find(R"(AUTHORITY["EPSG","4140"])"), std::string::npos) << wkt;

  TempDir dir;
  DeliveryMetadata m;
  m.searched_from = "D";
  m.metadata_path = "M/metadata.xml";
  m.metadata_srs = wkt;
  ASSERT_TRUE(write_georef_txt(dir.path(), m));
  const std::string prj = read_file(dir / "georef.prj");
  // The quotes around the number are optional, so a code written bare is caught as well.
  static const std::regex authority(R"re(AUTHORITY\["EPSG","?([0-9]+)"?\])re");
  // Counted because the loop would also pass on a text without a single code.
  int codes = 0;
  for (std::sregex_iterator it(prj.begin(), prj.end(), authority), end; it != end; ++it) {
    const auto code = static_cast<std::uint32_t>(std::stoul((*it)[1].str()));
    EXPECT_FALSE(kestry::epsg_deprecation(code).has_value()) << code << " in " << prj;
    ++codes;
  }
  // The codes in force stay: the datum's and the ellipsoid's.
  EXPECT_GT(codes, 0) << prj;
}

}  // namespace
}  // namespace objmerge
