/*
 * Turns the mesh-ortho command line into the options a render runs on. mesh_ortho_command
 * describes the options and gives the values that are not paths a check, cli::parse reads the
 * argument list against that description, args_from_matches turns the accepted texts into typed
 * Args, and options_from_args applies the rules that span several values. A check returns a
 * problem text, or nothing for a good value, and drops what it parsed, so args_from_matches parses
 * the same text again with the same helpers. It relies on the checks having run: it refuses only a
 * missing input, output or GSD, and lets other unreadable values fall back to zero or stay unset.
 */
#include "ortho_args.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "product_crs.h"

#include <cmath>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

using cli::ErrorKind;
using cli::ParseError;

// Gives the problem with a number's text, or nothing when it parses. The encoding is tested first,
// so bad bytes come back as the cli::INVALID_UTF8 text and not as a bad float. Negative and
// infinite numbers pass here; check_gsd adds the range that a pixel size needs.
std::optional<std::string> check_float(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) return std::string(cli::INVALID_UTF8);
  if (!kestry::parse_double(value)) return std::string("invalid float literal");
  return std::nullopt;
}

// Finds why a text is not an unsigned 64-bit integer, with separate words for each cause. One
// leading plus is allowed and a minus is not: "+8" passes, "-2" fails at its first character.
// --threads uses it directly, and --epsg uses it once the prefix is off.
std::optional<std::string> integer_problem(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) return std::string(cli::INVALID_UTF8);
  std::string_view digits = value;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Tested on value and not on digits, so that an empty text and a lone "+" get different
  // messages.
  if (value.empty()) return std::string("cannot parse integer from empty string");
  if (digits.empty()) return std::string("invalid digit found in string");
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
  }
  // Only digits are left by now, so a failed parse means a number past 18446744073709551615, the
  // largest a uint64 holds. The text is handed over with its plus sign, which parse_integer
  // accepts as well.
  if (!kestry::parse_integer<std::uint64_t>(value)) return std::string("number too large to fit in target type");
  return std::nullopt;
}

std::optional<std::string> check_u64(std::string_view value) { return integer_problem(value); }

// The grid's system goes into the .prj files as given: an empty text would write them empty,
// and one PROJ cannot read would name no system a GIS can read.
std::optional<std::string> check_georef_wkt(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) return std::string(cli::INVALID_UTF8);
  if (kestry::trim_white_space(value).empty()) {
    return std::string(
        "the WKT is empty, so it names no coordinate system and the .prj files would be empty. "
        "Give the system of the grid --georef places the mesh on, as WKT");
  }
  // Finding a name is enough to accept the text; the name itself is not kept. The database is
  // asked about only after a failed read, so that a PROJ that cannot do its work is reported as
  // that and the user's WKT is not blamed for it.
  if (kestry::wkt_system_name(value)) return std::nullopt;
  if (auto problem = kestry::proj_database_problem()) {
    return fmt::format("the WKT cannot be checked: {}", *problem);
  }
  return std::string(
      "PROJ cannot read this as a coordinate system, so the .prj files would name none a GIS "
      "can read. Give the system of the grid --georef places the mesh on, as WKT (a .prj "
      "file's text)");
}

std::optional<std::string> check_gsd(std::string_view value) {
  if (auto problem = check_float(value)) return problem;
  // check_float has just parsed the same text, so the dereference holds.
  const double gsd = *kestry::parse_double(value);
  // Both tests are needed: infinity is greater than zero, so only isfinite stops it, while 0 and
  // -1 are finite and fail the second test.
  if (std::isfinite(gsd) && gsd > 0.0) return std::nullopt;
  return std::string(
      "the GSD is the size of one pixel on the ground, so it must be a positive finite number of "
      "metres, such as 0.05 for 5 cm pixels");
}

