// The UTC stamps against Python's datetime over years 1 to 9999, fractions included.
#include "base/number_text.h"
#include "base/test_support.h"
#include "georef/frame_values.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

constexpr const char* ORACLE = R"PY(
import sys
from datetime import datetime, timedelta, timezone
epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)
for line in open(sys.argv[1]):
    t = float(line)
    # Whole seconds first, so the date never depends on float rounding of the fraction.
    whole = int(t // 1)
    d = epoch + timedelta(seconds=whole)
    print(d.strftime('%Y:%m:%d').zfill(10), d.strftime('%Y-%m-%dT%H:%M:%SZ').zfill(20))
)PY";

TEST(FrameValuesOracle, UtcStampsMatchPythonDatetime) {
  std::mt19937_64 random(1970);
  std::uniform_real_distribution<double> years(-62135596800.0, 253402300799.0);
  std::vector<double> epochs{0.0, -1.0, 951782400.0, 951868799.999, 4107542400.0, -2208988800.0};
  for (int k = 0; k < 3000; ++k) epochs.push_back(years(random));
  for (int k = 0; k < 500; ++k) epochs.push_back(std::floor(years(random) / 86400.0) * 86400.0);

  const auto dir = testing::process_scratch_folder("kestry-utc");
  const auto input = dir / "epochs.txt";
  const auto script = dir / "oracle.py";
  {
    std::ofstream out(input);
    for (double t : epochs) out << format_shortest(t) << "\n";
    std::ofstream(script) << ORACLE;
  }
  FILE* pipe = popen(
      (std::string(KESTRY_PYTHON) + " '" + script.string() + "' '" + input.string() + "'").c_str(),
      "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << text;
  std::filesystem::remove(input);
  std::filesystem::remove(script);

  std::istringstream lines(text);
  for (double t : epochs) {
    std::string date, time;
    lines >> date >> time;
    SCOPED_TRACE(format_shortest(t));
    const auto stamps = format_utc_stamps(t);
    ASSERT_TRUE(stamps);
    EXPECT_EQ(stamps->date, date);
    EXPECT_EQ(stamps->time, time);
    EXPECT_GE(stamps->seconds_of_day, 0.0);
    EXPECT_LT(stamps->seconds_of_day, 86400.0);
  }
}

}  // namespace
}  // namespace kestry
