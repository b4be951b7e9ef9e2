#include "project/capture_checks.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// A capture's day against photos taken from 12:00:00 to 12:10:00 UTC on 2025-03-15: a start on
// a local clock may read 12 hours behind UTC to 14 ahead, comes before the last photo and at
// most 6 hours before the first; one written in UTC is held to that alone; one a year or more
// before the photos is a clock never set; photos timed by the week carry no day to compare.
TEST(CaptureChecks, CaptureDay) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  const double first = static_cast<double>(timegm(&tm));
  using Kind = CaptureDay::Kind;
  struct Row {
    const char* start;
    Kind kind;
    bool same_date = false;
    double photo_s = 0.0;  // the first photo's GPSTime; 0 for 12:00 UTC
  };
  const Row rows[] = {
      {"2025-03-15 10:30:15", Kind::Same},
      {"2025-03-16 02:11:00", Kind::Same},  // 14 hours ahead, a minute after the last photo
      {"2025-03-16 02:11:01", Kind::Another},
      {"2025-03-14 18:00:00", Kind::Same},  // 12 hours behind, 6 hours before the first photo
      {"2025-03-14 17:59:59", Kind::Another},
      {"2025-03-15T12:11:00Z", Kind::Same},
      {"2025-03-15T12:11:01Z", Kind::Another, true},
      {"2025-03-15 14:00:00+08:00", Kind::Same},
      {"2025-03-15T06:00:00Z", Kind::Same},
      {"2025-03-15T05:59:59Z", Kind::Another, true},
      {"20250316_131542", Kind::Another},
      {"1742040000", Kind::Same},
      {"2000-01-01 00:03:12", Kind::Unset},
      {"2024-03-14 12:00:00", Kind::Unset},  // 366 days before
      {"2024-03-15 12:00:00", Kind::Another},
      {"2080-01-01 00:00:00", Kind::Another},
      {"15.03.2025", Kind::Unreadable},
      {"", Kind::NotCompared},
      {"2025-03-16 10:30:15", Kind::NotCompared, false, 302400.0},  // seconds of the week
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    Project project;
    project.frames.resize(2);
    const double photo = row.photo_s == 0.0 ? first : row.photo_s;
    project.frames[0].gps_time = photo;
    project.frames[1].gps_time = photo + 600.0;
    project.capture_info = CaptureInfo{};
    project.capture_info->start_time = row.start;
    const CaptureDay day = capture_day(project);
    EXPECT_EQ(day.kind, row.kind);
    if (row.kind == Kind::Another) {
      EXPECT_EQ(day.same_date, row.same_date);
    }
  }
  EXPECT_EQ(capture_day(Project{}).kind, Kind::NotCompared);
}

}  // namespace
}  // namespace kestry
