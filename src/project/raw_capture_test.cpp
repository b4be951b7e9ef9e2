/*
 * Pins down how a raw capture folder is found and read, and how its log and photo times are
 * matched. The tests run independently: each builds its input in memory or in a temporary folder,
 * calls the functions declared in the header, and compares against literals or, for calendar times
 * and ground distance, against a separate calculation. NMEA text is assembled by a helper that
 * appends a matching checksum, so a line is bad only where a test spoils it. The matching tests
 * skip the parser and fill RtkFix records directly, using hdop or the time of day to recognise
 * which fix was chosen. Most of the larger tests walk a table of rows, with SCOPED_TRACE naming
 * the failing one.
 */
#include "project/raw_capture.h"

#include "project/test_folder.h"

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

// Wraps a payload as "$payload*HH", HH being the exclusive-or of the payload's characters in
// upper-case hex. The cast to unsigned char keeps the sum below 256, so sum >> 4 stays within the
// 16 digits. No line end is added; callers append their own.
std::string sentence(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum ^= static_cast<unsigned char>(c);
  static const char* hex = "0123456789ABCDEF";
  return "$" + std::string(payload) + "*" + hex[sum >> 4] + hex[sum & 15];
}

// The order of the candidates decides. With only info.json present the second candidate is found;
// the folder then created at INFO/info.json sits at the first candidate's place, and the search
// must still go on to the second.
TEST(RawCapture, FindRawFile) {
  TestFolder dir;
  EXPECT_FALSE(find_raw_file(dir.path(), INFO_FILE_CANDIDATES).has_value());
  dir.write("info.json", "{}");
  EXPECT_EQ(find_raw_file(dir.path(), INFO_FILE_CANDIDATES), dir.path() / "info.json");
  std::filesystem::create_directories(dir.path() / "INFO" /
                                      "info.json");  // a folder is passed over
  EXPECT_EQ(find_raw_file(dir.path(), INFO_FILE_CANDIDATES), dir.path() / "info.json");
  dir.write("GPS/Rtk/rtk.gga", "");
  EXPECT_EQ(find_raw_file(dir.path(), RTK_FILE_CANDIDATES), dir.path() / "GPS/Rtk/rtk.gga");
}

// Fields come out as text whatever their JSON type: the number 12345 becomes "12345", and an array
// is written back as compact JSON. A missing field is an empty string and no error.
TEST(RawCapture, CaptureInfo) {
  auto inside = parse_capture_info(
      R"({"info": {"DevType": "ZO7", "DevSN": 12345, "prjName": "p", "StartTime": [1, "a", {"b": null}]}, "DevType": "outer"})");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->dev_type, "ZO7");
  EXPECT_EQ(inside->dev_sn, "12345");
  EXPECT_EQ(inside->firmware, "");
  EXPECT_EQ(inside->prj_name, "p");
  EXPECT_EQ(inside->start_time, R"([1,"a",{"b":null}])");
  // The parsed document is kept whole, so "info" is still found at its root although the fields
  // were taken from inside it.
  EXPECT_NE(inside->document.find("info"), nullptr);

  // Without an "info" member the fields are read from the root. A string is unescaped, giving S"N,
  // while true and -2.5 keep their JSON spelling.
  auto root = parse_capture_info(R"( {"DevType": true, "Firmware": -2.5, "DevSN": "S\"N"} )");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->dev_type, "true");
  EXPECT_EQ(root->firmware, "-2.5");
  EXPECT_EQ(root->dev_sn, "S\"N");

  // Valid JSON that is not an object is accepted and leaves the fields empty, so a caller can't
  // take success to mean that the device is known.
  auto array = parse_capture_info("[1, 2]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->dev_type, "");

  auto info_not_object = parse_capture_info(R"({"info": 7, "DevType": "x"})");
  ASSERT_TRUE(info_not_object.has_value());
  EXPECT_EQ(info_not_object->dev_type, "");  // "info" is the source even when it is no object
}

// Each rfind(text, 0) == 0 tests for a prefix: the message must start with the given words, while
// what follows, such as the column number, is left open.
TEST(RawCapture, MalformedInfoJson) {
  auto bad = parse_capture_info("{\"a\": }");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(format_tool_error(bad.error()).rfind("json: expected value at line 1 column ", 0), 0u)
      << format_tool_error(bad.error());
  auto trailing = parse_capture_info("{} x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(format_tool_error(trailing.error()).rfind("json: trailing characters", 0), 0u);
  // The nesting limit is tested at its edge: 128 arrays inside one another are refused, and 127,
  // further down, are accepted.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto too_deep = parse_capture_info(deep);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(format_tool_error(too_deep.error()).rfind("json: recursion limit exceeded", 0), 0u);
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_capture_info(ok).has_value());
}

// The digits before the minutes are split off by count: "4807.038" with 2 gives 48 + 7.038 / 60 =
// 48.1173. South and west are negative, so 11 degrees 31 minutes W is -(11 + 31 / 60).
TEST(RawCapture, NmeaAngles) {
  auto lat = parse_nmea_angle("4807.038", "N", 2);
  ASSERT_TRUE(lat.has_value());
  EXPECT_NEAR(*lat, 48.1173, 1e-12);
  auto lon = parse_nmea_angle("01131.000", "W", 3);
  ASSERT_TRUE(lon.has_value());
  EXPECT_NEAR(*lon, -(11.0 + 31.0 / 60.0), 1e-12);
  // The hemisphere must be exactly one upper-case letter, and a number that stops after its degree
  // digits has no minutes to read; both give no angle instead of a guess.
  EXPECT_FALSE(parse_nmea_angle("4807.038", "n", 2).has_value());
  EXPECT_FALSE(parse_nmea_angle("4807.038", "NN", 2).has_value());
  EXPECT_FALSE(parse_nmea_angle("48", "N", 2).has_value());
  EXPECT_FALSE(parse_nmea_angle("4x07.0", "N", 2).has_value());
}

// A complete payload of 15 comma-separated fields, without "$" and checksum, which sentence()
// adds. The parser test spoils copies of the finished line, and the file test writes it to disk.
const std::string GGA =
    "GNGGA,121542.00,4807.038,N,01131.000,E,4,12,0.7,222.487,M,-32.500,M,1.0,0000";

