// The codes in force whose ESRI form PROJ reads back as another method, as proj.db holds them,
// named in metadata.xml by code or by that form: georef.prj is the system the code names, as
// pyproj reads it, and georef.txt names the code where the text is its system.
#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace objmerge::esri_form_oracle {
namespace {

using kestry::testing::command_output;
using kestry::testing::shell_quote;
using objmerge::testing::OBJMERGE;
using objmerge::testing::PYTHON;
using objmerge::testing::read_file;
using objmerge::testing::TempDir;
using objmerge::testing::write_file;

std::string esri_forms(const std::string& arguments) {
  return command_output(shell_quote(PYTHON) + " " +
                        shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/esri_forms.py") + " " +
                        arguments);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '&') {
      out += "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (ch == '"') {
      out += "&quot;";
    } else {
      out += ch;
    }
  }
  return out;
}

TEST(EsriFormsOracle, GeorefFilesNameTheSystemTheCodeIs) {
  TempDir dir;
  ASSERT_EQ(
      std::system((shell_quote(PYTHON) + " " +
                   shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                   " " + shell_quote((dir.path() / "exp").string()) + " >/dev/null")
                      .c_str()),
      0);
  const auto metadata = dir.path() / "exp" / "Model" / "metadata.xml";
  const std::string original = read_file(metadata);
  struct Found {
    std::uint32_t code = 0;
    std::string verdict;
  };
  std::vector<Found> found;
  std::string codes;
  for (const std::string& line : lines_of(esri_forms("find"))) {
    std::istringstream words(line);
    Found f;
    words >> f.code >> f.verdict;
    found.push_back(f);
    codes += " " + std::to_string(f.code);
  }
  ASSERT_GE(found.size(), 8u);
  std::map<std::uint32_t, std::string> esri;
  for (const std::string& line : lines_of(esri_forms("esri" + codes))) {
    const auto tab = line.find('\t');
    esri[static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
  }
  struct Run {
    std::uint32_t code;
    std::string form;
    bool the_code;
    std::filesystem::path out;
  };
  std::vector<Run> runs;
  std::string pairs;
  for (const Found& f : found) {
    for (const std::string form : {"CODE", "WKT1_ESRI"}) {
      SCOPED_TRACE(fmt::format("EPSG:{} ({}) as {}", f.code, f.verdict, form));
      const std::string srs = form == "CODE" ? fmt::format("EPSG:{}", f.code) : esri.at(f.code);
      std::string xml = original;
      const auto open = xml.find("<SRS>") + 5;
      xml.replace(open, xml.find("</SRS>") - open, xml_escaped(srs));
      write_file(metadata, xml);
      const auto out = dir.path() / fmt::format("m{}", runs.size());
      ASSERT_EQ(std::system((shell_quote(OBJMERGE) + " " +
                             shell_quote((dir.path() / "exp" / "Model" / "OBJ" / "Data").string()) +
                             " --out " + shell_quote(out.string()) + " >/dev/null 2>&1")
                                .c_str()),
                0);
      runs.push_back({f.code, form, form == "CODE" || f.verdict != "other", out});
      pairs += " " + shell_quote(fmt::format("{}:{}", f.code, (out / "georef.prj").string()));
    }
  }
  const std::vector<std::string> verdicts = lines_of(esri_forms("prj" + pairs));
  ASSERT_EQ(verdicts.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    SCOPED_TRACE(fmt::format("EPSG:{} as {}", r.code, r.form));
    const std::string txt = read_file(r.out / "georef.txt");
    const std::string line = fmt::format("\nEPSG: {}\n", r.code);
    if (r.the_code) {
      EXPECT_NE(verdicts[i], "other");
      EXPECT_NE(txt.find(line), std::string::npos) << txt;
    } else {
      // ESRI's form of a grid running south and west is another system: georef.prj keeps it as
      // written, and georef.txt does not call it the code.
      EXPECT_EQ(verdicts[i], "other");
      EXPECT_EQ(txt.find(line), std::string::npos) << txt;
    }
  }
}

}  // namespace
}  // namespace objmerge::esri_form_oracle
