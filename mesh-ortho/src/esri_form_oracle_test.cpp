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

// A code tools/esri_forms.py writes as PROJ's WKT 1, which leaves the axes out: the middle of
// its area on the grid that text describes and on the code, and the text.
struct Wkt1 {
  std::uint32_t code = 0;
  double text_e = NAN, text_n = NAN, code_e = NAN, code_n = NAN;
  bool text_fits_code = false;  // the text's numbers, read on the code, lie inside its area
  std::string text;
};

std::vector<Wkt1> wkt1_texts(const TestFolder& f, const std::vector<std::uint32_t>& codes) {
  std::string arguments = "wkt1";
  for (const std::uint32_t code : codes) arguments += " " + std::to_string(code);
  const auto r = shell(f, esri_forms_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Wkt1> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string code, text_middle, code_middle, fits;
    std::getline(fields, code, '\t');
    std::getline(fields, text_middle, '\t');
    std::getline(fields, code_middle, '\t');
    std::getline(fields, fits, '\t');
    Wkt1 w;
    w.text_fits_code = fits == "fits";
    w.code = static_cast<std::uint32_t>(std::stoul(code));
    std::getline(fields, w.text);
    std::istringstream(text_middle) >> w.text_e >> w.text_n;
    std::istringstream(code_middle) >> w.code_e >> w.code_n;
    out.push_back(std::move(w));
  }
  EXPECT_EQ(out.size(), codes.size()) << r.out;
  return out;
}

// What GDAL and pyproj read of products made from a WKT, measured against that WKT.
struct AsText {
  std::string key;
  double gdal_m = NAN, prj_m = NAN, gdal_prj_m = NAN;
  std::string named;
};

AsText read_as_text(const TestFolder& f, const std::string& wkt_file, const std::string& prefix) {
  const auto r = shell(f, esri_forms_command("as_text " + shell_quote(wkt_file + ":" + prefix)));
  EXPECT_EQ(r.code, 0) << r.err;
  static const std::regex line(R"(key=(\S+) gdal=(\S+) prj=(\S+) gdal_prj=(\S+) named=(\S+)\n?)");
  std::smatch m;
  if (!std::regex_match(r.out, m, line)) {
    ADD_FAILURE() << r.out;
    return {};
  }
  return {m[1], std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]};
}

