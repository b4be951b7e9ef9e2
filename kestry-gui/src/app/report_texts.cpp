#include "app/report_texts.h"

#include "app/coordinates_group.h"
#include "app/first_run_form.h"
#include "app/form_texts.h"
#include "app/offered_commands.h"
#include "app/ortho_start.h"
#include "app/recheck_start.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "runner/gui_version.h"
#include "runner/run_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestry {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string output_folder_text(const App& app) {
  return app.last_run ? app.last_run->out_dir.string() : std::string("the folder out");
}

// The run reported files of a target or photos as written: a check that fails after that (the
// verification's G7, for one) leaves a package on disk.
bool package_was_written(const RunView& view) {
  const bool files = std::any_of(
      view.targets.begin(), view.targets.end(), [](const auto& t) { return t.files_written > 0; });
  return files || (view.images && view.images->images > 0);
}

// The run left its folder out as it found it: nothing of its own there but its log.
bool left_folder_as_found(const run_event::Finished& finished) {
  switch (finished.folder_left) {
    case FolderLeft::Nothing:
    case FolderLeft::EarlierPackage:
    case FolderLeft::EarlierRecord:
    case FolderLeft::EarlierUnfinished:
    case FolderLeft::EarlierFailed:
    case FolderLeft::EarlierMissingFiles:
      return true;
    case FolderLeft::Unsaid:
    case FolderLeft::Unfinished:
      break;
  }
  return finished.wrote_nothing;
}

// What a run a check stopped before the package left in its folder out, as the Files tab
// names it.
constexpr std::string_view TRIP_RECORD =
    "the run's record (the manifest, the report and the verify folder) and the run log";

// The last Prep stage: the manifest and the report.
constexpr std::uint8_t REPORT_STAGE = 7;
constexpr std::string_view README_FILE_NAME = "README.txt";

// The palette slot of how a run ended: green, amber or red.
int outcome_slot(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Pass:
      return 1;
    case RunOutcome::Cancelled:
      return 2;
    case RunOutcome::GuardTripped:
    case RunOutcome::Failed:
      break;
  }
  return 3;
}

constexpr std::array<std::string_view, 8> STAGE_TITLES = {
    "Read the export",
    "Work out the coordinate system",
    "Build the ground surface from the point cloud",
    "Make the photo masks",
    "Write the files for your software",
    "Tag the photos",
    "Check everything that was written",
    "Write the report",
};

// How a re-check that ran to its verdict ended, in a few words: the headline and the bar's.
std::string recheck_ended_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Pass:
      return "Re-check passed";
    case RunOutcome::GuardTripped:
      return "Re-check: guard tripped";
    case RunOutcome::Cancelled:
    case RunOutcome::Failed:
      break;
  }
  return "Re-check failed";
}

// What a Check only run, and a re-check of its folder, found: the checks held and no package
// was written.
OutcomeBanner checked_banner(std::string second) {
  return OutcomeBanner{
      "CHECKED - the checks held, no package was written",
      1,
      std::move(second),
      "NEXT: press Make the package to write the package; it may write into this folder."};
}

// A re-check that ran to its verdict says what it found, not how a package run ends.
OutcomeBanner recheck_banner(const App& app, const run_event::RecheckVerdict& found) {
  if (found.checked_only) {
    OutcomeBanner banner = checked_banner(
        fmt::format("{} holds what Check only wrote: {}, and no package to re-read or deliver "
                    "yet.",
                    output_folder_text(app),
                    CHECK_ONLY_RECORD));
    // The form cannot ask for what that run was asked (the line under the advice says what):
    // the package it checked is made on the command line, not with the form's button.
    if (app.run_view.first_run_form && !app.run_view.first_run_form->set) {
      banner.advice =
          "NEXT: write the package with kestry prep on the command line, started as the Check "
          "only run in this folder was but without --dry-run; the form cannot ask for what that "
          "run was asked, as the line below says. It may write into this folder.";
    }
    return banner;
  }
  // A way on is said from the value it carries: its run as the press of Make the package where
  // the form was set to it, else as kestry prep's command.
  const bool form_set = app.run_view.first_run_form && app.run_view.first_run_form->set;
  const WayOn* pressed_way = form_set ? press_way_on(found) : nullptr;
  const OfferedRun* pressed = pressed_way != nullptr ? &*pressed_way->run : nullptr;
  // A line is said from what it found and the way on it carries; one without a way on offers
  // no press, and a run it names is said as the command line says it.
  std::vector<std::string> read_where;
  const bool photos_elsewhere = found.photos_named_elsewhere;
  for (const Finding& line : found.read_where) {
    read_where.push_back(line.way_on ? finding_in_window_words(line.found, *line.way_on, pressed)
                                     : window_wording(line.found, true));
  }
  if (app.finished->outcome == RunOutcome::Pass) {
    // The photos line says the tools of a package without photos look for them where the run
    // read them, not where this re-check did: usable as it is only once that is put right.
    const std::string folder = output_folder_text(app);
    std::string advice = fmt::format(
        "NEXT: the package in {} can be used as it is; its README.txt lists what to import into "
        "each program.",
        folder);
    if (photos_elsewhere) {
      advice = fmt::format(
          "NEXT: before you use the package in {}, do what the photos line above says: the "
          "tools it names look for the photos there, not where this re-check read them. Its "
          "README.txt lists what to import into each program.",
          folder);
    } else if (!read_where.empty()) {
      advice = fmt::format(
          "NEXT: the package in {} can be used as it is, as checked against what the lines "
          "above name; its README.txt lists what to import into each program.",
          folder);
    }
    OutcomeBanner banner{
        "PASSED - the package reads back as it was written", 1, found.summary, std::move(advice)};
    banner.read_where = std::move(read_where);
    return banner;
  }
  if (app.finished->outcome == RunOutcome::GuardTripped) {
    // The package of a run a guard stopped: the trip stands in its manifest, so every re-check
    // ends on it, and the way on is a new run, not another re-check.
    return OutcomeBanner{
        "GUARD TRIPPED - a guard stopped the run that wrote this package",
        3,
        found.summary,
        "NEXT: the trip is this package's verdict, and every re-check will report it: do not "
        "use the package. Read the guard's message above (the package's kestry-report.html "
        "says more); it names what in the export or in the run's options set the guard off. "
        "Fix that, most often by exporting again from CoPre2, then run Prep again into a new "
        "folder out.",
        {app.finished->text},
        false,
        std::move(read_where)};
  }
  constexpr std::size_t SHOWN = 3;
  std::vector<std::string> findings;
  if (found.failures.empty()) findings.push_back(app.finished->text);
  // A finding that carries no way on is said as the command line says it, offering no press.
  for (std::size_t i = 0; i < found.failures.size() && i < SHOWN; ++i) {
    const auto way = std::find_if(found.ways_on.begin(),
                                  found.ways_on.end(),
                                  [&](const FailureWayOn& w) { return w.failure == i; });
    findings.push_back(way != found.ways_on.end()
                           ? finding_in_window_words(way->found, way->way_on, pressed)
                           : window_wording(found.failures[i], true));
  }
  if (found.failures.size() > SHOWN) {
    findings.push_back(
        fmt::format("... and {} more, all listed in the Log tab.", found.failures.size() - SHOWN));
  }
  // A re-check that re-read nothing names no file: the line above says what it found.
  return OutcomeBanner{"FAILED - the re-check found faults in the package",
                       3,
                       found.summary,
                       found.failures.empty()
                           ? "NEXT: the line above says what the re-check found. Do not use the "
                             "package: write it afresh with Make the package into a new folder "
                             "out, then re-check that one."
                           : "NEXT: each fault above names its file and what to do about it. Do "
                             "not use the package until a re-check passes.",
                       std::move(findings),
                       false,
                       std::move(read_where)};
}

