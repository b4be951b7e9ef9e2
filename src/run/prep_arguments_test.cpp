#include "run/prep_arguments.h"

#include "base/version.h"
#include "run/prep_command_line.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Splits a command line the way a POSIX shell does for the quoting prep_command_line writes.
std::vector<std::string> shell_split(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      in_word = true;
      const std::size_t end = line.find('\'', i + 1);
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '\\') {
      in_word = true;
      word += line[++i];
    } else {
      in_word = true;
      word += c;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

TEST(PrepArguments, ReadsWhatTheCommandLineWrites) {
  std::vector<PrepOptions> cases(4);
  cases[0].export_dir = "exp";
  cases[0].out_dir = "out";
  cases[0].targets = available_targets();
  cases[1] = cases[0];
  cases[1].export_dir = "my export/it's here";
  // The offered targets in reverse: a subset in its own order.
  cases[1].targets.assign(cases[0].targets.rbegin(), cases[0].targets.rend());
  cases[1].images = ImagesMode::Link;
  cases[1].masks = MasksMode::Ground;
  cases[1].ground_margin = 12.5;
  cases[1].theta_max = 88.0;
  cases[1].turn_max = 39.5;
  cases[1].crs = CrsChoice::code(6447);
  cases[1].alt_ellipsoidal = true;
  cases[1].datum_wgs84 = true;
  cases[1].raw_dir = std::filesystem::path("");
  cases[1].surface_package = false;
  cases[1].threads = 3;
  cases[1].dry_run = true;
  cases[2] = cases[0];
  cases[2].crs = CrsChoice::local();
  cases[2].masks = MasksMode::None;
  cases[2].images = ImagesMode::InPlace;
  cases[2].raw_dir = std::filesystem::path("raw dir");
  cases[3] = cases[0];
  cases[3].targets = {};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const PrepOptions& o = cases[i];
    const std::string line = prep_command_line(o, "kestry");
    std::vector<std::string> words = shell_split(line);
    ASSERT_GE(words.size(), 2u);
    words.erase(words.begin());
    auto parsed = parse_kestry_arguments(words);
    if (o.targets.empty() && !available_targets().empty()) {
      // An empty --for names no target, and the line says so.
      ASSERT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->kind, KestryCommand::Kind::Prep);
    const PrepOptions& p = parsed->options;
    EXPECT_EQ(prep_command_line(p, "kestry"), line);
    EXPECT_EQ(p.export_dir, o.export_dir);
    EXPECT_EQ(p.out_dir, o.out_dir);
    EXPECT_EQ(p.targets, o.targets);
    EXPECT_EQ(p.raw_dir, o.raw_dir);
    EXPECT_EQ(p.threads, o.threads);
    EXPECT_EQ(p.dry_run, o.dry_run);
    EXPECT_EQ(p.surface_package, o.surface_package);
    EXPECT_EQ(p.ground_margin, o.ground_margin);
  }
}

