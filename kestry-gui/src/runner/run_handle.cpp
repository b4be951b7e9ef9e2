/*
 * Drains a run's channel for the window and carries its stop request through a shared flag,
 * supplying a Failed ending when the channel closes without one.
 */
#include "runner/run_handle.h"

#include "base/utf8.h"

#include <utility>

namespace kestry {

ChannelRun::ChannelRun(RunReceiver events,
                       std::chrono::steady_clock::time_point started,
                       std::filesystem::path out_dir,
                       StopFlag stop,
                       std::optional<std::filesystem::path> session_log)
    : events_(std::move(events)),
      started_(started),
      out_dir_(std::move(out_dir)),
      stop_(std::move(stop)),
      session_log_(std::move(session_log)) {}

std::vector<RunEvent> ChannelRun::poll() {
  std::vector<RunEvent> events;
  for (;;) {
    auto received = events_.try_receive();
    if (received.status == RunReceiver::Status::Received) {
      // Kept across calls, since the Finished and the channel's closing may turn up in different
      // polls.
      if (std::holds_alternative<run_event::Finished>(*received.event)) finished_seen_ = true;
      events.push_back(std::move(*received.event));
      continue;
    }
    // Closed comes only after the queue is empty, so a vanished worker's last lines precede the
    // made-up Finished. Setting the flag first keeps later polls, which see Closed again, from
    // adding another.
    if (received.status == RunReceiver::Status::Closed && !finished_seen_) {
      finished_seen_ = true;
      events.emplace_back(vanished_run_finished(session_log_, seconds_since(started_)));
    }
    break;
  }
  return events;
}

// The release half pairs with the acquire load in stop_requested.
void ChannelRun::request_stop() { stop_->exchange(true, std::memory_order_acq_rel); }

bool ChannelRun::stop_requested() const { return stop_->load(std::memory_order_acquire); }

run_event::Finished vanished_run_finished(const std::optional<std::filesystem::path>& session_log,
                                          double seconds) {
  const std::string where = session_log ? display_path(*session_log) : "the session log";
  return {"the run stopped without reporting why. " + where +
              " holds whatever it managed to write.",
          seconds,
          1,
          RunOutcome::Failed};
}

}  // namespace kestry