// One log mixes good, damaged and foreign lines, so the counters and the order of the kept
// sentences are checked together. Any line added to the text shifts the indexes used below and the
// expected counts.
TEST(RawCapture, GgaSentences) {
  std::string good = sentence(GGA);
  // The last two characters are the checksum digits. Written in lower case they must still match,
  // and the "junk after" that follows them in the text must not spoil the line.
  std::string lower = good;
  lower[lower.size() - 2] = static_cast<char>(std::tolower(lower[lower.size() - 2]));
  lower[lower.size() - 1] = static_cast<char>(std::tolower(lower[lower.size() - 1]));
  std::string off_by_one = good;
  // Changes only the last checksum digit. Either branch yields a character other than the right
  // one, so the line has to fail its checksum while its payload stays intact.
  off_by_one.back() = off_by_one.back() == '0' ? '1' : static_cast<char>(off_by_one.back() - 1);
  const std::string text =
      "  " + good + " \r\n\n" + lower + "junk after\n" +
      sentence("GPGGA,000000.5,0000.000,S,00000.000,W,1,,,,M,,M,,") + "\n" +
      sentence("GGA,235959,1000.0,N,10000.0,E,+2,x,y,z,M,w,M,,") + "\n" + off_by_one + "\n" +
      sentence("GPRMC,121542.00,A,4807.038,N,01131.000,E,0,0,0,0,0,0,0,0") + "\n" +
      sentence("GPGGA,121542,4807.038,N,01131.000,E,4,12,0.7,1,M,1,M,1") + "\n" +
      sentence("GPGGA,1215,4807.038,N,01131.000,E,4,12,0.7,1,M,1,M,1,0") + "\n" +
      sentence("GPGGA,121542,4807.038,n,01131.000,E,4,12,0.7,1,M,1,M,1,0") + "\n" +
      sentence("GPGGA,121542,4807.038,N,01131.000,E,x,12,0.7,1,M,1,M,1,0") + "\n" +
      sentence("GPGGA,121543.00,,,,,0,00,99.9,,M,,M,,") + "\n" +
      sentence("GPGGA,000000.00,,,,,0,00,,,M,,M,,") + "\nplain text\n$no star\n$GPGGA*1\n";
  // Each line that isn't blank lands in exactly one place: 4 bad checksums + 3 rejected + 8
  // sentences = 15 lines. The blank line after the first sentence counts nowhere.
  const RtkGga gga = parse_rtk_gga(text);
  EXPECT_EQ(gga.lines, 15u);
  EXPECT_EQ(gga.bad_checksums, 4u);  // off by one, plain text, no star, one-character tail
  EXPECT_EQ(gga.rejected, 3u);       // RMC, 14 fields, short time
  ASSERT_EQ(gga.sentences.size(), 8u);
  const RtkFix& a = gga.sentences[0];
  EXPECT_EQ(a.time_of_day_s, 12 * 3600 + 15 * 60 + 42.0);
  EXPECT_NEAR(a.latitude, 48.1173, 1e-12);
  EXPECT_EQ(a.quality, 4);
  EXPECT_EQ(a.satellites, 12);
  EXPECT_EQ(a.hdop, 0.7);
  EXPECT_EQ(a.altitude, 222.487);
  EXPECT_EQ(a.geoid_separation, -32.5);
  // Empty optional fields don't cost the sentence its fix: the satellite count falls back to 0,
  // while hdop and altitude become NaN, so a missing value can't pass for a measured 0.
  const RtkFix& c = gga.sentences[2];
  EXPECT_EQ(c.time_of_day_s, 0.5);
  EXPECT_EQ(c.latitude, -0.0);
  EXPECT_EQ(c.satellites, 0);
  EXPECT_TRUE(std::isnan(c.hdop));
  EXPECT_TRUE(std::isnan(c.altitude));
  // Read from the sentence with the bare name "GGA", a time without a fraction and quality "+2".
  // Its unreadable "w" makes only the geoid separation NaN and leaves the sentence in place.
  const RtkFix& d = gga.sentences[3];
  EXPECT_EQ(d.time_of_day_s, 23 * 3600 + 59 * 60 + 59.0);
  EXPECT_EQ(d.quality, 2);
  EXPECT_TRUE(std::isnan(d.geoid_separation));
  // A lower-case hemisphere, an unreadable quality and an empty position make sentences without
  // a fix, which still carry the receiver's clock; but one timed 00:00:00 without a fix is a
  // receiver that has no time yet.
  const bool fix[] = {true, true, true, true, false, false, false, false};
  // Indexed like the sentences: entries 4 to 6 are the ones where the two answers differ, with no
  // fix but a usable time.
  const bool clock[] = {true, true, true, true, true, true, true, false};
  for (std::size_t i = 0; i < gga.sentences.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(has_fix(gga.sentences[i]), fix[i]);
    EXPECT_EQ(carries_clock(gga.sentences[i]), clock[i]);
  }
  // The sentence with empty position fields: its time, 12:15:43, is kept, its quality is 0 and its
  // latitude is NaN, not 0, which would be a real place on the equator.
  EXPECT_EQ(gga.sentences[6].time_of_day_s, 12 * 3600 + 15 * 60 + 43.0);
  EXPECT_EQ(gga.sentences[6].quality, 0);
  EXPECT_TRUE(std::isnan(gga.sentences[6].latitude));
}

