#include "app/crash_signals.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"
#include "app/panic.h"
#include "runner/session_log.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

TEST(CrashSignals, TimeTextsAgreeWithTheCalendar) {
  // Each against the chrono calendar of the session log's own time stamps.
  std::vector<std::int64_t> seconds = {
      0, 59, 86399, 86400, 951782400, 951868799, 1709210096, 4102444799};
  for (std::int64_t s = 0; s < 4102444800; s += 7777777) seconds.push_back(s);
  for (const std::int64_t s : seconds) {
    SCOPED_TRACE(s);
    const std::array<char, 20> text = utc_text_of(s);
    EXPECT_EQ(std::string(text.data(), text.size()),
              format_utc_timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(s))));
  }
}

// A stand-in for zenity that records its arguments, one a line.
std::filesystem::path write_box_stub(const TestFolder& folder) {
  const auto stub =
      folder.write("bin/zenity",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n");
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  return stub;
}

TEST(CrashSignalsDeathTest, EachSignalIsLoggedShownAndEndsTheProcess) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
  for (const int signal : signals) {
    SCOPED_TRACE(crash_signal_text(signal));
    TestFolder folder("kestry-crash");
    write_box_stub(folder);
    const EnvLookup env =
        env_of({{"APPDATA", (folder / "roaming").string()}, {"PATH", (folder / "bin").string()}});
    EXPECT_EXIT(
        {
          install_crash_handlers(env);
          std::raise(signal);
        },
        ::testing::KilledBySignal(signal),
        "");
    // The folder of the log did not exist: the handler made it.
    const std::string log = file_text(folder / "roaming" / "Kestry" / "kestry-gui.log");
    EXPECT_TRUE(log.starts_with("kestry-gui 0.1.4 panicked at 20")) << log;
    EXPECT_TRUE(log.ends_with(
        fmt::format("Z\npanicked at (unknown location):\n{}\n", crash_signal_text(signal))))
        << log;
    EXPECT_EQ(file_text(folder / "bin" / "zenity.args"),
              "--error\n--no-markup\n--title=Kestry stopped\n--text=" + log + "\n");
  }
}

TEST(CrashSignalsDeathTest, APanicsAbortIsNotReportedAgain) {
  TestFolder folder("kestry-crash");
  write_box_stub(folder);
  const std::string appdata = (folder / "roaming").string();
  const EnvLookup env = env_of({{"APPDATA", appdata}, {"PATH", (folder / "bin").string()}});
  EXPECT_EXIT(
      {
        install_panic_hook({env, utc_timestamp, {}});
        install_crash_handlers(env);
        KESTRY_PANIC("the grid table has no row 7");
      },
      ::testing::KilledBySignal(SIGABRT),
      "the grid table has no row 7");
  const std::string log = file_text(folder / "roaming" / "Kestry" / "kestry-gui.log");
  EXPECT_TRUE(log.ends_with(":\nthe grid table has no row 7\n")) << log;
  EXPECT_EQ(log.find("panicked at 20"), log.rfind("panicked at 20")) << log;
  EXPECT_FALSE(std::filesystem::exists(folder / "bin" / "zenity.args"));
}

}  // namespace
}  // namespace kestry
