// `kestry prep --raw` takes only the raw capture recorded with this scan. Another day's capture
// and another site's, with their fixes at the photos' own hours, are refused before anything is
// written, naming what differs; the scan's own capture is taken and pairs every photo with its
// fix, on a scan across 00:00 UTC too.

#include "cli_test_support.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

// The GNSS log with `from` replaced by `to` in every sentence and each checksum made again.
std::string edited_log(const std::string& log, const std::string& from, const std::string& to) {
  return remade_log(log, [&](std::string& payload) {
    for (std::size_t at = payload.find(from); at != std::string::npos;
         at = payload.find(from, at + to.size())) {
      payload.replace(at, from.size(), to);
    }
  });
}

// The log with every fix moved on by `seconds` within the day.
std::string shifted_log(const std::string& log, int seconds) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string time = line.substr(comma + 1, 6);
    const std::string hhmmss = moved_hhmmss(time, seconds);
    out += edited_log(line + "\n", "," + time + ".", "," + hhmmss + ".");
  }
  return out;
}

// The gnss_fix_class of every row of a package's frames.csv, by the header's column.
std::vector<std::string> fix_classes(const fs::path& package) {
  const std::string text = read_bytes(package / "frames.csv");
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      fields.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    rows.push_back(std::move(fields));
  }
  std::vector<std::string> classes;
  if (rows.empty()) return classes;
  std::size_t column = 0;
  while (column < rows[0].size() && rows[0][column] != "gnss_fix_class") ++column;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    classes.push_back(column < rows[i].size() ? rows[i][column] : "<no column>");
  }
  return classes;
}

void copy_fresh(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

void set_start_time(const fs::path& raw, const std::string& from, const std::string& to) {
  std::string info = read_bytes(raw / "INFO/info.json");
  info.replace(info.find(from), from.size(), to);
  write_bytes(raw / "INFO/info.json", info);
}

class KestryCaptureOfThisScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = kestry::testing::process_scratch_folder("capture_of_this_scan");
    // A local-frame export (class B), whose heights take the capture's geoid separation.
    const auto made = [](const std::string& site, const std::string& args) {
      return kestry::testing::generate_export(
          root / site / "export",
          std::string(SMALL_EXPORT_ARGS) + " " + args + " --raw " +
              shell_quote((root / site / "raw").string()) + " > /dev/null");
    };
    ASSERT_TRUE(made("site", "--scenario local"));
    // The next site, 0.25 degrees north (about 28 km), scanned at the same hours.
    ASSERT_TRUE(made("far", "--scenario local --site 47.62 8.54 470 --prj SITE_FAR"));
    // 23:59:54.3 to 00:00:05.3 UTC on 2025-03-15/16.
    ASSERT_TRUE(made("midnight", "--frames 12 --first-photo 1742083194.3"));
  }

  static Ran prep(const fs::path& site, const std::string& raw, const std::string& out) {
    return run_kestry("prep export --out " + out + " --raw " + shell_quote(raw) +
                          " --images none",
                      root,
                      {.folder = site});
  }

  static fs::path root;
};

fs::path KestryCaptureOfThisScan::root;

constexpr std::string_view OWN_START = "2025-03-15 10:30:15";

