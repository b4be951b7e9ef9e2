// The codes in force whose ESRI form PROJ reads back as another method, as proj.db holds them:
// each is the system it names, declared in metadata.xml or typed, and its products lie where
// pyproj puts the numbers on it; a code that is truly another system is still refused.
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_ortho::esri_form_oracle {
namespace {

using kestry::testing::shell_quote;
using kestry::testing::TestFolder;
using mesh_ortho::testing::make_export;
using mesh_ortho::testing::Outcome;
using mesh_ortho::testing::set_system;
using mesh_ortho::testing::shell;

const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string esri_forms_command(const std::string& arguments) {
  return shell_quote(KESTRY_PYTHON) + " " +
         shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/esri_forms.py") + " " + arguments;
}

// A code tools/esri_forms.py finds, with pyproj's verdict on it and its ESRI form ("alike",
// "same_text" or "other") and an easting and northing in its area of use.
struct Found {
  std::uint32_t code = 0;
  std::string verdict;
  double e = NAN, n = NAN;
};

std::vector<Found> found_codes(const TestFolder& f) {
  const auto r = shell(f, esri_forms_command("find"));
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Found> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Found found;
    std::string e, n;
    words >> found.code >> found.verdict >> e >> n;
    found.e = std::stod(e);
    found.n = std::stod(n);
    out.push_back(found);
  }
  return out;
}

// What GDAL and pyproj read of products at a prefix, measured against an EPSG code.
struct Placed {
  std::string key;
  double gdal_m = NAN, prj_m = NAN;
  std::string verdict;
};

// Products to read back: the code each is labelled with, and their prefix.
using Labelled = std::vector<std::pair<std::uint32_t, std::string>>;

std::vector<Placed> placed(const TestFolder& f, const Labelled& products) {
  std::string arguments = "placed";
  for (const auto& [code, prefix] : products) {
    arguments += " " + shell_quote(fmt::format("{}:{}", code, prefix));
  }
  const auto r = shell(f, esri_forms_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  static const std::regex line(R"(key=(\S+) gdal=(\S+) prj=(\S+) verdict=(\S+))");
  std::vector<Placed> out;
  std::istringstream lines(r.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << text;
      continue;
    }
    out.push_back({m[1], std::stod(m[2]), std::stod(m[3]), m[4]});
  }
  EXPECT_EQ(out.size(), products.size()) << r.out;
  return out;
}

// Each code's ESRI WKT 1 as pyproj writes it.
std::map<std::uint32_t, std::string> esri_texts(const TestFolder& f,
                                                const std::vector<std::uint32_t>& codes) {
  std::string arguments = "esri";
  for (const std::uint32_t code : codes) arguments += " " + std::to_string(code);
  const auto r = shell(f, esri_forms_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::uint32_t, std::string> out;
  std::istringstream lines(r.out);
  for (std::string text; std::getline(lines, text);) {
    const auto tab = text.find('\t');
    out[static_cast<std::uint32_t>(std::stoul(text.substr(0, tab)))] = text.substr(tab + 1);
  }
  return out;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else if (ch == '"')
      out += "&quot;";
    else
      out += ch;
  }
  return out;
}

// metadata.xml `original` with `srs` as its <SRS> and its origin at `e`, `n`.
std::string with_system(std::string xml, const std::string& srs, double e, double n) {
  const auto open = xml.find("<SRS>") + 5;
  xml.replace(open, xml.find("</SRS>") - open, xml_escaped(srs));
  const auto origin = xml.find("<SRSOrigin>") + 11;
  xml.replace(origin, xml.find("</SRSOrigin>") - origin, fmt::format("{:.3f},{:.3f},0.0", e, n));
  return xml;
}

Outcome run_mesh_ortho(const TestFolder& f, const std::string& prefix, const std::string& options) {
  return shell(f,
               MESH_ORTHO + " --input " + shell_quote((f.path() / "exp").string()) + " --output " +
                   shell_quote(prefix) + " --gsd 1" + options);
}

// Products labelled with their code whose GeoTIFF and .prj put the raster where pyproj puts its
// numbers on that code, within the pixel of 1 m; where PROJ computes the code nowhere, the .prj
// is still the code as pyproj reads it.
void expect_placed(const TestFolder& f, const Labelled& products) {
  const std::vector<Placed> read = placed(f, products);
  for (std::size_t i = 0; i < read.size() && i < products.size(); ++i) {
    const Placed& p = read[i];
    SCOPED_TRACE(fmt::format("EPSG:{} at {}", products[i].first, products[i].second));
    EXPECT_EQ(p.key, std::to_string(products[i].first));
    EXPECT_NE(p.verdict, "other");
    if (p.verdict == "same_text" || std::isnan(p.gdal_m)) {
      EXPECT_TRUE(std::isnan(p.gdal_m) && std::isnan(p.prj_m)) << p.gdal_m << " " << p.prj_m;
      continue;
    }
    EXPECT_LE(p.gdal_m, 1.0);
    EXPECT_LE(p.prj_m, 1.0);
  }
}

TEST(EsriForms, ACodeWhoseEsriFormProjReadsAsAnotherMethodIsTheSystemItNames) {
  TestFolder f;
  const auto metadata = make_export(f);
  const std::vector<Found> codes = found_codes(f);
  // Among them the ones a user meets: the grid the 2163 refusal offers, Luxembourg's 3D grid,
  // the zoned UTM grids, Iceland's and Austria's old grids.
  for (const std::uint32_t code : {9311u, 9895u, 32600u, 32700u, 3052u, 3053u, 8044u, 8045u}) {
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(), [&](const Found& c) {
      return c.code == code;
    })) << code;
  }
  std::vector<std::uint32_t> numbers;
  for (const Found& c : codes) numbers.push_back(c.code);
  const auto esri = esri_texts(f, numbers);
  const std::string original = mesh_ortho::testing::read_whole_file(metadata);
  Labelled products;
  std::size_t run = 0;
  for (const Found& c : codes) {
    // PROJ places no point on a grid it cannot compute, so any numbers are the grid's to it.
    const double e = std::isnan(c.e) ? 1000 : c.e;
    const double n = std::isnan(c.n) ? 2000 : c.n;
    for (const std::string form : {"CODE", "WKT1_ESRI"}) {
      SCOPED_TRACE(fmt::format("EPSG:{} ({}) as {}", c.code, c.verdict, form));
      const std::string srs = form == "CODE" ? fmt::format("EPSG:{}", c.code) : esri.at(c.code);
      f.write("exp/Model/metadata.xml", with_system(original, srs, e, n));
      // ESRI's form of a grid running south and west, or of a method PROJ cannot compute under
      // another name, is another system than the code.
      const bool the_code = form == "CODE" || c.verdict != "other";
      const std::string bare = (f.path() / "out" / fmt::format("r{}", run++)).string();
      const Outcome without = run_mesh_ortho(f, bare, "");
      ASSERT_EQ(without.code, 0) << without.err;
      if (the_code) products.emplace_back(c.code, bare);
      const std::string typed = (f.path() / "out" / fmt::format("r{}", run++)).string();
      const Outcome r = run_mesh_ortho(f, typed, fmt::format(" --epsg {}", c.code));
      if (!the_code) {
        // The way on it offers is the run without a code, which went through above. What
        // sets them apart is said: ESRI's form has no axes, and each of these grids runs
        // otherwise than east and north.
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.err.find("the axis order is "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" and easting, northing in the export's system"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Leave --epsg out"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(typed + ".tif"));
        continue;
      }
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
      products.emplace_back(c.code, typed);
    }
  }
  expect_placed(f, products);
  EXPECT_GT(products.size(), 4 * 8u);
}

