#include "run/heartbeat.h"

#include "base/number_text.h"
#include "base/pool.h"
#include "run/run_prep.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::chrono::milliseconds STOP_LOOK_EVERY{200};

}  // namespace

std::string format_progress_line(std::string_view stage,
                                 const FrameProgress::Reading& reading,
                                 double seconds) {
  const std::string elapsed = format_fixed(seconds, 0);
  if (reading.job.empty() || reading.total == 0) return fmt::format("  {}: {} s", stage, elapsed);
  return fmt::format(
      "  {}: {}, {} of {} frames, {} s", stage, reading.job, reading.done, reading.total, elapsed);
}

HeartbeatReporter::HeartbeatReporter(PrepReporter& outer,
                                     Clock::duration quiet,
                                     Clock::duration stalled)
    : outer_(outer), quiet_(quiet), stalled_(stalled), run_thread_(std::this_thread::get_id()) {}

void HeartbeatReporter::report(PrepEvent event) { hand_on(std::move(event)); }

void HeartbeatReporter::writing_begins() { hand_on(std::nullopt); }

void HeartbeatReporter::hand_on(std::optional<PrepEvent> event) {
  std::unique_lock lock(mutex_);
  const auto* started = event ? std::get_if<prep_event::StageStarted>(&*event) : nullptr;
  if (started != nullptr) {
    // In the steps' order: a count the new stage's first job begins cannot be wiped by it.
    stage_ = started->stage;
    stage_started_ = Clock::now();
    progress_.clear();
  }
  if (steps_running_ && std::this_thread::get_id() != run_thread_) {
    // The steps wait until their event is passed on, as they would if they reported it
    // themselves: a receiver that asks to stop on seeing it stops the very next stage.
    queue_.push_back(std::move(event));
    const std::uint64_t mine = ++queued_;
    wake_.notify_all();
    passed_on_event_.wait(lock, [&] { return passed_ >= mine; });
    return;
  }
  lock.unlock();
  pass_on(std::move(event));
}

bool HeartbeatReporter::stop_requested() const { return outer_.stop_requested(); }

void HeartbeatReporter::pass_on(std::optional<PrepEvent> event) {
  if (!event) {
    outer_.writing_begins();
    return;
  }
  if (prep_event_log_text(*event)) last_output_ = Clock::now();
  outer_.report(std::move(*event));
}

void HeartbeatReporter::run(const std::function<void()>& steps) {
  if (current_pool() != nullptr) {
    // Inside a pool's run() this thread holds one of the pool's places while it waits, and a
    // pool of one thread would have no place left for the steps: they run here, without
    // progress lines.
    steps();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    steps_running_ = true;
  }
  last_output_ = Clock::now();
  bool finished = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      steps();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      finished = true;
    }
    wake_.notify_one();
  });
  // After a stop was asked for: what the steps had done when last seen, and since when.
  using Done = std::tuple<std::optional<std::uint8_t>, std::uint64_t, std::string, std::uint64_t>;
  std::optional<Done> done_when_stopped;
  Clock::time_point unchanged_since{};
  bool told_overdue = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::optional<PrepEvent> event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      pass_on(std::move(event));
      lock.lock();
      ++passed_;
      passed_on_event_.notify_all();
      continue;
    }
    if (finished) break;
    const Clock::time_point now = Clock::now();
    if (!told_overdue && outer_.stop_requested()) {
      FrameProgress::Reading reading = progress_.read();
      Done done{stage_, queued_, std::move(reading.job), reading.done};
      if (done != done_when_stopped) {
        done_when_stopped = std::move(done);
        unchanged_since = now;
      } else if (now - unchanged_since >= stalled_) {
        told_overdue = true;
        const std::string_view stage = PREP_STAGE_NAMES[stage_.value_or(0)];
        const FrameProgress::Reading reading = progress_.read();
        lock.unlock();
        outer_.stop_overdue(stage, reading);
        lock.lock();
        continue;
      }
    }
    const Clock::time_point due = last_output_ + quiet_;
    if (now < due) {
      // Woken often enough to see a stop asked for by another thread, which sends no event.
      wake_.wait_until(lock, std::min(due, now + STOP_LOOK_EVERY));
      continue;
    }
    if (!stage_) {
      last_output_ = Clock::now();  // nothing has started that a line could speak of
      continue;
    }
    const std::string text = format_progress_line(
        PREP_STAGE_NAMES[*stage_], progress_.read(), stage_seconds(stage_started_, Clock::now()));
    lock.unlock();
    pass_on(PrepEvent{prep_event::Line{text}});
    lock.lock();
  }
  steps_running_ = false;
  lock.unlock();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestry
