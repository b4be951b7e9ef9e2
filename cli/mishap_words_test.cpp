// What `kestry` says after an unlucky moment, taken at its word: a cloud the photometric lock
// cannot use names the way on, and that way, followed, works; masks asked for and not written
// are said under PASS, on the report page and in README.txt, and no page names a mask file the
// package lacks; the help and the CHECKED line name what a Check only leaves.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mishap_words {
namespace {

namespace fs = std::filesystem;
using kestry::testing::one_line;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

fs::path scratch() {
  static const fs::path root = process_scratch_folder("mishap_words");
  return root;
}

// An export generated once per set of options.
fs::path generated(const std::string& name, const std::string& args) {
  const fs::path dir = scratch() / ("export-" + name);
  if (!fs::exists(dir)) {
    EXPECT_TRUE(kestry::testing::generate_export(dir, args + " > /dev/null"));
  }
  return dir;
}

// The one file of `folder` whose extension is `extension`.
fs::path only_file(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  EXPECT_EQ(found.size(), 1U) << folder;
  return found.empty() ? fs::path() : found.front();
}

Ran prep(const fs::path& exp, const fs::path& out, const std::string& options = "") {
  return run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                        " --threads 2 " + options,
                    scratch());
}

Ran verify(const fs::path& package) {
  return run_kestry("verify " + shell_quote(package.string()), scratch());
}

