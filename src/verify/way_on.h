#pragma once

// What a finding tells the user to do next, as one value that the command line, the report
// page, verify/verify.json and the window all render: the files to copy from a place that still
// holds them as the run read them, what to put back where no such place is known, and the
// kestry prep run to make, with its options, its folder out and the placeholders the user fills
// in. The check that finds something fills the value; nothing reads a way on back out of words.

#include "job/prep_options.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// A word of an offered command that the user replaces before running it ("EXPORT", "RAW",
// "DEGREES"): kestry prep refuses each of them by name, so a command pasted unfilled makes
// nothing.
struct Placeholder {
  std::string word;
  // What to put in its place, in words: "EXPORT stands for ...".
  std::string stands_for;

  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

// The kestry prep run a way on offers.
struct OfferedRun {
  // The run's options: the first run's as its manifest records them, the export and the raw
  // capture where this run reads them (a placeholder word where the place is not known), and
  // the folder out. A placeholder of a value (DEGREES) leaves the recorded default here.
  PrepOptions options;
  // "kestry", "prep", the export, "--out", the folder out, then the options: unquoted, each path
  // by its own bytes.
  std::vector<std::string> words;
  std::vector<Placeholder> placeholders;
  // What the run cannot ask for again of the first run, each said with how the package it makes
  // differs there.
  std::vector<std::string> not_replayed;
  // The folder out is a fresh folder named in the command, not the package's own folder: that
  // holds a file changed since its run, and a run does not write over such a file.
  bool fresh_out = false;
  // The run takes the export (or the raw capture) as it is now, changed on purpose, rather than
  // as the first run read it.
  bool as_it_is_now = false;

  // The words as a POSIX shell reads them back.
  [[nodiscard]] std::string command() const;
};

// How kestry prep with `options`, started now, ends before it writes anything, in the run's own
// words, found by the run's own reading of what it reads (the export, the raw capture, --out)
// without writing; none where it goes on to write. The run gives it to the re-check, which asks
// it of every run it would offer on the export or the raw capture as it is now.
using PrepRefusal = std::function<std::optional<std::string>(const PrepOptions& options)>;

// Files to copy from a place that holds them as the run read them to the place a re-check or a
// run reads them from.
struct CopyStep {
  std::filesystem::path from;
  std::filesystem::path to;
  // Relative to both folders, each named; empty when the whole folder is copied.
  std::vector<std::filesystem::path> files;

  friend bool operator==(const CopyStep&, const CopyStep&) = default;
};

// A file put back by a shell command the user runs as printed: "put back {what} ({command})".
// The command is kept as its words, so that a path with a blank, a '$' or a ';' is one word of
// it as pasted, quoted as OfferedRun::command() quotes.
struct PutBackCommand {
  std::string what;
  // "ln", "-f", from, to: unquoted, each path by its own bytes.
  std::vector<std::string> words;

  // The words as a POSIX shell reads them back.
  [[nodiscard]] std::string command() const;

  friend bool operator==(const PutBackCommand&, const PutBackCommand&) = default;
};

struct WayOn {
  // First: copy these.
  std::vector<CopyStep> copy;
  // First: put these back, each said in words after "put back" ("the export as the run read it",
  // "the photo the run read at ..."), where no place that still holds them is known.
  std::vector<std::string> put_back;
  // The run to make.
  std::optional<OfferedRun> run;
  // The case the run is for, when it is not the only way ("if X is that export changed on
  // purpose", "where that copy is gone"). A run that takes the export as it is now is the other
  // choice to the steps above ("put back ..., or, if ..., run ..."); the first run's command is
  // made only after them ("first put back ..., then run ...").
  std::string run_if;
  // Files of the package to put back, each said in words after "put back", which the run makes
  // again: the run is the other choice to them ("put back ..., or, if ..., run ..."), and the
  // steps above come before the run.
  std::vector<std::string> put_back_instead;
  // First, with `put_back`: put these back by the command each gives.
  std::vector<PutBackCommand> put_back_by;
  // What the commands of `put_back_by` put back together ("the 48 photos ... as the hard links
  // ... the run made"), where there are more than one of them: the way on then says that with
  // how many commands there are, and the commands stand one to a line under its line, where a
  // list of a whole scan's photos can be read and pasted as it stands.
  std::string put_back_by_together;
  // Why no run on the export or the raw capture as it is now is offered, where this way on would
  // offer one and the re-check found what makes such a run fail ("kestry prep refuses the raw
  // capture at ... as it is now: ..."): said after the steps.
  std::string no_run;
};

// What a check found and the way on it offers: the record each check hands the report.
struct Finding {
  // What was found and why it matters, without the way on.
  std::string found;
  std::optional<WayOn> way_on;
};

// A finding whose way on is the first run's command, made again: the re-check fills in the
// run (replay_prep) once it knows where the export lies and whether the package's folder
// takes a run. `fresh_out`: the run goes into a fresh folder whatever that folder holds, for a
// folder whose manifest no longer vouches for what is in it.
[[nodiscard]] Finding remake_finding(std::string found, bool fresh_out = true);

// A failure of a report and the way on it carries: `failure` is its index in the report's
// failures, whose text is `found` followed by the way on said in words (finding_text).
struct FailureWayOn {
  std::size_t failure = 0;
  std::string found;
  WayOn way_on;
};

// The way on in words, the one text every reader shows: "copy A from X to Y, or, if ..., run
// kestry prep again ...: <command>; RAW stands for ...". Empty for a way on with no step. The
// commands of a way on that puts back together by more than one of them follow, each on a line
// of its own below the text, indented by four blanks.
[[nodiscard]] std::string way_on_text(const WayOn& way_on);

// The way on in words with its run said as `run_said` (the window says it as the press that
// makes it): the steps, the case and the order every reader keeps.
[[nodiscard]] std::string way_on_text(const WayOn& way_on, const std::string& run_said);

// "{found}; {way_on_text}", or `found` alone when the way on says nothing.
[[nodiscard]] std::string finding_text(const std::string& found, const WayOn& way_on);
[[nodiscard]] std::string finding_text(const Finding& finding);

}  // namespace kestry
