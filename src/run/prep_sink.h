#pragma once

#include "run/prep_event.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace kestry {

// The shared stop flag of one run: set by the run handle from the window's thread, read by
// the sinks without a lock. It never resets during a run.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

[[nodiscard]] StopFlag make_stop_flag();

// The job runner's side of a prep run: what the sink does with each event.
struct PrepSinkTargets {
  std::function<void(std::string_view)> write_log;  // appends text to the run log
  std::function<void(const std::filesystem::path&)>
      announce_output;                     // once, before the first event
  std::function<void(PrepEvent)> forward;  // to the window's channel
  std::function<void()> request_repaint;
};

// The job runner's PrepReporter: logs an event's text, announces the output folder on the
// first event, forwards the event to the window and asks for a repaint.
class PrepSink final : public PrepReporter {
 public:
  PrepSink(std::filesystem::path out_dir, StopFlag stop, PrepSinkTargets targets);

  void report(PrepEvent event) override;
  [[nodiscard]] bool stop_requested() const override;

 private:
  std::filesystem::path out_dir_;
  StopFlag stop_;
  PrepSinkTargets targets_;
  bool announced_ = false;
};

}  // namespace kestry
