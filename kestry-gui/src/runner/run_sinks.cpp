#include "runner/run_sinks.h"

#include <utility>

namespace kestry {

void RunLink::announce_log_problem() {
  if (auto problem = log.take_problem_to_announce()) {
    send(run_event::LogProblem{std::move(*problem)});
  }
}

void RunLink::send(RunEvent event) { (void)events.send(std::move(event)); }

void RunLink::request_redraw() const {
  if (redraw) redraw();
}

void RunLink::finish(run_event::Finished finished) {
  log_run_outcome(log, finished);
  // A refused run wrote nothing of the job's: the folder out it made for its log would only
  // stand in the way of the run the user makes once the refusal is put right.
  if (finished.refusal) log.remove_made_folder();
  send(std::move(finished));
  request_redraw();
}

void EngineRunSink::emit_line(std::string_view text, bool is_error) {
  if (is_error) {
    link_.log.write("[stderr] " + std::string(text) + "\n");
  } else {
    link_.log.write(std::string(text) + "\n");
    last_line_ = std::string(text);
  }
  link_.announce_log_problem();
  link_.send(run_event::Line{std::string(text), is_error});
  link_.request_redraw();
}

bool EngineRunSink::stop_requested() const {
  return link_.stop && link_.stop->load(std::memory_order_acquire);
}

std::unique_ptr<PrepSink> make_prep_sink(std::shared_ptr<RunLink> link,
                                         const std::filesystem::path& out_dir) {
  PrepSinkTargets targets;
  targets.write_log = [link](std::string_view text) { link->log.write(text); };
  targets.forward = [link](PrepEvent event) {
    link->announce_log_problem();
    link->send(run_event::PrepProgress{std::make_unique<PrepEvent>(std::move(event))});
  };
  targets.request_repaint = [link] { link->request_redraw(); };
  return std::make_unique<PrepSink>(out_dir, link->stop, std::move(targets));
}

}  // namespace kestry
