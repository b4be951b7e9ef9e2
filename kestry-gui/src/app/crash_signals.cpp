/*
 * Reports a fatal signal and then lets that signal end the process. Installing the handlers looks
 * up the log path and the dialog programs and copies them into static buffers, so the handler
 * itself needs no allocation or lookup. When a signal arrives, the handler claims the single
 * reporting slot, builds the text in a static buffer, appends it to the session log, shows it
 * through a child process and raises the signal again with its default action. The panic path
 * shares that slot, so a panic ending in abort is not reported twice.
 */
#include "app/crash_signals.h"

#include "runner/gui_version.h"
#include "app/panic.h"
#include "runner/session_log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestry {
namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};

// A path worked out at install time; empty when there is none.
struct FixedPath {
  std::array<char, PATH_MAX> text{};
  [[nodiscard]] bool empty() const { return text[0] == '\0'; }
  void set(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // The terminating NUL needs a byte too, so a path of PATH_MAX bytes or more is dropped and the
    // stored text stays as it was.
    if (native.size() >= text.size()) return;
    std::memcpy(text.data(), native.c_str(), native.size() + 1);
  }
};

FixedPath session_log;
FixedPath zenity;
FixedPath kdialog;

// The thread reporting a panic or a crash; 0 while none is.
std::atomic<pid_t> reporting_thread{0};
// The handler may interrupt any code, so an atomic built on a lock could deadlock here.
static_assert(std::atomic<pid_t>::is_always_lock_free);

// A stack for the handler of the main thread, so that running out of stack is reported too.
alignas(16) std::array<char, 64 * 1024> handler_stack;