// A code that is another grid than the declared one is refused, and the code the refusal offers
// is taken and places the products as the declaration does.
TEST(EsriForms, AnotherSystemTypedOverSuchACodeIsRefused) {
  struct Case {
    std::uint32_t declared;
    std::string origin;
    std::uint32_t typed;
  };
  const Case cases[] = {
      {9311, "1500000 -500000", 5070},     // NAD83 / Conus Albers
      {9311, "1500000 -500000", 2163},     // deprecated: the sphere's US National Atlas
      {32600, "31500000 5000000", 32631},  // UTM zone 31N, no zone in its eastings
  };
  TestFolder f;
  const auto metadata = make_export(f);
  std::size_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("EPSG:{} typed {}", c.declared, c.typed));
    ASSERT_NO_FATAL_FAILURE(
        set_system(f, metadata, fmt::format("CODE EPSG:{}", c.declared), c.origin));
    const std::string prefix = (f.path() / "out" / fmt::format("r{}", run++)).string();
    const Outcome r = run_mesh_ortho(f, prefix, fmt::format(" --epsg {}", c.typed));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    static const std::regex offer(R"([Gg]ive --epsg (\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, offer)) << r.err;
    EXPECT_EQ(m[1], std::to_string(c.declared)) << r.err;
    const std::string followed = (f.path() / "out" / fmt::format("r{}", run++)).string();
    const Outcome again = run_mesh_ortho(f, followed, " --epsg " + m[1].str());
    ASSERT_EQ(again.code, 0) << again.err;
    expect_placed(f, {{c.declared, followed}});
  }
}

}  // namespace
}  // namespace mesh_ortho::esri_form_oracle
