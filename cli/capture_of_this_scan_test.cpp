// `kestry prep --raw` takes every raw capture recorded with this scan, however long its receiver
// ran or went without a fix, and takes from it only its fixes at the photos' times. Another
// day's capture, another site's and one of other hours are refused before anything is written,
// naming what differs; a log with no fix at all is read as the capture's info.json alone, and
// said so in one line.

#include "cli_test_support.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// A sentence's text between '$' and '*' cut at its commas.
std::vector<std::string> split_fields(const std::string& payload) {
  std::vector<std::string> fields;
  for (std::size_t from = 0;;) {
    const std::size_t comma = payload.find(',', from);
    fields.push_back(payload.substr(from, comma - from));
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

std::string joined_fields(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i > 0 ? "," : "") + fields[i];
  return out;
}

// The log with each sentence's fields given to `edit` (field 0 is the talker and GGA), each
// checksum made again.
std::string edited_fields(const std::string& log,
                          const std::function<void(std::vector<std::string>& fields)>& edit) {
  return remade_log(log, [&](std::string& payload) {
    std::vector<std::string> fields = split_fields(payload);
    edit(fields);
    payload = joined_fields(fields);
  });
}

// An NMEA latitude field moved north by `metres` (a minute of latitude is 1852 m near enough).
std::string moved_north(const std::string& field, double metres) {
  const double minutes =
      std::stod(field.substr(0, 2)) * 60.0 + std::stod(field.substr(2)) + metres / 1852.0;
  char text[32];
  std::snprintf(text,
                sizeof text,
                "%02d%08.5f",
                static_cast<int>(minutes / 60.0),
                minutes - 60.0 * static_cast<int>(minutes / 60.0));
  return text;
}

// A sentence as a receiver writes it, from its fields, checksum made.
std::string gga_line(const std::vector<std::string>& fields) {
  return remade_log("$" + joined_fields(fields) + "*00\r\n", [](std::string&) {});
}

// A receiver that ran before the scan: from `before_s` seconds before the log's first sentence,
// a single (not RTK) fix every `step_s` seconds `north_m` metres north of the scan, with the
// separation `separation`, then the log itself.
std::string ran_before(const std::string& log,
                       int before_s,
                       int step_s,
                       double north_m,
                       const std::string& separation) {
  const std::vector<std::string> first = split_fields(log.substr(1, log.find('*') - 1));
  std::string out;
  for (int s = before_s; s > 0; s -= step_s) {
    std::vector<std::string> f = first;
    f[1] = moved_hhmmss(f[1].substr(0, 6), -s) + ".00";
    f[2] = moved_north(f[2], north_m);
    f[6] = "1";
    f[11] = separation;
    out += gga_line(f);
  }
  return out + log;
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
    // 23:59:57.7 to 00:00:01.7 UTC: a photo in the last half second before midnight.
    ASSERT_TRUE(made("last-second", "--scenario local --first-photo 1742083197.7"));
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

// A copy of the site's own capture, changed by `change` (given the copy's folder).
void own_capture_changed(const fs::path& site,
                         const std::string& name,
                         const std::function<void(const fs::path& raw)>& change) {
  copy_fresh(site / "raw", site / name);
  change(site / name);
}

void own_log_changed(const fs::path& site,
                     const std::string& name,
                     const std::function<std::string(const std::string& log)>& change) {
  own_capture_changed(site, name, [&](const fs::path& raw) {
    write_bytes(raw / "GPS/Rtk/rtk.gga", change(read_bytes(raw / "GPS/Rtk/rtk.gga")));
  });
}

// Another day's capture (its info.json one day on, its fixes as they were, or its start written
// as a device's file name writes it), another scan's of the same day (begun hours after the
// photos by its start written in UTC), another site's (28 km away at the photos' hours, another
// project, device and geoid separation, or its own log moved 2 km) and one of other hours (its
// log two hours on) are refused before anything is written, each naming what differs and the
// way on; a package in the folder out is left as it was and a new folder out is not made.
TEST_F(KestryCaptureOfThisScan, AnotherDaysAnotherSitesOrOtherHoursCaptureIsRefusedBeforeAnyWrite) {
  const fs::path site = root / "site";
  own_capture_changed(site, "next-day", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-16 10:30:15");
  });
  own_capture_changed(site, "next-day-info", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-16 10:30:15");
    fs::remove_all(raw / "GPS");
  });
  own_capture_changed(site, "next-day-compact", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "20250316_131542");
  });
  own_capture_changed(site, "later-same-day", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-15T16:30:00Z");
  });
  copy_fresh(root / "far/raw", site / "far");
  {
    std::string info = read_bytes(site / "far/INFO/info.json");
    info.replace(info.find("SN-0042A"), 8, "SN-0099Z");
    write_bytes(site / "far/INFO/info.json", info);
    const std::string far_log = read_bytes(site / "far/GPS/Rtk/rtk.gga");
    ASSERT_NE(far_log.find(",-32.500,M,"), std::string::npos);
    write_bytes(site / "far/GPS/Rtk/rtk.gga", edited_log(far_log, ",-32.500,M,", ",48.200,M,"));
  }
  own_log_changed(site, "moved-2km", [](const std::string& log) {
    return edited_fields(log, [](std::vector<std::string>& f) { f[2] = moved_north(f[2], 2000); });
  });
  own_log_changed(site, "two-hours", [](const std::string& log) { return shifted_log(log, 7200); });

  ASSERT_EQ(prep(site, "raw", "package").code, 0);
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
        "read on a clock as far ahead of UTC as any time zone's (14 hours), that start still "
        "comes 8.",
        "hours after the last photo, so the capture is another day's, though its info.json names "
        "this export's project, \"SITE_0315\", recorded by the device \"SN-0042A\".",
        "Give the raw capture folder of this scan, the one whose info.json starts on "
        "2025-03-15, or leave --raw out"}},
      {"next-day-info",
       {"says the capture started \"2025-03-16 10:30:15\"",
        "so the capture is another day's",
        "or leave --raw out"}},
      {"next-day-compact",
       {"says the capture started \"20250316_131542\"",
        "(14 hours), that start still comes 1",
        "hours after the last photo, so the capture is another day's",
        "or leave --raw out"}},
      {"later-same-day",
       {"says the capture started \"2025-03-15T16:30:00Z\"",
        "UTC: that start, 2025-03-15 16:30:00 UTC, comes 4.",
        "hours after the last photo, so the capture is another scan's of the same day, though",
        "or leave --raw out"}},
      {"far",
       {"--raw " + (site / "far").string() + ": its GNSS log " +
            (site / "far/GPS/Rtk/rtk.gga").string() + " puts the receiver 27.8 km from",
        "where the .PosC puts the photos at the same times (at its nearest, by the photo "
        "\"2025031",
        "farther than the 1.5 km that a receiver on the scanner and a shift between datums (852 "
        "m at the most, TWD67's) account for, so the capture is another site's, of another "
        "project, \"SITE_FAR\" (this export's is \"SITE_0315\"), recorded by the device "
        "\"SN-0099Z\".",
        "Give the raw capture folder of this scan, the one recorded with these photos, or "
        "leave --raw out"}},
      {"moved-2km", {"puts the receiver 2.0 km from", "so the capture is another site's"}},
      {"two-hours",
       {"--raw " + (site / "two-hours").string() + ": its GNSS log " +
            (site / "two-hours/GPS/Rtk/rtk.gga").string() + " runs from 14:",
        "not one of its sentences comes within a minute of the photos, so the capture was "
        "recorded at other hours than this scan, though its info.json names this export's "
        "project",
        "Give the raw capture folder of this scan, the one whose GPS/Rtk/rtk.gga covers 12:",
        "or leave --raw out"}},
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

