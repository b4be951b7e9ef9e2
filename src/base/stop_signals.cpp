#include "base/stop_signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kestry {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The line a second signal writes, by signal number; set before the handlers are installed.
struct SecondLine {
  char text[1024] = {};
  std::size_t size = 0;
};
SecondLine second_lines[NSIG][StopSignals::SECOND_LINES];
// Which of a signal's lines the second one writes; read in the signal handler, so lock-free.
std::atomic<std::size_t> second_line_used{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// The second signal: its line when standard output takes it without waiting, then the end the
// signal's default action gives. The kernel spares process 1 of a pid namespace (a container's
// first process) the default action of every signal it has no handler for: there the second
// signal would be dropped, and the run would go on to its stage's end; it exits instead.
void end_at_once(int signal) {
  const SecondLine& line = second_lines[signal][second_line_used.load(std::memory_order_acquire)];
  pollfd out{1, POLLOUT, 0};
  if (line.size > 0 && ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t written = ::write(1, line.text, line.size);
  }
  if (::getpid() != 1) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  ::_exit(128 + signal);
}

bool ignored_from_the_start(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals(FirstSignal first, const SecondSignalLine& second)
    : first_(std::move(first)) {
  sigemptyset(&taken_);
  second_line_used.store(0, std::memory_order_release);
  for (const int signal : STOP_SIGNALS) {
    for (std::size_t variant = 0; variant < SECOND_LINES; ++variant) {
      const std::string text = second ? second(signal, variant) : std::string();
      SecondLine& line = second_lines[signal][variant];
      line.size = std::min(text.size(), sizeof line.text);
      std::copy_n(text.data(), line.size, line.text);
      has_second_line_ = has_second_line_ || line.size > 0;
    }
  }
  for (const int signal : STOP_SIGNALS) {
    if (!ignored_from_the_start(signal)) sigaddset(&taken_, signal);
  }
  // Blocked here, before any other thread exists, the signals are blocked in every thread; so
  // none can end the process or interrupt a worker, and the watching thread takes each of them.
  if (::pthread_sigmask(SIG_BLOCK, &taken_, nullptr) != 0) return;
  signal_fd_ = ::signalfd(-1, &taken_, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    // Without a watcher the signals keep their default actions.
    ::pthread_sigmask(SIG_UNBLOCK, &taken_, nullptr);
    return;
  }
  watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void StopSignals::watch() {
  pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int first_signal = 0;
  while (first_signal == 0) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      first_signal = static_cast<int>(info.ssi_signo);
    }
  }
  stop_.store(true, std::memory_order_release);
  // From here on the signals take their default action again, delivered to this thread, the
  // only one that no longer blocks them: a second one ends the process at once, even while the
  // notice below waits on a standard error that nobody reads.
  const bool first_process = ::getpid() == 1;
  for (const int signal : STOP_SIGNALS) {
    if (sigismember(&taken_, signal) != 1) continue;
    if (first_process || has_second_line_) {
      struct sigaction action {};
      action.sa_handler = end_at_once;
      // Not blocked in its own handler, so that the default action raised there ends the
      // process at once.
      action.sa_flags = SA_NODEFER;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    } else {
      ::signal(signal, SIG_DFL);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &taken_, nullptr);
  if (first_) first_(first_signal);
  while (::poll(&watched[1], 1, -1) < 0 && errno == EINTR) {
  }
}

void StopSignals::use_second_line(std::size_t variant) {
  if (variant < SECOND_LINES) second_line_used.store(variant, std::memory_order_release);
}

std::string_view stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace kestry
