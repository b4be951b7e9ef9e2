#pragma once

// The desktop's light or dark preference, for the System theme choice: the freedesktop
// colour-scheme setting through the desktop portal or gsettings, with GTK_THEME's ":dark"
// suffix as a fallback. Read off the window's thread, at start and whenever the desktop
// reports a change.

#include "base/platform.h"
#include "app/theme.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestry {

// What one source says: a theme, no preference (the desktop has the setting and leaves it at
// its default), or nothing (the source is not there).
enum class SchemeAnswer : std::uint8_t { Light, Dark, Default, None };

// The portal's reply to Settings.Read or ReadOne of org.freedesktop.appearance color-scheme,
// as gdbus prints it: "(<<uint32 1>>,)" is dark, 2 light, 0 no preference.
[[nodiscard]] SchemeAnswer scheme_from_portal_reply(std::string_view reply);

// gsettings' value of org.gnome.desktop.interface color-scheme: 'prefer-dark', 'prefer-light'
// or 'default'.
[[nodiscard]] SchemeAnswer scheme_from_gsettings(std::string_view value);

// GTK_THEME names a theme and, after a colon, its variant: "Adwaita:dark" is dark.
[[nodiscard]] SchemeAnswer scheme_from_gtk_theme(std::string_view value);

// Runs a program to its end; its standard output when it exited 0, else none.
using CommandRunner = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

// The runner of the desktop: the program on PATH, without a shell.
[[nodiscard]] std::optional<std::string> run_desktop_command(const std::vector<std::string>& argv);

// Asks the sources in order: the portal (only with a session bus), gsettings, GTK_THEME. An
// explicit light or dark wins; a setting left at its default is the desktop's light style; no
// source at all gives none. A program that cannot be run once is not asked again.
class DesktopThemeReader {
 public:
  DesktopThemeReader(EnvLookup env, CommandRunner run);
  [[nodiscard]] std::optional<Theme> read();

 private:
  EnvLookup env_;
  CommandRunner run_;
  bool portal_missing_ = false;
  bool gsettings_missing_ = false;
};

// Tells the watcher when to read the desktop's setting again.
class ChangeSignal {
 public:
  virtual ~ChangeSignal() = default;
  // Blocks until the setting may have changed; false once `stop` has been called.
  virtual bool wait() = 0;
  // Ends a `wait` in progress and every later one; callable from any thread.
  virtual void stop() = 0;
};

// Says "read again" every `interval`.
class PollingSignal : public ChangeSignal {
 public:
  explicit PollingSignal(std::chrono::milliseconds interval) : interval_(interval) {}
  bool wait() override;
  void stop() override;

 private:
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// `gsettings monitor` on the colour-scheme key, as a child process: a line from it says the
// setting changed, and an idle window costs nothing. With a session bus, where the portal may
// answer for a desktop that gsettings does not see, it also says "read again" every
// `portal_interval`; so it does when the monitor has ended. The destructor stops and reaps
// the monitor; should the process end without it (a crash, a kill, an exit that skips the
// destructors), the kernel stops the monitor when the thread that made this object ends, so
// make it on a thread that lives as long as the process, such as the main thread.
class GsettingsMonitorSignal : public ChangeSignal {
 public:
  GsettingsMonitorSignal(bool has_session_bus, std::chrono::milliseconds portal_interval);
  ~GsettingsMonitorSignal() override;
  GsettingsMonitorSignal(const GsettingsMonitorSignal&) = delete;
  GsettingsMonitorSignal& operator=(const GsettingsMonitorSignal&) = delete;
  bool wait() override;
  void stop() override;

 private:
  bool has_session_bus_;
  std::chrono::milliseconds portal_interval_;
  int child_ = -1;   // the monitor's process id; -1 when it could not start
  int output_ = -1;  // its standard output
  int stop_pipe_[2] = {-1, -1};
};

// The desktop's change signal: the gsettings monitor where gsettings runs, else polling.
[[nodiscard]] std::unique_ptr<ChangeSignal> desktop_change_signal(const EnvLookup& env);

// Reads the desktop's theme on a thread of its own, at start and whenever `signal` says so,
// and calls `changed` (from that thread) when what it reads differs from before.
class DesktopThemeWatcher {
 public:
  DesktopThemeWatcher(DesktopThemeReader reader,
                      std::function<void()> changed,
                      std::unique_ptr<ChangeSignal> signal);
  ~DesktopThemeWatcher();
  DesktopThemeWatcher(const DesktopThemeWatcher&) = delete;
  DesktopThemeWatcher& operator=(const DesktopThemeWatcher&) = delete;

  // The theme last read; none until the desktop has told one.
  [[nodiscard]] std::optional<Theme> current() const;

 private:
  void watch(DesktopThemeReader reader);

  std::function<void()> changed_;
  std::unique_ptr<ChangeSignal> signal_;
  std::atomic<int> current_{-1};  // -1 none, else the Theme's value
  std::thread thread_;
};

}  // namespace kestry