// Every capture of the scan itself is taken, and its photos get the fix class of their own
// fixes at their times: its info.json alone; its receiver's clock off by half a minute; its log
// begun after the photos or ended before them within the minute; a start time read on a clock
// 11.5 hours ahead or behind UTC, or written with its zone; no fix over the photos' minutes
// (none then); every fix 852 m off, as TWD67 lies from WGS 84; a log that opens with sentences
// without a fix timed 00:00:00; a receiver that ran for a day before the scan.
TEST_F(KestryCaptureOfThisScan, EveryCaptureOfTheScanIsTaken) {
  const fs::path site = root / "site";
  const std::vector<std::string> own_classes(10, "4");
  const std::vector<std::string> no_class(10, "");
  own_capture_changed(site, "info-only", [](const fs::path& raw) { fs::remove_all(raw / "GPS"); });
  own_log_changed(site, "clock-off", [](const std::string& log) { return shifted_log(log, -30); });
  own_log_changed(site, "late-log", [](const std::string& log) { return shifted_log(log, 50); });
  own_log_changed(site, "early-end", [](const std::string& log) {
    return log.substr(0, log.find('\n', log.find('\n') + 1) + 1);
  });
  own_capture_changed(site, "zone-ahead", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-15 23:30:15");
  });
  own_capture_changed(site, "zone-behind", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-15 00:30:15");
  });
  own_capture_changed(site, "zone-written", [](const fs::path& raw) {
    set_start_time(raw, std::string(OWN_START), "2025-03-15T19:30:15+09:00");
  });
  own_log_changed(site, "no-fix-at-photos", [](const std::string& log) {
    // Every sentence but the first and the last, that is over every photo's time.
    const std::size_t first_end = log.find('\n') + 1;
    const std::size_t last_start = log.rfind('\n', log.size() - 2) + 1;
    return log.substr(0, first_end) +
           edited_fields(log.substr(first_end, last_start - first_end),
                         [](std::vector<std::string>& f) {
                           for (const std::size_t i : {2, 3, 4, 5, 9, 11}) f[i].clear();
                           f[6] = "0";
                           f[7] = "00";
                           f[8] = "99.9";
                         }) +
           log.substr(last_start);
  });
  own_log_changed(site, "moved-852m", [](const std::string& log) {
    return edited_fields(log, [](std::vector<std::string>& f) { f[2] = moved_north(f[2], 852); });
  });
  own_log_changed(site, "no-time-first", [](const std::string& log) {
    std::string opening;
    for (int i = 0; i < 20; ++i) {
      opening +=
          gga_line({"GNGGA", "000000.00", "", "", "", "", "0", "00", "", "", "M", "", "M", "", ""});
    }
    return opening + log;
  });
  own_log_changed(site, "a-day-before", [](const std::string& log) {
    return ran_before(log, 25 * 3600, 30, 54000.0, "48.200");
  });

  struct Row {
    const char* raw;
    std::vector<std::string> classes;  // frames.csv's gnss_fix_class, frame by frame
  };
  const Row rows[] = {
      {"raw", own_classes},
      {"info-only", no_class},
      {"clock-off", no_class},
      {"late-log", no_class},
      {"early-end", no_class},
      {"zone-ahead", own_classes},
      {"zone-behind", own_classes},
      {"zone-written", own_classes},
      {"no-fix-at-photos", no_class},
      {"moved-852m", own_classes},
      {"no-time-first", own_classes},
      {"a-day-before", own_classes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    const std::string out = std::string("taken-") + row.raw;
    const Ran r = prep(site, row.raw, out);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(fix_classes(site / out), row.classes);
    EXPECT_EQ((r.out + r.err).find("names the project"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("day was not checked"), std::string::npos) << r.err;
  }
}

// A receiver that ran from the evening before, 54 km away where the geoid lies 80 m higher, a
// single fix a second through the night: every altitude of the package is the one the scan's
// own capture gives, the median separation of the fixes at the photos' times, README.txt and
// the manifest say so, and every photo's fix class is its own fixes' (rtk-fixed), not the
// night's.
TEST_F(KestryCaptureOfThisScan, AnOvernightLogGivesTheScansOwnAltitudes) {
  const fs::path site = root / "site";
  own_log_changed(site, "overnight", [](const std::string& log) {
    // From 18:00 the evening before: the photos are taken from 12:00.
    const std::vector<std::string> first = split_fields(log.substr(1, log.find('*') - 1));
    const int of_day = std::stoi(first[1].substr(0, 2)) * 3600 +
                       std::stoi(first[1].substr(2, 2)) * 60 + std::stoi(first[1].substr(4, 2));
    return ran_before(log, of_day + 6 * 3600, 1, 54000.0, "48.200");
  });
  const Ran own = prep(site, "raw", "own-heights");
  ASSERT_EQ(own.code, 0) << own.out << own.err;
  const Ran night = run_kestry(
      "prep export --out overnight-heights --raw overnight --images copy", root, {.folder = site});
  ASSERT_EQ(night.code, 0) << night.out << night.err;
  EXPECT_EQ(read_bytes(site / "overnight-heights/frames.csv"),
            read_bytes(site / "own-heights/frames.csv"));
  expect_heights(site / "overnight-heights", site / "export", "h_ell-gga", site / "overnight");
  EXPECT_EQ(night.err.find("moved during the walk"), std::string::npos) << night.err;
  const std::string manifest = read_bytes(site / "overnight-heights/kestry-manifest.json");
  EXPECT_NE(manifest.find("\"n_fixes\": 5"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("of the fixes at the photos' times"), std::string::npos);
  EXPECT_NE(one_line(read_bytes(site / "overnight-heights/README.txt"))
                .find("the median of its 5 fixes at the photos' times"),
            std::string::npos);
  const Ran classes = run_command("exiftool -q -p '$XMP:GnssFixClass' -ext jpg " +
                                      shell_quote((site / "overnight-heights/images").string()),
                                  site);
  ASSERT_EQ(classes.code, 0) << classes.err;
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "rtk-fixed\n";
  EXPECT_EQ(classes.out, expected);
}

// A log that holds no fix at all (a receiver under a roof the whole time) is taken: the run is
// the one its info.json alone gives (or, without one, no raw capture), its photos have no fix
// class, one line says its receiver had no fix, and the package re-checks PASS.
TEST_F(KestryCaptureOfThisScan, ALogWithNoFixIsReadAsItsInfoJsonAlone) {
  const fs::path site = root / "site";
  const auto no_fix = [](const std::string& log) {
    return edited_fields(log, [](std::vector<std::string>& f) {
      for (const std::size_t i : {2, 3, 4, 5}) f[i].clear();
      f[6] = "0";
    });
  };
  own_log_changed(site, "no-fix", no_fix);
  own_log_changed(site, "no-fix-log-alone", no_fix);
  fs::remove_all(site / "no-fix-log-alone/INFO");
  own_capture_changed(site, "info-alone", [](const fs::path& raw) { fs::remove_all(raw / "GPS"); });
  ASSERT_EQ(prep(site, "info-alone", "info-alone-package").code, 0);
  const std::string info_alone = read_bytes(site / "info-alone-package/frames.csv");

  struct Row {
    const char* raw;
    const char* read_as;
  };
  for (const Row& row : {Row{"no-fix", "its info.json alone would be"},
                         Row{"no-fix-log-alone", "if --raw had not been given"}}) {
    SCOPED_TRACE(row.raw);
    const std::string out = std::string(row.raw) + "-package";
    const Ran r = prep(site, row.raw, out);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("PASS")) << r.out;
    const std::string line = "the raw capture's GNSS log " +
                             (site / row.raw / "GPS/Rtk/rtk.gga").string() +
                             " holds no fix: its 9 GGA sentences carry no position, as a "
                             "receiver without a fix writes them: its receiver had no fix. It "
                             "gives the photos no fix class and the altitudes no geoid "
                             "separation, and the capture is read as " +
                             row.read_as;
    const std::string text = r.out + r.err;
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("holds no fix", at + line.size()), std::string::npos) << text;
    EXPECT_EQ(fix_classes(site / out), std::vector<std::string>(10, ""));
    EXPECT_EQ(read_bytes(site / out / "frames.csv"), info_alone);
    const Ran recheck = run_kestry("verify " + out, root, {.folder = site});
    EXPECT_EQ(recheck.code, 0) << recheck.out << recheck.err;
  }
}

