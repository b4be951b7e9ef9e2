#pragma once

#include "base/progress.h"
#include "geo/core_types.h"
#include "georef/identify.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestry {

// What a prep run reports, one event at a time, in the order it happens.
namespace prep_event {

struct Line {
  std::string text;  // one run-log line, without its line end
};
struct StageStarted {
  std::uint8_t stage = 0;  // 0 to 7
};
struct StageFinished {
  double seconds = 0.0;
  std::uint8_t stage = 0;
};
struct Verdict {
  GuardVerdict verdict;
};
struct Identified {
  std::optional<std::string> crs_name;  // none when the georeference has no Crs
  double residual_m = 0.0;
  GeorefClass georef_class = GeorefClass::C;
  GridKind grid_kind = GridKind::LocalFrame;
};
struct TargetDone {
  std::string name;  // the target's option name, or "package root"
  std::vector<std::filesystem::path> written;
  std::vector<std::string> refused;  // one text per carrier that declined
};
struct ImagesDone {
  std::string mode;       // the delivery as recorded
  std::string requested;  // the mode asked for
  bool tagged = false;
  bool in_place = false;
  std::uint64_t export_files_rewritten = 0;
  std::uint64_t already_tagged = 0;
  std::uint64_t hardlinked = 0;
  std::uint64_t copied = 0;
  std::uint64_t fell_back = 0;
  std::uint64_t images = 0;
};
struct TripNotice {
  std::string text;  // carries its own line breaks
  Guard guard = Guard::G1NullIsland;
};
struct Transport {
  std::string text;  // carries its own line breaks
};

}  // namespace prep_event

// Alternatives in kind order: Line 0 ... Transport 8.
using PrepEvent = std::variant<prep_event::Line,
                               prep_event::StageStarted,
                               prep_event::StageFinished,
                               prep_event::Verdict,
                               prep_event::Identified,
                               prep_event::TargetDone,
                               prep_event::ImagesDone,
                               prep_event::TripNotice,
                               prep_event::Transport>;

// The receiver of a prep run's events; also answers whether the operator asked to stop.
class PrepReporter {
 public:
  virtual ~PrepReporter() = default;
  // Called on the run's worker thread only. Cannot fail.
  virtual void report(PrepEvent event) = 0;
  // Once true, stays true for the rest of the run. May be called from any thread.
  [[nodiscard]] virtual bool stop_requested() const = 0;
  // Told, on the thread that passes the events on, when a stop was asked for and the stage
  // `stage` has since gone long without finishing a frame or reporting anything: a worker is
  // waiting on something that may never come (a file system that no longer answers), and the
  // run would not reach its next stop point. `progress`: the count of the stage's job when it was
  // last seen. A receiver that owns its process may end it here, as a kill would; by default the
  // run waits on.
  virtual void stop_overdue(std::string_view stage, const FrameProgress::Reading& progress) {
    (void)stage;
    (void)progress;
  }
  // Told once, in the order of the events, just before the run first writes into --out or
  // removes anything there (the record a run stores before its first files, a guard trip's
  // record, the checks of a Check only): a run that ends before then leaves --out as it found
  // it. By default nothing is done.
  virtual void writing_begins() {}
};

// The Identified event of a georeference: its Crs name (none without a Crs), residual and class.
[[nodiscard]] PrepEvent identified_event(const Georeference& georeference);

// The text a run-log receiver writes for an event: a Line's text with a line feed, the
// TripNotice and Transport texts as they are, nothing (none) for every other kind.
[[nodiscard]] std::optional<std::string> prep_event_log_text(const PrepEvent& event);

// Seconds from `started` to `now`, whole seconds plus nanoseconds / 1e9; 0 when the clock
// reads earlier than `started`.
[[nodiscard]] double stage_seconds(std::chrono::steady_clock::time_point started,
                                   std::chrono::steady_clock::time_point now);

// Sends StageFinished with the time since `started` on the monotonic clock.
void report_stage_done(PrepReporter& reporter,
                       std::uint8_t stage,
                       std::chrono::steady_clock::time_point started);

}  // namespace kestry