TEST(PrepArguments, Refusals) {
  struct Row {
    std::vector<std::string> args;
    std::string contains;
  };
  const std::vector<Row> rows = {
      {{"prep", "e", "--out", "o", "--bogus"}, "unknown option --bogus"},
      {{"prep", "e", "--out", "o", "--out", "p"}, "--out is given twice"},
      {{"prep", "e", "--out", "o", "--dry-run", "--dry-run"}, "--dry-run is given twice"},
      {{"prep", "e"}, "prep needs --out"},
      {{"prep", "--out", "o"}, "prep needs the export folder"},
      {{"prep", "e", "f", "--out", "o"}, "a second one"},
      {{"prep", "e", "--out"}, "--out needs a value"},
      {{"prep", "e", "--out", "o", "--for", "nope"}, "\"nope\", which is no target"},
      {{"prep", "e", "--out", "o", "--images", "move"}, "--images takes"},
      {{"prep", "e", "--out", "o", "--masks", "all"}, "--masks takes"},
      {{"prep", "e", "--out", "o", "--theta-max", "wide"}, "--theta-max takes a number"},
      {{"prep", "e", "--out", "o", "--crs", "EPSG:"}, "--crs takes"},
      {{"prep", "e", "--out", "o", "--crs", "auto"}, "--crs takes"},
      {{"prep", "e", "--out", "o", "--alt", "orthometric"}, "--alt takes ellipsoidal"},
      {{"prep", "e", "--out", "o", "--datum", "wgs84"}, "needs --i-know"},
      {{"prep", "e", "--out", "o", "--i-know"}, "--i-know only goes with --datum wgs84"},
      {{"prep", "e", "--out", "o", "--threads", "-1"}, "--threads takes a whole number"},
      {{"prep", "e", "--out", "o", "--surface", "none"}, "--surface takes"},
      // A re-check's placeholders, pasted as they stand, are refused by name with the words
      // that say to replace them.
      // A user whose folder is named so reads first how such a folder is given.
      {{"prep", "e", "--out", "o", "--raw", "RAW"},
       "kestry: a folder named RAW is given as ./RAW: --raw RAW alone is a word to replace, not a "
       "folder: a command a re-check offers puts it where the raw capture folder goes"},
      {{"prep", "e", "--out", "o", "--raw", "RAW"}, "GPS/Rtk/rtk.gga) goes in its place"},
      {{"prep", "EXPORT", "--out", "o"},
       "kestry: a folder named EXPORT is given as ./EXPORT: EXPORT alone is a word to replace, "
       "not a folder: a command a re-check offers puts it where the export folder goes"},
      {{"prep", "--out", "o", "EXPORT", "--raw", "raw"}, "kestry: a folder named EXPORT is given"},
      {{"prep", "--dry-run", "EXPORT", "--out", "o", "--raw", "RAW"}, "./EXPORT: EXPORT alone"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"verify"}, "verify takes exactly one"},
      {{"verify", "--"}, "verify takes exactly one"},
      {{"verify", "--weird"}, "(after --, when its name begins with --)"},
      {{"verify", "--", "a", "b"}, "verify takes exactly one"},
  };
  std::vector<Row> all = rows;
  const std::vector<Target> offered = available_targets();
  if (!offered.empty()) {
    const std::string name(target_option_name(offered.back()));
    all.push_back({{"prep", "e", "--out", "o", "--for", name + "," + name},
                   "--for names " + name + " twice"});
  }
  // A target whose carriers this build does not have is refused like an unknown name.
  for (Target target : ALL_TARGETS) {
    if (std::find(offered.begin(), offered.end(), target) != offered.end()) continue;
    const std::string name(target_option_name(target));
    all.push_back({{"prep", "e", "--out", "o", "--for", name},
                   "\"" + name + "\", which is no target this version can write yet"});
  }
  for (const Row& row : all) {
    SCOPED_TRACE(row.contains);
    auto parsed = parse_kestry_arguments(row.args, PlaceholderWords::Refused);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(row.contains), std::string::npos) << parsed.error();
    EXPECT_TRUE(parsed.error().starts_with("kestry: ")) << parsed.error();
  }
}

// A folder that is itself named as a placeholder is taken once given with a path; the words
// are placeholders only where a re-check's command puts them.
TEST(PrepArguments, FoldersNamedAsAPlaceholderAreTakenWithAPath) {
  const std::vector<std::string> args = {"prep", "./EXPORT", "--out", "EXPORT", "--raw", "./RAW"};
  auto parsed = parse_kestry_arguments(args, PlaceholderWords::Refused);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->options.export_dir, std::filesystem::path("./EXPORT"));
  EXPECT_EQ(parsed->options.out_dir, std::filesystem::path("EXPORT"));
  EXPECT_EQ(parsed->options.raw_dir, std::filesystem::path("./RAW"));
  const std::vector<std::string> lower = {"prep", "export", "--out", "o", "--raw", "raw"};
  EXPECT_TRUE(parse_kestry_arguments(lower, PlaceholderWords::Refused));
  // Read out of the text that offers it, a command keeps its placeholders as words.
  const std::vector<std::string> offered = {"prep", "EXPORT", "--out", "o", "--raw", "RAW"};
  auto read = parse_kestry_arguments(offered);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->options.export_dir, std::filesystem::path("EXPORT"));
  EXPECT_EQ(read->options.raw_dir, std::filesystem::path("RAW"));
}

