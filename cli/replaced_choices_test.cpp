// `kestry prep` into a package of the same export made with other choices replaces it with
// another kind of package, as it was told; before it writes it says so in one line, naming each
// choice that differs, the raw capture first, and the whole command that makes that package
// again, and its verdict says so too.
//
// Which raw capture a package was made with is told by what its files hold, wherever it lies:
// the run that would replace the package, the re-check and the ways they print agree on it. A
// capture copied off its card is the same capture; a copy that stopped part way is this
// capture with files to put back, never another scan's; and a run that replaces a package made
// with other choices says so under its verdict, with the whole command that makes that package
// again, which runs as printed.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

const std::string REPLACES = "  warning: this run replaces the package of this export in ";

std::string manifest_raw_dir(const fs::path& package) {
  const std::string manifest = read_bytes(package / "kestry-manifest.json");
  const std::string key = "\"raw_dir\": ";
  const std::size_t at = manifest.find(key);
  if (at == std::string::npos) return "(no key)";
  return manifest.substr(at + key.size(), manifest.find('\n', at) - at - key.size());
}

const std::string REPLACED = "This run replaced the package of this export in ";

void copied_with_cp_a(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  ASSERT_EQ(run_command("cp -a " + shell_quote(from.string()) + " " + shell_quote(to.string()),
                        to.parent_path())
                .code,
            0);
}

// A small export at `exp`, with its raw capture at `raw`, made with the generator's `extra`
// options too.
bool small_export(const fs::path& exp, const fs::path& raw, const std::string& extra = "") {
  return generate_export(exp,
                         std::string(SMALL_EXPORT_ARGS) + extra + " --raw " +
                             shell_quote(raw.string()) + " > /dev/null");
}

// A run that made the same kind of package: it passed, and neither its log nor its verdict
// says it replaced another kind.
void expect_same_kind(const Ran& r) {
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
  EXPECT_TRUE(lines_beginning(r.err, REPLACES).empty()) << r.err;
  EXPECT_EQ(r.out.find(REPLACED), std::string::npos) << r.out;
}

// The commands a text offers after `lead`, as printed.
std::vector<std::string> commands_after(const std::string& text, const std::string& lead) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    found.push_back(offered_command(text, at + lead.size()));
  }
  return found;
}