// Tells the two failure counters apart. "$x*00" has the shape of a sentence, but the code of "x"
// is 78 in hex, so it counts as a bad checksum; the RMC line has a correct checksum and counts as
// rejected.
TEST(RawCapture, NoTimedSentence) {
  const RtkGga none = parse_rtk_gga("a\n\n b \n$x*00\n");
  EXPECT_EQ(none.lines, 3u);
  EXPECT_EQ(none.bad_checksums, 3u);
  EXPECT_TRUE(none.sentences.empty());
  const RtkGga rmc = parse_rtk_gga(sentence("GPRMC,1,2,3") + "\n");
  EXPECT_EQ(rmc.lines, 1u);
  EXPECT_EQ(rmc.rejected, 1u);
  EXPECT_TRUE(rmc.sentences.empty());
}

// Builds fixes with the given times of day, in the order given, leaving the position at RtkFix's
// defaults. NearestFix carries neither the time nor the index of the fix, so its hdop is how the
// tests see which one was taken.
std::vector<RtkFix> fixes_at(std::initializer_list<double> times) {
  std::vector<RtkFix> out;
  for (double t : times) {
    RtkFix f;
    f.time_of_day_s = t;
    f.hdop = t;  // tells the fixes apart
    f.quality = 4;
    out.push_back(f);
  }
  return out;
}

// The window's edge counts as inside: a photo at 99.5 still takes the fix at 100, 0.5 s away,
// whereas one at 103 is 1 s past the last fix and gets none. Epochs are reduced to their time of
// day first, so 3 * 86400 + 100.2 is matched as 100.2.
TEST(RawCapture, NearestFix) {
  const auto fixes = fixes_at({100, 101, 102});
  struct Row {
    double epoch;
    double fix;  // NaN: none
    double dt;
  };
  // NaN marks a row that expects no fix. It equals nothing, itself included, so the loop has to
  // ask with isnan and not with a comparison.
  const double none = std::nan("");
  const Row rows[] = {
      {101.4, 101, 0.4},
      {101.5, 101, 0.5},  // a tie keeps the earlier fix
      {103, none, 0},
      {3 * 86400.0 + 100.2, 100, 0.2},
      {-86400.0 + 99.75, 100, 0.25},  // a negative epoch wraps into the day
      {99.5, 100, 0.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.epoch);
    auto near = nearest_gga_fix(fixes, row.epoch);
    if (std::isnan(row.fix)) {
      EXPECT_FALSE(near.has_value());
      continue;
    }
    // ASSERT leaves the whole test when it fails, so near is never dereferenced while empty, but
    // the rows after the failing one are not run either.
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->hdop, row.fix);
    EXPECT_NEAR(near->dt_s, row.dt, 1e-9);
  }
  // The photo at 0.05 lies 0.05 + 0.1 = 0.15 s after the fix at 86399.9. A plain subtraction would
  // put them almost a whole day apart.
  const auto midnight = fixes_at({86400 - 0.2, 86400 - 0.1});
  auto near = nearest_gga_fix(midnight, 0.05);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->hdop, 86400 - 0.1);
  EXPECT_NEAR(near->dt_s, 0.15, 1e-9);
  EXPECT_FALSE(nearest_gga_fix({}, 1.0).has_value());
}

