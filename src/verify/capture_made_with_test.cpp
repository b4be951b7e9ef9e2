#include "verify/capture_made_with.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "manifest/manifest_sample_test_util.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// NMEA sentences with the checksums a receiver writes: the XOR of the bytes between '$' and '*',
// as Python's functools.reduce(operator.xor, payload) gives them.
const std::string NO_FIX = "$GPGGA,115959.00,,,,,0,00,99.9,,M,,M,,*5F\r\n";
const std::string FIRST_FIX =
    "$GPGGA,120000.00,4645.0000,N,00715.0000,E,4,12,0.8,600.000,M,51.200,M,1.0,0000*4E";
const std::string LATER_FIX =
    "$GPGGA,120001.00,4645.0001,N,00715.0000,E,4,12,0.8,600.010,M,51.200,M,1.0,0000*4F\r\n";
const std::string OTHER_FIRST_FIX =
    "$GPGGA,130000.00,4645.0000,N,00715.0000,E,4,12,0.8,600.000,M,51.200,M,1.0,0000*4F\r\n";
const std::string INFO = "{\"project\": \"SITE_0315\", \"start\": \"2025-03-15 11:58:00\"}\n";
const std::string LOG = NO_FIX + FIRST_FIX + "\r\n" + LATER_FIX;

Manifest made_with_capture(const fs::path& raw, bool first_fix_recorded) {
  Manifest record = sample_manifest();
  record.run_options.raw_dir = raw;
  record.export_.sha256_of_every_file_read = {
      {"/card/export/Camera1/x.PosC", std::string(64, 'a')},
      {raw / "INFO/info.json", sha256_hex(INFO)},
      {raw / "GPS/Rtk/rtk.gga", sha256_hex(LOG)},
  };
  if (first_fix_recorded) record.export_.raw_log_first_fix = FIRST_FIX;
  return record;
}

// A folder holds the capture a package was made with when a file the run read is there byte
// for byte, wherever the folder lies, or when its log begins with the first fix the run read
// (cut short, grown, or the log alone); a manifest that records no first fix is judged by the
// files alone. Another receiver's log, a folder that is not there and a package made without a
// capture hold none.
TEST(CaptureMadeWith, AFileAsReadOrTheLogsFirstFixMakesItThisCapture) {
  struct Case {
    const char* what;
    const char* info;  // none: not there
    std::string log;
    const char* log_at;
    bool first_fix_recorded;
    bool holds;
  };
  const std::string cut = LOG.substr(0, LOG.size() - 20);
  const Case cases[] = {
      {"copied whole", INFO.c_str(), LOG, "GPS/Rtk/rtk.gga", true, true},
      {"copied whole, an earlier manifest", INFO.c_str(), LOG, "GPS/Rtk/rtk.gga", false, true},
      {"the log alone, whole", nullptr, LOG, "GPS/Rtk/rtk.gga", false, true},
      {"the info file alone", INFO.c_str(), "", nullptr, false, true},
      {"a copy stopped mid-line, no INFO", nullptr, cut, "GPS/Rtk/rtk.gga", true, true},
      {"the same, an earlier manifest", nullptr, cut, "GPS/Rtk/rtk.gga", false, false},
      {"the log grown", nullptr, LOG + LATER_FIX, "GPS/Rtk/rtk.gga", true, true},
      {"the log cut, as one file", nullptr, cut, "rtk.gga", true, true},
      {"another receiver's log", nullptr, NO_FIX + OTHER_FIRST_FIX, "GPS/Rtk/rtk.gga", true, false},
      {"another day's info", "{\"project\": \"SITE_0316\"}\n", "", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("kestry-capture-made-with");
    const fs::path disk = folder / "disk/raw";
    fs::create_directories(disk);
    if (c.info != nullptr) folder.write("disk/raw/INFO/info.json", c.info);
    if (c.log_at != nullptr) folder.write(fs::path("disk/raw") / c.log_at, c.log);
    const Manifest record = made_with_capture("/card/raw", c.first_fix_recorded);
    EXPECT_EQ(holds_capture_made_with(record, disk), c.holds);
  }
  testing::TestFolder folder("kestry-capture-made-with");
  folder.write("raw/GPS/Rtk/rtk.gga", LOG);
  EXPECT_FALSE(holds_capture_made_with(made_with_capture("/card/raw", true), folder / "gone"));
  Manifest without = made_with_capture("/card/raw", true);
  without.run_options.raw_dir.reset();
  EXPECT_FALSE(holds_capture_made_with(without, folder / "raw"));
}

}  // namespace
}  // namespace kestry