// Another day's capture (its info.json one day on, its fixes as they were) and another site's
// (28 km away at the photos' hours, another project, device and geoid separation) are refused
// before anything is written, each naming what differs and the way on; a package in the folder
// out is left as it was and a new folder out is not made. The scan's own capture passes, and so
// does it with its info.json alone, its receiver's clock off by half a minute, its log begun
// after the photos or ended before them within the minute allowed, or a start time read on a
// clock 11.5 hours ahead or behind UTC.
TEST_F(KestryCaptureOfThisScan, AnotherDaysOrAnotherSitesCaptureIsRefusedBeforeAnyWrite) {
  const fs::path site = root / "site";
  const std::string own_log = read_bytes(site / "raw/GPS/Rtk/rtk.gga");

  copy_fresh(site / "raw", site / "next-day");
  set_start_time(site / "next-day", std::string(OWN_START), "2025-03-16 10:30:15");
  copy_fresh(site / "next-day", site / "next-day-info");
  fs::remove_all(site / "next-day-info/GPS");
  copy_fresh(root / "far/raw", site / "far");
  {
    std::string info = read_bytes(site / "far/INFO/info.json");
    info.replace(info.find("SN-0042A"), 8, "SN-0099Z");
    write_bytes(site / "far/INFO/info.json", info);
    const std::string far_log = read_bytes(site / "far/GPS/Rtk/rtk.gga");
    ASSERT_NE(far_log.find(",-32.500,M,"), std::string::npos);
    write_bytes(site / "far/GPS/Rtk/rtk.gga", edited_log(far_log, ",-32.500,M,", ",48.200,M,"));
  }
  copy_fresh(site / "raw", site / "info-only");
  fs::remove_all(site / "info-only/GPS");
  copy_fresh(site / "raw", site / "clock-off");
  write_bytes(site / "clock-off/GPS/Rtk/rtk.gga", shifted_log(own_log, -30));
  copy_fresh(site / "raw", site / "late-log");
  write_bytes(site / "late-log/GPS/Rtk/rtk.gga", shifted_log(own_log, 50));
  copy_fresh(site / "raw", site / "early-end");
  write_bytes(site / "early-end/GPS/Rtk/rtk.gga",
              own_log.substr(0, own_log.find('\n', own_log.find('\n') + 1) + 1));
  copy_fresh(site / "raw", site / "zone-ahead");
  set_start_time(site / "zone-ahead", std::string(OWN_START), "2025-03-15 23:30:15");
  copy_fresh(site / "raw", site / "zone-behind");
  set_start_time(site / "zone-behind", std::string(OWN_START), "2025-03-15 00:30:15");

  const Ran own = prep(site, "raw", "package");
  ASSERT_EQ(own.code, 0) << own.out << own.err;
  EXPECT_EQ(fix_classes(site / "package"), std::vector<std::string>(10, "4"));
  EXPECT_EQ(own.err.find("names the project"), std::string::npos) << own.err;
  for (const char* ordinary :
       {"info-only", "clock-off", "late-log", "early-end", "zone-ahead", "zone-behind"}) {
    SCOPED_TRACE(ordinary);
    const Ran r = prep(site, ordinary, std::string("package-") + ordinary);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }

  struct Row {
    const char* raw;
    std::vector<std::string> says;
  };
  const Row rows[] = {
      {"next-day",
       {"--raw " + (site / "next-day").string() + ": its info.json " +
            (site / "next-day/INFO/info.json").string() +
            " says the capture started \"2025-03-16 10:30:15\", and the photos of this export "
            "were taken from 2025-03-15 ",
        "so the capture is another day's, though its info.json names this export's project, "
        "\"SITE_0315\", recorded by the device \"SN-0042A\".",
        "hours before that start, and no time zone's clock is that far ahead of UTC",
        "Give the raw capture folder of this scan, the one whose info.json starts on "
        "2025-03-15, or leave --raw out"}},
      {"next-day-info",
       {"so the capture is another day's", "hours after the photos", "or leave --raw out"}},
      {"far",
       {"--raw " + (site / "far").string() + ": its GNSS log " +
            (site / "far/GPS/Rtk/rtk.gga").string() + " puts the receiver 27.8 km from",
        "where the .PosC puts the photos at the same times (at its nearest, by the photo "
        "\"2025031",
        "farther than the 500 m that a receiver on the scanner and a shift between datums account "
        "for, so the capture is "
        "another site's, of another project, \"SITE_FAR\" (this export's is \"SITE_0315\"), "
        "recorded by the device \"SN-0099Z\".",
        "Give the raw capture folder of this scan, the one recorded with these photos, or "
        "leave --raw out"}},
  };
  const auto before = everything_in(site / "package");
  for (const Row& row : rows) {
    for (const std::string out : {"package", "new-package"}) {
      SCOPED_TRACE(std::string(row.raw) + " into " + out);
      const Ran r = prep(site, row.raw, out);
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      for (const std::string& part : row.says) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      }
    }
  }
  EXPECT_EQ(everything_in(site / "package"), before);
  EXPECT_FALSE(fs::exists(site / "new-package"));
}

// A capture that names another project than the export, whose day and place are the scan's, is
// taken, and one line says so.
TEST_F(KestryCaptureOfThisScan, AnotherProjectsNameIsSaidInOneLine) {
  const fs::path site = root / "site";
  copy_fresh(site / "raw", site / "renamed");
  std::string info = read_bytes(site / "renamed/INFO/info.json");
  info.replace(info.find("\"SITE_0315\""), 11, "\"SITE_0999\"");
  write_bytes(site / "renamed/INFO/info.json", info);
  const Ran r = prep(site, "renamed", "package-renamed");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string text = r.out + r.err;
  const std::string line =
      "the raw capture's info.json names the project \"SITE_0999\" where this export's files are "
      "named \"SITE_0315\"";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
}

// A scan whose photos run across 00:00 UTC, with its own capture: every frame, on either side of
// midnight, has its fix class.
TEST_F(KestryCaptureOfThisScan, AScanAcrossMidnightKeepsEveryFix) {
  const fs::path site = root / "midnight";
  const Ran r = prep(site, "raw", "package");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(fix_classes(site / "package"), std::vector<std::string>(24, "4"));
}

}  // namespace
