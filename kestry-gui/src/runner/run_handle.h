#pragma once

// The window's hold on a run in progress. The window never joins the worker; it collects the
// run's messages once per frame, asks it to stop, and learns of its end through the handle.

#include "run/prep_sink.h"
#include "runner/run_channel.h"
#include "runner/run_event.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestry {

class RunHandle {
 public:
  virtual ~RunHandle() = default;
  // Every message waiting, in the order sent, without waiting for more. The last message of a
  // run is always a Finished.
  [[nodiscard]] virtual std::vector<RunEvent> poll() = 0;
  // Sets the run's stop flag; the engine sees it at its next check. Idempotent.
  virtual void request_stop() = 0;
  [[nodiscard]] virtual bool stop_requested() const = 0;
  // The run's output folder (for a re-check, the package folder).
  [[nodiscard]] virtual const std::filesystem::path& out_dir() const = 0;
};

// The handle over the run's channel. When every sender is gone without a Finished (the worker
// vanished), the handle makes one up, once.
class ChannelRun final : public RunHandle {
 public:
  // `session_log`: where the made-up Finished sends the reader; none when there is no such file.
  ChannelRun(RunReceiver events,
             std::chrono::steady_clock::time_point started,
             std::filesystem::path out_dir,
             StopFlag stop,
             std::optional<std::filesystem::path> session_log);

  [[nodiscard]] std::vector<RunEvent> poll() override;
  void request_stop() override;
  [[nodiscard]] bool stop_requested() const override;
  [[nodiscard]] const std::filesystem::path& out_dir() const override { return out_dir_; }

 private:
  RunReceiver events_;
  std::chrono::steady_clock::time_point started_;
  bool finished_seen_ = false;
  std::filesystem::path out_dir_;
  StopFlag stop_;
  std::optional<std::filesystem::path> session_log_;
};

// The Finished made up for a worker that ended without one.
[[nodiscard]] run_event::Finished vanished_run_finished(
    const std::optional<std::filesystem::path>& session_log, double seconds);

// The run in progress; at most one exists.
struct ActiveRun {
  std::chrono::steady_clock::time_point started;
  std::unique_ptr<RunHandle> handle;
  RunKind kind = RunKind::Prep;
};

}  // namespace kestry
