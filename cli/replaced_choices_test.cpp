// `kestry prep` into a package of the same export made with other choices replaces it with
// another kind of package, as it was told; before it writes it says so in one line, naming each
// choice that differs, the raw capture first, and the option that keeps it.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <string>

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

// A package made with --raw, then the same command without it: the run names the capture that
// package was made with before its first package line, with the --raw that keeps it, and replaces
// the package (its manifest records no capture). The printed option pasted into the command as it
// stands, in a folder whose name needs quoting, makes the package with the capture again, saying
// the run that left it out made it without one; the same command once more says nothing.
TEST(KestryReplacedChoices, ARunWithoutTheRawCaptureNamesItBeforeItWrites) {
  const fs::path root = process_scratch_folder("replaced_choices");
  const fs::path site = root / "site one";
  const fs::path raw = site / "raw";
  const fs::path package = site / "package";
  ASSERT_TRUE(generate_export(site / "export",
                              "--frames 5 --photo-size 32 --cloud-points 500 --raw " +
                                  shell_quote(raw.string()) + " > /dev/null"));
  const std::string base = "prep " + shell_quote((site / "export").string()) + " --out " +
                           shell_quote(package.string()) + " --images none --for gis";
  const Ran made = run_kestry(base + " --raw " + shell_quote(raw.string()), root);
  ASSERT_EQ(made.code, 0) << made.out;
  ASSERT_EQ(manifest_raw_dir(package), "\"" + raw.string() + "\",");

  const Ran without = run_kestry(base, root);
  ASSERT_EQ(without.code, 0) << without.out << without.err;
  const auto said = lines_beginning(without.err, REPLACES);
  ASSERT_EQ(said.size(), 1U) << without.err;
  const std::string keep = "--raw " + shell_quote(raw.string());
  EXPECT_EQ(said[0],
            REPLACES + package.string() + ", which was made with other choices: raw capture " +
                raw.string() + " (this run: none; keep it with " + keep + ")");
  // Said before the run's files are: its first package line comes after it.
  EXPECT_LT(without.err.find(REPLACES), without.err.find("\n  gis - ")) << without.err;
  EXPECT_EQ(manifest_raw_dir(package), "null,");

  // The option as printed, pasted into the command.
  const std::string printed = said[0].substr(said[0].find("keep it with ") + 13);
  const Ran again = run_kestry(base + " " + printed.substr(0, printed.size() - 1), root);
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  const auto said_again = lines_beginning(again.err, REPLACES);
  ASSERT_EQ(said_again.size(), 1U) << again.err;
  EXPECT_NE(said_again[0].find(": raw capture none (this run: " + raw.string() +
                               "; keep it by leaving --raw out)"),
            std::string::npos)
      << said_again[0];
  EXPECT_EQ(manifest_raw_dir(package), "\"" + raw.string() + "\",");

  const Ran same = run_kestry(base + " " + keep, root);
  ASSERT_EQ(same.code, 0) << same.out;
  EXPECT_TRUE(lines_beginning(same.err, REPLACES).empty()) << same.err;
  const Ran verified = run_kestry("verify " + shell_quote(package.string()), root);
  EXPECT_EQ(verified.code, 0) << verified.out;
}

}  // namespace