// A log in file order that runs on past 00:00 UTC: every photo within the pairing window of a
// fix finds it, on either side of midnight, whichever side the photos end on.
TEST(RawCapture, NearestFixAcrossMidnight) {
  const double day = 86400.0;
  std::vector<RtkFix> long_log;  // 23:59:00 to 00:02:00, a fix a second
  // Counts seconds from midnight: -60 is stored as 86340, which is 23:59:00, while hdop keeps the
  // signed count. The times therefore drop from 86399 to 0 partway through the log, so a search
  // that takes the log as sorted by time of day would miss fixes.
  for (int t = -60; t <= 120; ++t) {
    RtkFix f;
    f.time_of_day_s = t < 0 ? day + t : t;
    f.hdop = t;
    f.quality = 4;
    long_log.push_back(f);
  }
  struct Row {
    const char* what;
    std::vector<RtkFix> fixes;
    double epoch;
    double fix;  // hdop of the fix found; NaN: none
  };
  const double none = std::nan("");
  const auto short_log = fixes_at({day - 2, day - 1, 0, 1, 2});  // 23:59:58 to 00:00:02
  // For the short log, a photo at day - 0.3 is 0.7 s after the fix at day - 1 but 0.3 s before the
  // one at 0, so the later fix wins. The epoch 1742083200 is a whole number of days, a midnight:
  // 35.2 s before it the nearest fix is the one marked -35.
  const Row rows[] = {
      {"short log, photo before midnight", short_log, day - 0.8, day - 1},
      {"short log, photo after midnight", short_log, 1.3, 1},
      {"short log, photo at its first fix", short_log, day - 2.4, day - 2},
      {"short log, photo past its last fix", short_log, 2.7, none},
      {"short log, photo in the last half second before midnight", short_log, day - 0.3, 0},
      {"short log, photo a tenth of a second before midnight", short_log, 3 * day - 0.1, 0},
      {"long log, photos ending before midnight", long_log, 1742083200.0 - 35.2, -35},
      {"long log, a photo well before midnight", long_log, 1742083200.0 - 50.4, -50},
      {"long log, a photo after midnight", long_log, 1742083200.0 + 77.3, 77},
      {"long log, a photo at its last fix", long_log, 1742083200.0 + 120.5, 120},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto near = nearest_gga_fix(row.fixes, row.epoch);
    if (std::isnan(row.fix)) {
      EXPECT_FALSE(near.has_value());
      continue;
    }
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->hdop, row.fix);
    EXPECT_LE(near->dt_s, 0.5);
  }
}

