/*
 * Tests how a desktop's light or dark preference is read and followed, from the parsing of single
 * replies up to a live monitor process. The parser and reader tests start no program: a table or
 * lambda takes the place of the command runner. The watcher test adds a second thread, so what it
 * shares with the test sits behind one mutex. The monitor tests run a real shell script found
 * through PATH, which is state of the whole process, so the fake must be in place before the
 * signal is built and must outlive it.
 */
#include "app/desktop_theme.h"

#include "base/test_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

using testing::env_of;

// Every text goes to all three parsers, so a row also proves that a parser turns down another
// source's words. "(<<uint32 12>>,)" must give None from the portal, where a match on the leading
// 1 alone would say Dark. Unquoted "prefer-dark" is no gsettings answer, and "Adwaita:darker"
// stays Light because the variant must be exactly "dark".
TEST(DesktopTheme, ReadsEachSourcesWords) {
  const struct {
    std::string_view text;
    SchemeAnswer portal;
    SchemeAnswer gsettings;
    SchemeAnswer gtk_theme;
  } cases[] = {
      {"(<<uint32 1>>,)\n", SchemeAnswer::Dark, SchemeAnswer::None, SchemeAnswer::Light},
      {"(<uint32 2>,)\n", SchemeAnswer::Light, SchemeAnswer::None, SchemeAnswer::Light},
      {"(<<uint32 0>>,)\n", SchemeAnswer::Default, SchemeAnswer::None, SchemeAnswer::Light},
      {"(<<uint32 12>>,)\n", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::Light},
      {"'prefer-dark'\n", SchemeAnswer::None, SchemeAnswer::Dark, SchemeAnswer::Light},
      {"'prefer-light'\n", SchemeAnswer::None, SchemeAnswer::Light, SchemeAnswer::Light},
      {"'default'\n", SchemeAnswer::None, SchemeAnswer::Default, SchemeAnswer::Light},
      {"prefer-dark", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::Light},
      {"Adwaita:dark", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::Dark},
      {"Adwaita:darker", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::Light},
      {"Adwaita", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::Light},
      {"", SchemeAnswer::None, SchemeAnswer::None, SchemeAnswer::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(scheme_from_portal_reply(c.text), c.portal);
    EXPECT_EQ(scheme_from_gsettings(c.text), c.gsettings);
    EXPECT_EQ(scheme_from_gtk_theme(c.text), c.gtk_theme);
  }
}

// A desktop whose programs answer from a table (missing: the program cannot run) and that
// counts how often each was asked.
struct FakeDesktop {
  std::map<std::string, std::optional<std::string>> answers;  // by program name
  std::map<std::string, int> asked;

  // The runner holds a pointer to this object, so the desktop must stay in place for as long as a
  // reader uses it.
  CommandRunner runner() {
    return [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      // Counted before the lookup, so an attempt to ask a program that cannot run counts too.
      ++asked[argv.at(0)];
      const auto found = answers.find(argv.at(0));
      return found == answers.end() ? std::nullopt : found->second;
    };
  }
};

// A source without a preference passes the question on: with a bus, "(<<uint32 0>>,)" is Default,
// so gsettings' 'prefer-dark' decides. A gsettings default gives way to GTK_THEME but still yields
// Light when that is unset; only when no source answers is there no theme.
TEST(DesktopTheme, AsksThePortalThenGsettingsThenGtkTheme) {
  const std::string bus = "unix:path=/run/user/1000/bus";
  const struct {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> portal;
    std::optional<std::string> gsettings;
    std::optional<Theme> theme;
  } cases[] = {
      {"portal dark over gsettings light",
       {{"DBUS_SESSION_BUS_ADDRESS", bus}},
       "(<<uint32 1>>,)",
       "'prefer-light'",
       Theme::Dark},
      {"no bus: the portal is not asked", {}, "(<<uint32 1>>,)", "'prefer-light'", Theme::Light},
      {"portal without preference, gsettings dark",
       {{"DBUS_SESSION_BUS_ADDRESS", bus}},
       "(<<uint32 0>>,)",
       "'prefer-dark'",
       Theme::Dark},
      {"gsettings at its default, GTK_THEME dark",
       {{"GTK_THEME", "Adwaita:dark"}},
       std::nullopt,
       "'default'",
       Theme::Dark},
      {"gsettings at its default alone: the light style",
       {},
       std::nullopt,
       "'default'",
       Theme::Light},
      {"gsettings dark over GTK_THEME light",
       {{"GTK_THEME", "Adwaita"}},
       std::nullopt,
       "'prefer-dark'",
       Theme::Dark},
      {"no gsettings, GTK_THEME dark",
       {{"GTK_THEME", "Adwaita:dark"}},
       std::nullopt,
       std::nullopt,
       Theme::Dark},
      {"nothing tells", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    // The portal's answer is set even in the row without a bus: there it says dark, so the Light
    // result shows that it was not used.
    desktop.answers["gdbus"] = c.portal;
    desktop.answers["gsettings"] = c.gsettings;
    DesktopThemeReader reader(env_of(c.env), desktop.runner());
    EXPECT_EQ(reader.read(), c.theme);
  }
}

TEST(DesktopTheme, AProgramThatCannotRunIsNotAskedAgain) {
  FakeDesktop desktop;
  desktop.answers["gdbus"] = std::nullopt;
  desktop.answers["gsettings"] = "'prefer-dark'";
  DesktopThemeReader reader(env_of({{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=x"}}),
                            desktop.runner());
  // The failure of gdbus on the first read is remembered by the reader, while gsettings, which
  // answers, is asked afresh each time: one call against three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.read(), Theme::Dark);
  EXPECT_EQ(desktop.asked["gdbus"], 1);
  EXPECT_EQ(desktop.asked["gsettings"], 3);
}

TEST(DesktopTheme, TheWatcherFollowsAChangeAndSaysSo) {
  // Guards value, changes and reads, which the runner and the callback touch from the watcher's
  // thread.
  std::mutex mutex;
  std::optional<std::string> value = "'prefer-light'";
  int changes = 0;
  int reads = 0;
  const CommandRunner run = [&](const std::vector<std::string>&) {
    std::lock_guard lock(mutex);
    ++reads;
    return value;
  };
  const auto changed = [&] {
    std::lock_guard lock(mutex);
    ++changes;
  };
  // Waits for what the watcher's thread does, however late it gets a processor, up to a
  // minute.
  const auto eventually = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  // Takes the mutex for one look at the counters and releases it before the next sleep, so that
  // waiting never holds up the watcher's thread.
  const auto locked = [&](const std::function<bool()>& test) {
    return [&mutex, test] {
      std::lock_guard lock(mutex);
      return test();
    };
  };
  DesktopThemeWatcher watcher(DesktopThemeReader(env_of({}), run),
                              changed,
                              std::make_unique<PollingSignal>(std::chrono::milliseconds(5)));
  EXPECT_TRUE(eventually([&] { return watcher.current() == Theme::Light; }));
  {
    std::lock_guard lock(mutex);
    value = "'prefer-dark'";
  }
  // The theme and the count are awaited separately, so the test does not rest on which of the two
  // the watcher updates first. The count reaches 2 because the first Light, after no theme at all,
  // is a change as well.
  EXPECT_TRUE(eventually([&] { return watcher.current() == Theme::Dark; }));
  // Each change is told once; reads after it that find the same theme call nobody.
  EXPECT_TRUE(eventually(locked([&] { return changes == 2; })));
  int reads_then = 0;
  {
    std::lock_guard lock(mutex);
    reads_then = reads;
  }
  // A read is counted before its result can be reported, so one more read would prove little. From
  // 7 reads the test waits for 10: by then reads 8 and 9 are over, with any callback they would
  // have made.
  EXPECT_TRUE(eventually(locked([&] { return reads >= reads_then + 3; })));
  // Declared after the watcher, so the mutex is free again before the watcher is destroyed and its
  // thread can finish.
  std::lock_guard lock(mutex);
  EXPECT_EQ(changes, 2);
}

// Puts a stand-in gsettings first on PATH for the life of the object.
class FakeGsettings {
 public:
  // The bin folder becomes the whole of PATH, which is why the scripts call /bin/sleep and /bin/mv
  // by their full paths. The file needs its execute permission to be run by name.
  FakeGsettings(const testing::TestFolder& folder, const std::string& script) {
    const auto stub = folder.write("bin/gsettings", "#!/bin/sh\n" + script);
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", (folder / "bin").c_str(), 1);
  }
  ~FakeGsettings() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(DesktopTheme, TheMonitorSpeaksOnAChangeAndIsSilentOtherwise) {
  testing::TestFolder folder("kestry-desktop-theme");
  // The script reports one change, then stays alive and silent; exec keeps the sleep in the same
  // process.
  const FakeGsettings gsettings(folder,
                                "echo \"color-scheme: 'prefer-dark'\"\nexec /bin/sleep 30\n");
  GsettingsMonitorSignal signal(false, std::chrono::milliseconds(10));
  EXPECT_TRUE(signal.wait());
  // Nothing more from the monitor, and no bus: the next wait lasts until stopped.
  std::atomic<bool> stopped{false};
  // The 200 ms are many times the 10 ms interval, so a wait that polled while the monitor lives
  // would return true long before the stop. The flag is set before stop(), so a wait that ends
  // early is told from one ended by it.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped = true;
    signal.stop();
  });
  EXPECT_FALSE(signal.wait());
  EXPECT_TRUE(stopped.load());
  stopper.join();
}

TEST(DesktopTheme, AMonitorThatEndsLeavesReadingAtTheInterval) {
  testing::TestFolder folder("kestry-desktop-theme");
  const FakeGsettings gsettings(folder, "exit 1\n");
  GsettingsMonitorSignal signal(false, std::chrono::milliseconds(10));
  // With the monitor gone, each wait ends by the interval instead of hanging or reporting a stop.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(signal.wait());
  signal.stop();
  // A stop also holds for a wait that begins after it.
  EXPECT_FALSE(signal.wait());
}

// The number in a file once it holds a whole line; none until then.
std::optional<pid_t> pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that does not exist yet reads as empty text and ends here too, so the conversion sees
  // only a finished line.
  if (!text.ends_with('\n')) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

// Whether a process runs: one that has ended but waits for whoever adopted it to reap it does
// not.
bool is_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // sought. In "812 (sleep) S 1" it is at index 10 and the state at 12. For a process that is gone
  // the text is empty, which counts as not running.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
}

// Calls `done` until it says yes or a minute has passed, which a loaded machine needs.
template <class Probe>
bool within_a_minute(Probe done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DesktopTheme, TheMonitorEndsWithTheWindowHoweverTheWindowEnds) {
  // A process stands in for the window: it starts the monitor and then ends in one of the
  // ways a window can end. A monitor left behind would follow a desktop nobody looks at, for
  // as long as the session lasts.
  enum class End : std::uint8_t { Destroyed, ExitWithoutDestructors, Crashed, Killed };
  const struct {
    const char* what;
    End end;
    int signal;  // the signal that ends the stand-in; 0 when it exits
  } cases[] = {
      {"the signal destroyed, then exit", End::Destroyed, 0},
      {"exit that skips the destructors", End::ExitWithoutDestructors, 0},
      {"crash by SIGSEGV", End::Crashed, SIGSEGV},
      {"killed by SIGKILL", End::Killed, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("kestry-desktop-theme");
    const std::filesystem::path said = folder / "monitor.pid";
    // The script writes its process id under another name and then renames it, so monitor.pid
    // appears complete or not at all.
    const std::string part = testing::shell_quote(said.string() + ".part");
    // The id written is still the monitor's after exec. Its 600 seconds are far longer than the
    // minute the test waits, so a monitor that merely ran out cannot pass for one that was ended.
    const FakeGsettings gsettings(folder,
                                  "echo $$ > " + part + " && /bin/mv " + part + " " +
                                      testing::shell_quote(said.string()) +
                                      "\nexec /bin/sleep 600\n");
    const pid_t window = ::fork();
    ASSERT_GE(window, 0);
    // The child leaves by _exit or a signal, never by returning, which would run the rest of the
    // tests a second time in the copy.
    if (window == 0) {
      {
        // The inner block lets the Destroyed case run the signal's destructor at its closing
        // brace, before the exit. The other cases end inside it and skip the destructor.
        GsettingsMonitorSignal signal(false, std::chrono::milliseconds(10));
        // Ending before the monitor has started would prove nothing; status 3 makes the parent's
        // check fail.
        if (!within_a_minute([&] { return pid_in(said).has_value(); })) ::_exit(3);
        if (c.end == End::ExitWithoutDestructors) ::_exit(0);
        if (c.end == End::Crashed) {
          const rlimit no_core{0, 0};
          ::setrlimit(RLIMIT_CORE, &no_core);
          // The signal's own default action, as a crash has it: a sanitizer's handler would
          // turn it into an abort.
          ::signal(SIGSEGV, SIG_DFL);
        }
        if (c.signal != 0) ::raise(c.signal);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stand-in status " << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
          << "stand-in status " << status;
    }
    const std::optional<pid_t> monitor = pid_in(said);
    ASSERT_TRUE(monitor.has_value());
    const bool ended = within_a_minute([&] { return !is_running(*monitor); });
    EXPECT_TRUE(ended) << "the monitor " << *monitor << " outlived the window";
    // A monitor that failed the test is ended here rather than left to sleep out its ten minutes.
    if (!ended) ::kill(*monitor, SIGKILL);
  }
}

}  // namespace
}  // namespace kestry
