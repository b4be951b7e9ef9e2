// Hostile text from outside through `kestry prep`: frame names and folder names holding
// quotes, shell syntax, markup, CSV and XML specials and non-ASCII text reach every file the
// package holds (paths, CSV, XML, KML, JSON, XMP) and the recorded command line. Each must come
// back whole through that format's own reader, nothing may run, and names that cannot be a file
// name stop the run with a message naming the file, the line and the name.

#include "base/fault_test_support.h"
#include "base/test_support.h"
#include "cli_test_support.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::Ran;
using kestry::testing::run_kestry_argv;
using kestry::testing::shell_quote;
using kestry::testing::TestFolder;

const std::string PYTHON = KESTRY_PYTHON;
const std::string HERE = std::string(KESTRY_SOURCE_DIR) + "/cli/";

void write_names(const fs::path& path, const std::vector<std::string>& names) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& name : names) out << name << '\n';
}

// An export whose first frames carry `names` (see cli/hostile_export.py).
void make_export(const fs::path& exp,
                 const fs::path& names_file,
                 const std::vector<std::string>& names,
                 bool exact) {
  ASSERT_TRUE(kestry::testing::generate_export(exp, "--frames 16 --photo-size 48 > /dev/null"));
  write_names(names_file, names);
  const std::string rename = PYTHON + " " + shell_quote(HERE + "hostile_export.py") + " " +
                             shell_quote(exp.string()) + " " + shell_quote(names_file.string()) +
                             (exact ? " --exact" : "");
  ASSERT_EQ(std::system(rename.c_str()), 0);
}

// Files that a name or folder taken for shell syntax would have made.
std::vector<std::string> planted(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("PWNED")) found.push_back(entry.path().string());
  }
  if (fs::exists("PWNED")) found.push_back("PWNED in the working folder");
  return found;
}

// Names a .PosC row can carry (no white space, no double quote, nothing a file name refuses),
// chosen to break a format that does not escape them.
const std::vector<std::string> ACCEPTED = {
    "q'uote",
    "'''",
    "$(touch_PWNED)",
    "`touch_PWNED2`",
    ";touch_PWNED3;",
    "<script>alert(1)<!--",
    "]]>&amp;&#x41;",
    "a;b&c|d>e",
    "=cmd|x!A0",
    "#h%s%n{{x}}",
    "\xc3\xa9\xe6\xbc\xa2\xe5\xad\x97",  // é and two CJK ideographs
    "rtl\xe2\x80\xaeoverride",           // U+202E; U+2028 separates fields like a blank
};