// A start time a device whose clock was never set writes, or one no reader can read: the capture
// is taken, one line says its day was not checked, and the line on another project's name does
// not say its day agrees.
TEST_F(KestryCaptureOfThisScan, ADayNotCheckedIsSaidInOneLine) {
  const fs::path site = root / "site";
  struct Row {
    const char* raw;
    const char* start;
    std::string says;
  };
  const Row rows[] = {
      {"unset-clock",
       "2000-01-01 00:03:12",
       "the raw capture's info.json says the capture started \"2000-01-01 00:03:12\", 25.2 years "
       "before the photos of this export (taken on 2025-03-15 UTC): the device's clock was not "
       "set, so the capture's day was not checked against the photos'"},
      {"unreadable-start",
       "15.03.2025 10:30",
       "the raw capture's info.json says the capture started \"15.03.2025 10:30\", which reads "
       "as no date and time, so the capture's day was not checked against the photos'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    own_capture_changed(site, row.raw, [&](const fs::path& raw) {
      set_start_time(raw, std::string(OWN_START), row.start);
      std::string info = read_bytes(raw / "INFO/info.json");
      info.replace(info.find("\"SITE_0315\""), 11, "\"SITE_0999\"");
      write_bytes(raw / "INFO/info.json", info);
    });
    const Ran r = prep(site, row.raw, std::string("package-") + row.raw);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string text = r.out + r.err;
    const std::size_t at = text.find(row.says);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(row.says, at + 1), std::string::npos) << text;
    EXPECT_NE(text.find("\"SITE_0315\"; its hours and its place do not tell it from this "
                        "scan's"),
              std::string::npos)
        << text;
  }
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
      "named \"SITE_0315\"; its hours, its day and its place do not tell it from this scan's";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
}