// The log read at the photos' times: each photo takes the fix nearest it within the pairing
// window, never a sentence without a fix, and the fixes taken are kept once each, in log order.
TEST(RawCapture, FixesAtPhotos) {
  const double day = 86400.0;
  const double noon = 43200.0;
  // 1742040000 is 20162.5 days, so its time of day is 43200. Adding noon to it reaches the next
  // midnight, which the last rows use.
  const double t0 = 1'742'040'000.0;  // 12:00:00 of a day, as an epoch
  struct Sentence {
    double time;
    bool fix;
  };
  struct Row {
    const char* what;
    std::vector<Sentence> log;
    std::vector<double> photos;  // epochs
    std::vector<double> taken;   // the times of the fixes taken, in log order
  };
  // The evening, the morning and a dense stretch around noon are appended in log order: a fix a
  // minute up to 11:58, then one a second from 11:59:58 to 12:00:06. Photos at noon must skip some
  // 18 hours of earlier fixes, and the wrap at midnight, to reach theirs.
  std::vector<Sentence> overnight;  // from 18:00 the evening before, a fix a minute
  for (double t = 18 * 3600.0; t < day; t += 60.0) overnight.push_back({t, true});
  for (double t = 0; t < noon - 60.0; t += 60.0) overnight.push_back({t, true});
  for (double t = noon - 2; t <= noon + 6; t += 1.0) overnight.push_back({t, true});
  // In the first row four photos take three fixes, since the repeated photo at 1.3 s adds nothing.
  // In the third, the sentence 0.1 s away has no fix, so the photo takes the one 0.4 s away.
  const Row rows[] = {
      {"a log begun the evening before",
       overnight,
       {t0 + 0.3, t0 + 1.3, t0 + 2.3, t0 + 1.3},
       {noon, noon + 1, noon + 2}},
      {"no fix at the photos' times",
       {{noon - 10, true}, {noon, false}, {noon + 1, false}, {noon + 10, true}},
       {t0 + 0.2, t0 + 1.2},
       {}},
      {"a sentence without a fix nearer than a fix",
       {{noon, false}, {noon + 0.5, true}},
       {t0 + 0.1},
       {noon + 0.5}},
      {"a photo at 23:59:59.7 UTC",
       {{day - 2, true}, {day - 1, true}, {0, true}, {1, true}},
       {t0 + noon - 0.3},
       {0}},
      {"photos on either side of midnight",
       {{day - 1, true}, {0, true}, {1, true}},
       {t0 + noon - 1.2, t0 + noon + 1.1},
       {day - 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<RtkFix> log;
    for (const Sentence& s : row.log) {
      RtkFix f;
      f.time_of_day_s = s.time;
      // A sentence without a fix gets both marks of one, quality 0 and a NaN position, as the
      // parser gives for empty fields.
      f.quality = s.fix ? 4 : 0;
      if (!s.fix) f.latitude = f.longitude = std::nan("");
      log.push_back(f);
    }
    std::vector<Frame> frames(row.photos.size());
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].gps_time = row.photos[i];
    std::vector<double> taken;
    for (const RtkFix& f : fixes_at_photos(log, frames)) taken.push_back(f.time_of_day_s);
    // Compares the whole list, so a duplicate, a missing fix or a wrong order fails alike.
    EXPECT_EQ(taken, row.taken);
    // Each photo's own fix, as its tags take it, is among them.
    for (const Frame& frame : frames) {
      // Photos that find no fix are passed over here; the row's expected list already covers them.
      // Quality 4 shows that the match is not one of the sentences without a fix, which carry 0.
      if (const auto near = nearest_gga_fix(log, frame.gps_time)) {
        EXPECT_EQ(near->quality, 4);
      }
    }
  }
}

// A long log (a day of fixes, one a second, begun mid-afternoon): every photo finds its fix.
TEST(RawCapture, FixesAtPhotosOfALongLog) {
  std::vector<RtkFix> log;
  for (int k = 0; k < 86400; ++k) {
    RtkFix f;
    // Starts at 15:00 and wraps after midnight, so noon is found only at k = 75600, deep in the
    // log.
    f.time_of_day_s = (15 * 3600 + k) % 86400;
    f.quality = 4;
    f.hdop = k;
    log.push_back(f);
  }
  std::vector<Frame> frames(4000);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Photos fall 0.3 s and 0.8 s after a whole second in turn, so one takes the fix before it and
    // the next the fix after it, and neighbours often share a fix. The last is at 0.3 + 1999.5 =
    // 1999.8 s and takes second 2000; seconds 0 to 2000 make 2001 fixes.
    frames[i].gps_time = 1'742'040'000.0 + 0.3 + static_cast<double>(i) * 0.5;
  }
  const auto taken = fixes_at_photos(log, frames);
  EXPECT_EQ(taken.size(), 2001u);
  // Steps of exactly one second show that no fix was skipped, repeated or put out of order.
  for (std::size_t i = 0; i + 1 < taken.size(); ++i) {
    EXPECT_EQ(taken[i + 1].time_of_day_s - taken[i].time_of_day_s, 1.0);
  }
  EXPECT_EQ(taken.front().time_of_day_s, 43200.0);
}