TEST(HostileNames, AcceptedNamesAndFoldersComeBackWholeFromEveryFile) {
  TestFolder dir;
  // Folder names are bytes: a line feed, quotes and shell syntax are all allowed.
  const fs::path exp = dir / "exp 'q' \"d\" $(touch PWNED4) `touch PWNED5` <b>&amp;\nline";
  const fs::path out = dir / "out; touch PWNED6 #\r\xc3\xbc";
  const fs::path names = dir / "names.txt";
  make_export(exp, names, ACCEPTED, false);
  const std::vector<std::string> argv = {KESTRY_BIN, "prep", exp.string(), "--out", out.string()};
  const Ran r = run_kestry_argv(argv, dir.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
  EXPECT_EQ(r.err.find("refused: frames.csv"), std::string::npos) << r.err;

  // Every file that names frames, read back with Python's parsers, and the photos' XMP.
  const std::string check = PYTHON + " " + shell_quote(HERE + "hostile_check.py") + " " +
                            shell_quote(out.string()) + " " + shell_quote(names.string());
  EXPECT_EQ(std::system(check.c_str()), 0);

  // The recorded command line splits back into the same arguments, and a shell that runs it
  // runs the same job and nothing else.
  const fs::path argv_file = dir / "argv.txt";
  write_names(argv_file, {exp.string(), out.string()});
  const std::string split = PYTHON + " -c " +
                            shell_quote(
                                "import json,shlex,sys\n"
                                "m=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                "a=shlex.split(m['tool']['run']['invocation'])\n"
                                "exp,out=sys.argv[2],sys.argv[3]\n"
                                "sys.exit(0 if a[1:5]==['prep',exp,'--out',out] else 1)\n") +
                            " " + shell_quote((out / "kestry-manifest.json").string()) + " " +
                            shell_quote(exp.string()) + " " + shell_quote(out.string());
  EXPECT_EQ(std::system(split.c_str()), 0);
  const std::string invocation_of =
      PYTHON + " -c " +
      shell_quote(
          "import json,sys\nprint(json.load(open(sys.argv[1]))['tool']['run']['invocation'])") +
      " " + shell_quote((out / "kestry-manifest.json").string());
  std::string invocation = kestry::testing::command_output(invocation_of);
  ASSERT_FALSE(invocation.empty());
  invocation.pop_back();  // print's line end
  // A check-only run refuses a folder that holds a finished package, so the first run's
  // package moves aside and the line runs as it would for a user starting afresh.
  fs::rename(out, dir / "first-run");
  const std::string again = "cd " + shell_quote(dir.path().string()) + " && " + invocation +
                            " --dry-run > /dev/null 2>&1";
  EXPECT_EQ(std::system(again.c_str()), 0) << invocation;
  EXPECT_EQ(planted(dir.path()), std::vector<std::string>{});
}

// A double quote is a name that several carriers cannot hold: each refuses its file, naming
// the frame, and writes nothing under that name; the carriers that can hold it do (XML and KML
// write it as &quot;, and the check below reads every name back whole).
TEST(HostileNames, DoubleQuotesAreRefusedByTheFilesThatCannotHoldThem) {
  TestFolder dir;
  const fs::path exp = dir / "exp";
  const fs::path out = dir / "out";
  const fs::path names = dir / "names.txt";
  make_export(exp, names, {"d\"quote", "\"\"\""}, false);
  const Ran r =
      run_kestry_argv({KESTRY_BIN, "prep", exp.string(), "--out", out.string()}, dir.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const std::string file :
       {"footprints.kml", "packages/contextcapture/blocks.xml", "packages/gis/cameras.kml"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::exists(out / file));
  }
  for (const std::string file : {"frames.csv",
                                 "packages/gis/geodetic.csv",
                                 "packages/globalmapper/image_positions.csv",
                                 "packages/odm/geo.txt"}) {
    SCOPED_TRACE(file);
    const std::string shown = fs::path(file).lexically_relative("packages").string();
    const std::string carrier = file.starts_with("packages/") ? shown : file;
    EXPECT_NE(r.err.find("refused: " + carrier +
                         ": the C1 frame named \"d\\\"quote_c1\" holds a "
                         "double quote"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out / file));
  }
  const std::string check = PYTHON + " " + shell_quote(HERE + "hostile_check.py") + " " +
                            shell_quote(out.string()) + " " + shell_quote(names.string());
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// Names that cannot be one file name stop the run before anything is written, naming the
// .PosC, the line and the name; nothing appears beside the export.
TEST(HostileNames, NamesThatAreNoFileNameStopTheRun) {
  const std::vector<std::string> rows = {"../escape", "..", ".", "a\\b", "ctl\x01x", "del\x7fx"};
  for (const auto& name : rows) {
    SCOPED_TRACE(name);
    TestFolder dir;
    const fs::path exp = dir / "exp";
    const fs::path out = dir / "out";
    make_export(exp, dir / "names.txt", {name}, true);
    const Ran r =
        run_kestry_argv({KESTRY_BIN, "prep", exp.string(), "--out", out.string()}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with(
        "FAILED: " + (exp / "Camera1" / "SITE_0315_Camera1.PosC").string() + ":2: the Name \""))
        << r.out;
    EXPECT_NE(r.out.find("cannot name a photo file"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "escape.jpg"));
    EXPECT_FALSE(fs::exists(out / "images"));
  }
}

// A folder name that is not UTF-8 cannot be written into the manifest's JSON: the run stops
// before it writes anything.
TEST(HostileNames, AFolderNameThatIsNotUtf8StopsTheRunBeforeAnyWrite) {
  TestFolder dir;
  const fs::path exp = dir / "exp\xff\xfe";
  ASSERT_TRUE(kestry::testing::generate_export(exp, "--frames 12 --photo-size 48 > /dev/null"));
  const auto before = kestry::testing::snapshot(exp);
  const fs::path out = dir / "out\xc3";
  const Ran r =
      run_kestry_argv({KESTRY_BIN, "prep", exp.string(), "--out", out.string()}, dir.path());
  EXPECT_EQ(r.code, 1);
  // The folder is named as shown, each byte that is not UTF-8 as U+FFFD, with why the run
  // cannot take it and what to do.
  const std::string shown = dir.path().string() + "/exp\xef\xbf\xbd\xef\xbf\xbd";
  EXPECT_EQ(r.out,
            "FAILED: refused: the export \"" + shown +
                "\": the name of the folder itself is not valid UTF-8 (each byte that is not is "
                "shown as U+FFFD), and the package's manifest, which is UTF-8 text, records the "
                "full path of the export and cannot record that name. Rename that folder to a "
                "name that is valid UTF-8, then run kestry prep again\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(kestry::testing::snapshot(exp), before);
  // A raw capture in a folder whose parent is so named: that parent is the one to rename.
  {
    TestFolder raw_dir;
    const fs::path good = raw_dir / "export";
    ASSERT_TRUE(kestry::testing::generate_export(good, "--frames 4 --photo-size 32 > /dev/null"));
    const fs::path raw = raw_dir / "site\xff" / "raw";
    fs::create_directories(raw);
    const Ran raw_run = run_kestry_argv({KESTRY_BIN,
                                         "prep",
                                         good.string(),
                                         "--out",
                                         (raw_dir / "out").string(),
                                         "--raw",
                                         raw.string()},
                                        raw_dir.path());
    EXPECT_EQ(raw_run.code, 1);
    EXPECT_EQ(raw_run.out,
              "FAILED: refused: --raw \"" + raw_dir.path().string() +
                  "/site\xef\xbf\xbd/raw\": the name of the folder \"" + raw_dir.path().string() +
                  "/site\xef\xbf\xbd\" is not valid UTF-8 (each byte that is not is shown as "
                  "U+FFFD), and the package's manifest, which is UTF-8 text, records the full "
                  "path of the raw capture and cannot record that name. Rename that folder to a "
                  "name that is valid UTF-8, then run kestry prep again\n");
    EXPECT_FALSE(fs::exists(raw_dir / "out"));
  }
}

}  // namespace