std::array<char, 4096> report;
// Room for "--text=" (7 bytes) plus a full report: 7 + 4095 + NUL is 4103.
std::array<char, 4200> text_argument;

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Appends to a fixed buffer, cutting what does not fit; the buffer stays NUL-terminated.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = '\0';
  }
  void add(std::string_view text) {
    for (const char c : text) {
      // One byte is kept for the NUL: a capacity of 4 takes 3 characters.
      if (length_ + 1 >= capacity_) break;
      buffer_[length_++] = c;
    }
    buffer_[length_] = '\0';
  }
  [[nodiscard]] std::size_t length() const { return length_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Allocates strings, so it belongs to install time and not to the handler. Empty PATH entries are
// skipped, not read as the current folder.
std::optional<std::filesystem::path> find_on_path(const EnvLookup& env, std::string_view name) {
  const std::string path = env ? env("PATH").value_or("") : std::string();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The folders above the log, made one by one as a panic's report makes them.
void make_parent_folders(char* path) {
  // Starts past the first character so that a leading slash is not cut to an empty path. For
  // "/a/b/log" it makes "/a" and "/a/b". The buffer is cut and restored in place, and a failed
  // mkdir is ignored because the folder usually exists.
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(path, 0755);
    *p = '/';
  }
}

void append_to_session_log(const char* text, std::size_t length) {
  if (session_log.empty()) return;
  make_parent_folders(session_log.text.data());
  const int fd = ::open(session_log.text.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // write may take only part of the text, so the rest is offered again; an interrupted call is
  // repeated and any other error gives up.
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

// The box comes from a process of its own: this one may be too broken to draw anything. The
// handler waits until the user has dismissed it.
void show_box(const char* text) {
  if (zenity.empty() && kdialog.empty()) return;
  FixedText argument(text_argument.data(), text_argument.size());
  argument.add("--text=");
  argument.add(text);
  const std::string_view caption = PANIC_CAPTION;
  char title_argument[64] = "--title=";
  // "--title=" is 8 bytes. PANIC_CAPTION may have at most 31 bytes, the limit set by caption_text
  // below with its NUL.
  std::memcpy(title_argument + 8, caption.data(), caption.size());
  title_argument[8 + caption.size()] = '\0';
  char caption_text[32];
  std::memcpy(caption_text, caption.data(), caption.size());
  caption_text[caption.size()] = '\0';
  char error_option[] = "--error";
  char no_markup[] = "--no-markup";
  char title_option[] = "--title";
  char* zenity_argv[] = {
      zenity.text.data(), error_option, no_markup, title_argument, text_argument.data(), nullptr};
  char* kdialog_argv[] = {kdialog.text.data(),
                          title_option,
                          caption_text,
                          error_option,
                          const_cast<char*>(text),
                          nullptr};
  // _Fork runs no pthread_atfork handlers, which could wait for a lock the crashed thread holds.
  const pid_t child = ::_Fork();
  if (child == 0) {
    // execve returns only when it fails, so kdialog is tried if zenity is absent or cannot be
    // started.
    if (!zenity.empty()) ::execve(zenity.text.data(), zenity_argv, environ);
    if (!kdialog.empty()) ::execve(kdialog.text.data(), kdialog_argv, environ);
    ::_exit(127);
  }
  if (child < 0) return;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void end_by(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  // A signal is blocked while its own handler runs; unless it is unblocked, raise would leave it
  // pending and the exit status would not show the signal.
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void on_crash(int signal) {
  const pid_t me = this_thread();
  pid_t reporter = 0;
  // On failure the exchange puts the current holder's id into reporter, which the checks below
  // compare with this thread. A different signal raised during this thread's own report ends here
  // as well.
  if (!reporting_thread.compare_exchange_strong(reporter, me)) {
    // This thread's own panic report ends in abort: that report has been made.
    if (reporter == me) end_by(signal);
    // Another thread is reporting and ends the process when it is done.
    for (;;) ::pause();
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::array<char, 20> time = utc_text_of(now.tv_sec);
  FixedText text(report.data(), report.size());
  text.add("kestry-gui ");
  text.add(GUI_VERSION);
  text.add(" panicked at ");
  text.add(std::string_view(time.data(), time.size()));
  text.add("\npanicked at (unknown location):\n");
  text.add(crash_signal_text(signal));
  text.add("\n");
  // The log comes before the box, which blocks until it is dismissed.
  append_to_session_log(report.data(), text.length());
  show_box(report.data());
  end_by(signal);
}

}  // namespace

std::string_view crash_signal_text(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "fatal signal SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "fatal signal SIGBUS (bad memory access)";
    case SIGFPE:
      return "fatal signal SIGFPE (arithmetic error)";
    case SIGABRT:
      return "fatal signal SIGABRT (the program aborted)";
    default:
      return "fatal signal";
  }
}

// Uses integer arithmetic only, so the handler can call it. The 20 characters have no NUL, and the
// year must lie within 0 to 9999.
std::array<char, 20> utc_text_of(std::int64_t seconds) {
  // Days to a civil date, after Howard Hinnant's days_from_civil inverse.
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, which is 1969-12-31T23:59:59Z.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  // Counts days from 0000-03-01; with years starting in March the leap day falls last. For second
  // 0, days is 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and
  // shifted_month 10, giving 1 January, and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  std::array<char, 20> out{};
  // Fills from the last digit backwards, padding with zeros.
  const auto put = [&out](std::size_t at, std::int64_t value, std::size_t digits) {
    for (std::size_t i = digits; i > 0; --i) {
      out[at + i - 1] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, year, 4);
  out[4] = '-';
  put(5, month, 2);
  out[7] = '-';
  put(8, day, 2);
  out[10] = 'T';
  put(11, in_day / 3600, 2);
  out[13] = ':';
  put(14, in_day / 60 % 60, 2);
  out[16] = ':';
  put(17, in_day % 60, 2);
  out[19] = 'Z';
  return out;
}

void note_panic_report_started() {
  pid_t none = 0;
  // Takes the slot only if it is free; a report already running in another thread keeps it.
  reporting_thread.compare_exchange_strong(none, this_thread());
}

void install_crash_handlers(const EnvLookup& env) {
  if (const auto log = session_log_path(env)) session_log.set(*log);
  if (const auto found = find_on_path(env, "zenity")) zenity.set(*found);
  if (const auto found = find_on_path(env, "kdialog")) kdialog.set(*found);

  // sigaltstack applies to the calling thread alone, so the main thread must make this call. The
  // paths are stored before any handler can read them.
  stack_t stack{};
  stack.ss_sp = handler_stack.data();
  stack.ss_size = handler_stack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_crash;
  action.sa_flags = SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : CRASH_SIGNALS) ::sigaction(signal, &action, nullptr);
}

}  // namespace kestry
