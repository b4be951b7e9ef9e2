/*
 * Pins down how mesh-ortho reads its command line: accepted values, the kind and exact text of
 * refusals, and the help and version output. Most cases build an argument list with with_required,
 * run it through parse_mesh_ortho_args and, where a rule spans several options, pass the result to
 * options_from_args. One case fills cli::Matches by hand to reach an error the parser would have
 * reported first. The messages are compared in full, so a reworded help text or error in the
 * command has to be changed here as well.
 */
#include "ortho_args.h"

#include "base/number_text.h"
#include "product_crs.h"
#include "test_folder.h"

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using testing::one_line;

using cli::ErrorKind;

// Puts the program name and the three required options ahead of the words under test. Extra words
// that name --gsd or --output again therefore count as a repeat, which the refusal rows make use
// of.
std::vector<std::string> with_required(std::vector<std::string> extra) {
  std::vector<std::string> args = {"mesh-ortho", "--input", "in", "--output", "out/p", "--gsd", "0.05"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(MeshOrthoArgs, ParsesEveryOption) {
  // Covers the spellings that could go wrong: values that start with a minus, a value joined by
  // "=", and a thread count with a plus sign.
  const auto args = parse_mesh_ortho_args(with_required(
      {"--bbox", "-10", "-20", "10", "20", "--zcut", "-1.5", "--zcut-units=products", "--nearest",
       "--threads", "+8", "--epsg", "0", "--units", "us-ft"}));
  ASSERT_TRUE(args.has_value()) << args.error().message;
  EXPECT_EQ(args->input, "in");
  EXPECT_EQ(args->output, "out/p");
  EXPECT_EQ(args->gsd, 0.05);
  EXPECT_EQ(args->bbox, (std::vector<double>{-10, -20, 10, 20}));
  EXPECT_EQ(args->zcut, -1.5);
  EXPECT_EQ(args->zcut_units, ZcutUnits::Products);
  EXPECT_TRUE(args->nearest);
  EXPECT_EQ(args->threads, 8u);
  // An empty optional does not equal 0, so this also proves that a code of 0 is kept as given and
  // not read as "no code".
  EXPECT_EQ(args->epsg, 0);
  EXPECT_EQ(args->units, kestry::GridUnit::UsSurveyFoot);

  const auto bare = parse_mesh_ortho_args(with_required({}));
  ASSERT_TRUE(bare.has_value());
  // One expectation for all of them: a single field that is set, or nearest being true, makes the
  // whole expression true and fails the test.
  EXPECT_FALSE(bare->bbox || bare->zcut || bare->zcut_units || bare->threads || bare->epsg ||
               bare->units || bare->nearest);
  // Paths are bytes, taken without any text check.
  const auto bytes = parse_mesh_ortho_args(
      {"mesh-ortho", "--input=in\xFF", "--output", "o", "--gsd", "1e-2"});
  ASSERT_TRUE(bytes.has_value());
  // The byte 0xFF never occurs in valid UTF-8, so a text check on --input would have refused this
  // argument. It must reach the path unchanged.
  EXPECT_EQ(bytes->input.native(), "in\xFF");
}

TEST(MeshOrthoArgs, EpsgWithOrWithoutItsPrefix) {
  // The prefix counts in any letter case, and a plus may follow it: "Epsg:+26911" loses five
  // characters, and "+26911" parses to 26911.
  for (const std::string text : {"26911", "EPSG:26911", "epsg:26911", "Epsg:+26911"}) {
    SCOPED_TRACE(text);
    const auto args = parse_mesh_ortho_args(with_required({"--epsg", text}));
    ASSERT_TRUE(args.has_value()) << args.error().message;
    EXPECT_EQ(args->epsg, 26911);
  }
}

TEST(MeshOrthoArgs, OptionsFromArgs) {
  // Repeating --bbox is no parse error. The two uses give 4 + 4 = 8 values in one list, and the
  // count is judged only in options_from_args, which names the 8 in its message.
  auto two = parse_mesh_ortho_args(
      with_required({"--bbox", "0", "0", "10", "10", "--bbox", "5", "5", "6", "6"}));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->bbox->size(), 8u);
  const auto refused = options_from_args(*two);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ortho_error_message(refused.error()),
            "--bbox takes exactly four numbers (MINX MINY MAXX MAXY), not 8");

  // A unit with no height is accepted at both stages and leaves no cut, since the pair in
  // OrthoOptions is made only when a height is there.
  auto units_only = parse_mesh_ortho_args(with_required({"--zcut-units", "products"}));
  ASSERT_TRUE(units_only.has_value());
  const auto no_cut = options_from_args(*units_only);
  ASSERT_TRUE(no_cut.has_value());
  EXPECT_FALSE(no_cut->zcut.has_value());

  auto cut = parse_mesh_ortho_args(with_required({"--zcut", "12.5", "--bbox", "10", "0", "0", "5"}));
  const auto options = options_from_args(*cut);
  ASSERT_TRUE(options.has_value());
  // No --zcut-units was given, so the height is paired with metres.
  EXPECT_EQ(options->zcut, (std::pair{12.5, ZcutUnits::Metres}));
  // An inverted rectangle passes here; the grid refuses it later.
  EXPECT_EQ(options->bbox->min_x, 10.0);
  EXPECT_EQ(options->bbox->max_x, 0.0);
  EXPECT_FALSE(options->georeference.has_value());
}

