#pragma once

// The signals that ask a command-line run to stop: SIGINT (Ctrl-C), SIGTERM (sent by `timeout`
// and by service managers) and SIGHUP (a terminal that went away). The first of them asks the
// run to stop at its next stop point, as the window's stop button does, so that the run ends
// with its own cancelled message instead of vanishing without a line; a second one ends the
// process at once, as the signal's default action does (as process 1 of a container, which the
// kernel spares that action, by exiting with 128 and the signal's number).

#include <atomic>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kestry {

class StopSignals {
 public:
  // Told on the watching thread which signal asked first, before the next one can come.
  using FirstSignal = std::function<void(int signal)>;
  // The line (with its line end) that a second signal writes to standard output as it ends the
  // process: the last line of a run ended that way, where a script reads a run's last line.
  // What the run has done by then changes what that line says, so there are SECOND_LINES of
  // them, `variant` 0 to SECOND_LINES - 1, of which use_second_line picks one (0 at first).
  // Asked for each signal and variant when the watcher is made; empty for none. It is written
  // only when standard output takes it at once, so a reader that went away cannot hold the end
  // up.
  static constexpr std::size_t SECOND_LINES = 3;
  using SecondSignalLine = std::function<std::string(int signal, std::size_t variant)>;

  // Blocks the three signals in the calling thread, and so in every thread it starts from then
  // on, and starts a thread that takes them; make it before the process starts any other
  // thread. A signal the process was started with ignored (as `nohup` ignores SIGHUP) stays
  // ignored.
  explicit StopSignals(FirstSignal first, const SecondSignalLine& second = {});
  // Ends the watching thread. The signals stay blocked: one that comes after the run is over
  // no longer stops anything, and the process ends by its own exit code.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  [[nodiscard]] bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  // Which of the lines a second signal writes from now on; from any thread. A variant out of
  // range is ignored.
  static void use_second_line(std::size_t variant);

 private:
  void watch();

  FirstSignal first_;
  std::atomic<bool> stop_{false};
  bool has_second_line_ = false;
  sigset_t taken_{};  // the signals watched: those not ignored from the start
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread watcher_;
};

// How a message names the signal: "Ctrl-C" for SIGINT, else "SIGTERM", "SIGHUP", ...
[[nodiscard]] std::string_view stop_signal_name(int signal);

}  // namespace kestry