// A stopped Prep run that left its folder out as it found it: what is there, and the way on.
// None when the run left its own unfinished record there, or did not say what it left.
std::optional<OutcomeBanner> stopped_prep_banner(const App& app, const std::string& folder) {
  const std::string_view again =
      app.check_only_run ? std::string_view("Check only") : start_texts(Job::Prep).start_label;
  const std::string from_start =
      fmt::format("NEXT: press {} again to run it from the start.", again);
  switch (app.finished->folder_left) {
    case FolderLeft::EarlierPackage:
      return OutcomeBanner{
          "STOPPED - you stopped it; the earlier package is as it was",
          2,
          fmt::format("The package an earlier run finished in {} is there as it was, byte for "
                      "byte; this run left only its log beside it.",
                      folder),
          // The run looked at its record and its files' sizes, not as a re-check looks.
          fmt::format("NEXT: Re-check it before you use it. Its manifest records that its run "
                      "passed, and every file it lists is there, but only a Re-check decides "
                      "whether it can be used as it is. To write it afresh, press {} again: it "
                      "runs from the start and replaces it.",
                      again)};
    case FolderLeft::Nothing:
      return OutcomeBanner{
          "STOPPED - you stopped it",
          2,
          fmt::format("Nothing but this run's log, {}, is in {}: there is no package there.",
                      RUN_LOG_FILE_NAME,
                      folder),
          from_start};
    case FolderLeft::EarlierRecord:
      return OutcomeBanner{
          "STOPPED - you stopped it",
          2,
          fmt::format("{} holds an earlier run's record and report as they were, and no "
                      "package: this run wrote nothing there but its log.",
                      folder),
          from_start};
    case FolderLeft::EarlierUnfinished:
      return OutcomeBanner{
          "STOPPED - you stopped it",
          2,
          fmt::format("{} holds the files of an earlier run that did not finish, as they were: "
                      "this run wrote nothing there but its log, and there is no finished "
                      "package.",
                      folder),
          fmt::format("NEXT: press {} again to run it from the start; it replaces those files.",
                      again)};
    case FolderLeft::EarlierFailed:
      return OutcomeBanner{
          "STOPPED - you stopped it",
          2,
          fmt::format("{} holds a package an earlier run wrote whose own checks did not pass "
                      "(its manifest records it); this run wrote nothing there but its log.",
                      folder),
          fmt::format("NEXT: do not use that package: Re-check it to see what is wrong. To "
                      "write it afresh, press {} again: it runs from the start and replaces it.",
                      again)};
    case FolderLeft::EarlierMissingFiles:
      return OutcomeBanner{
          "STOPPED - you stopped it",
          2,
          fmt::format("{} holds a package an earlier run wrote that lacks files its manifest "
                      "lists; this run wrote nothing there but its log.",
                      folder),
          fmt::format("NEXT: do not use that package as it is: Re-check it to see which files "
                      "are missing. To write it afresh, press {} again: it runs from the start "
                      "and replaces it.",
                      again)};
    case FolderLeft::Unfinished:
    case FolderLeft::Unsaid:
      break;
  }
  return std::nullopt;
}

// A Prep run that went through every stage, its report written, and failed only on the verdict
// of the check of what it wrote: it finished, and its package is on disk but did not pass.
// Trying again remakes the same package from the same export, which fails the same way.
bool finished_but_check_failed(const App& app) {
  if (!app.finished || app.job != Job::Prep || app.run_view.recheck) return false;
  const run_event::Finished& end = *app.finished;
  if (end.outcome != RunOutcome::Failed || end.refusal) return false;
  static const std::string failed_check =
      format_tool_error(ToolError{ToolError::VerificationFailed{}});
  if (!end.text.starts_with(failed_check)) return false;
  const auto& steps = app.run_view.steps;
  return std::any_of(steps.begin(), steps.end(), [](const RunStep& step) {
    return step.stage == REPORT_STAGE && step.state == StepState::Done;
  });
}

// The package on screen is one the panel says not to use: its run's check failed, a re-check
// did not pass it, or a stopped run left it as an earlier run wrote it, failed or short of
// files.
bool package_not_to_use(const App& app) {
  if (!app.finished || app.job != Job::Prep) return false;
  if (finished_but_check_failed(app)) return true;
  if (app.run_view.recheck) return app.finished->outcome != RunOutcome::Pass;
  return app.finished->outcome == RunOutcome::Cancelled &&
         (app.finished->folder_left == FolderLeft::EarlierFailed ||
          app.finished->folder_left == FolderLeft::EarlierMissingFiles);
}

// The report page in the folder out is the one its run wrote, green with PASS where that run
// passed: after a re-check that found faults, or a stop over a package that has lost files
// since, it would say the opposite of the panel. A report that says what failed (a run's own
// check, an earlier run's failed package, a trip) still opens.
bool report_contradicts_panel(const App& app) {
  if (!app.finished || app.job != Job::Prep) return false;
  if (app.run_view.recheck) return app.finished->outcome == RunOutcome::Failed;
  return app.finished->outcome == RunOutcome::Cancelled &&
         app.finished->folder_left == FolderLeft::EarlierMissingFiles;
}

