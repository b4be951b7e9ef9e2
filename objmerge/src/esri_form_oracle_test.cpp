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

// Writes the sample mesh export tools/make_mesh_export.py makes into `folder`; the shell's
// status of that run.
int make_mesh_export(const std::filesystem::path& folder) {
  return std::system((shell_quote(PYTHON) + " " +
                      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                      " " + shell_quote(folder.string()) + " >/dev/null")
                         .c_str());
}

TEST(EsriFormsOracle, GeorefFilesNameTheSystemTheCodeIs) {
  TempDir dir;
  ASSERT_EQ(make_mesh_export(dir.path() / "exp"), 0);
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

// PROJ's own WKT 1 of a grid whose axes are not east and north keeps the code's AUTHORITY and
// drops the axes: GDAL and PROJ read the text as an east-north grid hundreds of kilometres from
// the code's. Over numbers on the text neither georef file names the code, GDAL and pyproj read
// georef.prj as the text, and the run says the axes differ; where the numbers, read on the
// code, lie in its area the run offers a --wkt-file holding the code, which is taken and named.
TEST(EsriFormsOracle, ProjsWkt1OfACodeWithOtherAxesNamesNoCodeOverTheText) {
  TempDir dir;
  ASSERT_EQ(make_mesh_export(dir.path() / "exp"), 0);
  const auto metadata = dir.path() / "exp" / "Model" / "metadata.xml";
  const std::string original = read_file(metadata);
  const std::string tiles = (dir.path() / "exp" / "Model" / "OBJ" / "Data").string();
  int run = 0;
  const auto merge = [&](const std::string& options, std::string& err) {
    const auto out = dir.path() / fmt::format("w{}", run++);
    const auto err_file = dir.path() / "stderr.txt";
    const int code = std::system((shell_quote(OBJMERGE) + " " + shell_quote(tiles) + " --out " +
                                  shell_quote(out.string()) + options + " >/dev/null 2>" +
                                  shell_quote(err_file.string()))
                                     .c_str());
    err = read_file(err_file);
    return std::pair{code, out};
  };
  for (const std::string& line : lines_of(esri_forms("wkt1 5513 2065 8352 8044 8045"))) {
    std::istringstream fields(line);
    std::string code_text, text_middle, code_middle, text_fits, wkt;
    std::getline(fields, code_text, '\t');
    std::getline(fields, text_middle, '\t');
    std::getline(fields, code_middle, '\t');
    std::getline(fields, text_fits, '\t');
    std::getline(fields, wkt);
    const std::uint32_t code = static_cast<std::uint32_t>(std::stoul(code_text));
    SCOPED_TRACE(fmt::format("PROJ's WKT 1 of EPSG:{}", code));
    ASSERT_EQ(wkt.find("AXIS"), std::string::npos) << wkt;
    const auto wkt_file = dir.path() / fmt::format("{}.wkt", code);
    write_file(wkt_file, wkt);
    const std::string carried = fmt::format("\"EPSG\",\"{}\"", code);
    for (const std::string& middle : {text_middle, code_middle}) {
      const bool on_text = middle == text_middle;
      SCOPED_TRACE(on_text ? "numbers on the text" : "numbers on the code");
      double e = NAN, n = NAN;
      std::istringstream(middle) >> e >> n;
      ASSERT_FALSE(std::isnan(e) || std::isnan(n));
      std::string xml = original;
      const auto open = xml.find("<SRS>") + 5;
      xml.replace(open, xml.find("</SRS>") - open, xml_escaped(wkt));
      const auto origin = xml.find("<SRSOrigin>") + 11;
      xml.replace(
          origin, xml.find("</SRSOrigin>") - origin, fmt::format("{:.3f},{:.3f},0.0", e, n));
      write_file(metadata, xml);
      std::string err;
      const auto [status, out] = merge("", err);
      const std::string way = fmt::format("give --wkt-file with a file that holds EPSG:{}", code);
      // Numbers that fit the code and lie outside its area read on the text are not merged on
      // the text unasked: the refusal gives the code, which is taken and named.
      if (!on_text && status != 0) {
        EXPECT_NE(err.find(fmt::format("The numbers fit EPSG {}, so the tiles are not merged on "
                                       "the text unasked",
                                       code)),
                  std::string::npos)
            << err;
        ASSERT_NE(err.find(way), std::string::npos) << err;
        const auto named_file = dir.path() / fmt::format("{}.code", code);
        write_file(named_file, fmt::format("EPSG:{}", code));
        const auto [taken, followed] =
            merge(" --wkt-file " + shell_quote(named_file.string()), err);
        ASSERT_EQ(taken, 0) << err;
        EXPECT_NE(read_file(followed / "georef.txt").find(fmt::format("\nEPSG: {}\n", code)),
                  std::string::npos);
        continue;
      }
      ASSERT_EQ(status, 0) << err;
      // The line naming where metadata.xml is holds a temporary folder's random name.
      std::string txt = read_file(out / "georef.txt");
      if (const auto source = txt.find("\nSource: "); source != std::string::npos) {
        txt.erase(source, txt.find('\n', source + 1) - source);
      }
      const std::string prj = read_file(out / "georef.prj");
      EXPECT_EQ(txt.find(std::to_string(code)), std::string::npos) << txt;
      EXPECT_EQ(prj.find(carried), std::string::npos) << prj;
      // The text is named by the code in force that is its very system where there is one
      // (5514 for 5513's), else by none.
      EXPECT_TRUE(txt.find("EPSG: none (the AUTHORITY of this WKT names another system than the "
                           "text: ") != std::string::npos ||
                  txt.find(" (this WKT's system as PROJ identifies it once its AUTHORITY, which "
                           "names another system, is set aside: ") != std::string::npos)
          << txt;
      EXPECT_NE(txt.find("its axes run easting, northing, where the code's axes run "),
                std::string::npos)
          << txt;
      EXPECT_NE(err.find(fmt::format("names its system EPSG {} (", code)), std::string::npos)
          << err;
      const auto read = lines_of(esri_forms(
          "georef " + shell_quote(fmt::format(
                          "{}:{}:{}:{}", wkt_file.string(), (out / "georef.prj").string(), e, n))));
      ASSERT_EQ(read.size(), 1u);
      std::istringstream words(read[0]);
      std::string prj_m, gdal_m, named;
      words >> prj_m >> gdal_m >> named;
      EXPECT_LT(std::stod(prj_m.substr(4)), 0.01) << read[0];
      EXPECT_LT(std::stod(gdal_m.substr(9)), 0.01) << read[0];
      EXPECT_EQ(named.find(std::to_string(code)), std::string::npos) << read[0];
      // Offered where the numbers, read on the code, lie in its area.
      if (on_text && text_fits != "fits") {
        EXPECT_EQ(err.find(way), std::string::npos) << err;
        continue;
      }
      ASSERT_NE(err.find(way), std::string::npos) << err;
      const auto named_file = dir.path() / fmt::format("{}.code", code);
      write_file(named_file, fmt::format("EPSG:{}", code));
      const auto [taken, followed] = merge(" --wkt-file " + shell_quote(named_file.string()), err);
      ASSERT_EQ(taken, 0) << err;
      EXPECT_NE(read_file(followed / "georef.txt").find(fmt::format("\nEPSG: {}\n", code)),
                std::string::npos);
      EXPECT_EQ(
          lines_of(esri_forms("prj " + shell_quote(fmt::format(
                                           "{}:{}", code, (followed / "georef.prj").string())))),
          std::vector<std::string>{"equal"});
    }
  }
}

}  // namespace
}  // namespace objmerge::esri_form_oracle
