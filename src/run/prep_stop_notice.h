#pragma once

// What a command-line prep run says at once when it is asked to stop: when it will stop. The
// run looks for a stop only as each stage begins, so a stop asked for during a stage waits for
// that stage to end; without a word the operator cannot tell a stop under way from one that
// went unnoticed.

#include "base/progress.h"
#include "job/prep_options.h"
#include "run/prep_event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// What a run ended at once by a second stop signal may have left behind: nothing yet; files
// in --out; files in --out and, in place, photos of the export tagged.
enum class SecondStop : std::uint8_t { NothingWritten = 0, FilesWritten = 1, PhotosTagged = 2 };

class PrepStopNotice {
 public:
  // Told every event of the run, on the run's thread.
  void observe(const PrepEvent& event);
  // Told, on the run's thread, when the run is about to write into --out for the first time
  // (PrepReporter::writing_begins): until then a run that ends has left --out as it found it.
  void writing_begins() { writing_.store(true, std::memory_order_release); }
  // The line, without its line end, for a stop asked for by `asked_by` ("Ctrl-C", "SIGTERM");
  // from any thread.
  [[nodiscard]] std::string text(std::string_view asked_by) const;
  // The end of a run of `options` whose stop is overdue (PrepReporter::stop_overdue): the stage
  // under way, at `progress`, went `stalled` without a sign of progress after the stop was asked
  // for, and the process ends where it stands. Without "CANCELLED: " and the line end; names the
  // stage and what it was doing, and says what stays in --out (and, in place, how many of the
  // export's photos carry the tags) and what to do.
  [[nodiscard]] std::string overdue_text(std::chrono::seconds stalled,
                                         const PrepOptions& options,
                                         const FrameProgress::Reading& progress) const;
  // What a run of `options` may have left if it ended now, as the line of a second stop says
  // it (second_stop_text); from any thread.
  [[nodiscard]] SecondStop second_stop(const PrepOptions& options) const;

 private:
  // -1 before the first stage; twice the stage's index once it started, plus one once it ended.
  std::atomic<int> progress_{-1};
  std::atomic<std::uint64_t> images_done_{0};  // the photos of a finished images stage
  std::atomic<bool> writing_{false};           // the run has begun to write into --out
};

// The line, without its line end, that a second stop signal writes as it ends a run of
// `options` at once, when the run had come as far as `left`: what that left and what works
// again.
[[nodiscard]] std::string second_stop_text(std::string_view asked_by,
                                           const PrepOptions& options,
                                           SecondStop left);

}  // namespace kestry