constexpr std::string_view REPORT_FILE_NAME = "kestry-report.html";

// The banner of such a run: the line under it is the check's own, which names the file that
// failed and what to do about it.
OutcomeBanner failed_check_banner(const App& app) {
  if (app.check_only_run) {
    return OutcomeBanner{
        "FAILED - Check only finished, and a check failed",
        3,
        window_wording(app.finished->text),
        "NEXT: the line above names the file that failed the check and what to do about it. "
        "Put that right, then press Check only again; pressed as it is, the run ends the same "
        "way."};
  }
  return OutcomeBanner{
      "FAILED - the run finished, but the package failed its check",
      3,
      window_wording(app.finished->text),
      "NEXT: do not use this package. The line above names the file that failed the check and "
      "what to do about it; the report lists every check. Put that right, then press Make the "
      "package again: pressed as it is, the run ends the same way."};
}

// The software the run wrote files for, by the names the form ticks them with, as a list in
// words: "A", "A and B", "A, B and C".
std::string ticked_software(const RunView& view) {
  std::vector<std::string> names;
  for (const TargetResult& target : view.targets) {
    if (target.target == "package root") continue;
    names.emplace_back(target.target == "gis" ? std::string_view("your GIS")
                                              : target_display_name(target.target));
  }
  if (names.empty()) return "the software you ticked";
  std::string text = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) {
    text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// How the run delivered the photos: the mode asked for, and whether links it asked for fell back
// to copies ("in-place->copy", "link->copy"), as they do on a folder out on another disk than
// the export.
struct Delivery {
  std::string_view asked;
  bool fell_back = false;
};

Delivery delivery_of(const ImagesSummary& images) {
  const std::string_view mode = images.mode;
  const std::size_t arrow = mode.find("->");
  if (arrow == std::string_view::npos) return {mode, false};
  return {mode.substr(0, arrow), mode.substr(arrow + 2) == "copy"};
}

// "Camera1 folder", "Camera1 and Camera2 folders": the folders of the export that hold the
// photos the run read; the two camera folders when the run did not say.
std::string camera_folders_text(const std::vector<std::string>& folders) {
  if (folders.empty()) return "Camera1 and Camera2 folders";
  std::string text = folders.front();
  for (std::size_t i = 1; i < folders.size(); ++i) {
    text += i + 1 == folders.size() ? " and " : ", ";
    text += folders[i];
  }
  return text + (folders.size() == 1 ? " folder" : " folders");
}

// Where the photos of a passed package are, by how the run delivered them.
std::string photos_place_sentence(const App& app) {
  if (!app.run_view.images) return {};
  const ImagesSummary& images = *app.run_view.images;
  const Delivery delivery = delivery_of(images);
  if (delivery.asked == "copy") {
    return " The photos are in the images folder and already carry their positions.";
  }
  // No link into the export could be made from the folder out (another disk): the images
  // folder holds copies, which go wherever the package goes.
  const bool all_copies = delivery.fell_back && images.hard_linked == 0;
  if (delivery.asked == "in-place") {
    if (all_copies) {
      return " The photos in the images folder are tagged copies of the export's own, which "
             "were tagged in place too: no link to them could be made there. Both carry their "
             "positions.";
    }
    if (delivery.fell_back) {
      return " The photos in the images folder are links to the export's own, or tagged copies "
             "of them where no link could be made; all of them carry their positions.";
    }
    return " The photos in the images folder are links to the export's own, which now carry "
           "their positions.";
  }
  if (delivery.asked == "link") {
    if (all_copies) {
      return " The photos in the images folder are untagged copies of the export's own (no "
             "link to them could be made there): their positions are in the files for your "
             "software, not in the photos.";
    }
    if (delivery.fell_back) {
      return " The photos in the images folder are links to the export's own, or untagged "
             "copies of them where no link could be made: their positions are in the files for "
             "your software, not in the photos.";
    }
    return " The photos in the images folder are links to the export's own, untagged: their "
           "positions are in the files for your software, not in the photos.";
  }
  const std::string export_folder = app.last_run && app.last_run->export_dir
                                        ? display_path(*app.last_run->export_dir)
                                        : std::string("the export folder");
  return fmt::format(
      " No photos were written: they stay in the {} of {}, where the files for your software "
      "find them, so keep that folder where it is.",
      camera_folders_text(app.run_view.photo_folders),
      export_folder);
}

// The NEXT of a package that passed: its README names the software ticked for this run.
std::string package_ready_advice(const App& app) {
  return fmt::format("NEXT: open README.txt. It lists, step by step, what to import into {}.{}",
                     ticked_software(app.run_view),
                     photos_place_sentence(app));
}

// What the bar of a run without stages reads once the run has ended.
std::string ended_bar_text(const App& app) {
  if (app.run_view.recheck_verdict && app.run_view.recheck_verdict->checked_only) {
    return "Re-check: Check only, no package";
  }
  if (app.run_view.recheck_verdict) return recheck_ended_text(app.finished->outcome);
  switch (app.finished->outcome) {
    case RunOutcome::Pass:
      return "Done";
    case RunOutcome::GuardTripped:
      return "Stopped: a check failed";
    case RunOutcome::Cancelled:
      return "Stopped";
    case RunOutcome::Failed:
      break;
  }
  return "Did not finish";
}

}  // namespace

Headline run_headline(const App& app) {
  if (!app.run) {
    if (!app.finished) return {"Ready when you are.", 8};
    const std::string took = elapsed_text(app.finished->seconds);
    const RunOutcome outcome = app.finished->outcome;
    if (app.run_view.recheck_verdict && app.run_view.recheck_verdict->checked_only) {
      return {"Re-check: Check only, no package", 1};
    }
    if (app.run_view.recheck_verdict && outcome != RunOutcome::Pass) {
      return {recheck_ended_text(outcome), 3};
    }
    if (finished_but_check_failed(app)) return {"Finished in " + took + ": the check failed", 3};
    switch (outcome) {
      case RunOutcome::Pass:
        return {"Done in " + took, 1};
      case RunOutcome::GuardTripped:
        return {"Stopped: a check failed", 3};
      case RunOutcome::Cancelled:
        return {"Stopped after " + took, 2};
      case RunOutcome::Failed:
        break;
    }
    return {"Did not finish", 3};
  }
  const std::string took = elapsed_text(seconds_since(app.run->started));
  const RunKind kind = app.run->kind;
  if (app.run->handle && app.run->handle->stop_requested()) {
    const bool at_step =
        kind == RunKind::DryRun || kind == RunKind::Prep || kind == RunKind::Verify;
    return {(at_step ? "Stopping after the current step - " : "Stopping - ") + took, 2};
  }
  std::string doing = "starting";
  if (kind == RunKind::Verify) {
    doing = "re-checking the package";
  } else if (app.run_view.activity) {
    doing = *app.run_view.activity;
  } else {
    for (const RunStep& step : app.run_view.steps) {
      if (step.state == StepState::Running) {
        doing = step_title(app.run_view, step.stage);
        break;
      }
    }
  }
  return {"Working: " + doing + " - " + took, 4};
}