TEST(MeshOrthoArgs, APlacementGivenOnTheCommandLine) {
  const std::string wkt =
      "PROJCS[\"NAD_1983_UTM_Zone_10N\",GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_"
      "American_1983\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
      "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_"
      "Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\","
      "-123.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\""
      "Meter\",1.0]]";
  // A rotation with negative numbers among its values, so that the minus signs are seen to be read
  // as values and not as options. The factors -0.5 and 0.866 have squares that add up to 1, which
  // makes it a turn of 120 degrees with no change of scale.
  auto placed = parse_mesh_ortho_args(with_required({"--epsg",
                                                     "26910",
                                                     "--georef",
                                                     "-0.5",
                                                     "0.8660254037844386",
                                                     "551727.25",
                                                     "-4183924.5",
                                                     "--georef-unit",
                                                     "us-ft",
                                                     "--georef-wkt",
                                                     wkt}));
  ASSERT_TRUE(placed.has_value()) << placed.error().message;
  const auto options = options_from_args(*placed);
  ASSERT_TRUE(options.has_value()) << ortho_error_message(options.error());
  ASSERT_TRUE(options->georeference.has_value());
  const auto& g = *options->georeference;
  // The four values differ from one another, so a swap of any two in options_from_args would show.
  EXPECT_EQ(g.a, -0.5);
  EXPECT_EQ(g.b, 0.8660254037844386);
  EXPECT_EQ(g.tx, 551727.25);
  EXPECT_EQ(g.ty, -4183924.5);
  EXPECT_EQ(g.unit, kestry::GridUnit::UsSurveyFoot);
  EXPECT_EQ(g.wkt, wkt);
  // The code given with --epsg is copied into the placement, where it names the grid's code.
  EXPECT_EQ(g.epsg, 26910);
  EXPECT_FALSE(g.local_unit.has_value());
  // A placement that is typed in has no fit behind it, so there is no residual to record and the
  // field keeps its empty default.
  EXPECT_FALSE(g.residual_rms_m.has_value());

  // The three go together: a placement without its unit or grid would label nothing right.
  const std::vector<std::string> partial[] = {
      {"--georef", "1", "0", "0", "0", "--georef-unit", "metres"},
      {"--georef", "1", "0", "0", "0", "--georef-wkt", wkt},
      {"--georef-unit", "ft", "--georef-wkt", wkt},
  };
  for (const auto& words : partial) {
    // The word before the last is the name of the last option, so the trace reads, for example,
    // "--georef --georef-unit" and shows which two of the three were given.
    SCOPED_TRACE(words.front() + " " + words[words.size() - 2]);
    const auto args = parse_mesh_ortho_args(with_required(words));
    // Each option is good by itself, so the parse has to succeed; only options_from_args looks at
    // the three together.
    ASSERT_TRUE(args.has_value()) << args.error().message;
    const auto refused = options_from_args(*args);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(ortho_error_message(refused.error()),
              "--georef, --georef-unit and --georef-wkt go together: the similarity, the unit "
              "it delivers and the grid it lands on");
  }
}