// A cloud the lock cannot use is refused before anything is written, with the way on for that
// cloud; the way on, taken as written, gives a package that passes its re-check. The stand-in
// for what the named decompressor or CoPre would give is the same export's uncompressed,
// coloured cloud.
TEST(KestryMishapWords, ACloudTheLockCannotUseNamesAWayOnThatWorks) {
  const std::string base = "--frames 5 --photo-size 32 --cloud-points 500";
  const fs::path coloured_cloud = only_file(generated("coloured", base) / "Scanner1", ".las");
  struct Case {
    std::string name;
    std::string generate;
    // Makes the export's Scanner1 what the case needs; returns the cloud the run takes.
    std::function<fs::path(const fs::path& scanner)> prepare;
    std::function<std::vector<std::string>(const fs::path& cloud, const fs::path& scanner)> says;
    // Does what the refusal says; `moved` is a folder outside the export.
    std::function<void(const fs::path& cloud, const fs::path& scanner, const fs::path& moved)> mend;
  };
  const Case cases[] = {
      {"a LAZ cloud",
       base + " --las-compressed",
       [](const fs::path& scanner) { return only_file(scanner, ".laz"); },
       [](const fs::path& cloud, const fs::path&) {
         fs::path las = cloud;
         las.replace_extension(".las");
         return std::vector<std::string>{
             "FAILED: refused: " + cloud.string() +
                 ": the Scanner1 point cloud is compressed (LAZ), and Kestry reads uncompressed "
                 "LAS only: ",
             "so nothing was written. Decompress it to a .las file beside it, for example with "
             "`pdal translate " +
                 cloud.string() + " " + las.string() + "` or `laszip -i " + cloud.string() +
                 " -o " + las.string() + "`, move " + cloud.filename().string() + " out of " +
                 cloud.parent_path().string() + ", then run again\n"};
       },
       [&](const fs::path& cloud, const fs::path&, const fs::path& moved) {
         fs::path las = cloud;
         las.replace_extension(".las");
         fs::copy_file(coloured_cloud, las);
         fs::rename(cloud, moved / cloud.filename());
       }},
      {"two clouds, the larger without colour",
       "--frames 5 --photo-size 32 --cloud-points 2000 --las-colour nocolour",
       [&](const fs::path& scanner) {
         const fs::path colourless = only_file(scanner, ".las");
         fs::copy_file(coloured_cloud, scanner / "coloured copy.las");
         return colourless;
       },
       [](const fs::path& cloud, const fs::path& scanner) {
         return std::vector<std::string>{
             "FAILED: refused: " + cloud.string() +
                 ": the Scanner1 point cloud carries no colour (its points have no RGB): ",
             "so nothing was written. " + scanner.string() +
                 " also holds another cloud, 'coloured copy.las', whose points carry colour and "
                 "would do: Kestry takes the largest cloud there, " +
                 cloud.filename().string() + ", so move " + cloud.filename().string() + " out of " +
                 scanner.string() +
                 " (or export the coloured cloud from CoPre again in its place), then run "
                 "again\n"};
       },
       [](const fs::path& cloud, const fs::path&, const fs::path& moved) {
         fs::rename(cloud, moved / cloud.filename());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exp = scratch() / ("cloud-" + std::to_string(&c - cases));
    fs::remove_all(exp);
    fs::copy(generated("cloud-" + std::to_string(&c - cases), c.generate),
             exp,
             fs::copy_options::recursive);
    const fs::path scanner = exp / "Scanner1";
    const fs::path cloud = c.prepare(scanner);
    const fs::path out = scratch() / ("cloud-out-" + std::to_string(&c - cases));
    fs::remove_all(out);
    const Ran refused = prep(exp, out);
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    const std::vector<std::string> says = c.says(cloud, scanner);
    EXPECT_TRUE(refused.out.starts_with(says[0])) << refused.out;
    EXPECT_TRUE(refused.out.ends_with(says[1])) << refused.out;
    EXPECT_FALSE(fs::exists(out));

    const fs::path moved = scratch() / ("moved-" + std::to_string(&c - cases));
    fs::remove_all(moved);
    fs::create_directories(moved);
    c.mend(cloud, scanner, moved);
    const Ran made = prep(exp, out);
    EXPECT_EQ(made.code, 0) << made.out << made.err;
    EXPECT_TRUE(made.out.starts_with("PASS: ")) << made.out;
    const Ran checked = verify(out);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  }
}

// The shell verdicts the manifest records, camera by camera ("C1: rejected: ..."), as Python's
// own JSON reader finds them.
std::vector<std::string> shell_verdicts(const fs::path& package) {
  const Ran read = kestry::testing::run_command(
      std::string(KESTRY_PYTHON) + " -c " +
          shell_quote("import json, sys\n"
                      "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                      "for c in (m.get('masks') or {}).get('cameras', []):\n"
                      "    print(c['camera'] + ': ' + c['shell_verdict'])\n") +
          " " + shell_quote((package / "kestry-manifest.json").string()),
      scratch());
  EXPECT_EQ(read.code, 0) << read.err;
  std::vector<std::string> verdicts;
  std::size_t at = 0;
  while (at < read.out.size()) {
    const std::size_t end = read.out.find('\n', at);
    verdicts.push_back(read.out.substr(at, end - at));
    at = end + 1;
  }
  return verdicts;
}

// Every concrete mask file a text names ("masks/C1_rim.png", "masks/ground/C1_....png"), in
// the order named.
std::vector<std::string> mask_files_named(const std::string& text) {
  std::vector<std::string> named;
  for (std::size_t at = text.find("masks/C"); at != std::string::npos;
       at = text.find("masks/C", at + 1)) {
    std::size_t end = at + 7;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                 text[end] == '_' || text[end] == '.' || text[end] == '/')) {
      ++end;
    }
    const std::string name = text.substr(at, end - at);
    // "masks/C<n>_rim.png" names the kind of file a run writes, not a file of this package.
    if (name != "masks/C" && name.ends_with(".png")) named.push_back(name);
  }
  return named;
}

// The mask files of a package, relative to it.
std::set<std::string> mask_files_held(const fs::path& package) {
  std::set<std::string> held;
  if (!fs::exists(package / "masks")) return held;
  for (const auto& entry : fs::recursive_directory_iterator(package / "masks")) {
    if (entry.is_regular_file()) held.insert(fs::relative(entry.path(), package).string());
  }
  return held;
}