ProgressReadout progress_readout(const App& app) {
  const RunView& view = app.run_view;
  // Before any run there is nothing to count: the headline says the window is ready, and the
  // bar stays empty rather than read "0/0 steps".
  if (!view.activity && view.steps.empty() && !app.run && !app.finished) return {"", 0.0F};
  if (!view.activity) {
    const auto done = std::count_if(view.steps.begin(), view.steps.end(), [](const RunStep& s) {
      return s.state == StepState::Done;
    });
    const auto counted = std::count_if(view.steps.begin(), view.steps.end(), [](const RunStep& s) {
      return s.state != StepState::NotReached && s.state != StepState::Skipped;
    });
    const auto skipped = std::count_if(view.steps.begin(), view.steps.end(), [](const RunStep& s) {
      return s.state == StepState::Skipped;
    });
    const auto total = static_cast<std::ptrdiff_t>(view.steps.size());
    if (!app.run && app.finished && counted < total) {
      // An ended run counts every step of the job: one stopped or failed came to only some, and
      // Check only goes past those that write the package, which the bar names as skipped.
      const auto out_of = total - skipped;
      const float fill =
          out_of == 0 ? 0.0F
                      : std::min(1.0F, static_cast<float>(done) / static_cast<float>(out_of));
      return {skipped > 0 ? fmt::format("{}/{} steps, {} skipped", done, total, skipped)
                          : fmt::format("{}/{} steps", done, total),
              fill};
    }
    const float fill = counted == 0
                           ? 0.0F
                           : std::min(1.0F, static_cast<float>(done) / static_cast<float>(counted));
    return {fmt::format("{}/{} steps", done, counted), fill};
  }
  const float fill = std::clamp(view.fraction.value_or(0.0F), 0.0F, 1.0F);
  if (!app.run && app.finished) return {ended_bar_text(app), fill};
  return {*view.activity, fill};
}

std::string_view stage_title(std::uint8_t stage) { return STAGE_TITLES.at(stage); }

std::string_view step_title(const RunView& view, std::uint8_t stage) {
  if (view.check_only && stage == 2) return "Read the point cloud (no surface is built)";
  if (view.check_only && stage == 3) return "Work out the photo masks (none are written)";
  if (view.surface_linked && stage == 2)
    return "Read the point cloud (the surface is linked, not built)";
  return stage_title(stage);
}

StepRowLook step_row_look(const RunStep& step, const std::optional<run_event::Finished>& finished) {
  switch (step.state) {
    case StepState::Pending:
      break;
    case StepState::Running:
      return {" >>", "working", 4};
    case StepState::Done:
      return {" ok", "done " + format_fixed(step.seconds, 1) + " s", 1};
    case StepState::Skipped:
      return {" --", "skipped", 8};
    case StepState::NotReached:
      return {" --", "not reached", 8};
    case StepState::Ended:
      return {" !!", step.ended, finished ? outcome_slot(finished->outcome) : 3};
  }
  return {"  .", "waiting", 8};
}

