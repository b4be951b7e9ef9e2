#pragma once

// The desktop's light or dark preference, for the System theme choice: the freedesktop
// colour-scheme setting through the desktop portal or gsettings, with GTK_THEME's ":dark"
// suffix as a fallback. Read off the window's thread, at start and then at a low rate, so
// that a change on the desktop reaches the window within a few seconds.

#include "base/platform.h"
#include "theme.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// Reads the desktop's theme on a thread of its own every `interval`, and calls `changed` (from
// that thread) when what it reads differs from before.
class DesktopThemeWatcher {
 public:
  DesktopThemeWatcher(DesktopThemeReader reader,
                      std::function<void()> changed,
                      std::chrono::milliseconds interval);
  ~DesktopThemeWatcher();
  DesktopThemeWatcher(const DesktopThemeWatcher&) = delete;
  DesktopThemeWatcher& operator=(const DesktopThemeWatcher&) = delete;

  // The theme last read; none until the desktop has told one.
  [[nodiscard]] std::optional<Theme> current() const;

 private:
  void watch(DesktopThemeReader reader);

  std::function<void()> changed_;
  std::chrono::milliseconds interval_;
  std::atomic<int> current_{-1};  // -1 none, else the Theme's value
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestry
