/*
 * Learns the desktop's light or dark preference by running command-line tools and parsing what
 * they print, and follows it from a background thread. Each parser turns one source's text into a
 * SchemeAnswer, and the reader goes through the sources until one names a theme. The watcher's
 * thread owns its reader, so the reader's flags need no lock. The result reaches other threads
 * through one atomic integer; the mutex and condition variable serve only to stop the thread.
 */
#include "desktop_theme.h"

#include "base/utf8.h"

#include <utility>

namespace kestry {
namespace {

std::optional<Theme> theme_of(SchemeAnswer answer) {
  switch (answer) {
    case SchemeAnswer::Light:
      return Theme::Light;
    case SchemeAnswer::Dark:
      return Theme::Dark;
    case SchemeAnswer::Default:
    case SchemeAnswer::None:
      break;
  }
  return std::nullopt;
}

}  // namespace

SchemeAnswer scheme_from_portal_reply(std::string_view reply) {
  constexpr std::string_view MARK = "uint32 ";
  const std::size_t at = reply.find(MARK);
  if (at == std::string_view::npos) return SchemeAnswer::None;
  const std::string_view rest = reply.substr(at + MARK.size());
  // A second digit means a larger number that merely starts with a known one: "uint32 12" must not
  // be read as 1, dark.
  if (rest.empty() || (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9')) {
    return SchemeAnswer::None;
  }
  switch (rest[0]) {
    case '0':
      return SchemeAnswer::Default;
    case '1':
      return SchemeAnswer::Dark;
    case '2':
      return SchemeAnswer::Light;
    default:
      return SchemeAnswer::None;
  }
}

SchemeAnswer scheme_from_gsettings(std::string_view value) {
  value = trim_white_space(value);
  if (value == "'prefer-dark'") return SchemeAnswer::Dark;
  if (value == "'prefer-light'") return SchemeAnswer::Light;
  if (value == "'default'") return SchemeAnswer::Default;
  return SchemeAnswer::None;
}

SchemeAnswer scheme_from_gtk_theme(std::string_view value) {
  value = trim_white_space(value);
  if (value.empty()) return SchemeAnswer::None;
  const std::size_t colon = value.rfind(':');
  // Only the exact suffix "dark" counts; every other non-empty value is taken as light, with or
  // without a colon.
  if (colon != std::string_view::npos && value.substr(colon + 1) == "dark") {
    return SchemeAnswer::Dark;
  }
  return SchemeAnswer::Light;
}

std::optional<std::string> run_desktop_command(const std::vector<std::string>& argv) {
  auto output = run_program(argv);
  // A non-zero exit is reported like a program that did not start, so the reader stops asking that
  // source as well.
  if (!output || output->exit_code != 0) return std::nullopt;
  return std::move(output->standard_output);
}

DesktopThemeReader::DesktopThemeReader(EnvLookup env, CommandRunner run)
    : env_(std::move(env)), run_(std::move(run)) {}

std::optional<Theme> DesktopThemeReader::read() {
  const auto variable = [this](const char* name) {
    // An empty lookup function and an unset variable both end up as an empty string.
    auto value = env_ ? env_(name) : std::nullopt;
    return value.value_or(std::string());
  };
  // Remembers that a source has the setting, since theme_of turns Default and None alike into no
  // theme. A portal reply of 0 therefore lets the later sources speak, and gives light if none of
  // them names a theme.
  bool has_default = false;
  const auto take = [&has_default](SchemeAnswer answer) {
    if (answer == SchemeAnswer::Default) has_default = true;
    return theme_of(answer);
  };

  // Without a session bus gdbus would try to start one of its own.
  if (!portal_missing_ && !variable("DBUS_SESSION_BUS_ADDRESS").empty()) {
    const auto reply = run_({"gdbus",
                             "call",
                             "--session",
                             "--timeout",
                             "2",
                             "--dest",
                             "org.freedesktop.portal.Desktop",
                             "--object-path",
                             "/org/freedesktop/portal/desktop",
                             "--method",
                             "org.freedesktop.portal.Settings.Read",
                             "org.freedesktop.appearance",
                             "color-scheme"});
    if (!reply) portal_missing_ = true;
    if (reply) {
      if (auto theme = take(scheme_from_portal_reply(*reply))) return theme;
    }
  }
  if (!gsettings_missing_) {
    const auto value = run_({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"});
    if (!value) gsettings_missing_ = true;
    if (value) {
      if (auto theme = take(scheme_from_gsettings(*value))) return theme;
    }
  }
  if (auto theme = take(scheme_from_gtk_theme(variable("GTK_THEME")))) return theme;
  // The setting is there and left at its default: the desktop's own style, which is light.
  if (has_default) return Theme::Light;
  return std::nullopt;
}

DesktopThemeWatcher::DesktopThemeWatcher(DesktopThemeReader reader,
                                         std::function<void()> changed,
                                         std::chrono::milliseconds interval)
    : changed_(std::move(changed)), interval_(interval) {
  // Started in the body, once the members that watch() uses are initialised. The lambda is mutable
  // so that it can move its reader on.
  thread_ = std::thread([this, reader = std::move(reader)]() mutable { watch(std::move(reader)); });
}

DesktopThemeWatcher::~DesktopThemeWatcher() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the watcher cannot miss it between testing the flag and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a read or callback in progress, so `changed` must not destroy the watcher: the
  // thread would join itself.
  thread_.join();
}

std::optional<Theme> DesktopThemeWatcher::current() const {
  const int value = current_.load();
  if (value < 0) return std::nullopt;
  return static_cast<Theme>(value);
}

void DesktopThemeWatcher::watch(DesktopThemeReader reader) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The lock is released while the programs run, so that current work never blocks the
    // destructor from setting the flag.
    lock.unlock();
    const std::optional<Theme> theme = reader.read();
    const int value = theme ? static_cast<int>(*theme) : -1;
    // The new value is stored before the callback, which can therefore call current(). The first
    // read reports a change only if it finds a theme, as the start value is -1.
    if (current_.exchange(value) != value && changed_) changed_();
    lock.lock();
    // Sleeps for the interval but wakes at once on stopping; the predicate sends spurious wake-ups
    // back to sleep.
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

}  // namespace kestry
