/*
 * Checks the panic report from its text to the death of the process. The plain tests call the
 * formatting, report_panic and show_error_box directly, while the death tests install the hook and
 * panic in a child process, then read what it left on disk. Stub programs named zenity and kdialog
 * stand in for the desktop's boxes: PathFirst makes them findable, and the arguments they record
 * are compared afterwards. Each test works in a TestFolder, so the log and the stubs stay apart
 * from the user's own.
 */
#include "app/panic.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"
#include "runner/session_log.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

// A stand-in for a message-box program: it records its arguments, one a line, and returns.
void write_stub(const TestFolder& folder, const std::string& name) {
  // $0 is the stub's own path, so bin/zenity records into bin/zenity.args. It appends, so several
  // calls would add up in one file.
  const auto stub =
      folder.write("bin/" + name,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n");
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
}

// Puts the folder's bin first on PATH for the life of the object.
class PathFirst {
 public:
  // PATH becomes this one folder, with the old value left out, so an installed zenity or kdialog
  // cannot answer for a stub that is absent. The stubs still run, as they name /bin/sh by its full
  // path.
  explicit PathFirst(const std::filesystem::path& bin) {
    const char* old = std::getenv("PATH");
    if (old != nullptr) saved_ = old;
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~PathFirst() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // None when PATH was unset, which the destructor restores by unsetting it instead of leaving it
  // empty.
  std::optional<std::string> saved_;
};

TEST(Panic, TextNamesVersionTimeAndPlace) {
  const PanicInfo with_message{std::nullopt, "the grid table has no row 7"};
  EXPECT_EQ(panic_text(with_message, "2024-02-29T12:34:56Z"),
            "kestry-gui 0.1.4 panicked at 2024-02-29T12:34:56Z\n"
            "panicked at (unknown location):\n"
            "the grid table has no row 7\n");
  EXPECT_EQ(format_panic_message(PanicInfo{}), "panicked at (unknown location)");

  // The location is taken on the very next line, so nothing may be put between the two.
  const unsigned line = __LINE__ + 1;
  const PanicInfo located{std::source_location::current(), std::nullopt};
  const std::string description = format_panic_message(located);
  EXPECT_TRUE(description.starts_with(
      "panicked at kestry-gui/src/app/panic_test.cpp:" + std::to_string(line) + ":"))
      << description;
  // Without a message there is neither the closing colon nor a second line.
  EXPECT_EQ(description.find('\n'), std::string::npos);
}

TEST(Panic, ReportAppendsToTheSessionLogThenShowsTheBox) {
  TestFolder folder("kestry-panic");
  std::vector<std::string> shown;
  const PanicReporter reporter{env_of({{"APPDATA", (folder / "roaming").string()}}),
                               [] { return std::string("2030-01-02T03:04:05Z"); },
                               [&](std::string_view caption, std::string_view text) {
                                 shown.push_back(std::string(caption) + "|" + std::string(text));
                               }};
  // report_panic itself takes no lock and does not abort, so it can run twice in one process,
  // which a panic through the hook cannot.
  report_panic({std::nullopt, "first"}, reporter);
  report_panic({std::nullopt, "second"}, reporter);
  const std::string first =
      "kestry-gui 0.1.4 panicked at 2030-01-02T03:04:05Z\n"
      "panicked at (unknown location):\nfirst\n";
  const std::string second =
      "kestry-gui 0.1.4 panicked at 2030-01-02T03:04:05Z\n"
      "panicked at (unknown location):\nsecond\n";
  // The folder did not exist; the log keeps both, in order.
  EXPECT_EQ(file_text(folder / "roaming" / "Kestry" / "kestry-gui.log"), first + second);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Kestry stopped|" + first, "Kestry stopped|" + second}));

  // Without a configuration folder nothing is logged, and the box still shows.
  shown.clear();
  report_panic({std::nullopt, "third"},
               {env_of({}),
                [] { return std::string("t"); },
                [&](auto caption, auto) { shown.emplace_back(caption); }});
  EXPECT_EQ(shown, std::vector<std::string>{"Kestry stopped"});
}

TEST(Panic, MessageBoxProgramsGetTheTextAsItIsWithoutAShell) {
  TestFolder folder("kestry-panic");
  write_stub(folder, "zenity");
  write_stub(folder, "kdialog");
  const PathFirst path(folder / "bin");
  // The text carries a line break, markup, quotes and a command substitution. Had a shell read it,
  // the touch would have created shell-ran.
  const std::string text = "line one\n<b>$(touch " + (folder / "shell-ran").string() + ")</b> 'q'";
  show_error_box("Kestry stopped", text);
  // The stub ends each argument with a newline, and the break inside the text shows as it is, so
  // the text argument covers two lines of the file.
  EXPECT_EQ(file_text(folder / "bin" / "zenity.args"),
            "--error\n--no-markup\n--title=Kestry stopped\n--text=" + text + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "shell-ran"));
  EXPECT_FALSE(std::filesystem::exists(folder / "bin" / "kdialog.args"));

  // Without zenity, kdialog shows it.
  std::filesystem::remove(folder / "bin" / "zenity");
  // With the stub gone, nothing on PATH is called zenity, so starting it fails and the second
  // command is tried.
  show_error_box("Kestry stopped", "plain");
  EXPECT_EQ(file_text(folder / "bin" / "kdialog.args"),
            "--title\nKestry stopped\n--error\nplain\n");
}

TEST(PanicDeathTest, PanicLogsShowsAndAborts) {
  TestFolder folder("kestry-panic");
  write_stub(folder, "zenity");
  const PathFirst path(folder / "bin");
  const std::string appdata = (folder / "roaming").string();
  // Outside any macro's argument, where compilers disagree on which line a location names.
  const unsigned line = __LINE__ + 3;
  const auto panic_now = [&] {
    install_panic_hook({env_of({{"APPDATA", appdata}}), utc_timestamp, show_error_box});
    KESTRY_PANIC("the grid table has no row 7");
  };
  // The statement runs in a child process, so the hook and the abort do not touch this one. The
  // pattern is matched against standard error, which panic_at writes after the report.
  EXPECT_DEATH(panic_now(), "kestry-gui panicked at kestry-gui/src/app/panic_test.cpp:");
  const std::string log = file_text(folder / "roaming" / "Kestry" / "kestry-gui.log");
  EXPECT_TRUE(log.starts_with("kestry-gui 0.1.4 panicked at 20")) << log;
  EXPECT_NE(
      log.find("\npanicked at kestry-gui/src/app/panic_test.cpp:" + std::to_string(line) + ":"),
      std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(":\nthe grid table has no row 7\n")) << log;
  const std::string args = file_text(folder / "bin" / "zenity.args");
  // The box gets exactly the text that was logged. The log holds this single report, so the whole
  // file can be looked for among the arguments.
  EXPECT_NE(args.find("--title=Kestry stopped\n--text=" + log), std::string::npos) << args;
}

TEST(PanicDeathTest, ExceptionThatNothingCatchesIsReportedToo) {
  TestFolder folder("kestry-panic");
  write_stub(folder, "zenity");
  const PathFirst path(folder / "bin");
  const std::string appdata = (folder / "roaming").string();
  // An exception that leaves a thread's function calls std::terminate on that thread, so join
  // never returns. The expected words come from the handler that was in place before the hook,
  // which shows that on_terminate passes control on.
  EXPECT_DEATH(
      {
        install_panic_hook({env_of({{"APPDATA", appdata}}), utc_timestamp, show_error_box});
        // On a thread of its own, as a run's worker would meet it.
        std::thread([] { throw std::runtime_error("the export vanished"); }).join();
      },
      // The runtime's own report still follows.
      "terminate called after throwing");
  const std::string log = file_text(folder / "roaming" / "Kestry" / "kestry-gui.log");
  // An exception carries no source location, so the place reads as unknown and only its what()
  // text tells what happened.
  EXPECT_TRUE(
      log.ends_with("panicked at (unknown location):\nuncaught exception: the export "
                    "vanished\n"))
      << log;
  EXPECT_NE(file_text(folder / "bin" / "zenity.args").find("--title=Kestry stopped"),
            std::string::npos);
}

}  // namespace
}  // namespace kestry