// The start time of a capture's info.json read as seconds since 1970, checked against the C
// library's own calendar; texts that are no date and time give none.
TEST(RawCapture, CaptureStartTimes) {
  // timegm reads the fields as UTC whatever the machine's own zone, which mktime would not. A tm
  // counts years from 1900 and months from 0, hence the two subtractions.
  const auto libc = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm));
  };
  struct Row {
    const char* text;
    double seconds;  // NaN: none
    bool utc;
  };
  const double none = std::nan("");
  const double hour = 3600.0;
  // A zone is subtracted to reach UTC: 10:30:15+08:00 is 02:30:15, and -05:30 adds 5.5 hours.
  // Fractions are cut. The year 2100 is no leap year, so its 1 March checks the century rule. A
  // plain number counts as seconds since 1970 and so as UTC, but the 13-digit one is refused, as
  // is a bare date or a zone by a name such as CET.
  const Row rows[] = {
      {"2025-03-15 10:30:15", libc(2025, 3, 15, 10, 30, 15), false},
      {" 2024-02-29T23:59:59 ", libc(2024, 2, 29, 23, 59, 59), false},
      {"1999/12/31 00:00:00", libc(1999, 12, 31, 0, 0, 0), false},
      {"2025-03-16 10:30:15.250", libc(2025, 3, 16, 10, 30, 15), false},
      {"2100-03-01 12:00:00", libc(2100, 3, 1, 12, 0, 0), false},
      {"2025-03-15T10:30:15Z", libc(2025, 3, 15, 10, 30, 15), true},
      {"2025-03-15 10:30:15+08:00", libc(2025, 3, 15, 2, 30, 15), true},
      {"2025-03-15 10:30:15 +0800", libc(2025, 3, 15, 2, 30, 15), true},
      {"2025-03-15T10:30:15.5-05:30", libc(2025, 3, 15, 10, 30, 15) + 5.5 * hour, true},
      {"2025-03-15 10:30:15 UTC", libc(2025, 3, 15, 10, 30, 15), true},
      {"2025-03-15 10:30:15 GMT+1", libc(2025, 3, 15, 9, 30, 15), true},
      {"20250316_131542", libc(2025, 3, 16, 13, 15, 42), false},
      {"20250316131542", libc(2025, 3, 16, 13, 15, 42), false},
      {"20250316T131542Z", libc(2025, 3, 16, 13, 15, 42), true},
      {"1742034615", 1742034615.0, true},
      {"1742034615.25", 1742034615.0, true},
      {"2025-13-01 00:00:00", none, false},
      {"2025-03-15 24:00:00", none, false},
      {"2025-03-15", none, false},
      {"15.03.2025 10:30:15", none, false},
      {"2025-03/15 10:30:15", none, false},
      {"2025-03-15 10:30:15 CET", none, false},
      {"2025-03-15 10:30:15+8:00", none, false},
      {"2025-03-15 10:30:15 and more", none, false},
      {"20250316_1315", none, false},
      {"202503161315", none, false},
      {"1742034615000", none, false},
      {"1742034615.", none, false},
      {"", none, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto start = capture_start_time(row.text);
    if (std::isnan(row.seconds)) {
      EXPECT_FALSE(start.has_value());
      continue;
    }
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->seconds, row.seconds);
    EXPECT_EQ(start->utc, row.utc);
  }
  // 951868799.9 is 2000-02-29 23:59:59.9: rounding instead of cutting would show the first of
  // March. 4107542400 is 2100-03-01 00:00:00, the day after 28 February in that year.
  for (const double t : {0.0, 951868799.9, 1742040000.3, 4107542400.0}) {
    const auto whole = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(civil_time_text(t), expected);
  }
}

// The distance between a receiver's fix and a photo, against the sphere's haversine: the two
// agree within half a per cent from metres to tens of kilometres.
TEST(RawCapture, GroundDistance) {
  // Works on a sphere of mean radius, while the function under test uses the ellipsoid, so the two
  // can't agree exactly. The tolerance is relative for that reason: about 140 m on the first row's
  // 27.8 km, but 0.4 m on the second row's 79 m.
  const auto haversine = [](double lat_a, double lon_a, double lat_b, double lon_b) {
    const double r = 6371008.8;
    const double rad = 3.14159265358979323846 / 180.0;
    const double dlat = (lat_b - lat_a) * rad;
    const double dlon = (lon_b - lon_a) * rad;
    const double h = std::pow(std::sin(dlat / 2), 2) + std::cos(lat_a * rad) *
                                                           std::cos(lat_b * rad) *
                                                           std::pow(std::sin(dlon / 2), 2);
    return 2 * r * std::asin(std::sqrt(h));
  };
  const double rows[][4] = {
      {45.0, 7.0, 45.25, 7.0},
      {45.0, 7.0, 45.0, 7.001},
      {-33.9, 151.2, -33.9001, 151.2002},
      {64.1, -21.9, 64.2, -21.5},
  };
  for (const auto& r : rows) {
    const double ours = ground_distance_m(r[0], r[1], r[2], r[3]);
    EXPECT_NEAR(ours, haversine(r[0], r[1], r[2], r[3]), 0.005 * ours);
  }
  // The same point twice must give exactly 0, with no rounding left over and no NaN.
  EXPECT_EQ(ground_distance_m(10.0, 20.0, 10.0, 20.0), 0.0);
}