// A field crew's card, its capture copied to the office disk with cp -a and the card taken out:
// the office run given the copy into the same package makes the same package, says nothing of
// another, and the package passes its re-check.
TEST(KestrySameCapture, ACaptureCopiedOffItsCardIsTheSameCapture) {
  const fs::path root = process_scratch_folder("same_capture_card");
  const fs::path site = root / "site d'Ève";
  const fs::path card = root / "card/raw";
  const fs::path disk = root / "disk/raw";
  ASSERT_TRUE(small_export(site / "export", card));
  const std::string base = "prep " + shell_quote((site / "export").string()) + " --out " +
                           shell_quote((site / "package").string()) + " --images none";
  const Ran made = run_kestry(base + " --raw " + shell_quote(card.string()), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  copied_with_cp_a(card, disk);
  fs::remove_all(root / "card");

  const Ran again = run_kestry(base + " --raw " + shell_quote(disk.string()), root);
  expect_same_kind(again);
  const Ran verified = run_kestry("verify " + shell_quote((site / "package").string()), root);
  EXPECT_EQ(verified.code, 0) << verified.out;
}

// A site folder copied to another disk without its raw capture, which went to a card: the
// re-check offers the run with RAW for the folder that holds the capture now; RAW replaced by
// the card's folder and run through the shell, the run takes the card's capture as the package's
// own and says nothing of another package.
TEST(KestrySameCapture, TheRechecksRawWayFollowedWithTheCaptureOnACardMakesTheSamePackage) {
  const fs::path root = process_scratch_folder("same_capture_raw_way");
  const fs::path site = root / "site";
  const fs::path moved = root / "moved site d'Ève";
  const fs::path card = root / "card/raw";
  ASSERT_TRUE(small_export(site / "export", site / "raw", " --scenario local"));
  // The photos left in the export, which the carriers name where the run read them: once the site
  // is moved they are not there, and the re-check offers the run that makes the package again.
  const Ran made =
      run_kestry("prep export --out package --raw raw --images none --for metashape,gis,pix4d",
                 root,
                 {.folder = site});
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  copied_with_cp_a(site, moved);
  fs::remove_all(site);
  fs::create_directories(card.parent_path());
  fs::rename(moved / "raw", card);

  const Ran checked = run_kestry("verify " + shell_quote((moved / "package").string()), root);
  // The command as given: kestry prep on a full path ("kestry prep again ..." is prose).
  const std::string said = checked.out + checked.err;
  std::string command;
  for (std::size_t at = said.find("kestry prep "); at != std::string::npos;
       at = said.find("kestry prep ", at + 1)) {
    const std::string offered = offered_command(said, at);
    if ((offered.starts_with("kestry prep /") || offered.starts_with("kestry prep '")) &&
        offered.ends_with(" --raw RAW")) {
      command = offered;
    }
  }
  ASSERT_FALSE(command.empty()) << checked.out << checked.err;
  const Ran followed =
      follow_command(replaced(command, " --raw RAW", " --raw " + shell_quote(card.string())), root);
  expect_same_kind(followed);
}

// A copy of a long capture (the receiver on an hour before the scan) that stopped part way: the
// GNSS log cut mid-line and INFO/ not copied yet, so that no file is as the run read it and the
// log no longer reaches the photos' hours. Its log begins with the first fix the run read, so it
// is this capture: the re-check names each file that differs, never another scan, and passes
// once they are put back. The same for a capture the run read as its log alone.
TEST(KestrySameCapture, ACopyThatStoppedPartWayIsThisCaptureWithFilesToPutBack) {
  const fs::path root = process_scratch_folder("same_capture_part_way");
  struct Case {
    const char* what;
    const char* raw;  // below the site, as given to --raw
    std::vector<std::string> differ;
  };
  const Case cases[] = {
      {"the whole capture", "raw", {"GPS/Rtk/rtk.gga", "INFO/info.json"}},
      {"the log alone", "raw/GPS/Rtk", {"rtk.gga"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = root / ("site-" + std::to_string(n++));
    ASSERT_TRUE(small_export(site / "export", site / "raw", " --raw-hours 1"));
    const Ran made =
        run_kestry("prep export --out package --images none --raw " + std::string(c.raw),
                   root,
                   {.folder = site});
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    fs::rename(site / "raw", site / "raw-on-card");
    const std::string log = read_bytes(site / "raw-on-card/GPS/Rtk/rtk.gga");
    std::string cut = log.substr(0, log.size() * 2 / 5);
    if (cut.ends_with('\n')) cut.pop_back();
    fs::create_directories(site / "raw/GPS/Rtk");
    write_bytes(site / "raw/GPS/Rtk/rtk.gga", cut);

    const Ran r = run_kestry("verify package", root, {.folder = site});
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.code, 1) << said;
    EXPECT_EQ(said.find("another scan"), std::string::npos) << said;
    for (const std::string& file : c.differ) {
      EXPECT_NE(said.find((site / c.raw / file).string() + ": the run read this file and "),
                std::string::npos)
          << file << "\n"
          << said;
    }
    EXPECT_NE(said.find("put back "), std::string::npos) << said;
    EXPECT_NE(said.find(" as the run read it"), std::string::npos) << said;

    fs::remove_all(site / "raw");
    fs::rename(site / "raw-on-card", site / "raw");
    const Ran back = run_kestry("verify package", root, {.folder = site});
    EXPECT_EQ(back.code, 0) << back.out << back.err;
    EXPECT_TRUE(back.out.starts_with("PASS: ")) << back.out;
  }
}

// `--images copy` over a package made with --images none, the log kept apart as the README
// shows (2> prep.log): the verdict on standard output says the run replaced a package made with
// other choices, naming them, and gives the whole command that makes it again, which, run as
// printed, makes the none package again, file for file.
TEST(KestrySameCapture, TheVerdictSaysTheRunReplacedAPackageMadeWithOtherChoices) {
  const fs::path root = process_scratch_folder("same_capture_verdict");
  const fs::path site = root / "site d'Ève";
  const fs::path package = site / "package";
  ASSERT_TRUE(small_export(site / "export", site / "raw"));
  const std::string base = "prep " + shell_quote((site / "export").string()) + " --out " +
                           shell_quote(package.string()) + " --for gis --raw " +
                           shell_quote((site / "raw").string());
  const Ran none = run_kestry(base + " --images none", root);
  ASSERT_EQ(none.code, 0) << none.out << none.err;
  const fs::path first = root / "first package";
  copied_with_cp_a(package, first);

  const Ran copy = run_kestry(base + " --images copy", root);
  ASSERT_EQ(copy.code, 0) << copy.out << copy.err;
  const std::vector<std::string> verdict = lines_beginning(copy.out, REPLACED);
  ASSERT_EQ(verdict.size(), 1U) << copy.out;
  EXPECT_TRUE(verdict[0].starts_with(REPLACED + package.string() +
                                     ", which was made with other choices: images none (this "
                                     "run: copy); to make that package again, run "))
      << verdict[0];
  const std::vector<std::string> warned = lines_beginning(copy.err, REPLACES);
  ASSERT_EQ(warned.size(), 1U) << copy.err;
  EXPECT_EQ(warned[0].substr(REPLACES.size()), verdict[0].substr(REPLACED.size()));

  const std::vector<std::string> offered = commands_after(verdict[0], ", run ");
  ASSERT_EQ(offered.size(), 1U) << verdict[0];
  // The run's own command, --images the package's, given once.
  EXPECT_NE(offered[0].find(" --images none"), std::string::npos) << offered[0];
  EXPECT_EQ(offered[0].find("--images"), offered[0].rfind("--images")) << offered[0];
  const Ran again = follow_command(offered[0], root);
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_TRUE(again.out.starts_with("PASS: ")) << again.out;
  expect_same_package(first, package, site.string(), site.string());
}

// A package made with --raw, then the same command without it: the run names the capture that
// package was made with before its first package line, with what leaving it out does to the
// heights and the whole command that makes that package again, and replaces the package (its
// manifest records no capture). That command run as printed, in a folder whose name needs
// quoting, makes the package with the capture again, saying the run that left it out made it
// without one; the same command once more says nothing.
TEST(KestryReplacedChoices, ARunWithoutTheRawCaptureNamesItBeforeItWrites) {
  const fs::path root = process_scratch_folder("replaced_choices");
  const fs::path site = root / "site one";
  const fs::path raw = site / "raw";
  const fs::path package = site / "package";
  // A local frame, whose heights the raw capture's geoid separation makes orthometric.
  ASSERT_TRUE(small_export(site / "export", raw, " --scenario local"));
  const std::string base = "prep " + shell_quote((site / "export").string()) + " --out " +
                           shell_quote(package.string()) + " --images none --for gis";
  const Ran made = run_kestry(base + " --raw " + shell_quote(raw.string()), root);
  ASSERT_EQ(made.code, 0) << made.out;
  ASSERT_EQ(manifest_raw_dir(package), "\"" + raw.string() + "\",");

  const Ran without = run_kestry(base, root);
  ASSERT_EQ(without.code, 0) << without.out << without.err;
  const auto said = lines_beginning(without.err, REPLACES);
  ASSERT_EQ(said.size(), 1U) << without.err;
  EXPECT_TRUE(said[0].starts_with(REPLACES + package.string() +
                                  ", which was made with other choices: raw capture " +
                                  raw.string() +
                                  " (this run: none); a run without --raw makes another "
                                  "package: its heights would be ellipsoidal where this "
                                  "package's are orthometric, "))
      << said[0];
  // Said before the run's files are: its first package line comes after it.
  EXPECT_LT(without.err.find(REPLACES), without.err.find("\n  gis - ")) << without.err;
  EXPECT_EQ(manifest_raw_dir(package), "null,");

  // The command as printed, run through the shell.
  const std::vector<std::string> offered =
      commands_after(said[0], "; to make that package again, run ");
  ASSERT_EQ(offered.size(), 1U) << said[0];
  EXPECT_TRUE(offered[0].ends_with(" --raw " + shell_quote(raw.string()))) << offered[0];
  const Ran again = follow_command(offered[0], root);
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  const auto said_again = lines_beginning(again.err, REPLACES);
  ASSERT_EQ(said_again.size(), 1U) << again.err;
  EXPECT_NE(said_again[0].find(": raw capture none (this run: " + raw.string() + "); "),
            std::string::npos)
      << said_again[0];
  EXPECT_EQ(manifest_raw_dir(package), "\"" + raw.string() + "\",");

  const Ran same = run_kestry(base + " --raw " + shell_quote(raw.string()), root);
  expect_same_kind(same);
  const Ran verified = run_kestry("verify " + shell_quote(package.string()), root);
  EXPECT_EQ(verified.code, 0) << verified.out;
}

}  // namespace