// --masks static on an export whose shell statistic refuses writes no mask, as it should, and
// the run still passes; but the PASS line is followed by the sentence that says so, with each
// camera's verdict and what gives masks, and README.txt and the report page say it too. No page
// names a mask file the package lacks, and the shell statistic warns only a run that asked for
// static masks.
TEST(KestryMishapWords, MasksAskedForAndNotWrittenAreSaid) {
  // Five photos a camera: too few for the shell statistic, which then refuses, as it does where
  // it finds sky; either way the camera gets no shell mask.
  const fs::path exp = generated("coloured", "--frames 5 --photo-size 32 --cloud-points 500");
  const std::string rim_hint =
      "kestry prep --masks rim (the default) writes a rim mask for every camera, "
      "masks/C<n>_rim.png and masks/C<n>_rim88.png";
  struct Case {
    std::string masks;
    bool told;  // the package lacks the masks asked for, and every page says so
  };
  const Case cases[] = {{"static", true}, {"rim", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    const fs::path out = scratch() / ("masks-" + c.masks);
    fs::remove_all(out);
    const Ran made = prep(exp, out, "--masks " + c.masks + " --for metashape,openmvg,gis");
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    const std::size_t line_end = made.out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << made.out;
    EXPECT_TRUE(made.out.starts_with("PASS: ")) << made.out;
    const std::string under = made.out.substr(line_end + 1);
    const std::set<std::string> held = mask_files_held(out);
    const std::string readme = read_bytes(out / "README.txt");
    const std::string report = read_bytes(out / "kestry-report.html");
    const std::string script = read_bytes(out / "packages/metashape/zo7_prep.py");
    for (const std::string& name : mask_files_named(readme + report + script + made.out)) {
      EXPECT_TRUE(held.contains(name)) << name << " is named but not in the package";
    }
    if (c.told) {
      EXPECT_EQ(held, std::set<std::string>{});
      std::string verdicts;
      for (const std::string& v : shell_verdicts(out)) {
        EXPECT_FALSE(v.starts_with("C1: detected") || v.starts_with("C2: detected")) << v;
        const std::string camera = v.substr(0, 2);
        verdicts += (verdicts.empty() ? "for " : "; for ") + camera + " it was " + v.substr(4);
      }
      const std::string note =
          "--masks static wrote no mask for C1 or C2: it writes a camera's shell mask only where "
          "the device-shell statistic finds the shell, and " +
          verdicts + ". This package holds no mask file; " + rim_hint;
      EXPECT_EQ(under, note + ".\n");
      EXPECT_NE(readme.find("\nMASKS: " + note + ".\n"), std::string::npos) << readme;
      EXPECT_EQ(readme.find("The rim is one file per sensor"), std::string::npos);
      EXPECT_NE(readme.find("4. Masks: this package holds no masks/C<n>_rim88.png to stage"),
                std::string::npos);
      std::string escaped;
      for (const char ch : note) {
        switch (ch) {
          case '<':
            escaped += "&lt;";
            break;
          case '>':
            escaped += "&gt;";
            break;
          case '\'':
            escaped += "&#39;";
            break;
          default:
            escaped += ch;
        }
      }
      EXPECT_NE(report.find("<p class=\"warn\">" + escaped + ".</p>"), std::string::npos);
      // The cut sentence of the report's Masks section names no rim file either.
      const std::size_t masks_at = report.find("<h2>Masks</h2>");
      ASSERT_NE(masks_at, std::string::npos);
      const std::string masks_section =
          report.substr(masks_at, report.find("<table>", masks_at) - masks_at);
      EXPECT_EQ(masks_section.find("_rim"), std::string::npos) << masks_section;
      EXPECT_NE(made.err.find("  warning: Camera1: static mask "), std::string::npos) << made.err;
    } else {
      EXPECT_EQ(under, "");
      EXPECT_TRUE(held.contains("masks/C1_rim.png") && held.contains("masks/C2_rim88.png"));
      EXPECT_EQ(readme.find("MASKS: "), std::string::npos);
      EXPECT_EQ(report.find("--masks static"), std::string::npos);
      EXPECT_EQ(made.err.find("static mask"), std::string::npos) << made.err;
    }
    const Ran checked = verify(out);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  }
}

// `kestry verify --help` says what the README says of a moved export and of a site folder copied
// whole, and that holds: a copy package whose export moved fails its re-check and passes once the
// export is back; copied whole with its export, it passes against the export beside it although
// the original has changed since. The CHECKED line and the help's --dry-run name every entry a
// Check only leaves in its folder.
TEST(KestryMishapWords, TheHelpAndTheCheckedLineSayWhatHolds) {
  const Ran verify_help = run_kestry("verify --help", scratch());
  EXPECT_EQ(verify_help.code, 0);
  const std::string needs =
      "It needs the export where the run read it: if you moved it, put it back (or mount it) at "
      "the path the manifest records.";
  EXPECT_NE(one_line(verify_help.out).find(needs), std::string::npos) << verify_help.out;
  EXPECT_EQ(verify_help.out.find("frames.csv"), std::string::npos) << verify_help.out;
  EXPECT_NE(one_line(read_bytes(fs::path(KESTRY_SOURCE_DIR) / "README.md")).find(needs),
            std::string::npos);
  const std::string beside =
      "A site folder copied whole to another disk, the export beside the package as the run "
      "found it, is checked against the export and the raw capture that came with it, and the "
      "verdict says which folder it read.";
  EXPECT_NE(one_line(verify_help.out).find(beside), std::string::npos) << verify_help.out;
  EXPECT_NE(one_line(read_bytes(fs::path(KESTRY_SOURCE_DIR) / "README.md")).find(beside),
            std::string::npos);

  const fs::path exp = scratch() / "export-to-move";
  fs::remove_all(exp);
  fs::copy(generated("coloured", "--frames 5 --photo-size 32 --cloud-points 500"),
           exp,
           fs::copy_options::recursive);
  const fs::path out = scratch() / "moved-export-package";
  fs::remove_all(out);
  const Ran made = prep(exp, out, "--images copy --for gis");
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const fs::path away = scratch() / "export-moved-away";
  fs::remove_all(away);
  fs::rename(exp, away);
  EXPECT_EQ(verify(out).code, 1) << "a copy package whose export moved";
  fs::rename(away, exp);
  EXPECT_EQ(verify(out).code, 0) << "the export put back";

  const fs::path site_copy = scratch() / "site-copied-whole";
  fs::remove_all(site_copy);
  fs::create_directories(site_copy);
  fs::copy(exp, site_copy / exp.filename(), fs::copy_options::recursive);
  fs::copy(out, site_copy / out.filename(), fs::copy_options::recursive);
  const fs::path metashape_txt = exp / "Camera1" / "Metashape.txt";
  const std::string as_read = read_bytes(metashape_txt);
  kestry::testing::write_bytes(metashape_txt, as_read + "\n");
  const Ran copy_checked = verify(site_copy / out.filename());
  kestry::testing::write_bytes(metashape_txt, as_read);
  EXPECT_EQ(copy_checked.code, 0) << copy_checked.out << copy_checked.err;
  // The verdict says which folder it read; the original, changed since, is not read.
  EXPECT_NE(copy_checked.out.find("this re-check read the export at " +
                                  (site_copy / exp.filename()).string() + ", where it lay"),
            std::string::npos)
      << copy_checked.out;

  // What each entry of a Check only's folder is called in the CHECKED line and the help.
  const struct {
    std::string entry;
    std::string called;
  } entries[] = {
      {"kestry-manifest.json", "the manifest"},
      {"kestry-report.html", "the report page"},
      {"verify", "verify/"},
  };
  const fs::path checked_out = scratch() / "check-only";
  fs::remove_all(checked_out);
  const Ran checked = prep(exp, checked_out, "--dry-run");
  ASSERT_EQ(checked.code, 0) << checked.out << checked.err;
  EXPECT_TRUE(checked.out.starts_with("CHECKED: ")) << checked.out;
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(checked_out)) {
    left.insert(entry.path().filename().string());
  }
  std::set<std::string> named;
  const Ran help = run_kestry("--help", scratch());
  const std::size_t dry = help.out.find("  --dry-run");
  ASSERT_NE(dry, std::string::npos) << help.out;
  const std::string dry_help = one_line(help.out.substr(dry, help.out.find("\n\n", dry) - dry));
  for (const auto& e : entries) {
    named.insert(e.entry);
    EXPECT_NE(checked.out.find(e.called), std::string::npos) << e.called << "\n" << checked.out;
    EXPECT_NE(dry_help.find(e.called), std::string::npos) << e.called << "\n" << dry_help;
  }
  EXPECT_EQ(left, named);
}

}  // namespace
}  // namespace mishap_words