std::string elapsed_text(double seconds) {
  const auto whole = std::isfinite(seconds) && seconds > 0.0
                         ? static_cast<std::uint64_t>(std::min(seconds, 1.8e19))
                         : std::uint64_t{0};
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::vector<std::uint8_t> run_tabs_for(Job job) {
  if (job == Job::Prep) return {0, 1, 2, 3};
  return {0, 3};
}

std::string_view run_tab_name(std::uint8_t tab) {
  switch (tab) {
    case 1:
      return "Checks";
    case 2:
      return "Files";
    case 3:
      return "Result";
    default:
      return "Log (for support)";
  }
}

namespace {

// The closing lines of a finished Ortho run that wrote its products: from the last "the
// products carry" line on, that line, the one saying where their centre lies, and a warning.
void read_products_place(const App& app, OutcomeBanner& banner) {
  if (app.job != Job::Ortho || !app.finished || app.finished->outcome != RunOutcome::Pass) return;
  const auto& lines = app.run_view.lines;
  const auto carry = std::find_if(lines.rbegin(), lines.rend(), [](const RunLine& line) {
    return line.text.starts_with("the products carry ");
  });
  if (carry == lines.rend()) return;
  for (auto it = carry.base() - 1; it != lines.end(); ++it) {
    if (it->text.starts_with("warning: ")) {
      banner.warning = it->text;
    } else if (it->text.starts_with("the products carry ") ||
               it->text.starts_with("their centre")) {
      banner.products.push_back(it->text);
    }
  }
}

std::optional<OutcomeBanner> banner_of_outcome(const App& app) {
  if (!app.finished) return std::nullopt;
  if (app.run_view.recheck_verdict) return recheck_banner(app, *app.run_view.recheck_verdict);
  const std::string folder = output_folder_text(app);
  switch (app.finished->outcome) {
    case RunOutcome::Pass:
      if (app.check_only_run) {
        return checked_banner(fmt::format(
            "Every check passed. {} holds {} only: no package.", folder, CHECK_ONLY_RECORD));
      }
      if (app.job == Job::Ortho) {
        const OrthoRunFacts facts = ortho_facts(app);
        const std::string& name = facts.name;
        OutcomeBanner closing;
        read_products_place(app, closing);
        const bool warned = closing.warning.has_value();
        const std::string path =
            app.last_run ? (app.last_run->out_dir / (name + ".tif")).string() : folder;
        // A stop that came once the last file was written did not stop the run: say so, and
        // that its files are whole, under the DONE it earned.
        const std::string late_stop =
            app.last_run && app.last_run->stop_asked
                ? "You pressed Stop after the last file was written, so the run had finished: "
                  "its files are whole. "
                : "";
        // As scanned on an export in the scanner's own frame, the world file holds numbers no
        // map places; an export in map coordinates keeps them, and lands as a ground run does.
        return OutcomeBanner{
            "DONE - your orthomosaic is ready",
            1,
            path,
            late_stop +
                (!facts.map_coordinates
                     ? fmt::format(
                           "NEXT: open {0}.tif in your GIS or CAD; it is a GeoTIFF with a "
                           "world file in the mesh's own coordinates as scanned, which put it "
                           "on a map only when the export itself carries map coordinates. {1}"
                           "{0}_dsm.tif is the height map (DSM): one height per pixel, same "
                           "footprint.",
                           name,
                           // Offered only where a ground choice places this mesh.
                           facts.ground_placeable
                               ? "To place it, choose one of the On the ground choices under "
                                 "Coordinates and run again. "
                               : "")
                     : fmt::format("NEXT: open {0}.tif in your GIS or CAD; it is a GeoTIFF with a "
                                   "world file, so it lands {1}. {0}_dsm.tif is the height map "
                                   "(DSM): one height per pixel, same footprint.",
                                   name,
                                   // A run that ended warning of its system promises no place.
                                   warned ? "where the system named above puts it: check the "
                                            "warning above before you use it"
                                          : "in the right place"))};
      }
      if (app.job == Job::Combine) {
        return OutcomeBanner{
            "DONE - your mesh is one file, ready for 3D Survey",
            1,
            folder,
            "NEXT: in 3D Survey, load the one .obj from this folder (Mesh > Load). Keep the "
            ".mtl and the .jpg textures beside it if you copy it anywhere. georef.txt says "
            "where the mesh sits: its coordinates are CoPre2's local ones, and adding the "
            "SRSOrigin in that file gives the real ones."};
      }
      return OutcomeBanner{"DONE - your package is ready", 1, folder, package_ready_advice(app)};
    case RunOutcome::GuardTripped:
      // A trip that left an earlier run's files as they were wrote no report: the page in the
      // folder is that run's and says nothing of this trip, which the panel and its log tell.
      if (app.finished->wrote_nothing) {
        return OutcomeBanner{
            "STOPPED - a check failed, nothing was written",
            3,
            window_wording(app.finished->text),
            fmt::format("NEXT: the Checks tab names the check and what to do about it, and the "
                        "Log tab has every line of this run; it wrote no report. What {} holds "
                        "is an earlier run's, left as it was. Most stops of this kind are a "
                        "problem in the export, not in Kestry: re-export from CoPre2 and try "
                        "again.",
                        folder)};
      }
      // A check that fails before the package is written still leaves the run's record: the
      // manifest and the report that name the check, which the panel offers to open.
      return OutcomeBanner{
          package_was_written(app.run_view)
              ? "STOPPED - a check failed after the package was written"
              : "STOPPED - a check failed; only the manifest and the report were written",
          3,
          window_wording(app.finished->text),
          "NEXT: the report names the check and what to do about it. Most stops of this kind "
          "are a problem in the export, not in Kestry: re-export from CoPre2 and try again."};
    case RunOutcome::Cancelled: {
      if (app.job == Job::Prep) {
        if (auto left = stopped_prep_banner(app, folder)) return std::move(*left);
      }
      const std::string second =
          app.job == Job::Prep
              ? fmt::format(
                    "The steps that finished are kept; the package in {} is not "
                    "complete.",
                    folder)
              : fmt::format("Nothing in {} is finished. Run again before using anything in it.",
                            folder);
      // A stopped package run leaves its files in a folder the user chose, which the Prep
      // start then refuses: the advice sends them to another folder first.
      const bool refused_again =
          app.job == Job::Prep && !app.check_only_run && app.out_verdict == OUT_HAS_FILES_TEXT;
      return OutcomeBanner{"STOPPED - you stopped it",
                           2,
                           second,
                           refused_again
                               ? "NEXT: pick an empty or new folder out (this one holds what the "
                                 "stopped run wrote), then press the button again to run it from "
                                 "the start."
                               : "NEXT: press the button again to run it from the start."};
    }
    case RunOutcome::Failed:
      break;
  }
  if (finished_but_check_failed(app)) return failed_check_banner(app);
  // A re-check that could not read the package offers no press: the form is not set to a run
  // its words name, which stay as the command line says them.
  const std::string said = window_wording(app.finished->text, app.run_view.recheck);
  if (app.finished->refusal) {
    return OutcomeBanner{
        "DID NOT FINISH", 3, said, refusal_advice(*app.finished->refusal, app.job)};
  }
  return OutcomeBanner{
      "DID NOT FINISH",
      3,
      said,
      "NEXT: try once more. If it fails the same way, press Copy details for support and paste "
      "them into an email to your dealer; the run log has everything they need."};
}

}  // namespace

std::optional<OutcomeBanner> outcome_banner(const App& app) {
  auto banner = banner_of_outcome(app);
  if (banner) read_products_place(app, *banner);
  if (banner) {
    if (auto line = first_run_form_line(app)) {
      banner->form_set = std::move(line->text);
      banner->form_set_colour = line->colour;
    }
  }
  // An advice that says to Re-check is followed where it is read: the Re-check button of the
  // form stands folded away under More options.
  if (banner) banner->recheck = banner->advice.find(RECHECK_BUTTON) != std::string::npos;
  // A text that says to press Start while Start is grey says what it waits for, which the
  // bottom bar says too, out of sight of the Result tab on a small screen.
  if (banner && !app.run && app.job != Job::None) {
    const std::string_view start = start_texts(app.job).start_label;
    bool says_press = banner->advice.find(start) != std::string::npos ||
                      banner->second.find(start) != std::string::npos;
    for (const std::string& line : banner->findings) {
      says_press = says_press || line.find(start) != std::string::npos;
    }
    for (const std::string& line : banner->read_where) {
      says_press = says_press || line.find(start) != std::string::npos;
    }
    if (says_press) {
      if (auto reason = start_blocking_reason(app)) {
        banner->start_waits = fmt::format("{} is grey for now: {}", start, *reason);
      }
    }
  }
  return banner;
}

std::string refusal_advice(RunRefusal refusal, Job job) {
  const std::string_view again = start_texts(job).start_label;
  switch (refusal) {
    case RunRefusal::ExportFiles:
      return fmt::format(
          "NEXT: the export lacks a file Kestry needs, or holds one it cannot read or use; the "
          "line above names the file and what is wrong with it. Export the capture from CoPre2 "
          "again (AUTOSOLVE) so that the file is there and whole, or pick the export folder that "
          "holds it as the folder in, then press {} again.",
          again);
    case RunRefusal::PackageFiles:
      return "NEXT: the package lacks a file a re-check needs, or holds one it cannot read; the "
             "line above names it. A package whose manifest or frames.csv has been changed "
             "cannot be vouched for: write it afresh with Make the package into a new folder "
             "out, then re-check that one.";
    case RunRefusal::MeshFiles:
      return fmt::format(
          "NEXT: the folder in is not a mesh export as CoPre2 writes it, or it lacks a file the "
          "orthomosaic needs, or holds one it cannot read; the line above names it. Pick the "
          "mesh's Model folder (it has metadata.xml and an OBJ folder inside) as the folder in, "
          "or export the mesh from CoPre2 again, then press {} again.",
          again);
    case RunRefusal::CrdFile:
      return fmt::format(
          "NEXT: placing the mesh on the ground needs the job's .crd file, which holds the "
          "coordinate system the operator set in CoPre2, in the mesh's folder or the folder "
          "above it; the line above says what Kestry found there. Copy the job's .crd there "
          "from the job's CoPre2 project folder, or choose As scanned, which needs no .crd, then "
          "press {} again.",
          again);
    case RunRefusal::OrthoGrid:
      return fmt::format(
          "NEXT: the pixel size and the area ask for an image Kestry cannot make; the line "
          "above says why. Choose a larger Pixel size on the ground, or a smaller or corrected "
          "area under Only this area, then press {} again.",
          again);
    case RunRefusal::TileFolder:
      return fmt::format(
          "NEXT: the folder in is not the folder of one mesh's OBJ tiles; the line above names "
          "the folder to pick instead. Pick it as the folder in, then press {} again.",
          again);
    case RunRefusal::TileFiles:
      return fmt::format(
          "NEXT: a tile, its material file or the mesh's metadata.xml holds something the "
          "merge cannot take; the line above names the file, the line in it and what is wrong. "
          "Export the mesh from CoPre2 again, or put that file right, then press {} again.",
          again);
    case RunRefusal::FolderOut:
      return fmt::format(
          "NEXT: pick a folder out that lies outside the export, so that the export stays as "
          "CoPre2 wrote it, then press {} again.",
          again);
    case RunRefusal::OutNotWritable:
      return fmt::format(
          "NEXT: the system would not let Kestry write the file the line above names, so "
          "pressed again as it is, the run ends the same way. Make the folder that holds it "
          "writable for you (in your file manager: Properties, then Permissions), or choose "
          "another folder out; then press {} again.",
          again);
    case RunRefusal::DiskFull:
      return fmt::format(
          "NEXT: the disk that holds the file the line above names is full (or your quota on "
          "it is used up), so pressed again as it is, the run ends the same way. Free space on "
          "that disk, or choose a folder out on another disk with room; then press {} again. "
          "The line above says what of an earlier package is left.",
          again);
    case RunRefusal::RawCapture:
      return fmt::format(
          "NEXT: the raw capture folder under More options is not this scan's, or holds no "
          "capture Kestry can read; the line above says what differs. Pick this scan's raw "
          "capture folder there, or untick Raw capture folder, then press {} again.",
          again);
    case RunRefusal::Stated:
      break;
  }
  return fmt::format(
      "NEXT: the line above says what Kestry refused and what to put right. Do that, then press "
      "{} again; pressed as it is, the run ends the same way.",
      again);
}

TabIntro checks_tab_intro(const App& app) {
  if (app.run_view.recheck) {
    return {
        "A re-check runs no check again: these are the verdicts the run that wrote this "
        "package recorded in its manifest. A TRIP among them stands as the package's verdict.",
        "The verdicts in the package's manifest appear here once the re-check has read it."};
  }
  if (app.finished && app.finished->outcome == RunOutcome::GuardTripped &&
      package_was_written(app.run_view)) {
    return {
        "Kestry checks the export against itself before writing anything, and checks what it "
        "wrote afterwards. The check that failed here came after the package was written: its "
        "files are on disk, but do not use them; the report says what to do.",
        "Every check's verdict appears here once the run reaches it."};
  }
  // A run that wrote nothing wrote no report either.
  if (app.finished && app.finished->wrote_nothing) {
    return {
        "Kestry checks the export against itself before writing anything. A failed check stops "
        "the run and names the problem; the line under it says what to do.",
        "Every check's verdict appears here once the run reaches it."};
  }
  return {
      "Kestry checks the export against itself before writing anything. A failed check stops "
      "the run and names the problem; the report says what to do.",
      "Every check's verdict appears here once the run reaches it."};
}

std::optional<std::string> checks_row_what_to_do(const GuardVerdict& verdict, const App& app) {
  if (verdict.status != GuardStatus::Trip) return std::nullopt;
  if (app.finished && app.finished->wrote_nothing) {
    return guard_what_to_do(verdict.id, TRIP_DETAILS_INSTEAD);
  }
  return guard_what_to_do(verdict.id);
}

TabIntro files_tab_intro(const App& app) {
  if (app.run_view.recheck) {
    return {
        "A re-check writes nothing: it reads back every file the package's manifest lists and "
        "compares each with the export, or with the package's own frames.csv when the export "
        "is no longer there.",
        "What it found in those files is in the Log and Result tabs."};
  }
  if (app.check_only_run && app.finished) {
    return {"Check only writes no package, so no software's folder of files was written.",
            "What the check wrote is counted below."};
  }
  return {
      "Each piece of software gets its own folder of files. Anything Kestry declined to write "
      "is listed with the reason.",
      "Each folder reports here as it is written."};
}

std::optional<int> progress_bar_slot(const App& app) {
  if (app.run) return 4;
  if (!app.finished) return std::nullopt;
  // Check only's folder re-checked: the checks held, as its green banner says.
  if (app.run_view.recheck_verdict && app.run_view.recheck_verdict->checked_only) return 1;
  return outcome_slot(app.finished->outcome);
}

int log_line_colour(const RunLine& line) {
  const std::string_view text = line.text;
  if (contains(text, "[TRIP]") || text.starts_with("  FAIL")) return 3;
  if (contains(text, "[WARN]") || contains(text, "warning:") || contains(text, "refused:")) {
    return 2;
  }
  if (contains(text, "[PASS]")) return 1;
  return 9;
}

std::string verdict_number_text(double value) {
  return std::isfinite(value) ? format_fixed(value, 6) : std::string("n/a");
}

OrthoRunFacts ortho_facts(const App& app) {
  if (app.last_run && app.last_run->job == Job::Ortho && app.last_run->ortho) {
    return *app.last_run->ortho;
  }
  return ortho_run_facts(app.mesh_probe, app.settings.ortho);
}

std::string ortho_tif_name(const App& app) { return ortho_facts(app).name + ".tif"; }

std::uint64_t files_tab_count(const App& app) {
  // A run that left the folder as it found it counts what it wrote, not what was there: a
  // count of the earlier run's files would stand beside "nothing was written".
  if (app.finished && app.run_view.files_in_folder && !left_folder_as_found(*app.finished)) {
    return *app.run_view.files_in_folder;
  }
  std::uint64_t written = 0;
  for (const TargetResult& target : app.run_view.targets) written += target.files_written;
  return written;
}

std::optional<std::string> files_in_folder_text(const App& app) {
  const auto& count = app.run_view.files_in_folder;
  if (!count || !app.finished) return std::nullopt;
  if (app.finished->folder_left == FolderLeft::Nothing) {
    return fmt::format("This run wrote nothing but its log, {}: it is the only file in {}.",
                       RUN_LOG_FILE_NAME,
                       output_folder_text(app));
  }
  if (left_folder_as_found(*app.finished)) {
    return fmt::format(
        "This run wrote nothing but its log: the {} {} in {} are an earlier "
        "run's, left as they were.",
        format_thousands(*count),
        *count == 1 ? "file" : "files",
        output_folder_text(app));
  }
  if (app.check_only_run) {
    return fmt::format("In all, {} {} in {}: {}. Check only writes no package.",
                       format_thousands(*count),
                       *count == 1 ? "file" : "files",
                       output_folder_text(app),
                       CHECK_ONLY_RECORD);
  }
  if (app.finished->outcome == RunOutcome::GuardTripped && !package_was_written(app.run_view)) {
    return fmt::format("In all, {} {} in {}: {}. A run a check stopped writes no package.",
                       format_thousands(*count),
                       *count == 1 ? "file" : "files",
                       output_folder_text(app),
                       TRIP_RECORD);
  }
  return fmt::format(
      "In all, {} {} in {}: the photos, masks, report and run log as well as the "
      "folders above.",
      format_thousands(*count),
      *count == 1 ? "file" : "files",
      output_folder_text(app));
}

std::string window_wording(std::string_view text, bool prep_runs_as_commands) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> VERIFY_WORDS = {{
      {"kestry verify calls the folder", "a Re-check calls the folder"},
      {"kestry verify of that folder", "a Re-check of that folder"},
  }};
  // The longer phrasings first, so that a shorter one does not take part of them.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> WORDS = {{
      // What a run that stopped or failed after writing left in the folder out.
      {"Run the same kestry prep again into this folder",
       "Press Make the package again with this folder as the folder out"},
      {"Run the same kestry prep again into", "Press Make the package again with the folder out"},
      {"run the same kestry prep again into", "press Make the package again with the folder out"},
      {"kestry verify calls the folder", "a Re-check calls the folder"},
      {"kestry verify of that folder", "a Re-check of that folder"},
      {"choose another --out", "choose another folder out"},
      {"Run kestry prep again", "Press Make the package again"},
      {"run kestry prep again", "press Make the package again"},
      {"Use --images copy", "Choose Make tagged copies under Photos"},
      {"use --images copy", "choose Make tagged copies under Photos"},
      {"--images copy", "Make tagged copies (under Photos)"},
      {"--images link", "Untagged links, no EXIF (under Photos)"},
      // Where the mode names the package or the run, the form's words cannot stand in its place.
      {"this --images none package",
       "this package, made with No photos, files only (under Photos),"},
      {"built --images none", "made with No photos, files only (under Photos)"},
      {"--images none", "No photos, files only (under Photos)"},
      {"--masks rim", "Standard (rim) masks"},
      // The raw capture is a field and a box under More options.
      {"leave --raw out", "untick Raw capture folder under More options"},
      {"refused: --raw ", "refused: the raw capture folder "},
  }};
  using Words = std::span<const std::pair<std::string_view, std::string_view>>;
  const Words words = prep_runs_as_commands ? Words(VERIFY_WORDS) : Words(WORDS);
  const auto reworded = [&](std::string_view prose) {
    std::string out(prose);
    for (const auto& [from, to] : words) {
      for (std::size_t at = out.find(from); at != std::string::npos;
           at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
      }
    }
    return out;
  };
  // A command the text offers is left as the program wrote it, to be pasted as it stands.
  std::string out;
  std::size_t from = 0;
  for (const TextSpan& command : offered_command_spans(text)) {
    out += reworded(text.substr(from, command.begin - from));
    out += text.substr(command.begin, command.end - command.begin);
    from = command.end;
  }
  out += reworded(text.substr(from));
  return out;
}

