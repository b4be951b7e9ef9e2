#include "gnss_log.h"

#include "base/utf8.h"
#include "georef_test_support.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using testing::TestFolder;

constexpr double RAD = 0.017453292519943295;

std::string checksummed(std::string_view body) {
  unsigned sum = 0;
  for (const char c : "GPGGA," + std::string(body)) sum ^= static_cast<unsigned char>(c);
  return fmt::format("$GPGGA,{}*{:02X}\r\n", body, sum);
}

TEST(GgaBody, AcceptsOnlyUsableFixes) {
  const auto fix = parse_gga_body("123519.50,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->tod, 12 * 3600.0 + 35 * 60.0 + 19.5);
  EXPECT_DOUBLE_EQ(fix->lat, (48.0 + 7.038 / 60.0) * RAD);
  EXPECT_DOUBLE_EQ(fix->lon, -(11.0 + 31.0 / 60.0) * RAD);
  EXPECT_EQ(fix->quality, 1);
  EXPECT_EQ(fix->satellites, 8);

  const auto south = parse_gga_body("000000,3351.5,S,15112.5,E,+4,x");
  ASSERT_TRUE(south);
  EXPECT_DOUBLE_EQ(south->lat, -(33.0 + 51.5 / 60.0) * RAD);
  EXPECT_DOUBLE_EQ(south->lon, (151.0 + 12.5 / 60.0) * RAD);
  EXPECT_EQ(south->quality, 4);
  EXPECT_EQ(south->satellites, 0);

  const char* skipped[] = {
      "123519,4807.038,N,01131.000,E,0,08",    // no fix
      "123519,4807.038,N,01131.000,E,,08",     // empty quality
      "123519,4807.038,N,01131.000,E,256,08",  // quality beyond a byte
      "1235,4807.038,N,01131.000,E,1,08",      // no seconds
      "12a519,4807.038,N,01131.000,E,1,08",    // minutes not a number
      "123519,inf,N,01131.000,E,1,08",         // latitude not finite
      "123519,4807.038,N,,E,1,08",             // no longitude
      "123519,4807.038,N,01131.000,E,1",       // six fields
  };
  for (const char* body : skipped) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_gga_body(body));
  }
}

TEST(GgaLog, ScansBinaryNoiseAndChecksChecksums) {
  std::string log;
  log += std::string("\x00\x01$\xff\xfe*GP", 8);
  log += checksummed("000002.00,4807.000,N,01131.000,E,1,07");
  log += "$GPRMC,000001.00,A,4807.000,N,01131.000,E*00\r\n";  // another sentence kind
  log += checksummed("000001.00,4807.000,N,01131.000,E,2,09");
  log += std::string("\x00\xb5\x62\x01\x07", 5);
  // A corrupted sentence: its checksum no longer matches, so it is skipped and counted.
  std::string damaged = checksummed("000003.00,4807.000,N,01131.000,E,1,07");
  damaged[20] = '9';
  log += damaged;
  // A sentence without checksum digits is used as it stands.
  log += "$GPGGA,000004.00,4807.000,N,01131.000,E,1,06*\r\n";
  // A sentence cut short by the next one: its body runs to the next sentence's checksum, which
  // does not match it, and the scan restarts at the next marker.
  log += "$GPGGA,000005.00,48";
  log += checksummed("000006.00,4807.000,N,01131.000,E,1,10");
  // The same instant twice keeps the first; a body that is not UTF-8 is skipped.
  log += checksummed("000001.0000001,4807.000,N,01131.000,E,5,11");
  log += "$GPGGA,000007.00,4807.000,N,01131.000,E,1,\xff*\r\n";
  log += checksummed("000008.00,4807.000,N,01131.000,E,0,10");  // no fix
  log += "$GPGGA,000009.00,4807.000,N,01131.000,E,1,08";        // no "*": the scan ends

  const GgaLog parsed = parse_gga_log(log);
  EXPECT_EQ(parsed.checksum_mismatches, 2u);
  std::vector<double> tods;
  std::vector<int> qualities;
  for (const auto& fix : parsed.fixes) {
    tods.push_back(fix.tod);
    qualities.push_back(fix.quality);
  }
  EXPECT_EQ(tods, (std::vector<double>{1.0, 2.0, 4.0, 6.0}));
  EXPECT_EQ(qualities, (std::vector<int>{2, 1, 1, 1}));
}

TEST(GnssLogSearch, FindsTheFirstLogBelowWithoutFollowingLinks) {
  TestFolder folder;
  const auto root = folder.mkdir("raw");
  auto found = find_gnss_log(root);
  ASSERT_FALSE(found);
  EXPECT_EQ(to_text(found.error()),
            kestry::display_path(root) +
                ": no raw GNSS log (*_T.gps) here. It lives beside the job's raw data, usually "
                "1-Raw/<job>/GPS/Rover/, not in the export.");

  folder.write("raw/a/b/c/job_T.GPS", "x");
  folder.write("raw/a/b/c/_t.gps.txt", "x");
  folder.mkdir("raw/a/b/folder_t.gps");
  found = find_gnss_log(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "a/b/c/job_T.GPS");

  folder.write("raw/Z/other_t.gps", "x");  // "Z" sorts before "a"
  found = find_gnss_log(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "Z/other_t.gps");

  // A link to a folder outside is not searched.
  folder.write("elsewhere/A_T.gps", "x");
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", root / "0link");
  found = find_gnss_log(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "Z/other_t.gps");

  // A file given directly is the log, whatever its name.
  const auto direct = folder.write("log.bin", "x");
  EXPECT_EQ(find_gnss_log(direct), direct);
  const auto none = folder.path() / "missing";
  EXPECT_FALSE(find_gnss_log(none));
}

}  // namespace
}  // namespace mesh_georef
