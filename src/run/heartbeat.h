#pragma once

// A run's reporter that never leaves the operator without a line for long. The run's steps
// work on a thread of their own; the run's thread passes their events on in the order they
// came and, whenever a stage has gone `quiet` without an output line, adds a progress line
// (frames done of frames, seconds since the stage began) as an ordinary Line event, so the
// window's log shows it as well as the command line. A run whose stages all speak more often
// than that logs exactly what it logged before.

#include "base/progress.h"
#include "run/prep_event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestry {

// The operator is never left more than 5 s without a line; a progress line due only at 5 s
// lands just past that, so one is added after 4 s of quiet.
inline constexpr std::chrono::seconds PROGRESS_QUIET{4};
// How long a stage may go without a sign of progress (a frame done, a step's event, the next
// stage) once a stop was asked for, before the outer reporter is told the stop is overdue.
inline constexpr std::chrono::seconds STOP_STALLED{10};

// "  {stage}: {job}, {done} of {total} frames, {seconds} s" when a job is being counted, else
// "  {stage}: {seconds} s"; seconds are whole seconds since the stage began.
[[nodiscard]] std::string format_progress_line(std::string_view stage,
                                               const FrameProgress::Reading& reading,
                                               double seconds);

class HeartbeatReporter final : public PrepReporter {
 public:
  using Clock = std::chrono::steady_clock;

  // Made on the run's thread; `outer` is only ever called from that thread. Once a stop was
  // asked for, a stage that shows no progress for `stalled` is told to outer.stop_overdue().
  HeartbeatReporter(PrepReporter& outer,
                    Clock::duration quiet,
                    Clock::duration stalled = STOP_STALLED);

  // From the run's thread, passed on at once; from the steps' thread, handed to the run's
  // thread, and returns once that has passed it on.
  void report(PrepEvent event) override;
  [[nodiscard]] bool stop_requested() const override;
  // Passed on as an event is, in its place among them.
  void writing_begins() override;

  // The count of the job now running, kept by the steps (reset at each stage's start).
  [[nodiscard]] FrameProgress& progress() { return progress_; }

  // Runs `steps` on a thread of its own and returns once they have run and every event they
  // reported has been passed on. Called on the run's thread; an exception of the steps is
  // raised again here. Called inside a pool's run(), the steps run on the calling thread and
  // no progress line is added.
  void run(const std::function<void()>& steps);

 private:
  // None stands for writing_begins.
  void hand_on(std::optional<PrepEvent> event);
  void pass_on(std::optional<PrepEvent> event);

  PrepReporter& outer_;
  const Clock::duration quiet_;
  const Clock::duration stalled_;
  const std::thread::id run_thread_;
  FrameProgress progress_;

  std::mutex mutex_;
  std::condition_variable wake_;             // the run's thread: an event, or the steps' end
  std::condition_variable passed_on_event_;  // the steps: their event was passed on
  std::deque<std::optional<PrepEvent>> queue_;  // none: writing_begins
  std::uint64_t queued_ = 0;  // events the steps have queued
  std::uint64_t passed_ = 0;  // of those, passed on
  bool steps_running_ = false;
  std::optional<std::uint8_t> stage_;  // the stage last started, by the steps' own order
  Clock::time_point stage_started_{};
  Clock::time_point last_output_{};  // touched by the run's thread only
};

}  // namespace kestry