// Runs a table of bad command lines, each with the error kind and the whole message expected.
// Beyond the single refusals, the table fixes which error is reported when a line has more than
// one fault.
TEST(MeshOrthoArgs, Refusals) {
  struct Row {
    std::vector<std::string> args;
    ErrorKind kind;
    std::string message;
  };
  // Some rows have two faults. "--gsd abc" after the required options is reported as a repeat, not
  // as a bad number. The rows that start from the bare program name leave required options out,
  // and "--gsd 0" by itself shows that a bad value is reported ahead of a missing option. In the
  // rows where an option name follows --input or --gsd, that name is not swallowed as the value.
  const Row rows[] = {
      {with_required({"--units", "US-FT"}), ErrorKind::InvalidValue,
       "invalid value 'US-FT' for '--units <metres|us-ft|ft>': expected \"metres\", \"us-ft\" or "
       "\"ft\", not \"US-FT\""},
      {with_required({"--zcut-units", "feet"}), ErrorKind::InvalidValue,
       "invalid value 'feet' for '--zcut-units <metres|products>': expected \"metres\" or "
       "\"products\", not \"feet\""},
      {with_required({"--units", "a\"b"}), ErrorKind::InvalidValue,
       "invalid value 'a\"b' for '--units <metres|us-ft|ft>': expected \"metres\", \"us-ft\" or "
       "\"ft\", not \"a\\\"b\""},
      {with_required({"--units", "m\xFF"}), ErrorKind::InvalidUtf8,
       "invalid UTF-8 was detected in one or more arguments"},
      {with_required({"--epsg", "70000"}), ErrorKind::InvalidValue,
       "invalid value '70000' for '--epsg <CODE>': 70000 is larger than any EPSG code a GeoTIFF "
       "key can hold (65535 at most); check the number"},
      {with_required({"--threads", "x"}), ErrorKind::InvalidValue,
       "invalid value 'x' for '--threads <N>': invalid digit found in string"},
      {with_required({"--gsd", "0.1"}), ErrorKind::UsedMultipleTimes,
       "the argument '--gsd <METRES>' cannot be used multiple times"},
      {with_required({"--output", "elsewhere"}), ErrorKind::UsedMultipleTimes,
       "the argument '--output <PREFIX>' cannot be used multiple times"},
      {with_required({"--nearest", "--nearest"}), ErrorKind::UsedMultipleTimes,
       "the argument '--nearest' cannot be used multiple times"},
      {with_required({"--zcut", "1", "--zcut", "2"}), ErrorKind::UsedMultipleTimes,
       "the argument '--zcut <HEIGHT>' cannot be used multiple times"},
      {with_required({"--bbox", "1", "2", "3"}), ErrorKind::WrongNumberOfValues,
       "4 values required for '--bbox <MINX> <MINY> <MAXX> <MAXY>' but 3 were provided"},
      {with_required({"--bbox", "1", "2", "x", "4"}), ErrorKind::InvalidValue,
       "invalid value 'x' for '--bbox <MINX> <MINY> <MAXX> <MAXY>': invalid float literal"},
      {with_required({"--georef", "1", "0", "0"}), ErrorKind::WrongNumberOfValues,
       "4 values required for '--georef <A> <B> <TX> <TY>' but 3 were provided"},
      {with_required({"--georef-unit", "feet"}), ErrorKind::InvalidValue,
       "invalid value 'feet' for '--georef-unit <metres|us-ft|ft>': expected \"metres\", "
       "\"us-ft\" or \"ft\", not \"feet\""},
      // The .prj files are written from it: empty, or a text PROJ cannot read, names no system.
      {with_required({"--georef-wkt", ""}), ErrorKind::InvalidValue,
       "invalid value '' for '--georef-wkt <WKT>': the WKT is empty, so it names no coordinate "
       "system and the .prj files would be empty. Give the system of the grid --georef places "
       "the mesh on, as WKT"},
      {with_required({"--georef-wkt", "   "}), ErrorKind::InvalidValue,
       "invalid value '   ' for '--georef-wkt <WKT>': the WKT is empty, so it names no "
       "coordinate system and the .prj files would be empty. Give the system of the grid "
       "--georef places the mesh on, as WKT"},
      {with_required({"--georef-wkt", "PROJCS[\"NAD83 / UTM zone 10N\",UNIT[\"metre\",1]]"}),
       ErrorKind::InvalidValue,
       "invalid value 'PROJCS[\"NAD83 / UTM zone 10N\",UNIT[\"metre\",1]]' for '--georef-wkt "
       "<WKT>': PROJ cannot read this as a coordinate system, so the .prj files would name none "
       "a GIS can read. Give the system of the grid --georef places the mesh on, as WKT (a .prj "
       "file's text)"},
      {with_required({"--frobnicate"}), ErrorKind::UnknownArgument,
       "unexpected argument '--frobnicate' found"},
      {with_required({"stray"}), ErrorKind::UnknownArgument, "unexpected argument 'stray' found"},
      {with_required({"-x"}), ErrorKind::UnknownArgument, "unexpected argument '-x' found"},
      {with_required({"--nearest=yes"}), ErrorKind::UnexpectedValue,
       "unexpected value 'yes' for '--nearest' found; no more were expected"},
      {with_required({"--threads"}), ErrorKind::NoValue,
       "a value is required for '--threads <N>' but none was supplied"},
      {{"mesh-ortho", "--input", "--gsd", "1"}, ErrorKind::NoValue,
       "a value is required for '--input <DIR>' but none was supplied"},
      // A negative number is a value, refused for what it is.
      {{"mesh-ortho", "--input", "in", "--gsd", "-1"}, ErrorKind::InvalidValue,
       "invalid value '-1' for '--gsd <METRES>': the GSD is the size of one pixel on the ground, "
       "so it must be a positive finite number of metres, such as 0.05 for 5 cm pixels"},
      {{"mesh-ortho", "--gsd", "0"}, ErrorKind::InvalidValue,
       "invalid value '0' for '--gsd <METRES>': the GSD is the size of one pixel on the ground, "
       "so it must be a positive finite number of metres, such as 0.05 for 5 cm pixels"},
      {{"mesh-ortho", "--gsd", "-inf"}, ErrorKind::InvalidValue,
       "invalid value '-inf' for '--gsd <METRES>': the GSD is the size of one pixel on the "
       "ground, so it must be a positive finite number of metres, such as 0.05 for 5 cm pixels"},
      {{"mesh-ortho", "--gsd", "--input", "in"}, ErrorKind::NoValue,
       "a value is required for '--gsd <METRES>' but none was supplied"},
      {with_required({"--threads", "-2"}), ErrorKind::InvalidValue,
       "invalid value '-2' for '--threads <N>': invalid digit found in string"},
      {with_required({"--epsg", "ESRI:102100"}), ErrorKind::InvalidValue,
       "invalid value 'ESRI:102100' for '--epsg <CODE>': an EPSG code is digits, written 26911 "
       "or EPSG:26911"},
      {with_required({"--epsg", "EPSG:"}), ErrorKind::InvalidValue,
       "invalid value 'EPSG:' for '--epsg <CODE>': an EPSG code is digits, written 26911 or "
       "EPSG:26911"},
      {with_required({"--epsg", "epsg:70000"}), ErrorKind::InvalidValue,
       "invalid value 'epsg:70000' for '--epsg <CODE>': 70000 is larger than any EPSG code a "
       "GeoTIFF key can hold (65535 at most); check the number"},
      {{"mesh-ortho", "--input", "in"}, ErrorKind::MissingRequired,
       "the following required arguments were not provided:\n  --output <PREFIX>\n  --gsd <METRES>"},
      {with_required({"--gsd", "abc"}), ErrorKind::UsedMultipleTimes,
       "the argument '--gsd <METRES>' cannot be used multiple times"},
      {{"mesh-ortho", "--gsd", "1,5"}, ErrorKind::InvalidValue,
       "invalid value '1,5' for '--gsd <METRES>': invalid float literal"},
  };
  // The row with the cut-down PROJCS text needs a PROJ that can find its database: without it
  // check_georef_wkt answers that the WKT cannot be checked, and the message differs.
  for (const auto& row : rows) {
    // The rows have no names, so the expected message tells which one failed.
    SCOPED_TRACE(row.message);
    const auto args = parse_mesh_ortho_args(row.args);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error().kind, row.kind);
    EXPECT_EQ(args.error().message, row.message);
    // Every refusal of the command line ends the program with 2, the code the help gives for a run
    // that read and wrote nothing.
    EXPECT_EQ(cli::exit_code(args.error()), 2);
  }
}

