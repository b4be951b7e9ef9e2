// What a package says of its heights, and what a re-check makes of them. A package whose
// geodetic files hold ellipsoidal heights (a class-B export, or --alt ellipsoidal) and one whose
// altitudes take the raw capture's geoid separation off H_Ell are re-checked with their export
// out of reach and with a .PosC gone: each reaches the verdict an orthometric package of a
// projected export reaches in that state, with the same findings and nothing said of a column
// that is sound. README.txt names the height every file holds, which heights_check.py holds
// each file to from the export's own .PosC and rtk.gga, and the way to orthometric heights it
// gives, followed, ships them.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace heights {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

constexpr const char* EXPORT_ARGS = "--frames 5 --photo-size 32 --cloud-points 500";

// A class-A export (a projected grid) and a class-B one (a local frame), each with its raw
// capture, whose rtk.gga publishes a -32.5 m geoid separation.
struct Exports {
  fs::path a, a_raw, b, b_raw;
  bool made = false;
};

const Exports& exports() {
  static const Exports e = [] {
    Exports out;
    const fs::path root = process_scratch_folder("heights");
    out.a = root / "A";
    out.a_raw = root / "A-raw";
    out.b = root / "B";
    out.b_raw = root / "B-raw";
    out.made =
        kestry::testing::generate_export(out.a,
                                         std::string(EXPORT_ARGS) + " --raw " +
                                             shell_quote(out.a_raw.string()) + " > /dev/null") &&
        kestry::testing::generate_export(out.b,
                                         std::string(EXPORT_ARGS) + " --scenario local --raw " +
                                             shell_quote(out.b_raw.string()) + " > /dev/null");
    return out;
  }();
  return e;
}

Ran prep(const fs::path& export_dir, const fs::path& out, const std::string& options) {
  return run_kestry("prep " + shell_quote(export_dir.string()) + " --out " +
                        shell_quote(out.string()) + " " + options,
                    out.parent_path());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The lines of a re-check that say what failed or was not checked, with the package's and the
// export's paths as words, so that packages of two exports compare.
std::vector<std::string> findings(const std::string& said,
                                  const fs::path& package,
                                  const fs::path& export_dir) {
  std::vector<std::string> lines;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  FAIL ") && !line.starts_with("  not checked: ")) continue;
    line = replaced(line, package.string(), "PACKAGE");
    lines.push_back(replaced(line, export_dir.string(), "EXPORT"));
  }
  return lines;
}

TEST(KestryHeights, AwayFromItsExportEveryHeightChoiceReachesTheVerdictOfAnOrthometricPackage) {
  const Exports& e = exports();
  ASSERT_TRUE(e.made);
  const fs::path root = process_scratch_folder("heights") / "recheck";
  fs::create_directories(root);
  struct Package {
    std::string what;
    const fs::path* export_dir;
    std::string options;
  };
  // The first is the orthometric package of a projected export the others are held to.
  const Package packages[] = {
      {"class A, orthometric", &e.a, ""},
      {"class A, --alt ellipsoidal",
       &e.a,
       "--alt ellipsoidal --raw " + shell_quote(e.a_raw.string())},
      {"class B, ellipsoidal without --raw", &e.b, ""},
      {"class B, H_Ell less the rtk.gga separation",
       &e.b,
       "--raw " + shell_quote(e.b_raw.string())},
      {"class B, --alt ellipsoidal",
       &e.b,
       "--alt ellipsoidal --raw " + shell_quote(e.b_raw.string())},
  };
  struct State {
    std::string what;
    std::function<void()> make, undo;  // undo puts the export back, the way on the words give
  };
  const auto move = [](const fs::path& from, const fs::path& to) {
    return [from, to] { fs::rename(from, to); };
  };
  const fs::path posc_a = e.a / "Camera1" / "SITE_0315_Camera1.PosC";
  const fs::path posc_b = e.b / "Camera1" / "SITE_0315_Camera1.PosC";
  ASSERT_TRUE(fs::exists(posc_a) && fs::exists(posc_b));
  const State states[] = {
      {"the export in place", [] {}, [] {}},
      {"the export out of reach",
       [&] {
         move(e.a, root / "A-unmounted")();
         move(e.b, root / "B-unmounted")();
       },
       [&] {
         move(root / "A-unmounted", e.a)();
         move(root / "B-unmounted", e.b)();
       }},
      {"the export there, Camera1's .PosC gone",
       [&] {
         move(posc_a, root / "A.PosC")();
         move(posc_b, root / "B.PosC")();
       },
       [&] {
         move(root / "A.PosC", posc_a)();
         move(root / "B.PosC", posc_b)();
       }},
  };

  for (const std::string images : {"none", "copy"}) {
    std::vector<fs::path> made;
    for (const Package& p : packages) {
      made.push_back(root / (images + "-" + std::to_string(made.size())));
      const Ran r = prep(*p.export_dir, made.back(), "--images " + images + " " + p.options);
      ASSERT_EQ(r.code, 0) << p.what << "\n" << r.out << r.err;
    }
    for (const State& state : states) {
      state.make();
      Ran reference;
      std::vector<std::string> reference_findings;
      for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("--images " + images + ", " + packages[i].what + ", " + state.what);
        const Ran r = run_kestry("verify " + shell_quote(made[i].string()), root);
        const std::string said = r.out + r.err;
        // The lines as the re-check reports them, on standard error; the verdict repeats some.
        const std::vector<std::string> found = findings(r.err, made[i], *packages[i].export_dir);
        EXPECT_EQ(said.find("is not finite"), std::string::npos) << said;
        if (i == 0) {
          reference = r;
          reference_findings = found;
          continue;
        }
        EXPECT_EQ(r.code, reference.code) << said;
        EXPECT_EQ(found, reference_findings) << said;
      }
      state.undo();
      // What an orthometric package is found to be in each state, so that the others are held
      // to the verdict they must reach and not to a fault they share with it.
      SCOPED_TRACE("--images " + images + ", the orthometric package, " + state.what);
      const std::string first =
          reference_findings.empty() ? std::string() : reference_findings.front();
      if (state.what == "the export in place") {
        EXPECT_EQ(reference.code, 0) << reference.out;
        EXPECT_TRUE(reference_findings.empty()) << reference.out;
      } else if (state.what == "the export out of reach" && images == "none") {
        EXPECT_EQ(reference.code, 0) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_TRUE(first.starts_with("  not checked: the export EXPORT is not reachable"))
            << first;
      } else if (state.what == "the export out of reach") {
        EXPECT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_TRUE(
            first.starts_with("  FAIL images/*.jpg (against the manifest): the export "
                              "EXPORT is not reachable"))
            << first;
      } else {
        EXPECT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_NE(first.find("SITE_0315_Camera1.PosC"), std::string::npos) << first;
      }
    }
    // The export put back as it was, every package passes again.
    for (const fs::path& package : made) {
      const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
      EXPECT_EQ(r.code, 0) << package << "\n" << r.out;
    }
  }
}

}  // namespace heights
}  // namespace
