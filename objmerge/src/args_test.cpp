/*
 * Pins what a user of the command line can observe: which outcome a list of arguments gives, the
 * exact error text, and the values that reach MergeArgs. Most cases are rows of arguments run
 * through a small wrapper around the parser, with a trace naming the failing row. The --wkt-file
 * cases write real files into a temporary folder, since the parser reads them itself.
 */
#include "args.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

// Takes a vector so that tests can pass a braced list, which a span of const strings cannot be
// relied on to accept. The vector outlives the call that views it.
Result<ParsedArgs> parse(std::vector<std::string> args) { return parse_merge_args(args); }

// Builds the expected text apart from the parser's own helper, so a change to the layout there
// shows up as a failure.
std::string usage_error(const std::string& message) {
  return message + "\n\n" + std::string(MERGE_USAGE);
}

TEST(MergeArgs, UsageTextShape) {
  // The size and the line count catch an edit in the middle, which the checks of the two ends
  // would miss.
  EXPECT_EQ(MERGE_USAGE.size(), 1467u);
  EXPECT_EQ(std::count(MERGE_USAGE.begin(), MERGE_USAGE.end(), '\n'), 27);
  EXPECT_TRUE(MERGE_USAGE.starts_with(
      "objmerge - combines CoPre's tiled OBJ mesh export into one OBJ\n\nUSAGE\n"));
  EXPECT_TRUE(MERGE_USAGE.ends_with("\n  -h, --help           this text\n"));
}

// In two rows -h stands where an option's value belongs and still counts as help; in the last, no
// file named -h is opened. An empty command line is help as well.
TEST(MergeArgs, HelpWins) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"M", "--out", "-h"},
                                                                {"--help"},
                                                                {"--bogus", "--help"},
                                                                {"M", "--wkt-file", "-h"}}) {
    auto r = parse(args);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(*r));
  }
}

