/*
 * Checks the stamps against fixed moments and the log's place against environments given in the
 * test, so the outcome depends on neither the current time nor the machine's own settings.
 */
#include "runner/session_log.h"

#include "runner/gui_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(SessionLog, UtcTimestamps) {
  // Seconds since 1970 from Python's datetime for the same moments.
  struct Case {
    std::int64_t unix_ms;
    std::string_view text;
  };
  // 2147483648 s is one more than a signed 32-bit count holds; -1 ms tells flooring from
  // truncation towards zero.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1709210096'999, "2024-02-29T12:34:56Z"},  // truncated, not rounded
      {978307199'000, "2000-12-31T23:59:59Z"},
      {2147483648'000, "2038-01-19T03:14:08Z"},
      {-1, "(clock before 1970)"},
      {-86400'000, "(clock before 1970)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_utc_timestamp(system_clock::time_point(milliseconds(c.unix_ms))), c.text);
  }
}

TEST(SessionLog, LivesInTheConfigurationFolder) {
  using testing::env_of;
  EXPECT_EQ(session_log_path(env_of({{"APPDATA", "/roam"}})), "/roam/Kestry/kestry-gui.log");
  // An empty APPDATA counts as not set, so HOME decides.
  EXPECT_EQ(session_log_path(env_of({{"APPDATA", ""}, {"HOME", "/home/u"}})),
            "/home/u/.config/Kestry/kestry-gui.log");
  EXPECT_EQ(session_log_path(env_of({{"APPDATA", ""}})), std::nullopt);
}

}  // namespace
}  // namespace kestry
