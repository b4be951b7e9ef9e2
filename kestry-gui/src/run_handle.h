#pragma once

// The window's hold on a run in progress. The window never joins the worker; it asks it to
// stop and learns of its end through the handle.

#include <chrono>
#include <memory>

namespace kestry {

class RunHandle {
 public:
  virtual ~RunHandle() = default;
  // Sets the run's stop flag; the engine sees it at its next check. Idempotent.
  virtual void request_stop() = 0;
  [[nodiscard]] virtual bool stop_requested() const = 0;
};

// The run in progress; at most one exists.
struct ActiveRun {
  std::chrono::steady_clock::time_point started;
  std::unique_ptr<RunHandle> handle;
};

}  // namespace kestry