std::vector<std::string> result_file_names(const App& app) {
  std::vector<std::string> names{"kestry-gui.log"};
  if (app.job == Job::Prep) {
    names.emplace_back("README.txt");
    names.emplace_back("kestry-report.html");
  } else if (app.job == Job::Ortho) {
    names.push_back(ortho_tif_name(app));
  }
  return names;
}

const LastRun* last_run_on_screen(const App& app) {
  if (!app.last_run || app.job == Job::None) return nullptr;
  if (app.last_run->job != app.job) return nullptr;
  if (!app.run && !app.finished) return nullptr;
  return &*app.last_run;
}

std::optional<std::filesystem::path> result_file_path(const App& app, std::string_view name) {
  if (last_run_on_screen(app) == nullptr) return std::nullopt;
  // Only the run log there is this run's: the rest is the earlier run's it left as it was.
  if (app.finished && app.finished->wrote_nothing && name != RUN_LOG_FILE_NAME) {
    return std::nullopt;
  }
  // While a package run is on, README.txt and the report in its folder are an earlier run's,
  // which this run is replacing: opened then, they would pass for this run's. They open once
  // the run has ended.
  if (app.run && app.job == Job::Prep && name != RUN_LOG_FILE_NAME) return std::nullopt;
  // README.txt is the way into a package to use; one that failed its check, or a re-check, is
  // not to be used. The report, which says what failed, still opens.
  if (result_file_withheld(app, name)) return std::nullopt;
  if (std::find(app.result_files.begin(), app.result_files.end(), name) == app.result_files.end()) {
    return std::nullopt;
  }
  return app.last_run->out_dir / std::string(name);
}

