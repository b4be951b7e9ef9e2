/*
 * Pins down which spellings the XML, WKT and unit name helpers accept and which they turn away.
 * The XML and unit tests walk tables of input and expected result, while the WKT test checks whole
 * texts one by one. An absent result and an empty string are distinct outcomes throughout.
 */
#include "export_text.h"

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

// The tag must match to the letter, so attributes, a blank before the bracket, a self-closing tag
// or another letter case find nothing. Comments and CDATA inside the element come back undecoded.
TEST(XmlElementText, FirstPlainOpeningTagToNextClosingTag) {
  struct Row {
    const char* text;
    std::optional<std::string_view> expected;
  };
  const Row rows[] = {
      {"<a><SRS>x</SRS></a>", "x"},
      {"<SRS>  padded  </SRS>", "  padded  "},
      {"<SRS id=\"1\">x</SRS>", std::nullopt},
      {"<SRS >x</SRS>", std::nullopt},
      {"<SRS/>", std::nullopt},
      {"<SRS>never closed", std::nullopt},
      {"<SRS></SRS>", ""},
      {"<SRS><!-- c --><![CDATA[y]]></SRS>", "<!-- c --><![CDATA[y]]>"},
      {"<srs>x</srs>", std::nullopt},
      {"</SRS><SRS>b</SRS>", "b"},
  };
  for (const auto& row : rows) {
    // The trace puts the row's input into a failure message, as every row shares one expectation.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(xml_element_text(row.text, "SRS"), row.expected);
  }
}

TEST(WktLinearUnit, LastUnitElementWins) {
  // The degree of the geographic system comes first, so taking the first unit instead of the last
  // would fail here.
  const std::string wkt1 =
      "PROJCS[\"x\",GEOGCS[\"NAD83\",UNIT[\"degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],UNIT[\"US survey foot\",0.3048006096012192]]";
  const std::string wkt2 =
      "PROJCRS[\"x\",BASEGEOGCRS[\"y\",ANGLEUNIT[\"degree\",0.0174]],CS[Cartesian,2],"
      "LENGTHUNIT[\"metre\",1]]";
  EXPECT_EQ(wkt_linear_unit(wkt1), "US survey foot");
  EXPECT_EQ(wkt_linear_unit(wkt2), "metre");
  // The complete "metre" must not be returned once a later unit is cut off.
  EXPECT_EQ(wkt_linear_unit(std::string("UNIT[\"metre\",1],UNIT[\"foot")), std::nullopt);
  EXPECT_EQ(wkt_linear_unit(std::string("LOCAL_CS[\"x\"]")), std::nullopt);
  EXPECT_EQ(wkt_linear_unit(std::nullopt), std::nullopt);
  // A quoted but empty name is still found, as an empty string.
  EXPECT_EQ(wkt_linear_unit(std::string("UNIT[\"\",1]")), "");
}

TEST(ParseLinearUnitName, AcceptedSpellings) {
  struct Row {
    const char* name;
    std::optional<GridUnit> unit;
  };
  // Single underscores and outer blanks are forgiven, but the inner text must match whole: "us
  // foot" with two blanks and "ftUS", folded to "ftus", are refused.
  const Row rows[] = {
      {"International_Feet", GridUnit::InternationalFoot},
      {"US Survey Foot ", GridUnit::UsSurveyFoot},
      {"US_survey_foot", GridUnit::UsSurveyFoot},
      {"Foot_US", GridUnit::UsSurveyFoot},
      {" Meter ", GridUnit::Metre},
      {"m", GridUnit::Metre},
      {"metres", GridUnit::Metre},
      {"us-ft", GridUnit::UsSurveyFoot},
      {"ft", GridUnit::InternationalFoot},
      {"foot international", GridUnit::InternationalFoot},
      {"ftUS", std::nullopt},
      {"survey foot", std::nullopt},
      {"Foot (US)", std::nullopt},
      {"us  foot", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_linear_unit_name(row.name), row.unit);
  }
}

}  // namespace
}  // namespace mesh_ortho
