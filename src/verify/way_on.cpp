/*
 * Renders a way on as text. The pieces for copies, put-backs and the run are built separately,
 * way_on_sentence joins them in the order the user must act, and way_on_text adds any commands
 * that stand below the sentence. finding_text then puts the result after what was found.
 */
#include "verify/way_on.h"

#include "base/shell_word.h"
#include "base/utf8.h"
#include "base/word_list.h"

#include <fmt/format.h>

namespace kestry {
namespace {

std::string copy_text(const CopyStep& step) {
  if (step.files.empty()) {
    return fmt::format("copy {} again to {}", display_path(step.from), display_path(step.to));
  }
  std::vector<std::string> names;
  names.reserve(step.files.size());
  for (const std::filesystem::path& file : step.files) names.push_back(display_path(file));
  return fmt::format(
      "copy {} from {} to {}", word_list(names), display_path(step.from), display_path(step.to));
}

// Extra clauses follow the command after "; ", so the command itself ends at the first of them.
std::string run_text(const OfferedRun& run) {
  const std::string where =
      run.fresh_out ? fmt::format(", into a fresh folder, {}", display_path(run.options.out_dir))
                    : std::string(", into this package's folder");
  std::string text =
      run.as_it_is_now
          ? fmt::format("run kestry prep again on it as it is now{}: {}", where, run.command())
          : fmt::format(
                "run kestry prep again with the first run's options{}: {}", where, run.command());
  for (const Placeholder& placeholder : run.placeholders) text += "; " + placeholder.stands_for;
  if (!run.not_replayed.empty()) {
    text +=
        "; that command cannot ask again for everything the first run was given, and the "
        "package it makes differs there: ";
    for (std::size_t i = 0; i < run.not_replayed.size(); ++i) {
      text += (i > 0 ? "; " : "") + run.not_replayed[i];
    }
  }
  return text;
}

// Whether the way on's commands stand one to a line below its text.
bool commands_below(const WayOn& way_on) {
  // The sentence and the lines below it both ask this, so the sentence announces commands exactly
  // when way_on_text appends them. A single command, or several without a common description,
  // stays inline in parentheses.
  return way_on.put_back_by.size() > 1 && !way_on.put_back_by_together.empty();
}

// Steps are gathered as copies, then put_back, then put_back_by, and joined with ", and ".
// run_said is read only when way_on.run is set.
std::string way_on_sentence(const WayOn& way_on, const std::string& run_said) {
  std::vector<std::string> steps;
  for (const CopyStep& step : way_on.copy) steps.push_back(copy_text(step));
  for (const std::string& what : way_on.put_back) steps.push_back("put back " + what);
  if (commands_below(way_on)) {
    steps.push_back(fmt::format("put back {}, by the {} commands below, one to a line",
                                way_on.put_back_by_together,
                                way_on.put_back_by.size()));
  } else {
    for (const PutBackCommand& step : way_on.put_back_by) {
      steps.push_back(fmt::format("put back {} ({})", step.what, step.command()));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < steps.size(); ++i) text += (i > 0 ? ", and " : "") + steps[i];
  std::string instead;
  for (std::size_t i = 0; i < way_on.put_back_instead.size(); ++i) {
    instead += (i > 0 ? ", and " : "put back ") + way_on.put_back_instead[i];
  }
  if (!way_on.run) {
    // With steps "copy A", an alternative "put back B" and a no_run of "R", this gives "copy A,
    // and put back B; no run on it as it is now is offered: R". An empty part leaves no stray
    // separator.
    std::string all = instead.empty() ? text : text.empty() ? instead : text + ", and " + instead;
    if (way_on.no_run.empty()) return all;
    return (all.empty() ? std::string() : all + "; ") +
           "no run on it as it is now is offered: " + way_on.no_run;
  }
  const std::string when = way_on.run_if.empty() ? std::string() : way_on.run_if + ", ";
  // The export as it is now is taken instead of putting it back; the first run's command reads
  // what the first run read only once it is put back.
  std::string run;
  if (way_on.run->as_it_is_now) {
    // With steps "put back A" and run_if "if X", this reads "put back A, or, if X, run ...";
    // without run_if it is "put back A, or run ...".
    run = text.empty() ? when + run_said
                       : text + (when.empty() ? ", or " : ", or, ") + when + run_said;
  } else {
    // Here the steps are a precondition, so the case leads: "if X, first put back A, then run
    // ...".
    run = when + (text.empty() ? run_said : fmt::format("first {}, then {}", text, run_said));
  }
  // A file of the package put back makes the run needless: the run is the other choice.
  if (instead.empty()) return run;
  return instead + (way_on.run_if.empty() ? ", or " : ", or, ") + run;
}

}  // namespace

std::string OfferedRun::command() const { return one_line_shell_command(words); }

std::string PutBackCommand::command() const { return one_line_shell_command(words); }

std::string way_on_text(const WayOn& way_on) {
  // The empty string stands in when there is no run, and the sentence then ignores it.
  return way_on_text(way_on, way_on.run ? run_text(*way_on.run) : std::string());
}

std::string way_on_text(const WayOn& way_on, const std::string& run_said) {
  const std::string text = way_on_sentence(way_on, run_said);
  if (!commands_below(way_on)) return text;
  std::string lines;
  // Appended after the whole sentence, so each command can be pasted from a line of its own.
  for (const PutBackCommand& step : way_on.put_back_by) lines += "\n    " + step.command();
  return text + lines;
}

Finding remake_finding(std::string found, bool fresh_out) {
  WayOn way;
  // The run must exist before fresh_out is set on it. Its words stay empty and as_it_is_now stays
  // false, so it reads as the first run's command, but the words have to be filled in before the
  // text is rendered.
  way.run.emplace();
  way.run->fresh_out = fresh_out;
  return Finding{std::move(found), std::move(way)};
}

std::string finding_text(const Finding& finding) {
  return finding.way_on ? finding_text(finding.found, *finding.way_on) : finding.found;
}

std::string finding_text(const std::string& found, const WayOn& way_on) {
  const std::string way = way_on_text(way_on);
  // An empty way on has no steps, no run and no no_run; found then stands without a trailing "; ".
  return way.empty() ? found : found + "; " + way;
}

}  // namespace kestry