// The program's help is the usage text, then the version option and the exit codes; the
// version is asked like help, anywhere, and help wins.
TEST(MergeArgs, HelpTextAndVersion) {
  const std::string help = merge_help_text();
  EXPECT_TRUE(help.starts_with(MERGE_USAGE));
  EXPECT_EQ(help.substr(MERGE_USAGE.size()),
            "  -V, --version        the version of objmerge\n"
            "\n"
            "EXIT CODES\n"
            "  0  merged (or this text, or the version, was printed)\n"
            "  1  the merge failed or was stopped; the last line says why, and no\n"
            "     part-written file is left under its final name\n"
            "  2  the command line cannot be run as written; nothing was read\n");
  // Built from the constant, so a new version number needs no edit here.
  EXPECT_EQ(merge_version_text(), "objmerge " + std::string(OBJMERGE_VERSION) + "\n");
  struct Row {
    std::vector<std::string> args;
    bool version;
  };
  // Help and version are tried in both orders, because the query must return false even when it
  // has already seen --version. The empty list is help to the parser but no request for the
  // version.
  const std::vector<Row> rows = {{{"--version"}, true},
                                 {{"-V"}, true},
                                 {{"M", "--out", "O", "--version"}, true},
                                 {{"--version", "--help"}, false},
                                 {{"-h", "-V"}, false},
                                 {{"M", "--out", "O"}, false},
                                 {{}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(merge_version_requested(row.args), row.version);
  }
}

TEST(MergeArgs, UsageErrors) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // In the row "--out --name" the second word is consumed as the folder, so the complaint is about
  // the model folder. "1,2" has too few pieces, while "1,2,inf" has three and fails because the
  // last is not finite.
  const Row rows[] = {
      {{"M", "--out"}, "--out needs a value"},
      {{"M", "--out", "O", "--name"}, "--name needs a value"},
      {{"M", "N", "--out", "O"}, "unknown argument \"N\""},
      {{"M", "--out=O"}, "unknown argument \"--out=O\""},
      {{"M", "-x"}, "unknown argument \"-x\""},
      {{"--out", "--name"}, "objmerge needs a <model-dir>"},
      {{"M"}, "objmerge needs --out <out-dir>"},
      {{"M", "--out", "O", "--srs-origin", "1,2"},
       "--srs-origin takes exactly three comma-separated numbers (X,Y,Z), not \"1,2\""},
      {{"M", "--out", "O", "--srs-origin", "1,2,inf"},
       "--srs-origin takes exactly three comma-separated numbers (X,Y,Z), not \"1,2,inf\""},
      // The first failure ends the walk: the missing --wkt-file file is never looked at.
      {{"M", "--srs-origin", "x", "--wkt-file", "/nonexistent/w.prj", "--out", "O"},
       "--srs-origin takes exactly three comma-separated numbers (X,Y,Z), not \"x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    auto r = parse(row.args);
    ASSERT_FALSE(r);
    // Tells a usage mistake from a file failure before the whole text, usage included, is
    // compared.
    ASSERT_TRUE(std::holds_alternative<MergeError::Message>(r.error().value));
    EXPECT_EQ(merge_error_message(r.error()), usage_error(row.message));
  }
}

TEST(MergeArgs, Values) {
  auto r = parse({"M",
                  "--out",
                  "O",
                  "--out",
                  "P",
                  "--name",
                  "a",
                  "--name",
                  "b",
                  "--srs-origin",
                  "1, 2,  3",
                  "--apply-origin",
                  "--apply-origin"});
  ASSERT_TRUE(r);
  const auto& a = std::get<MergeArgs>(*r);
  EXPECT_EQ(a.model_dir, "M");
  EXPECT_EQ(a.out_dir, "P");
  EXPECT_EQ(a.name, "b");
  ASSERT_TRUE(a.srs_origin);
  // The text is joined again from the trimmed pieces, so the spaces in "1, 2,  3" are gone.
  EXPECT_EQ(a.srs_origin->text, "1,2,3");
  EXPECT_EQ(a.srs_origin->x, 1.0);
  EXPECT_EQ(a.srs_origin->z, 3.0);
  EXPECT_TRUE(a.apply_origin);
  EXPECT_FALSE(a.wkt_file);

  // An empty model folder counts as given, and "-odd" passes because it is a value, not an
  // argument of its own.
  auto empty = parse({"", "--out", "-odd", "--name", ""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<MergeArgs>(*empty).model_dir, "");
  EXPECT_EQ(std::get<MergeArgs>(*empty).out_dir, "-odd");
  // An unset optional never equals a string, so this also shows that an empty name is kept as set.
  EXPECT_EQ(std::get<MergeArgs>(*empty).name, "");
}

TEST(MergeArgs, WktFile) {
  testing::TempDir dir;
  // Leading spaces must survive, while the mixed run of line feeds, spaces and a tab at the end
  // goes.
  testing::write_file(dir / "w.prj", "  PROJCS[\"x\"]\n\n \t\n");
  auto r = parse({"M", "--out", "O", "--wkt-file", (dir / "w.prj").string()});
  ASSERT_TRUE(r);
  const auto& a = std::get<MergeArgs>(*r);
  ASSERT_TRUE(a.wkt_file);
  EXPECT_EQ(a.wkt_file->second, "  PROJCS[\"x\"]");

  const std::string missing = (dir / "missing.prj").string();
  auto bad = parse({"M", "--out", "O", "--wkt-file", missing});
  ASSERT_FALSE(bad);
  // The full comparison also shows that no usage text follows a file error.
  EXPECT_EQ(merge_error_message(bad.error()), missing + ": No such file or directory (os error 2)");

  // The byte E8 opens a three-byte UTF-8 sequence, and the "t" after it is no continuation byte,
  // so the file is invalid. The hex escape ends before "t", which is no hex digit.
  testing::write_file(dir / "latin1.prj", "UNIT[\"m\xE8tre\"]");
  auto latin = parse({"M", "--out", "O", "--wkt-file", (dir / "latin1.prj").string()});
  ASSERT_FALSE(latin);
  EXPECT_EQ(merge_error_message(latin.error()),
            (dir / "latin1.prj").string() + ": stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace objmerge