std::optional<std::string> result_file_withheld(const App& app, std::string_view name) {
  if (name == README_FILE_NAME && package_not_to_use(app)) {
    return "README.txt is the way into a package to use, and the panel says not to use this "
           "one.";
  }
  if (name == REPORT_FILE_NAME && report_contradicts_panel(app)) {
    return app.run_view.recheck
               ? "The report in this folder is the one its run wrote, before this re-check "
                 "found the faults the Result tab lists; it still reads as that run found the "
                 "package."
               : "The report in this folder is the one the run that wrote the package wrote, "
                 "before files went missing from it; it still reads as that run found the "
                 "package. Re-check the package to see what is wrong.";
  }
  return std::nullopt;
}

void probe_result_files(App& app) {
  app.result_files.clear();
  app.result_dir_exists = false;
  if (last_run_on_screen(app) == nullptr) return;
  std::error_code error;
  app.result_dir_exists = std::filesystem::is_directory(app.last_run->out_dir, error);
  if (!app.result_dir_exists) return;
  for (std::string& name : result_file_names(app)) {
    if (std::filesystem::is_regular_file(app.last_run->out_dir / name, error)) {
      app.result_files.push_back(std::move(name));
    }
  }
}

void refresh_result_files(App& app) {
  const LastRun* last = last_run_on_screen(app);
  std::string key = last != nullptr ? display_path(last->out_dir) : std::string();
  for (const std::string& name : result_file_names(app)) {
    key += '\x01';
    key += name;
  }
  const auto now = app.services.now ? app.services.now() : std::chrono::steady_clock::now();
  if (key == app.result_probe_key) {
    if (!app.run) return;
    if (app.results_probed_at && now - *app.results_probed_at < std::chrono::milliseconds(500)) {
      return;
    }
  }
  if (app.run && app.services.redraw_after) {
    app.services.redraw_after(std::chrono::milliseconds(500));
  }
  probe_result_files(app);
  app.result_probe_key = std::move(key);
  app.results_probed_at = now;
}

