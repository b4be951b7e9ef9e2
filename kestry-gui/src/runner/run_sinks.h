#pragma once

// How a run's engine reaches the window: every report is written to the run log, sent over
// the run's channel and followed by a redraw request, so that an idle window wakes up.

#include "base/engine_sink.h"
#include "run/prep_sink.h"
#include "runner/run_channel.h"
#include "runner/run_log.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestry {

// What a run's sink owns: the sending end, the log, the stop flag and the redraw request.
// Moved into the worker thread with the job; dropping it closes the log files and the sender.
struct RunLink {
  RunSender events;
  RunLog log;
  StopFlag stop;
  std::function<void()> redraw;  // may be empty

  // Sends the log's problem once, if it has one. A failed send is ignored.
  void announce_log_problem();
  void send(RunEvent event);
  void request_redraw() const;
  // The run's last act: the outcome record in the log, the Finished sent, a redraw.
  void finish(run_event::Finished finished);
};

// The sink of the orthomosaic, georeference and merge engines.
class EngineRunSink final : public EngineSink {
 public:
  explicit EngineRunSink(RunLink link) : link_(std::move(link)) {}

  void emit_line(std::string_view text, bool is_error) override;
  [[nodiscard]] bool stop_requested() const override;

  // The last line the engine wrote on its normal stream; empty before the first.
  [[nodiscard]] const std::optional<std::string>& last_line() const { return last_line_; }
  [[nodiscard]] RunLink& link() { return link_; }

 private:
  RunLink link_;
  std::optional<std::string> last_line_;
};

// The prep driver's and the re-check's sink over a shared link: log text, problem, the event
// on the heap, redraw.
[[nodiscard]] std::unique_ptr<PrepSink> make_prep_sink(std::shared_ptr<RunLink> link,
                                                       const std::filesystem::path& out_dir);

}  // namespace kestry
