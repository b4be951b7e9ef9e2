// The LAS summary and the LiDAR check points of generated exports against verify_oracle.py,
// which reads the same files with struct and numpy and recomputes every figure.

#include "base/test_support.h"
#include "project/load_project.h"
#include "verify/check_points.h"
#include "verify/las_summary.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The static is set on the first call, so both tests of this process work in one scratch folder.
fs::path fixture_root() {
  static const fs::path root = [] {
    fs::path r = kestry::testing::process_scratch_folder("verify_oracle");
    return r;
  }();
  return root;
}

// Generates an export once and reuses it when the folder is already there. Only the name is looked
// at, so two different args must never share a name.
fs::path generated(const std::string& name, const std::string& args) {
  const fs::path dir = fixture_root() / name;
  if (!fs::exists(dir)) {
    EXPECT_TRUE(testing::generate_export(dir, args)) << args;
  }
  return dir;
}

// Runs the Python script and returns what it printed. args goes into the command line as it is, so
// callers quote their paths with shell_quote.
std::string oracle(const std::string& args) {
  return testing::command_output(
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/verify/verify_oracle.py") + " " +
      args);
}

// Returns the first .las file met in Scanner1. Directory order is unspecified, so the result is
// only definite when there is one. The comparison is case-sensitive, and an empty path means none
// was found.
fs::path cloud_of(const fs::path& exp) {
  for (const auto& entry : fs::directory_iterator(exp / "Scanner1")) {
    if (entry.path().extension() == ".las") return entry.path();
  }
  return {};
}

TEST(VerifyOracle, LasSummaryAgreesWithNumpy) {
  struct Case {
    const char* name;
    const char* args;
    std::uint64_t limit;
  };
  // The sampling limits lie above the number of points asked for (200000 against 3000), below it
  // (1000 against 3000) and at zero.
  const Case cases[] = {
      {"usft", "--scenario lcc-usft --frames 3 --photo-size 32 --cloud-points 3000", 200000},
      {"16bit", "--scenario colour-16bit --frames 3 --photo-size 32 --cloud-points 3000", 1000},
      {"format3", "--las-format 3 --frames 3 --photo-size 32 --cloud-points 500", 0},
      {"nocolour", "--las-colour nocolour --frames 3 --photo-size 32 --cloud-points 500", 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cloud = cloud_of(generated(std::string("las-") + c.name, c.args));
    auto summary = read_las_summary(cloud, c.limit);
    ASSERT_TRUE(summary) << format_tool_error(summary.error());
    std::map<std::string, std::string> want;
    std::istringstream lines(
        oracle("las " + testing::shell_quote(cloud.string()) + " " + std::to_string(c.limit)));
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first blank only, so the three numbers of "minimum" stay together as one
      // value.
      const std::size_t blank = line.find(' ');
      want[line.substr(0, blank)] = line.substr(blank + 1);
    }
    // A key the script did not print reads as an empty string from the map, which no number
    // matches, so a failed script fails the test.
    EXPECT_EQ(std::to_string(summary->point_count), want["point_count"]);
    std::istringstream mins(want["minimum"]), maxs(want["maximum"]);
    std::array<double, 3> lo{}, hi{};
    mins >> lo[0] >> lo[1] >> lo[2];
    maxs >> hi[0] >> hi[1] >> hi[2];
    // Exact equality without a tolerance: the printed numbers must parse back to the very same
    // doubles.
    EXPECT_EQ(summary->minimum, lo);
    EXPECT_EQ(summary->maximum, hi);
    EXPECT_EQ(std::to_string(summary->point_format), want["point_format"]);
    EXPECT_EQ(summary->has_colour, want["has_colour"] == "1");
    // The script writes "-" where there is no value, so an empty optional is turned into the same
    // text.
    EXPECT_EQ(summary->linear_unit_claimed.value_or("-"), want["claim"]);
    EXPECT_EQ(summary->rgb_maximum ? std::to_string(*summary->rgb_maximum) : "-",
              want["rgb_maximum"]);
    EXPECT_EQ(std::to_string(summary->points_sampled), want["points_sampled"]);
  }
}

TEST(VerifyOracle, CheckPointsAgreeWithAnIndependentProjection) {
  struct Case {
    const char* name;
    const char* args;
    const char* unit;
    std::vector<double> cuts;  // empty: no masks
  };
  const Case cases[] = {
      {"tm", "--frames 12 --photo-size 64 --cloud-points 20000", "m", {}},
      {"usft",
       "--scenario lcc-usft --frames 12 --photo-size 64 --cloud-points 20000",
       "us-ft",
       {80.0, 70.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exp = generated(std::string("points-") + c.name, c.args);
    auto project = load_project(exp, std::nullopt);
    ASSERT_TRUE(project) << format_tool_error(project.error());
    Masks masks;
    masks.cut_deg_by_camera = c.cuts;
    const fs::path out = fixture_root() / (std::string("package-") + c.name);
    // A null pointer means no masks, which is not the same as a Masks object with an empty list.
    auto written =
        write_las_check_points(*project, c.cuts.empty() ? nullptr : &masks, Surface{}, out);
    ASSERT_TRUE(written) << format_tool_error(written.error());
    // The script takes two cut angles in any case; without masks it is given 89.0 for both.
    const std::string cut1 = c.cuts.empty() ? "89.0" : std::to_string(c.cuts[0]);
    const std::string cut2 = c.cuts.empty() ? "89.0" : std::to_string(c.cuts[1]);
    const std::string report =
        oracle("checkpoints " + testing::shell_quote(exp.string()) + " " +
               testing::shell_quote(written->string()) + " " + c.unit + " " + cut1 + " " + cut2);
    // The blank before the 0 matters: without it, "10 mismatches" would pass as well.
    EXPECT_NE(report.find(" 0 mismatches"), std::string::npos) << report;
    // Guards against an empty result, since a file with no rows would also have no mismatches.
    EXPECT_EQ(report.find(" 0 rows"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace kestry
