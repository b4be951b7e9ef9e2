// Generated exports with a known ground (tools/gen_export.py, then tools/gen_cloud.py) against
// a numpy reference of the ground model (surface_reference.py).

#include "surface/surface.h"
#include "surface/surface_package.h"

#include "base/number_parse.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "project/test_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::shell_quote;
using testing::TestFolder;

// True only when the shell ran the script and it exited with zero. The script's path is quoted
// here, but `args` goes into the command as it stands so that it can carry several options; a
// caller therefore quotes the paths inside it itself.
bool run_python(const std::string& script, const std::string& args) {
  const std::string command = std::string(KESTRY_PYTHON) + " " +
                              shell_quote(std::string(KESTRY_SOURCE_DIR) + "/" + script) + " " +
                              args;
  return std::system(command.c_str()) == 0;
}

// One generated case: options for the export, options for its cloud, and the colour verdict that
// build_surface has to reach. `cloud_args` reaches the shell unquoted, so its spaces separate
// options.
struct Scenario {
  const char* what;
  const char* export_args;
  const char* cloud_args;
  ColourVerdict verdict;
};

TEST(SurfaceOracle, GeneratedCloudsAgainstTheNumpyReference) {
  const std::vector<Scenario> rows = {
      {"metres, 8-bit colour, LAS 1.2", "--scenario tm-metre", "--las-format 2 --colour 8bit",
       ColourVerdict::EightBit},
      {"16-bit colour, LAS 1.4", "--scenario utm", "--las-format 7 --colour 16bit",
       ColourVerdict::SixteenBit},
      {"no colour fields", "--scenario tm-metre --seed 3", "--las-format 0 --colour none",
       ColourVerdict::NoColour},
      {"US survey feet", "--scenario lcc-usft", "--las-format 3 --colour 8bit --seed 5",
       ColourVerdict::EightBit},
  };
  for (const Scenario& row : rows) {
    SCOPED_TRACE(row.what);
    TestFolder dir;
    const fs::path exp = dir.path() / "export";
    const fs::path ref = dir.path() / "reference";
    const fs::path out = dir.path() / "package";
    fs::create_directories(ref);
    // The order is fixed: gen_cloud.py and the reference script are both handed the export's
    // folder, so it has to exist before they run, and load_project reads it once the cloud is
    // made.
    ASSERT_TRUE(testing::generate_export(
        exp, std::string(row.export_args) +
                 " --frames 8 --no-photos --no-metashape --posl-hz 10 --las-colour none"));
    ASSERT_TRUE(run_python("tools/gen_cloud.py", shell_quote(exp.string()) + " " + row.cloud_args));
    ASSERT_TRUE(run_python("src/surface/surface_reference.py",
                           shell_quote(exp.string()) + " " + shell_quote(ref.string())));

    const auto project = load_project(exp, std::nullopt);
    ASSERT_TRUE(project) << format_tool_error(project.error());
    auto surface = build_surface(*project, true);
    ASSERT_TRUE(surface) << format_tool_error(surface.error());
    EXPECT_EQ(surface->colour_verdict, row.verdict);
    const auto written = write_surface_package(*surface, out, false);
    ASSERT_TRUE(written) << format_tool_error(written.error());
    // Three files mean that confidence.csv was written, which happens only in package mode.
    ASSERT_EQ(written->size(), 3u);

    // Compared byte for byte, so the reference has to agree on number formatting, rounding and
    // line ends too, not just on values.
    EXPECT_EQ(read_bytes(out / "surface/trajectory.txt"), read_bytes(ref / "trajectory.txt"));
    EXPECT_EQ(read_bytes(out / "surface/confidence.csv"), read_bytes(ref / "confidence.csv"));

    // Heights: "key value" lines, then the median.
    std::map<std::string, double> expected;
    std::optional<double> median;
    std::istringstream lines(read_bytes(ref / "heights.txt"));
    std::string key;
    std::string value;
    while (lines >> key >> value) {
      // For the median, `none` becomes an empty optional, which equals only an empty one.
      const auto v = value == "none" ? std::optional<double>() : std::optional(std::stod(value));
      if (key == "median") {
        median = v;
      } else {
        expected[key] = *v;
      }
    }
    // A missing or empty heights.txt gives no lines at all; without this check an empty map could
    // match an empty result.
    EXPECT_FALSE(expected.empty());
    // Exact equality of doubles, with no tolerance: the heights in the text have to read back as
    // the very same values.
    EXPECT_EQ(surface->height_above_ground, expected);
    EXPECT_EQ(surface->median_height_above_ground_m, median);
    EXPECT_LT(expected.size(), project->frames.size());  // the wide patch leaves some out
    ASSERT_EQ(surface->notes.size(), 1u);

    // The delivered cloud is the export's own file (same inode) or a byte-equal copy with
    // its note.
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(project->cloud.c_str(), &a), 0);
    ASSERT_EQ(::stat(written->at(1).c_str(), &b), 0);
    // An inode number is unique only within one device, so both fields have to match before two
    // names count as one file. Index 1 is the cloud, written after the trajectory.
    if (a.st_ino != b.st_ino || a.st_dev != b.st_dev) {
      EXPECT_EQ(read_bytes(written->at(1)), read_bytes(project->cloud));
      EXPECT_EQ(surface->notes.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace kestry
