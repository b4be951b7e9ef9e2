#pragma once

// Redraw on demand. The window draws nothing while nothing happens: its loop sleeps until an
// input event, a redraw request from any thread (a run's worker after each event), or the
// earliest moment someone asked to be redrawn at (a debounce, a progress readout).

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace kestry {

class RedrawSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Frames drawn after the loop wakes: the toolkit lays a frame out from the input of the
  // frame before, so one more frame settles hover and size changes.
  static constexpr int FRAMES_AFTER_WAKE = 2;

  // `wake` makes the loop's wait return from any thread; `now` reads the clock.
  RedrawSchedule(std::function<void()> wake, std::function<Clock::time_point()> now);

  // Any thread: draw a frame soon.
  void request_redraw();
  // Any thread: draw a frame once `delay` has passed (the earliest of such requests counts).
  void request_redraw_after(Clock::duration delay);

  // What the loop does next: draw a frame now, which is counted as drawn from here on, or sleep
  // until `until` (none: until an event).
  struct Step {
    bool draw = false;
    std::optional<Clock::time_point> until;
  };
  [[nodiscard]] Step next();

  // The loop's sleep has ended (an event, a wake or the time).
  void woke();

 private:
  std::function<void()> wake_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  int frames_owed_ = FRAMES_AFTER_WAKE;  // the first frames of a new window
  std::optional<Clock::time_point> deadline_;
};

}  // namespace kestry
