// WKT texts of the systems EPSG has deprecated, held against GDAL and pyproj. GDAL reads a
// deprecated code as its replacement, which can lie a thousand kilometres from the system the
// WKT describes, so neither georef.txt's EPSG line nor georef.prj may name one.
#include "delivery.h"
#include "test_support.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace objmerge::deprecated_oracle {
namespace {

using kestry::testing::command_output;
using kestry::testing::shell_quote;
using objmerge::testing::OBJMERGE;
using objmerge::testing::PYTHON;
using objmerge::testing::read_file;
using objmerge::testing::TempDir;
using objmerge::testing::write_file;

const std::string ORACLE = std::string(KESTRY_SOURCE_DIR) + "/objmerge/src/georef_oracle.py";

struct Form {
  std::string code;
  std::string form;  // WKT1_GDAL, WKT2_2019 or WKT1_ESRI
  std::filesystem::path wkt;
};

// The WKT forms of the deprecated systems (or of `codes`), written into `folder`.
std::vector<Form> deprecated_forms(const std::filesystem::path& folder, const std::string& codes) {
  const std::string listed = command_output(shell_quote(PYTHON) + " " + shell_quote(ORACLE) +
                                            " forms " + shell_quote(folder.string()) + " " + codes);
  std::vector<Form> forms;
  std::istringstream lines(listed);
  // The path is the rest of the line: a path read with >> would be taken apart at blanks.
  for (Form f; lines >> f.code >> f.form;) {
    std::string path;
    std::getline(lines >> std::ws, path);
    f.wkt = path;
    forms.push_back(f);
  }
  return forms;
}

// The oracle's verdict on each case: "ok ..." or "fail ...", in the order given.
std::vector<std::string> verdicts(const TempDir& dir,
                                  const std::vector<Form>& forms,
                                  const std::vector<std::filesystem::path>& outs) {
  std::string cases;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    cases += forms[i].wkt.string() + "\t" + (outs[i] / "georef.txt").string() + "\t" +
             (outs[i] / "georef.prj").string() + "\n";
  }
  const auto list = dir.write("cases.tsv", cases);
  const std::string said = command_output(shell_quote(PYTHON) + " " + shell_quote(ORACLE) +
                                          " check < " + shell_quote(list.string()));
  std::vector<std::string> out;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Every deprecated projected and compound system, each in one of the WKT forms, the forms taken
// in turn, as metadata.xml's <SRS>.
TEST(DeprecatedSystemsOracle, GeorefFilesNeverNameADeprecatedCode) {
  TempDir dir;
  const auto forms = deprecated_forms(dir.mkdir("forms"), "--rotate");
  // proj.db 9.1 holds 365 deprecated projected systems; a database that lists none would prove
  // nothing.
  ASSERT_GT(forms.size(), 300u);
  std::vector<std::filesystem::path> outs;
  for (const Form& f : forms) {
    DeliveryMetadata m;
    m.searched_from = dir.path();
    m.metadata_path = dir / "Model" / "metadata.xml";
    m.metadata_srs = read_file(f.wkt);
    outs.push_back(dir.mkdir("out/" + f.code + "-" + f.form));
    ASSERT_TRUE(write_georef_txt(outs.back(), m).has_value());
  }
  const auto said = verdicts(dir, forms, outs);
  ASSERT_EQ(said.size(), forms.size());
  std::map<std::string, int> kinds;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE("EPSG " + forms[i].code + " as " + forms[i].form);
    EXPECT_TRUE(said[i].starts_with("ok ")) << said[i] << "\n" << read_file(outs[i] / "georef.txt");
    ++kinds[said[i].substr(0, said[i].find(' ', 3))];
  }
  // Each way the line can go is taken somewhere: a code in force PROJ finds for the WKT, the
  // one replacement that is the same system, and no code.
  EXPECT_GT(kinds["ok code"], 0);
  EXPECT_GT(kinds["ok replacement"], 0);
  EXPECT_GT(kinds["ok none"], 0);
}