std::string support_details_text(const App& app) {
  std::string text = fmt::format("Kestry {}\n", GUI_VERSION);
  if (app.job != Job::None) {
    std::string_view in;
    std::string_view out;
    switch (app.job) {
      case Job::Prep:
        in = app.settings.prep.export_dir;
        out = app.settings.prep.out_dir;
        break;
      case Job::Ortho:
        in = app.settings.ortho.in_dir;
        out = app.settings.ortho.out_dir;
        break;
      case Job::Combine:
        in = app.settings.combine.in_dir;
        out = app.settings.combine.out_dir;
        break;
      case Job::None:
        break;
    }
    text += fmt::format("job: {}\nfolder in:  {}\nfolder out: {}\n", job_title(app.job), in, out);
  }
  text += fmt::format("command: {}\n", app.last_run ? app.last_run->command_line : std::string());
  if (app.finished) {
    text += fmt::format("result: {} in {} s, exit code {}\n{}\n",
                        run_outcome_label(app.finished->outcome),
                        format_fixed(app.finished->seconds, 1),
                        app.finished->exit_code,
                        app.finished->text);
  }
  text += "\nlast log lines\n";
  const auto& lines = app.run_view.lines;
  const std::size_t first = lines.size() > 40 ? lines.size() - 40 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (lines[i].from_stderr) text += "[stderr] ";
    text += lines[i].text;
    text += '\n';
  }
  return text;
}

std::string photos_headline(const ImagesSummary& images) {
  const std::string count = format_thousands(images.in_place ? images.rewritten : images.images);
  const Delivery delivery = delivery_of(images);
  if (delivery.asked == "copy") {
    return count + " tagged copies written; the export was not touched.";
  }
  if (delivery.asked == "in-place") {
    if (!delivery.fell_back) return count + " photos tagged in place; no copies made.";
    if (images.hard_linked == 0) {
      return count +
             " photos tagged in place, and tagged copies of them written to the images "
             "folder: no link could be made there.";
    }
    return fmt::format(
        "{} photos tagged in place; {} linked into the images folder, and {} copied there where "
        "no link could be made.",
        count,
        format_thousands(images.hard_linked),
        format_thousands(images.copied));
  }
  if (delivery.asked == "link") {
    if (!delivery.fell_back) return count + " photos linked, not tagged.";
    if (images.hard_linked == 0) {
      return count + " photos copied, not tagged: no link could be made in the images folder.";
    }
    return fmt::format("{} photos linked and {} copied where no link could be made, not tagged.",
                       format_thousands(images.hard_linked),
                       format_thousands(images.copied));
  }
  return "No photos written.";
}

std::string photos_record_line(const ImagesSummary& images) {
  return fmt::format(
      "{} of {}: mode {} (asked for {}), {}, {} hard-linked, {} copied, {} already tagged, {} "
      "fell back to a copy",
      images.in_place ? images.rewritten : images.images,
      images.images,
      images.mode,
      images.requested,
      images.tagged ? "EXIF+XMP" : "no EXIF",
      images.hard_linked,
      images.copied,
      images.already_tagged,
      images.fell_back);
}

std::optional<std::string> open_with_desktop(const std::filesystem::path& path,
                                             std::function<void(std::string)> failed) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  const std::string target = absolute.string();
  if (!std::filesystem::exists(absolute, error)) {
    return fmt::format("{} could not be opened: it is not there any more.", target);
  }
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int code = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (code != 0) {
    return fmt::format("{} could not be opened: {}", target, std::strerror(code));
  }
  // xdg-open hands the path to the desktop's handler and ends; its exit is collected here so
  // that it leaves no zombie, without holding up the window. An exit other than 0 is the
  // desktop saying it could not open the path.
  std::thread([pid, target, failed = std::move(failed)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (!failed) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    failed(fmt::format(
        "{} could not be opened: the desktop found no program to open it with (xdg-open ended "
        "with code {}). Open it from your file manager.",
        target,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }).detach();
  return std::nullopt;
}

void open_result(App& app, const std::filesystem::path& path) {
  auto failures = app.open_failures;
  auto redraw = app.services.redraw;
  auto said = open_with_desktop(path, [failures, redraw](std::string text) {
    {
      std::lock_guard lock(failures->mutex);
      failures->texts.push_back(std::move(text));
    }
    if (redraw) redraw();
  });
  if (said) {
    set_status(app, std::move(*said));
  } else if (app.job == Job::None) {
    app.home_status.reset();
  } else {
    app.status.reset();
  }
}

void take_open_failures(App& app) {
  std::vector<std::string> texts;
  {
    std::lock_guard lock(app.open_failures->mutex);
    texts.swap(app.open_failures->texts);
  }
  if (!texts.empty()) set_status(app, std::move(texts.back()));
}

}  // namespace kestry