// The stretch of the day a capture's fixes and a scan's photos span, and whether they meet
// within the margin a receiver's clock is allowed: a log across midnight is one stretch, not
// the whole day, and a capture two hours off never meets.
TEST(RawCapture, DaySpans) {
  const double day = 86400.0;
  struct Row {
    const char* what;
    std::vector<double> fixes;
    std::vector<double> photos;  // epochs, as a frame's GPSTime
    double start;                // of the fixes' stretch
    double length;
    bool meet;
  };
  const double t0 = 1'742'040'000.0;  // 12:00:00 of a day, as an epoch
  const double noon = 43200.0;
  // With the margin of 60 s, fixes starting at noon + 100 reach back to noon + 40 and meet photos
  // ending at noon + 41; starting at noon + 102 they reach only noon + 42 and don't. Across
  // midnight, the longest gap runs from 20 to day - 30, 86350 s, which leaves a stretch of 50 s.
  const Row rows[] = {
      {"the scan's own capture",
       {noon - 2, noon, noon + 50},
       {t0 + 0.3, t0 + 47.3},
       noon - 2,
       52,
       true},
      {"out of order", {noon + 50, noon - 2, noon}, {t0 + 0.3}, noon - 2, 52, true},
      {"a receiver's clock 59 s behind",
       {noon + 100, noon + 130},
       {t0 + 0.3, t0 + 41},
       noon + 100,
       30,
       true},
      {"61 s behind", {noon + 102, noon + 130}, {t0 + 0.3, t0 + 41}, noon + 102, 28, false},
      {"the fixes inside the photos", {noon + 10}, {t0, t0 + 600}, noon + 10, 0, true},
      {"shifted two hours",
       {noon + 7200, noon + 7250},
       {t0 + 0.3, t0 + 47.3},
       noon + 7200,
       50,
       false},
      {"two hours early",
       {noon - 7200, noon - 7150},
       {t0 + 0.3, t0 + 47.3},
       noon - 7200,
       50,
       false},
      {"across midnight",
       {day - 30, day - 1, 0, 20},
       {3 * day - 10, 3 * day + 10},
       day - 30,
       50,
       true},
      {"across midnight, another hour", {day - 30, 20}, {3 * day + 3600}, day - 30, 50, false},
      {"photos across midnight, fixes after it", {5, 40}, {-15.0, 25.0}, 5, 35, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto fixes = day_span(row.fixes);
    const auto photos = day_span(row.photos);
    ASSERT_TRUE(fixes && photos);
    EXPECT_NEAR(fixes->start_s, row.start, 1e-6);
    EXPECT_NEAR(fixes->length_s, row.length, 1e-6);
    EXPECT_EQ(day_spans_meet(*fixes, *photos, 60.0), row.meet);
  }
  // NaN and infinity have no time of day, so a list holding nothing else has no stretch at all.
  EXPECT_FALSE(day_span(std::vector<double>{std::nan(""), INFINITY}).has_value());
  // A stretch that, with its margins, covers the whole day meets anything.
  EXPECT_TRUE(day_spans_meet({0, day - 100}, {day - 20, 1}, 60.0));
}

// The readers pass a file's content to the same parsing; what differs is the error, which for a
// bad file starts with its path and line.
TEST(RawCapture, ReadFiles) {
  TestFolder dir;
  const auto gga = dir.write("rtk.gga", sentence(GGA) + "\r\n");
  auto read = read_rtk_gga(gga);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sentences.size(), 1u);
  // The byte 0xff can't occur in UTF-8. It follows the 11 bytes {"DevSN": " and so stands at index
  // 11, the place the message must name.
  const auto info = dir.write("info.json", std::string("{\"DevSN\": \"\xff\"}"));
  auto bad = read_capture_info(info);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(format_tool_error(bad.error()),
            info.string() + ":1: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 11");
}

}  // namespace
}  // namespace kestry