// Three systems GDAL would read elsewhere by their deprecated codes (Monte Mario (Rome) zone 1
// by about 1,000 km, San Francisco CS13 by 13.7 km, UCS-2000 by about 200 km) and one whose
// replacement is the same system, through each road a system comes in by: metadata.xml's
// <SRS>, a WKT file and a .prj file, both given with --wkt-file; each form meets each road.
TEST(DeprecatedSystemsOracle, EachRoadOfTheProgramNamesNoDeprecatedCode) {
  TempDir dir;
  ASSERT_EQ(
      std::system((shell_quote(PYTHON) + " " +
                   shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/objmerge_fixture.py") +
                   " " + shell_quote(dir.path().string()) + " --tiles 2 --grid 2")
                      .c_str()),
      0);
  const auto model = dir / "Model";
  const std::string original = read_file(model / "metadata.xml");
  const auto forms = deprecated_forms(dir.mkdir("forms"), "26591 6997 5580 32077");
  ASSERT_EQ(forms.size(), 12u);
  std::vector<std::filesystem::path> outs;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const Form& f = forms[i];
    const std::string wkt = read_file(f.wkt);
    std::string xml = original;
    std::string options;
    const std::size_t road = (i / 3 + i % 3) % 3;
    if (road == 0) {
      std::string escaped;
      for (char c : wkt) {
        escaped += c == '"'   ? std::string("&quot;")
                   : c == '&' ? std::string("&amp;")
                   : c == '<' ? std::string("&lt;")
                   : c == '>' ? std::string("&gt;")
                              : std::string(1, c);
      }
      const auto open = xml.find("<SRS>") + 5;
      xml.replace(open, xml.find("</SRS>") - open, escaped);
    } else {
      const auto file = dir.write(f.code + (road == 1 ? ".wkt" : ".prj"), wkt);
      options = " --wkt-file " + shell_quote(file.string());
    }
    write_file(model / "metadata.xml", xml);
    outs.push_back(dir / ("out" + std::to_string(i)));
    const std::string run = shell_quote(OBJMERGE) + " " + shell_quote(model.string()) + " --out " +
                            shell_quote(outs.back().string()) + options + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << f.code << " " << f.form << " road " << road;
  }
  const auto said = verdicts(dir, forms, outs);
  ASSERT_EQ(said.size(), forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE("EPSG " + forms[i].code + " as " + forms[i].form);
    const std::string txt = read_file(outs[i] / "georef.txt");
    // NAD27 / BLM 17N (feet) is NAD27 / BLM 17N (ftUS) under its current code.
    if (forms[i].code == "32077") {
      EXPECT_TRUE(said[i] == "ok replacement 32067" || said[i] == "ok code 32067")
          << said[i] << txt;
    } else {
      EXPECT_EQ(said[i], "ok none") << txt;
    }
  }
  EXPECT_NE(read_file(outs[9] / "georef.txt")
                .find("\nEPSG: 32067 (the current code of this WKT's system: EPSG 32077 (NAD27 / "
                      "BLM 17N (feet)) is deprecated, and EPSG replaces it with EPSG 32067 (NAD27 "
                      "/ BLM 17N (ftUS)), which PROJ finds the same system as this WKT)\n"),
            std::string::npos)
      << read_file(outs[9] / "georef.txt");
  // Monte Mario (Rome), whose replacement counts its meridians from Greenwich, not Rome: the
  // line says which code GDAL would read and why none is written.
  EXPECT_NE(read_file(outs[0] / "georef.txt")
                .find("\nEPSG: none (no code in force is this WKT's system: EPSG 26591 (Monte "
                      "Mario (Rome) / Italy zone 1) is deprecated: EPSG replaces it with EPSG "
                      "3003 (Monte Mario / Italy zone 1), which GDAL reads in its place, and "
                      "which is not the same system: PROJ finds the datum (Monte Mario (Rome) "
                      "in EPSG 26591, Monte Mario in EPSG 3003) and the prime meridian (Rome "
                      "(12.4523333333 degrees) in EPSG 26591, Greenwich (0 degrees) in EPSG "
                      "3003) different, so the same easting and northing lie elsewhere on it; "
                      "georef.prj names the system by its definition alone)\n"),
            std::string::npos)
      << read_file(outs[0] / "georef.txt");
}

}  // namespace
}  // namespace objmerge::deprecated_oracle