// A code as "26911" or "EPSG:26911", as the photo job's --crs takes it.
std::string_view epsg_digits(std::string_view value) {
  // The prefix is compared on an upper-cased copy, and value itself is only shortened, so the
  // result still points into the caller's text and must not outlive it. "epsg:26911" gives
  // "26911", "EPSG:" gives an empty view, and "ESRI:102100" comes back whole, to fail the digit
  // test in check_epsg.
  if (value.size() >= 5) {
    std::string prefix(value.substr(0, 5));
    for (char& c : prefix) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (prefix == "EPSG:") value.remove_prefix(5);
  }
  return value;
}

// Checks the form and range of the number, not whether EPSG has such a code, so 0 passes. The
// wording of integer_problem is dropped in favour of one message that shows both accepted
// spellings.
std::optional<std::string> check_epsg(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) return std::string(cli::INVALID_UTF8);
  const std::string_view digits = epsg_digits(value);
  if (integer_problem(digits)) {
    return std::string("an EPSG code is digits, written 26911 or EPSG:26911");
  }
  // The code ends in the 16-bit Args::epsg. 70000 is refused here, where a narrowing cast would
  // have turned it into 4464, a different code.
  if (*kestry::parse_integer<std::uint64_t>(digits) > 65535) {
    return fmt::format(
        "{} is larger than any EPSG code a GeoTIFF key can hold (65535 at most); check the "
        "number",
        digits);
  }
  return std::nullopt;
}

// Makes an option check out of a value parser, so that the words an option accepts are listed in
// one place. The parsed value is thrown away and only the failure is passed on. An encoding error
// is turned into the cli::INVALID_UTF8 text, because a check can return only a text and the error
// kind would be lost otherwise. The lambda holds a copy of the function pointer, so it can outlive
// this call.
template <class T>
cli::ValueCheck check_with(std::expected<T, ParseError> (*parser)(std::string_view)) {
  return [parser](std::string_view value) -> std::optional<std::string> {
    auto parsed = parser(value);
    if (parsed) return std::nullopt;
    if (parsed.error().kind == ErrorKind::InvalidUtf8) return std::string(cli::INVALID_UTF8);
    return parsed.error().message;
  };
}

// Used for matches that lack a required entry. On the usual path cli::parse has already refused
// those, with its own wording that lists every missing option.
ParseError missing(std::string_view name) {
  return ParseError{ErrorKind::MissingRequired,
                    fmt::format("the following required argument was not provided: {}", name)};
}

// The caller must have seen that values is not empty, as front() on an empty vector is undefined.
// The reference lives as long as the entry.
const std::string& single(const cli::Matches::Entry& entry) { return entry.values.front(); }

}  // namespace

// The inverse of parse_units_arg: the word returned here parses back to the same unit. A new
// GridUnit needs a case here and a word there.
std::string_view units_option_word(kestry::GridUnit unit) {
  switch (unit) {
    case kestry::GridUnit::Metre:
      return "metres";
    case kestry::GridUnit::UsSurveyFoot:
      return "us-ft";
    case kestry::GridUnit::InternationalFoot:
      return "ft";
  }
  // Reached only by a value outside the three cases; the function must still return something.
  return "metres";
}