TEST(PrepArguments, HelpVerifyAndValuesForTheChecks) {
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        std::vector<std::string>{"--help"},
                                        std::vector<std::string>{"prep", "--help"}}) {
    auto parsed = parse_kestry_arguments(args);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, KestryCommand::Kind::Help);
  }
  EXPECT_NE(kestry_help_text().find("--dry-run"), std::string::npos);
  // "--" ends the options, so a package whose name begins with dashes can be named.
  const struct {
    std::vector<std::string> args;
    std::string package;
  } verifies[] = {{{"verify", "pkg"}, "pkg"},
                  {{"verify", "-dash"}, "-dash"},
                  {{"verify", "--", "-dash"}, "-dash"},
                  {{"verify", "--", "--help"}, "--help"},
                  {{"verify", "--", "--"}, "--"}};
  for (const auto& v : verifies) {
    SCOPED_TRACE(v.package);
    auto verify = parse_kestry_arguments(v.args);
    ASSERT_TRUE(verify) << verify.error();
    EXPECT_EQ(verify->kind, KestryCommand::Kind::Verify);
    EXPECT_EQ(verify->package, v.package);
  }
  // verify has a help of its own, and the version is asked at the top.
  const struct {
    std::vector<std::string> args;
    KestryCommand::Kind kind;
  } asks[] = {{{"verify", "--help"}, KestryCommand::Kind::VerifyHelp},
              {{"--version"}, KestryCommand::Kind::Version},
              {{"-V"}, KestryCommand::Kind::Version}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.args.back());
    auto parsed = parse_kestry_arguments(ask.args);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->kind, ask.kind);
  }
  // Values the option checks refuse still parse, so the run refuses them with its own text.
  auto nan = parse_kestry_arguments(
      std::vector<std::string>{"prep", "e", "--out", "o", "--theta-max", "nan", "--threads", "0"});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan->options.theta_max));
  EXPECT_EQ(nan->options.threads, 0u);
}

// What a newcomer asks of the help: what verify takes, where it looks for the export, what its
// verdicts and exit codes mean, that in-place rewrites the export's photos, and the version.
TEST(PrepArguments, HelpTextsAnswer) {
  const struct {
    std::string text;
    std::string holds;
  } rows[] = {
      {kestry_verify_help_text(), "usage: kestry verify PACKAGE\n"},
      {kestry_verify_help_text(),
       "PACKAGE is the package folder, or its manifest kestry-manifest.json"},
      // As the command does: given the manifest, it checks the folder that holds it.
      {kestry_verify_help_text(), "manifest, the folder that holds it is checked.\n"},
      // Where it looks for the export besides the path the manifest records.
      {kestry_verify_help_text(),
       "A site folder copied whole to\nanother disk, the export beside the package as the run "
       "found it, is checked\nagainst the export and the raw capture that came with it"},
      {kestry_verify_help_text(), "\n  PASS "},
      {kestry_verify_help_text(), "\n  FAILED "},
      {kestry_verify_help_text(), "\n  GUARD TRIPPED "},
      {kestry_verify_help_text(), "\n  NOTHING TO CHECK "},
      {kestry_verify_help_text(), "\n  CHECKED              the folder of a dry run"},
      {kestry_verify_help_text(),
       "exit codes: 0 PASS, 2 GUARD TRIPPED, 1 FAILED, NOTHING TO CHECK or CHECKED\n"},
      {kestry_help_text(), "exit codes: 0 PASS or CHECKED, 2 GUARD TRIPPED"},
      {kestry_help_text(), "in-place REWRITES THE EXPORT'S OWN PHOTOS"},
      {kestry_help_text(), "kestry --help | verify --help | --version\n"},
      {kestry_version_text(), "kestry " + std::string(KESTRY_VERSION) + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.holds);
    EXPECT_NE(row.text.find(row.holds), std::string::npos) << row.text;
  }
  EXPECT_EQ(kestry_help_text().find("verify re-checks"), std::string::npos);
}

}  // namespace
}  // namespace kestry
