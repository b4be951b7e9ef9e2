#pragma once

// Whether the raw capture named with --raw is this scan's: compared with the export by its hours,
// its day and its place, each read from the receiver's fixes at the photos' times, and the lines
// a capture that is taken earns.

#include "geo/tool_error.h"
#include "project/project.h"
#include "project/raw_capture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// What a capture's info.json start time says of its day against the photos'.
struct CaptureDay {
  enum class Kind {
    NotCompared,  // no info.json or no start time, or photos whose GPSTime carries no day
    Unreadable,   // a start time that reads as no date and time
    Unset,        // a start time a year or more before the photos: a clock never set
    Same,         // a start that can be of the photos' day, on some time zone's clock
    Another,      // a start that cannot
  };
  Kind kind = Kind::NotCompared;
  std::string why;  // Unset and Another: what lies between the start and the photos, a clause
  bool same_date = false;  // Another: the start's date, as written, is one of the photos' own
};
[[nodiscard]] CaptureDay capture_day(const Project& project);

// A log with no fix at all (a receiver under a roof the whole time) gives the run nothing: the
// line that says so and what the log holds, or none when it holds a fix.
[[nodiscard]] std::optional<std::string> capture_log_without_fix(const Project& project,
                                                                 const RtkGga& log,
                                                                 const std::filesystem::path& rtk);

// A log whose sentences all lie at other hours than the photos' is refused, naming what it holds
// and the way on. Called only on a log that holds a fix.
[[nodiscard]] Result<void> check_capture_log(const Project& project,
                                             const RtkGga& log,
                                             const std::filesystem::path& raw,
                                             const std::filesystem::path& rtk);

// A start time that cannot be of the photos' day is refused (capture_day).
[[nodiscard]] Result<void> check_capture_day(const Project& project,
                                             const std::filesystem::path& raw,
                                             const std::filesystem::path& info);

// A receiver far from every photo at the photos' own times is refused. Reads the project's
// fixes at the photos' times.
[[nodiscard]] Result<void> check_capture_place(const Project& project,
                                               const std::filesystem::path& raw,
                                               const std::filesystem::path& rtk);

// The lines a capture that was taken earns: a log with no fix, a day that was not checked, and
// an info.json that names another project than this export's, each in one line.
[[nodiscard]] std::vector<std::string> capture_notes(const Project& project);

// The run's whole judgement of a raw capture folder against the export it is given with: the
// folder read as --raw reads it, and its hours, its day and its place compared with the photos'.
struct CaptureJudgement {
  // The files found in the folder.
  std::optional<std::filesystem::path> info;
  std::optional<std::filesystem::path> rtk;
  // Why the capture is another scan's than the export's, as the run refuses it. None: the
  // capture is taken as this scan's.
  struct AnotherScan {
    std::string refusal;  // the message of the run's refusal of --raw, with its way on
    std::string why;      // what differs, as a clause with no way on: "its GNSS log ... runs ..."
  };
  std::optional<AnotherScan> another_scan;
};

// Reads the capture at `raw` into `project` (its capture_info, and its rtk_fixes at the photos'
// times), which holds the export's frames and project name, and judges it. Errors: a folder that
// no run reads as a capture (not a folder, neither file there, a file that is not regular or
// does not read, a log that gives the photos nothing).
[[nodiscard]] Result<CaptureJudgement> judge_raw_capture(Project& project,
                                                         const std::filesystem::path& raw);

}  // namespace kestry
