/*
 * Hands each event of a run to a set of callbacks, skipping those left empty, and answers from a
 * shared flag whether to stop.
 */
#include "run/prep_sink.h"

#include <utility>

namespace kestry {

StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

PrepSink::PrepSink(std::filesystem::path out_dir, StopFlag stop, PrepSinkTargets targets)
    : out_dir_(std::move(out_dir)), stop_(std::move(stop)), targets_(std::move(targets)) {}

void PrepSink::report(PrepEvent event) {
  if (auto text = prep_event_log_text(event); text && targets_.write_log) {
    targets_.write_log(*text);
  }
  if (!announced_) {
    announced_ = true;
    if (targets_.announce_output) targets_.announce_output(out_dir_);
  }
  // The event is moved away here, so its log text has to be taken before this point.
  if (targets_.forward) targets_.forward(std::move(event));
  if (targets_.request_repaint) targets_.request_repaint();
}

// Without a flag the answer is false.
bool PrepSink::stop_requested() const { return stop_ && stop_->load(std::memory_order_acquire); }

}  // namespace kestry