// The stored message is only the middle of what the user sees. render_error puts "error: " before
// it and adds the usage and a pointer to --help. The usage line spells out the required options
// and gathers the others under [OPTIONS], so it changes when an option becomes required.
TEST(MeshOrthoArgs, RenderedErrorCarriesUsage) {
  const auto args = parse_mesh_ortho_args(with_required({"--units", "US-FT"}));
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(cli::render_error(mesh_ortho_command(), args.error()),
            "error: invalid value 'US-FT' for '--units <metres|us-ft|ft>': expected \"metres\", "
            "\"us-ft\" or \"ft\", not \"US-FT\"\n\n"
            "Usage: mesh-ortho [OPTIONS] --input <DIR> --output <PREFIX> --gsd <METRES>\n\n"
            "For more information, try '--help'.\n");
}

// Calls the two value parsers directly, without the "invalid value ... for ..." opening that the
// command line parser puts before their messages.
TEST(MeshOrthoArgs, ValueParsers) {
  EXPECT_EQ(parse_units_arg("metres"), kestry::GridUnit::Metre);
  EXPECT_EQ(parse_units_arg("ft"), kestry::GridUnit::InternationalFoot);
  EXPECT_FALSE(parse_units_arg("metre").has_value());
  EXPECT_EQ(parse_zcut_units_arg("metres"), ZcutUnits::Metres);
  // The value holds a real tab and one backslash. The message must show them escaped, as the two
  // characters \t and a doubled backslash, so that the expected literal below needs twice as many
  // backslashes again.
  const auto bad = parse_zcut_units_arg("a\tb\\");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "expected \"metres\" or \"products\", not \"a\\tb\\\\\"");
}

