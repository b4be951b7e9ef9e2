#include "app/redraw.h"

#include <algorithm>
#include <utility>

namespace kestry {

RedrawSchedule::RedrawSchedule(std::function<void()> wake, std::function<Clock::time_point()> now)
    : wake_(std::move(wake)), now_(std::move(now)) {}

void RedrawSchedule::request_redraw() {
  {
    std::lock_guard lock(mutex_);
    frames_owed_ = std::max(frames_owed_, 1);
  }
  wake_();
}

void RedrawSchedule::request_redraw_after(Clock::duration delay) {
  const Clock::time_point at = now_() + delay;
  {
    std::lock_guard lock(mutex_);
    if (deadline_ && *deadline_ <= at) return;
    deadline_ = at;
  }
  // The loop may be asleep with a later deadline, or none: it has to look again.
  wake_();
}

RedrawSchedule::Step RedrawSchedule::next() {
  std::lock_guard lock(mutex_);
  if (deadline_ && *deadline_ <= now_()) {
    deadline_.reset();
    frames_owed_ = std::max(frames_owed_, 1);
  }
  // The frame is paid for as it starts: a request made while it is drawn (a band that measured
  // a new height, a zoom step) is owed a frame of its own.
  if (frames_owed_ > 0) {
    --frames_owed_;
    return {true, std::nullopt};
  }
  return {false, deadline_};
}

void RedrawSchedule::woke() {
  std::lock_guard lock(mutex_);
  frames_owed_ = std::max(frames_owed_, FRAMES_AFTER_WAKE);
}

}  // namespace kestry