// The match is exact and minds the case, so "US-FT" and "metre" are refused. Serves both as the
// check of --units and --georef-unit, through check_with, and as their conversion in
// args_from_matches.
std::expected<kestry::GridUnit, ParseError> parse_units_arg(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) {
    return std::unexpected(
        ParseError{ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"});
  }
  if (value == "metres") return kestry::GridUnit::Metre;
  if (value == "us-ft") return kestry::GridUnit::UsSurveyFoot;
  if (value == "ft") return kestry::GridUnit::InternationalFoot;
  return std::unexpected(ParseError{ErrorKind::InvalidValue,
                                    fmt::format("expected {}, {} or {}, not {}",
                                                kestry::quote_text("metres"),
                                                kestry::quote_text("us-ft"),
                                                kestry::quote_text("ft"),
                                                kestry::quote_text(value))});
}

// Built like parse_units_arg, and likewise run twice: once as the option's check and once for its
// value.
std::expected<ZcutUnits, ParseError> parse_zcut_units_arg(std::string_view value) {
  if (!kestry::is_valid_utf8(value)) {
    return std::unexpected(
        ParseError{ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"});
  }
  if (value == "metres") return ZcutUnits::Metres;
  if (value == "products") return ZcutUnits::Products;
  return std::unexpected(ParseError{
      ErrorKind::InvalidValue,
      fmt::format("expected \"metres\" or \"products\", not {}", kestry::quote_text(value))});
}

cli::Command mesh_ortho_command() {
  cli::Command command;
  command.name = "mesh-ortho";
  command.version = std::string(MESH_ORTHO_VERSION);
  command.about = "True-ortho and DSM rasters rendered from a textured OBJ mesh export";
  command.after_help =
      "Exit codes:\n"
      "  0  the products were written (or the help or the version was printed)\n"
      "  1  the run failed or was stopped; the line after \"error:\" says why\n"
      "  2  the command line was refused; nothing was read or written\n";

  // These texts are held in variables because each is used twice: alone as the short help that -h
  // prints, and as the opening of the long help that --help prints.
  const std::string zcut_help =
      "Discard every fragment above this height (metres, converted to the products' own linear "
      "unit, unless --zcut-units says it is already in that unit). Without it the highest "
      "surface wins, which on a handheld scan is the underside of the roof";
  const std::string zcut_units_help =
      "What --zcut is measured in: `metres` (the default, like every other length here) or "
      "`products`, the unit the products come out in, which is the unit of the heights in the "
      "DSM";
  const std::string units_help =
      "What the mesh's own coordinates are measured in: `metres`, `us-ft` (US survey foot) or "
      "`ft` (international foot)";

  // The help lists the options in the order they are added here. The names are also the keys
  // args_from_matches looks up, so a renamed option must be renamed there too.
  auto& o = command.options;
  o.push_back({"input",
               {"DIR"},
               "The export directory: holds metadata.xml, with the tiles under OBJ/Data",
               std::nullopt,
               true});
  o.push_back({"output",
               {"PREFIX"},
               "Output prefix: writes <PREFIX>.tif/.tfw/.prj, <PREFIX>_dsm.tif and "
               "<PREFIX>_stats.json",
               std::nullopt,
               true});
  // The last flag lets a negative number through as a value, so "--gsd -1" gets the explanation in
  // check_gsd and is not taken for an unknown option.
  o.push_back({"gsd",
               {"METRES"},
               "Ground sample distance in metres per pixel. Converted to the CRS's own linear unit "
               "before the grid is built",
               std::nullopt,
               true,
               false,
               false,
               check_gsd,
               true});
  // This option may be repeated, and the values then pile up: two uses give eight numbers, which
  // options_from_args refuses. Negative corners are ordinary here, as the extent is relative to
  // SRSOrigin.
  o.push_back({"bbox",
               {"MINX", "MINY", "MAXX", "MAXY"},
               "Render only this extent, in LOCAL mesh metres (relative to SRSOrigin): minx miny "
               "maxx maxy. Default: the extent of every tile. Converted to the CRS's own linear "
               "unit, like every other length here",
               std::nullopt,
               false,
               true,
               true,
               check_float});
  o.push_back({"zcut",
               {"HEIGHT"},
               zcut_help,
               zcut_help +
                   ".\n\nThis is a flat, site-wide ceiling; a trajectory- or ground-relative "
                   "ceiling is the documented next step for any sloped site and is not "
                   "implemented here.",
               false,
               false,
               true,
               check_float});
  // Accepted without --zcut as well; options_from_args then leaves it without effect.
  o.push_back({"zcut-units",
               {"metres|products"},
               zcut_units_help,
               zcut_units_help +
                   ".\n\n`products` is for a caller that asks for the height the way it is read "
                   "off the DSM. Which unit that is depends on the export's WKT, on --units and "
                   "on a georeference, and this tool resolves it, so the caller does not have to "
                   "name it.",
               false,
               false,
               false,
               check_with(&parse_zcut_units_arg)});
  // With no value names this is a bare switch: being present is all it says, and "--nearest=yes"
  // is refused.
  o.push_back({"nearest", {}, "Nearest-texel colour instead of bilinear"});
  o.push_back({"threads",
               {"N"},
               "Worker threads. Default: every logical core",
               std::nullopt,
               false,
               false,
               false,
               check_u64,
               true});
  // The distance is formatted from TYPED_CODE_REACH_M, turned from metres into kilometres, so that
  // the help follows the constant the code uses. As the text is a format string, a literal brace
  // added to it would have to be doubled.
  o.push_back(
      {"epsg",
       {"CODE"},
       fmt::format(
           "The EPSG code of the products' coordinate system, written 26911 or EPSG:26911, "
           "to record in the `GeoTIFF`'s `ProjectedCSTypeGeoKey`. It must be the system the "
           "mesh's coordinates are in, in their unit: PROJ's EPSG database holds it against "
           "the export's system (projection, parameters, datum and unit), and a code that "
           "differs is refused. A mesh with no system of its own takes a grid in its unit "
           "whose area of use its numbers lie inside or up to {} km past, as far as "
           "countries carry their grids, the run saying how far past; it is refused a grid "
           "its numbers lie further past (another family of grids' numbers, as LV95's read "
           "as LV03's) and one that reads them as the scanner's own frame (within 10 km of a "
           "false origin off the grid's area, on Null Island or at sea off it). Such a "
           "refusal offers the grids that put the mesh inside the code's own area, and the "
           "way to keep the code all the same: --units, --georef 1 0 0 0, --georef-unit and "
           "--georef-wkt with the code's own definition, and the code. Every run ends naming "
           "the products' system and where their centre lies. Without it, the products take "
           "the code PROJ finds for the "
           "export's system (for a compound or bound one, the code of its grid), or spell "
           "that system out in the GeoTIFF keys when it has none. A code EPSG has "
           "deprecated is refused, as GDAL reads it as its replacement: the refusal names "
           "the replacements, and offers those these products take. One that metadata.xml "
           "declares is written as PROJ defines it only where a replacement puts the mesh "
           "within a pixel of that definition, under its replacement's code where that is "
           "the same system; otherwise the run is refused, saying which reading fits the "
           "mesh and how to give each",
           kestry::format_shortest(TYPED_CODE_REACH_M / 1000.0)),
       std::nullopt,
       false,
       false,
       false,
       check_epsg,
       true});
  // The three placeholders take the reach, the near distance and the reach again, in that order.
  // The 150 km is plain text and has to be changed by hand.
  o.push_back(
      {"units",
       {"metres|us-ft|ft"},
       units_help,
       units_help +
           fmt::format(
               ".\n\nAn assertion about the export, not a request to convert it: it says what "
               "the numbers in the OBJ already are, so the metre lengths above can be "
               "converted into them. Required when the export declares no linear unit this "
               "tool knows. --epsg alone does not say it: the refusal offers the code's own "
               "unit only where the mesh's numbers so read lie on its grid as --epsg takes "
               "them, and otherwise says where the code puts them, with that refusal's ways, "
               "each with its --units. Over a grid the export declares it is held to where the "
               "numbers lie on that grid: read in the declared unit, inside its area of use or "
               "up to {} km past it, as a typed code is; read in the unit given, within {} km "
               "of it. Refused where they lie on it in the declared unit and not in the unit "
               "given (inside its area, or further than {} km past it), naming both readings; "
               "refused too where they fit it in both, naming where each puts the mesh, with the "
               "way to give each; taken otherwise, the log saying where each reading puts them, "
               "and warning at its end where the declared unit puts them more than 150 km past "
               "it. The record keeps both values, so an assertion is visible rather than "
               "silent.",
               kestry::format_shortest(TYPED_CODE_REACH_M / 1000.0),
               kestry::format_shortest(kestry::NEAR_AREA_M / 1000.0),
               kestry::format_shortest(TYPED_CODE_REACH_M / 1000.0)),
       false,
       false,
       false,
       check_with(&parse_units_arg)});
  // The placement the desktop program works out before it renders a mesh on the ground (from
  // the GNSS log, or from the export's own coordinates in another unit). Its copied command
  // line carries it, so that the line renders the products the window rendered.
  o.push_back({"georef",
               {"A", "B", "TX", "TY"},
               "Place the mesh on a map grid: E = A x - B y + TX, N = B x + A y + TY, from the "
               "export's own coordinates (local plus SRSOrigin, in the mesh's unit) to the grid, "
               "in the unit of --georef-unit. Needs --georef-unit and --georef-wkt; --epsg then "
               "names the grid's code",
               std::nullopt,
               false,
               false,
               true,
               check_float});
  o.push_back({"georef-unit",
               {"metres|us-ft|ft"},
               "The grid's unit: what --georef's E and N, the pixel size and the DSM heights of "
               "the products are measured in",
               std::nullopt,
               false,
               false,
               false,
               check_with(&parse_units_arg)});
  o.push_back({"georef-wkt",
               {"WKT"},
               "The grid's coordinate system as WKT, written into the .prj",
               std::nullopt,
               false,
               false,
               false,
               check_georef_wkt});
  return command;
}

// Copies the matched texts into typed fields. Required entries are tested in the order input,
// output, gsd, and the first one missing ends the work. An optional entry that is absent leaves
// its field empty, so later code can tell "not given" from a given zero.
std::expected<Args, ParseError> args_from_matches(const cli::Matches& m) {
  Args args;
  const auto* input = m.find("input");
  if (input == nullptr || input->values.empty()) return std::unexpected(missing("input"));
  args.input = single(*input);
  const auto* output = m.find("output");
  if (output == nullptr || output->values.empty()) return std::unexpected(missing("output"));
  args.output = single(*output);
  const auto* gsd = m.find("gsd");
  // A GSD that is absent and one that does not parse both end as an empty optional, and so as the
  // same "missing" error. Its range is not tested again here.
  const auto gsd_value = gsd && !gsd->values.empty() ? kestry::parse_double(single(*gsd)) : std::nullopt;
  if (!gsd_value) return std::unexpected(missing("gsd"));
  args.gsd = *gsd_value;
  if (const auto* bbox = m.find("bbox")) {
    std::vector<double> values;
    // After check_float every text parses, so the 0.0 stands in only for matches that did not pass
    // the checks. The number of values is kept as it came, for options_from_args to judge.
    for (const auto& v : bbox->values) values.push_back(kestry::parse_double(v).value_or(0.0));
    args.bbox = std::move(values);
  }
  if (const auto* zcut = m.find("zcut"); zcut && !zcut->values.empty()) {
    args.zcut = kestry::parse_double(single(*zcut));
  }
  if (const auto* units = m.find("zcut-units"); units && !units->values.empty()) {
    // A word that does not parse leaves the field unset, which reads the same as the option not
    // being given.
    if (auto parsed = parse_zcut_units_arg(single(*units))) args.zcut_units = *parsed;
  }
  args.nearest = m.find("nearest") != nullptr;
  if (const auto* threads = m.find("threads"); threads && !threads->values.empty()) {
    args.threads = kestry::parse_integer<std::uint64_t>(single(*threads));
  }
  if (const auto* epsg = m.find("epsg"); epsg && !epsg->values.empty()) {
    // The range is tested again before the cast, so that matches from elsewhere cannot wrap
    // around: 65536 would become 0. Such a code is left unset, with no error.
    if (const auto code = kestry::parse_integer<std::uint64_t>(epsg_digits(single(*epsg)));
        code && *code <= 65535) {
      args.epsg = static_cast<std::uint16_t>(*code);
    }
  }
  if (const auto* units = m.find("units"); units && !units->values.empty()) {
    if (auto parsed = parse_units_arg(single(*units))) args.units = *parsed;
  }
  // Handled like --bbox: all values in order, with the count left to options_from_args.
  if (const auto* georef = m.find("georef")) {
    std::vector<double> values;
    for (const auto& v : georef->values) values.push_back(kestry::parse_double(v).value_or(0.0));
    args.georef = std::move(values);
  }
  if (const auto* unit = m.find("georef-unit"); unit && !unit->values.empty()) {
    if (auto parsed = parse_units_arg(single(*unit))) args.georef_unit = *parsed;
  }
  if (const auto* wkt = m.find("georef-wkt"); wkt && !wkt->values.empty()) {
    args.georef_wkt = single(*wkt);
  }
  return args;
}

std::expected<Args, ParseError> parse_mesh_ortho_args(const std::vector<std::string>& args) {
  const auto command = mesh_ortho_command();
  auto matches = cli::parse(command, args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return args_from_matches(*matches);
}

std::expected<OrthoOptions, OrthoError> options_from_args(const Args& args) {
  // Has to come before the indexing below, which reads b[0] to b[3] without a test of its own.
  if (args.bbox && args.bbox->size() != 4) {
    return std::unexpected(OrthoError{OrthoError::Refusal{fmt::format(
        "--bbox takes exactly four numbers (MINX MINY MAXX MAXY), not {}", args.bbox->size())}});
  }
  OrthoOptions options;
  options.input = args.input;
  options.output = args.output;
  options.gsd = args.gsd;
  if (args.bbox) {
    const auto& b = *args.bbox;
    options.bbox = Bounds{b[0], b[1], b[2], b[3]};
  }
  if (args.zcut) {
    // The height and its unit travel as a pair from here on. A height without a unit is in metres,
    // and a unit without a height is dropped, since there is nothing to cut.
    const bool products = args.zcut_units && *args.zcut_units == ZcutUnits::Products;
    options.zcut = std::pair{*args.zcut, products ? ZcutUnits::Products : ZcutUnits::Metres};
  }
  options.nearest = args.nearest;
  options.threads = args.threads;
  options.epsg = args.epsg;
  options.units = args.units;
  // One of the three is enough to enter, and all three are needed to go on, so the dereferences
  // below hold. With none given, georeference stays empty.
  if (args.georef || args.georef_unit || args.georef_wkt) {
    if (!args.georef || !args.georef_unit || !args.georef_wkt) {
      return std::unexpected(OrthoError{OrthoError::Refusal{
          "--georef, --georef-unit and --georef-wkt go together: the similarity, the unit it "
          "delivers and the grid it lands on"}});
    }
    const auto& g = *args.georef;
    if (g.size() != 4) {
      return std::unexpected(OrthoError{OrthoError::Refusal{
          fmt::format("--georef takes exactly four numbers (A B TX TY), not {}", g.size())}});
    }
    mesh_georef::MeshGeoreference georeference;
    // The factors of E = A x - B y + TX and N = B x + A y + TY, in the order typed. With 0 1 100
    // 200 the point (3, 4) goes to E = 0 - 4 + 100 = 96 and N = 3 + 0 + 200 = 203: a quarter turn
    // anticlockwise, then the shift.
    georeference.a = g[0];
    georeference.b = g[1];
    georeference.tx = g[2];
    georeference.ty = g[3];
    georeference.wkt = *args.georef_wkt;
    georeference.source = "given on the command line with --georef";
    // The same code is also in options.epsg; with a placement it names the grid, and it may be
    // empty in both.
    georeference.epsg = args.epsg;
    georeference.unit = *args.georef_unit;
    // It maps the mesh's coordinates in whatever unit this run finds them to be in.
    georeference.local_unit = std::nullopt;
    options.georeference = std::move(georeference);
  }
  return options;
}

}  // namespace mesh_ortho