// Hands args_from_matches a result that cli::parse did not make, holding only the input. This is
// the way to its own missing-argument error.
TEST(MeshOrthoArgs, MissingValuesInForeignMatches) {
  cli::Matches m;
  m.entries["input"].values = {"in"};
  m.entries["input"].occurrences = 1;
  const auto args = args_from_matches(m);
  ASSERT_FALSE(args.has_value());
  // The GSD is missing too, but output is tested first and the first gap ends the work. The name
  // appears without dashes, unlike in the parser's own message.
  EXPECT_EQ(args.error().message, "the following required argument was not provided: output");
  EXPECT_EQ(args.error().kind, ErrorKind::MissingRequired);
}

TEST(MeshOrthoHelp, VersionAndHelp) {
  // Help and version come back as errors, so that a caller has one path for every case where no
  // run follows. The kind tells them apart, and their exit code is 0.
  const auto version = parse_mesh_ortho_args({"mesh-ortho", "--version"});
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind, ErrorKind::DisplayVersion);
  EXPECT_EQ(version.error().message, "mesh-ortho 0.1.0\n");
  EXPECT_EQ(cli::exit_code(version.error()), 0);

  // No required option is given here, yet the help is returned and not a complaint about them.
  const auto brief = parse_mesh_ortho_args({"mesh-ortho", "-h"});
  ASSERT_FALSE(brief.has_value());
  EXPECT_EQ(brief.error().kind, ErrorKind::DisplayHelp);
  const std::string& b = brief.error().message;
  // Fixes the start of the short help: the description, the usage, and then the options in the
  // order the command adds them, with no blank line between them.
  EXPECT_TRUE(b.starts_with(
      "True-ortho and DSM rasters rendered from a textured OBJ mesh export\n\n"
      "Usage: mesh-ortho [OPTIONS] --input <DIR> --output <PREFIX> --gsd <METRES>\n\nOptions:\n"
      "      --input <DIR>\n"
      "          The export directory: holds metadata.xml, with the tiles under OBJ/Data\n"
      "      --output <PREFIX>\n"
      "          Output prefix: writes <PREFIX>.tif/.tfw/.prj, <PREFIX>_dsm.tif and "
      "<PREFIX>_stats.json\n"))
      << b;
  // An option that takes several values shows each value name in its own brackets.
  EXPECT_NE(b.find("      --bbox <MINX> <MINY> <MAXX> <MAXY>\n          Render only this extent, in "
                   "LOCAL mesh metres (relative to SRSOrigin): minx miny maxx maxy. Default: the "
                   "extent of every tile. Converted to the CRS's own linear unit, like every other "
                   "length here\n"),
            std::string::npos);
  EXPECT_EQ(b.find("This is a flat"), std::string::npos);  // long texts only in --help

  // A valid option ahead of --help does not hide it, and the missing --input and --output are not
  // reported.
  const auto full = parse_mesh_ortho_args({"mesh-ortho", "--gsd", "1", "--help"});
  ASSERT_FALSE(full.has_value());
  const std::string& l = full.error().message;
  // Each typed option's rule as the run applies it: the reach a code typed over a mesh with no
  // system of its own is taken within, its refusals and their ways; the three judgements of a
  // --units over a declared grid besides the one without.
  for (const std::string& rule :
       {"A mesh with no system of its own takes a grid in its unit whose area of use its numbers "
        "lie inside or up to " +
            kestry::format_shortest(TYPED_CODE_REACH_M / 1000.0) + " km past",
        std::string("offers the grids that put the mesh inside the code's own area, and the way "
                    "to keep the code all the same"),
        std::string("Every run ends naming the products' system and where their centre lies"),
        std::string("Required when the export declares no linear unit this tool knows"),
        std::string("the refusal offers the code's own unit only where the mesh's numbers so "
                    "read lie on its grid as --epsg takes them"),
        std::string("Refused where they lie on it in the declared unit and not in the unit given"),
        std::string("refused too where they fit it in both"),
        std::string("taken otherwise"),
        std::string("warning at its end where the declared unit puts them more than 150 km past "
                    "it")}) {
    // The list above must hold a single type for the loop to compile, which is why its plain
    // literals are wrapped in std::string next to the joined first entry.
    EXPECT_NE(one_line(l).find(rule), std::string::npos) << rule;
  }
  // A wording that must stay out of the help, since a grid is taken only within the reach stated
  // above.
  EXPECT_EQ(one_line(l).find("takes any grid in its unit"), std::string::npos);
  // The long text is the short one with a full stop, a blank line and a further paragraph added,
  // each paragraph indented by ten spaces. A blank line then parts it from the next option.
  EXPECT_NE(l.find("      --zcut <HEIGHT>\n          Discard every fragment above this height "
                   "(metres, converted to the products' own linear unit, unless --zcut-units says "
                   "it is already in that unit). Without it the highest surface wins, which on a "
                   "handheld scan is the underside of the roof.\n\n          This is a flat, "
                   "site-wide ceiling; a trajectory- or ground-relative ceiling is the documented "
                   "next step for any sloped site and is not implemented here.\n\n"),
            std::string::npos)
      << l;
  // An option with no long text shows its short one in --help as well.
  EXPECT_NE(l.find("      --nearest\n          Nearest-texel colour instead of bilinear\n\n"),
            std::string::npos);
  EXPECT_NE(l.find("          `products` is for a caller that asks for the height the way it is "
                   "read off the DSM."),
            std::string::npos);
  // The distances are written out here, unlike in the loop above, which builds its text from
  // TYPED_CODE_REACH_M. A change to that constant or to NEAR_AREA_M therefore fails this check
  // until the numbers 1000 and 20 are brought into line.
  EXPECT_NE(l.find("Over a grid the export declares it is held to where the numbers lie on "
                   "that grid: read in the declared unit, inside its area of use or up to 1000 km "
                   "past it, as a typed code is; read in the unit given, within 20 km of it. "
                   "Refused where they lie on it in the declared unit and not in the unit given "
                   "(inside its area, or further than 1000 km past it), naming both readings; "
                   "refused too where they fit it in both, naming where each puts the mesh, with "
                   "the way to give each; taken otherwise, the log saying where each reading puts "
                   "them, and warning at its end where the declared unit puts them more than 150 "
                   "km past it. The record keeps both values, so an assertion is visible rather "
                   "than silent.\n"),
            std::string::npos)
      << l;
  // Both forms end with the exit codes, as the programs' other help texts do.
  for (const std::string* help : {&b, &l}) {
    // The version switch closes the option list, so the exit codes must follow it directly, with
    // one blank line between.
    EXPECT_NE(help->find("  -V, --version\n          Print version\n\nExit codes:\n"),
              std::string::npos)
        << *help;
    // Matching the very end makes sure that nothing is printed after the list of exit codes.
    EXPECT_TRUE(help->ends_with("  0  the products were written (or the help or the version was "
                                "printed)\n  1  the run failed or was stopped; the line after "
                                "\"error:\" says why\n  2  the command line was "
                                "refused; nothing was read or written\n"))
        << *help;
  }
}

}  // namespace
}  // namespace mesh_ortho