// A scan whose photos run across 00:00 UTC, with its own capture: every frame, on either side of
// midnight and in the last half second before it, has its fix class.
TEST_F(KestryCaptureOfThisScan, AScanAcrossMidnightKeepsEveryFix) {
  struct Row {
    const char* site;
    std::size_t frames;
  };
  for (const Row& row : {Row{"midnight", 24}, Row{"last-second", 10}}) {
    SCOPED_TRACE(row.site);
    const fs::path site = root / row.site;
    const Ran r = prep(site, "raw", "package");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(fix_classes(site / "package"), std::vector<std::string>(row.frames, "4"));
  }
}

// A package's own raw capture, changed since the run as users change one: its long GNSS log (a
// receiver switched on an hour before the scan) cut at 40 % of its bytes, as a copy that stopped
// early leaves it, or its info.json's start day edited. A file of it is still the one the run
// read, so it is this package's capture, whatever its hours or day now say: the re-check names
// the file that changed, never another scan, and offers no run on the capture as it is now,
// which kestry prep refuses, saying so. The file put back as the run read it, the package
// passes. On a class-A export (a grid) and a class-B one (a local frame).
TEST_F(KestryCaptureOfThisScan, ThisScansOwnCaptureChangedSinceIsNamedAndPutBack) {
  const fs::path grid = root / "grid";
  ASSERT_TRUE(kestry::testing::generate_export(grid / "export",
                                               std::string(SMALL_EXPORT_ARGS) + " --raw " +
                                                   shell_quote((grid / "raw").string()) +
                                                   " > /dev/null"));
  // The receiver at the scan's first place, a fix a second for an hour before the log begins.
  const auto long_log = [](const std::string& log) {
    const std::vector<std::string> first = split_fields(log.substr(1, log.find('*') - 1));
    std::string before;
    for (int s = 3600; s > 0; --s) {
      std::vector<std::string> f = first;
      f[1] = moved_hhmmss(f[1].substr(0, 6), -s) + ".00";
      before += gga_line(f);
    }
    return before + log;
  };
  struct Change {
    const char* what;
    std::string file;  // below the capture folder
    std::function<void(const fs::path& raw)> change;
  };
  const Change changes[] = {
      {"the long log cut at 40 %",
       "GPS/Rtk/rtk.gga",
       [](const fs::path& raw) {
         const std::string log = read_bytes(raw / "GPS/Rtk/rtk.gga");
         write_bytes(raw / "GPS/Rtk/rtk.gga", log.substr(0, log.size() * 2 / 5));
       }},
      {"the info.json start a day on",
       "INFO/info.json",
       [](const fs::path& raw) {
         std::string info = read_bytes(raw / "INFO/info.json");
         const std::size_t at = info.find("2025-03-15 ");
         ASSERT_NE(at, std::string::npos) << info;
         info.replace(at, 10, "2025-03-16");
         write_bytes(raw / "INFO/info.json", info);
       }},
  };
  for (const fs::path& site : {grid, root / "site"}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(site.filename().string() + ": " + c.what);
      const std::string name = std::string("own-") + (c.file == "INFO/info.json" ? "day" : "cut");
      own_log_changed(site, name, long_log);
      const std::string out = name + "-package";
      const Ran made = prep(site, name, out);
      ASSERT_EQ(made.code, 0) << made.out << made.err;
      const fs::path raw = site / name;
      const std::string as_read = read_bytes(raw / c.file);
      c.change(raw);
      ASSERT_NE(read_bytes(raw / c.file), as_read);
      const auto before = everything_in(site / out);

      const Ran r = run_kestry("verify " + out, root, {.folder = site});
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      EXPECT_TRUE(r.out.starts_with("FAILED: verification failed: " + (raw / c.file).string() +
                                    ": the run read this file and it has changed since: "))
          << r.out;
      // Why, in the run's own words: its last line, refusing the capture.
      EXPECT_NE(text.find("; put back the raw capture as the run read it; no run on it as it is "
                          "now is offered: kestry prep ends FAILED: refused: --raw " +
                          raw.string() + ": its "),
                std::string::npos)
          << text;
      // One failure, and nothing of another scan, nor a run that would read this capture.
      EXPECT_EQ(r.err.find("\n  FAIL ", r.err.find("\n  FAIL ") + 1), std::string::npos) << r.err;
      EXPECT_EQ(text.find("another scan"), std::string::npos) << text;
      EXPECT_EQ(text.find("kestry prep " + (site / "export").string()), std::string::npos) << text;
      EXPECT_EQ(text.find("RAW stands for"), std::string::npos) << text;
      EXPECT_EQ(everything_in(site / out), before);

      // The one way, followed: the file put back as the run read it.
      write_bytes(raw / c.file, as_read);
      const Ran back = run_kestry("verify " + out, root, {.folder = site});
      EXPECT_EQ(back.code, 0) << back.out << back.err;
      EXPECT_TRUE(back.out.starts_with("PASS: ")) << back.out;
    }
  }
}

}  // namespace
