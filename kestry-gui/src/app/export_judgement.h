#pragma once

// What the window judges of a Prep folder in once it is named: whether it is the export of the
// package a Re-check opened, and which raw capture a run reads with it. Both read the export's
// station tables, and the raw capture every capture folder beside it, day-long GNSS logs and
// all: the window asks for them off its thread.

#include "app/output_folders.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// The raw capture a Prep run reads with the export in `folder_in`.
struct RawCaptureField {
  std::string raw_dir;
  bool use_raw = false;
  // Where none is read of the captures beside the export: why, in words.
  std::string note;

  friend bool operator==(const RawCaptureField&, const RawCaptureField&) = default;
};

// What the window judges of a Prep folder in named anew, each part only where it was asked.
struct ExportJudgement {
  // Whether the folder in is the export of the package a Re-check opened (is_export_of).
  std::optional<bool> opened_export;
  // The raw capture a run reads with it.
  std::optional<RawCaptureField> raw;

  friend bool operator==(const ExportJudgement&, const ExportJudgement&) = default;
};

// Judges the export in `folder_in`; callable from any thread. With `opened` (the package a
// Re-check opened), whether it is that package's export. With `raw`, the Prep form's raw
// capture for it, whatever the form held before: for the export of the opened package, the
// capture its manifest records where it lies now, read; when that lies nowhere, ticked with no
// folder named, for the user to name where it lies (a run without it makes another package).
// Else, of the capture folders beside the export, the one the run's own judgement takes as this
// scan's (judge_raw_capture against the export's .PosC), read; else none, unticked, with the
// note that says why: each of them another scan's or no capture a run reads, or several taken.
// A capture of another export is never kept: each folder in asks the disk again.
[[nodiscard]] ExportJudgement judge_export(std::string_view folder_in,
                                           const std::optional<PackageOrigin>& opened,
                                           bool raw);

// A Prep folder in named anew whose judgement is asked for: the folder in as named, and which
// parts: the raw capture (the form's raw capture fields were emptied for it) and whether it is
// the export of the package a Re-check opened.
struct ExportAsk {
  std::string folder_in;
  bool raw = false;
  bool opened = false;
};

}  // namespace kestry