// PROJ's own WKT 1 of a grid whose axes are not east and north keeps the code's AUTHORITY and
// drops the axes, so GDAL and PROJ read the text as an east-north grid hundreds of kilometres
// from the code's. Over numbers on the text, no product names the code, GDAL places every
// product and .prj where pyproj places the text, and the run says the axes differ. Where the
// numbers, read on the code, lie in its area (always for numbers on the code; for numbers on
// Austria's Ferro grids' text too), the run offers --epsg with the code, which is taken and
// places the products where pyproj puts the numbers on the code; elsewhere it is refused.
TEST(EsriForms, ProjsWkt1OfACodeWithOtherAxesNamesNoCodeOverTheText) {
  TestFolder f;
  const auto metadata = make_export(f);
  const std::string original = mesh_ortho::testing::read_whole_file(metadata);
  // S-JTSK / Krovak of Czechia and Slovakia in its three realisations, Austria's Ferro grids.
  const std::vector<std::uint32_t> codes = {5513, 2065, 8352, 8044, 8045};
  std::size_t run = 0;
  for (const Wkt1& w : wkt1_texts(f, codes)) {
    SCOPED_TRACE(fmt::format("PROJ's WKT 1 of EPSG:{}", w.code));
    ASSERT_FALSE(std::isnan(w.text_e) || std::isnan(w.code_e));
    ASSERT_EQ(w.text.find("AXIS"), std::string::npos) << w.text;
    ASSERT_NE(w.text.find(fmt::format("AUTHORITY[\"EPSG\",\"{}\"]]", w.code)), std::string::npos);
    const std::string wkt_file = (f.path() / fmt::format("w{}.wkt", w.code)).string();
    f.write(fmt::format("w{}.wkt", w.code), w.text);
    const std::string carried = fmt::format("\"EPSG\",\"{}\"", w.code);

    // The numbers on the text.
    f.write("exp/Model/metadata.xml", with_system(original, w.text, w.text_e, w.text_n));
    const std::string bare = (f.path() / "out" / fmt::format("t{}", run++)).string();
    const Outcome r = run_mesh_ortho(f, bare, "");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("names its system EPSG {} (", w.code)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("its axes run easting, northing, where EPSG"), std::string::npos) << r.out;
    const std::string way = fmt::format("give --epsg {}", w.code);
    EXPECT_EQ(r.out.find(way) != std::string::npos, w.text_fits_code) << r.out;
    EXPECT_EQ(r.out.find("has no EPSG code in PROJ's database"), std::string::npos) << r.out;
    for (const char* suffix : {".prj", "_dsm.prj"}) {
      EXPECT_EQ(mesh_ortho::testing::read_whole_file(bare + suffix).find(carried),
                std::string::npos)
          << suffix;
    }
    const std::string stats = mesh_ortho::testing::read_whole_file(bare + "_stats.json");
    EXPECT_EQ(stats.find(fmt::format("\"epsg\": {}", w.code)), std::string::npos) << stats;
    const AsText read = read_as_text(f, wkt_file, bare);
    EXPECT_NE(read.key, std::to_string(w.code));
    EXPECT_EQ(read.named.find(std::to_string(w.code)), std::string::npos) << read.named;
    // GDAL reads no system from keys that cannot spell Krovak out; where it reads one, it is
    // the text's.
    if (!std::isnan(read.gdal_m)) {
      EXPECT_LT(read.gdal_m, 0.01);
    }
    EXPECT_LT(read.prj_m, 0.01);
    EXPECT_LT(read.gdal_prj_m, 0.01);
    const std::string typed_prefix = (f.path() / "out" / fmt::format("t{}", run++)).string();
    const Outcome typed = run_mesh_ortho(f, typed_prefix, fmt::format(" --epsg {}", w.code));
    if (w.text_fits_code) {
      ASSERT_EQ(typed.code, 0) << typed.err;
      expect_placed(f, {{w.code, typed_prefix}});
    } else {
      EXPECT_EQ(typed.code, 1) << typed.out;
      EXPECT_NE(typed.err.find("its numbers are not on that grid"), std::string::npos) << typed.err;
      EXPECT_FALSE(std::filesystem::exists(typed_prefix + ".tif"));
    }

    // The numbers on the code.
    f.write("exp/Model/metadata.xml", with_system(original, w.text, w.code_e, w.code_n));
    const std::string offered = (f.path() / "out" / fmt::format("t{}", run++)).string();
    const Outcome o = run_mesh_ortho(f, offered, "");
    // Where, read on the text, they lie outside the code's area, nothing is written on the text
    // unasked; elsewhere the text labels the products, and the code is offered.
    if (o.code != 0) {
      ASSERT_EQ(o.code, 1) << o.err;
      EXPECT_NE(o.err.find(fmt::format("The numbers fit EPSG {}, so no product is written on the "
                                       "text unasked",
                                       w.code)),
                std::string::npos)
          << o.err;
      ASSERT_NE(o.err.find(way), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(offered + ".tif"));
    } else {
      ASSERT_NE(o.out.find(way), std::string::npos) << o.out;
      EXPECT_EQ(mesh_ortho::testing::read_whole_file(offered + ".prj").find(carried),
                std::string::npos);
    }
    const std::string followed = (f.path() / "out" / fmt::format("t{}", run++)).string();
    const Outcome again = run_mesh_ortho(f, followed, fmt::format(" --epsg {}", w.code));
    ASSERT_EQ(again.code, 0) << again.err;
    expect_placed(f, {{w.code, followed}});
  }
}

}  // namespace
}  // namespace mesh_ortho::esri_form_oracle
