/*
 * Cross-checks the manifest writer against an external Python interpreter. Four manifests are each
 * written to their own file in a per-process temporary directory, then two shell commands read the
 * file, and exit status 0 from both counts as agreement. The cases are a full sample, one with
 * optional parts removed, and variants with other projections and extreme numbers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Yields the exit status, or -1 if the shell did not end normally, so that outcome cannot be taken
// for success.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Python's own JSON reader accepts every written manifest, and an independent re-printer
// (tools of the standard library only) reproduces it byte for byte with its keys in the
// declared order and every number in its shortest round-trip form.
TEST(ManifestOracle, PythonReadsAndReprintsEveryWrittenManifest) {
  const fs::path dir = fs::temp_directory_path() / ("kestry-manifest-oracle-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = fs::path(KESTRY_SOURCE_DIR) / "src/manifest/manifest_oracle_check.py";

  std::vector<Manifest> cases(4, sample_manifest());
  cases[1].georeference.reset();
  cases[1].masks.reset();
  cases[1].images.reset();
  cases[1].verification.reset();
  cases[1].calibration.clear();
  cases[1].carriers.clear();
  cases[2].masks->ground.reset();
  cases[2].georeference->crs->projection = TmParams{0.0, -117.0, 0.9996, {500000.0, LinearUnit::Metre},
                                                    {0.0, LinearUnit::Metre}, {6378137.0, 298.257223563}};
  cases[3].georeference->crs->projection = LocalFrame{};
  // The smallest positive double, the largest finite one and the neighbour just below 1e16, where
  // doubles lie 2 apart, strain shortest round-trip printing.
  cases[3].attitude.copre_attitude_copy_gap_deg = 5e-324;
  cases[3].attitude.posl_residual_median_m = 1.7976931348623157e308;
  cases[3].height.geoid_separation_sd_m = 9999999999999998.0;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto text = write_manifest_json(cases[i]);
    ASSERT_TRUE(text);
    const fs::path file = dir / ("manifest-" + std::to_string(i) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file, std::ios::binary) << *text;
    EXPECT_EQ(run(std::string(KESTRY_PYTHON) + " -m json.tool " + quoted(file) + " > /dev/null"), 0);
    EXPECT_EQ(run(std::string(KESTRY_PYTHON) + " " + quoted(script) + " " + quoted(file)), 0);
  }
  // Any value of KESTRY_KEEP, even an empty one, keeps the files for inspection.
  if (std::getenv("KESTRY_KEEP") == nullptr) fs::remove_all(dir);
}

}  // namespace
}  // namespace kestry
