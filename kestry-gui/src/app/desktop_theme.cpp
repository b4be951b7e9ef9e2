/*
 * Works out whether the desktop prefers light or dark and keeps that answer fresh on a background
 * thread. A watcher thread asks the reader, which runs command-line tools and turns their text
 * into answers, then publishes the result in an atomic that other threads can read. Between
 * readings it blocks in a change signal, which either sleeps for an interval or listens to a child
 * process through a pipe. Shutdown has an order: the signal is stopped first, then the thread is
 * joined, and after that the signal may be destroyed.
 */
#include "app/desktop_theme.h"

#include "base/utf8.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestry {
namespace {

// The file that running `name` without a shell would start: the first executable one in the
// folders of PATH.
std::optional<std::string> program_on_path(std::string_view name) {
  const char* variable = ::getenv("PATH");
  const std::string_view folders = variable != nullptr ? variable : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    // An empty entry, which POSIX shells take as the current folder, is skipped: "/usr/bin::/bin"
    // tries two folders.
    if (end > start) {
      std::string candidate(folders.substr(start, end - start));
      candidate += '/';
      candidate += name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Default and None both give no theme here, so a caller that must tell them apart has to look at
// the answer first, as `take` does in `read`.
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
  // Only a single digit counts: "uint32 1>>" is dark, while "uint32 10" is no known value and must
  // not be read as 1.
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
  // gsettings ends its output with a newline and keeps the quotes around a string, so the space is
  // trimmed and the quotes are part of each comparison.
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
  if (colon != std::string_view::npos && value.substr(colon + 1) == "dark") {
    return SchemeAnswer::Dark;
  }
  // Any named theme without the dark variant counts as an explicit light; only an empty value says
  // nothing.
  return SchemeAnswer::Light;
}

std::optional<std::string> run_desktop_command(const std::vector<std::string>& argv) {
  auto output = run_program(argv);
  // A program that ran and failed gives the same empty result as one that could not start, so the
  // reader stops asking that source in both cases.
  if (!output || output->exit_code != 0) return std::nullopt;
  return std::move(output->standard_output);
}

DesktopThemeReader::DesktopThemeReader(EnvLookup env, CommandRunner run)
    : env_(std::move(env)), run_(std::move(run)) {}

std::optional<Theme> DesktopThemeReader::read() {
  const auto variable = [this](const char* name) {
    auto value = env_ ? env_(name) : std::nullopt;
    return value.value_or(std::string());
  };
  // A default answer does not end the search. With the portal at 0 and GTK_THEME "Adwaita:dark",
  // the result is dark; with GTK_THEME empty as well, the remembered default gives light.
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

bool PollingSignal::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a stop that came before this call, which then
  // returns at once.
  wake_.wait_for(lock, interval_, [this] { return stopping_; });
  return !stopping_;
}

void PollingSignal::stop() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the waiter's
    // check of the flag and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

GsettingsMonitorSignal::GsettingsMonitorSignal(bool has_session_bus,
                                               std::chrono::milliseconds portal_interval)
    : has_session_bus_(has_session_bus), portal_interval_(portal_interval) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  // Everything the child needs is made before the fork: other threads of the window may hold
  // the allocator's locks, so the child makes only async-signal-safe calls.
  std::optional<std::string> program = program_on_path("gsettings");
  // With no program or no pipe, `output_` stays -1 and `wait` falls back to the interval.
  if (!program) return;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return;
  char command[] = "monitor";
  char schema[] = "org.gnome.desktop.interface";
  char key[] = "color-scheme";
  char* argv[] = {program->data(), command, schema, key, nullptr};
  // Taken before the fork so that the child can notice a parent that died before the death signal
  // was set: its parent id would then differ, and no SIGTERM would ever come.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The monitor ends with the window however the window ends, a crash or a kill included:
    // the kernel sends it SIGTERM when the thread that started it ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // An ignored signal and the signal mask both survive execve. Without this reset the monitor
    // could outlive SIGTERM, and the destructor's waitpid would block.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(SIGTERM, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 do not carry close-on-exec, so standard input and output stay open
    // in the monitor while the original descriptors close.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(output[1], 1) < 0) ::_exit(127);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return;
  }
  child_ = pid;
  output_ = output[0];
}

GsettingsMonitorSignal::~GsettingsMonitorSignal() {
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    int status = 0;
    // Reaping the child leaves no zombie; a signal that interrupts the wait only repeats it.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (const int fd : {output_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool GsettingsMonitorSignal::wait() {
  pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {output_, POLLIN, 0}};
  // Without a monitor, or with a portal that may answer for another desktop, read again at
  // the interval; with the monitor alone, only when it speaks.
  const bool poll_too = has_session_bus_ || output_ < 0;
  const int timeout_ms = poll_too ? static_cast<int>(portal_interval_.count()) : -1;
  for (;;) {
    // Once the monitor's pipe is closed, only the stop pipe is polled.
    const int ready = ::poll(fds, output_ >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return stop_pipe_[0] >= 0;
    // The stop byte is never read, so the pipe stays readable and every later wait returns false
    // too. It is checked before the monitor's output, so a stop wins when both are ready.
    if (fds[0].revents != 0) return false;
    char buffer[512];
    // The text itself does not matter, only that some came; whatever does not fit in the buffer
    // wakes the next wait.
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    // The parent closed its own write end after the fork, so the end of the monitor shows up here
    // as a read of 0.
    if (got <= 0) {
      // The monitor has ended: from now on the setting is read at the interval.
      ::close(output_);
      output_ = -1;
      has_session_bus_ = true;
    }
    return true;
  }
}

void GsettingsMonitorSignal::stop() {
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    (void)::write(stop_pipe_[1], &byte, 1);
  }
}

std::unique_ptr<ChangeSignal> desktop_change_signal(const EnvLookup& env) {
  const auto bus = env ? env("DBUS_SESSION_BUS_ADDRESS") : std::nullopt;
  return std::make_unique<GsettingsMonitorSignal>(bus && !bus->empty(), std::chrono::seconds(5));
}

DesktopThemeWatcher::DesktopThemeWatcher(DesktopThemeReader reader,
                                         std::function<void()> changed,
                                         std::unique_ptr<ChangeSignal> signal)
    : changed_(std::move(changed)), signal_(std::move(signal)) {
  // The reader moves into the thread, which alone uses it, so its flags for missing programs need
  // no lock.
  thread_ = std::thread([this, reader = std::move(reader)]() mutable { watch(std::move(reader)); });
}

DesktopThemeWatcher::~DesktopThemeWatcher() {
  // The stop must come before the join, or the thread could stay blocked in `wait`. The join also
  // waits for a running `changed_`, so that callback must not wait for the thread that destroys
  // the watcher.
  signal_->stop();
  thread_.join();
}

std::optional<Theme> DesktopThemeWatcher::current() const {
  const int value = current_.load();
  if (value < 0) return std::nullopt;
  return static_cast<Theme>(value);
}

void DesktopThemeWatcher::watch(DesktopThemeReader reader) {
  do {
    const std::optional<Theme> theme = reader.read();
    const int value = theme ? static_cast<int>(*theme) : -1;
    // The new value is stored before the callback runs, so `current` already gives it there. As
    // the start value is -1, a first reading that finds no theme calls nothing, while one that
    // finds a theme does.
    if (current_.exchange(value) != value && changed_) changed_();
  } while (signal_->wait());
}

}  // namespace kestry
