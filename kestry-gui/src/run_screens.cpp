/*
 * Draws the start bar, the re-check control and the readout of a run with ImGui, rebuilding them
 * from App on each call. app.run tells whether a run is in progress, app.finished holds the result
 * of an ended one, and app.run_view supplies steps, activity and output lines. A click acts at
 * once through a start function or the run's handle, so app.run can change halfway through the
 * start bar and is tested again there. The functions need an open ImGui frame and pop whatever
 * colours, fonts and disabled states they push.
 */
#include "run_screens.h"

#include "base/number_text.h"
#include "combine_start.h"
#include "prep_start.h"
#include "recheck_start.h"
#include "run/run_prep.h"
#include "run_start.h"
#include "ui_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

namespace kestry {
namespace {

ImVec4 slot(const App& app, int number) {
  // Looked up at each use, so a change of theme shows the next time something is drawn. A number
  // outside 1 to 11 throws.
  return to_imgui_colour(palette_for(app.effective_theme).slot(number));
}

void coloured_text(const App& app, int colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, colour));
  // Passed through "%s" so that a percent sign in the text is not taken as a format directive.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void hover_text(std::string_view text) {
  // Without this flag a disabled item would count as not hovered, and the reason why the start
  // button is blocked would show no tooltip.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // A string_view need not end in a null character, so its length goes along as the precision.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

// A button as wide as the bar and 40 points tall.
bool wide_button(const char* label, UiState& ui) {
  return ImGui::Button(label, ImVec2(-1.0F, 40.0F * ui.pixels_per_point));
}

// "m:ss" of whole seconds.
std::string elapsed_text(double seconds) {
  // Converting a double that does not fit the integer is undefined, hence the cap just below 2^64.
  // NaN, infinity and negative values become 0.
  const auto whole = std::isfinite(seconds) && seconds > 0.0
                         ? static_cast<std::uint64_t>(std::min(seconds, 1.8e19))
                         : std::uint64_t{0};
  // Minutes are not split into hours: 125.9 seconds show as "2:05", 3725 as "62:05".
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// Indexed by a step's stage number, so the order must match that numbering; at() throws for a
// stage without a title.
constexpr std::array<const char*, 8> STAGE_TITLES = {
    "Read the export",
    "Work out the coordinate system",
    "Build the ground surface from the point cloud",
    "Make the photo masks",
    "Write the files for your software",
    "Tag the photos",
    "Check everything that was written",
    "Write the report",
};

// Returns the text and sets `colour` to a palette slot on every path. A run in progress takes
// precedence over an earlier result.
std::string headline(const App& app, int& colour) {
  if (!app.run) {
    if (!app.finished) {
      colour = 8;
      return "Ready when you are.";
    }
    const std::string took = elapsed_text(app.finished->seconds);
    switch (app.finished->outcome) {
      case RunOutcome::Pass:
        colour = 1;
        return "Done in " + took;
      case RunOutcome::GuardTripped:
        colour = 3;
        return "Stopped: a check failed";
      case RunOutcome::Cancelled:
        colour = 2;
        return "Stopped after " + took;
      case RunOutcome::Failed:
        break;
    }
    colour = 3;
    return "Did not finish";
  }
  const std::string took = elapsed_text(seconds_since(app.run->started));
  const RunKind kind = app.run->kind;
  if (app.run->handle->stop_requested()) {
    colour = 2;
    const bool at_step =
        kind == RunKind::DryRun || kind == RunKind::Prep || kind == RunKind::Verify;
    return (at_step ? "Stopping after the current step - " : "Stopping - ") + took;
  }
  colour = 4;
  std::string doing = "starting";
  // The most specific source wins: a re-check has fixed words, then comes the reported activity,
  // then the first running step. "starting" stays until one of them applies.
  if (kind == RunKind::Verify) {
    doing = "re-checking the package";
  } else if (app.run_view.activity) {
    doing = *app.run_view.activity;
  } else {
    for (const RunStep& step : app.run_view.steps) {
      if (step.state == StepState::Running) {
        doing = STAGE_TITLES.at(step.stage);
        break;
      }
    }
  }
  return "Working: " + doing + " - " + took;
}

void step_row(const App& app, const RunStep& step, UiState& ui) {
  // These defaults are what a pending step shows; a step not reached keeps their colour.
  const char* mark = "  .";
  std::string detail = "waiting";
  int colour = 8;
  switch (step.state) {
    case StepState::Pending:
      break;
    case StepState::Running:
      mark = " >>";
      detail = "working";
      colour = 4;
      break;
    case StepState::Done:
      mark = " ok";
      detail = "done " + format_fixed(step.seconds, 1) + " s";
      colour = 1;
      break;
    case StepState::NotReached:
      mark = " --";
      detail = "skipped";
      break;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, colour));
  // The marks are three characters each, so in the monospaced font the titles line up.
  ImGui::PushFont(ui.fonts.mono);
  ImGui::TextUnformatted(mark);
  ImGui::PopFont();
  ImGui::SameLine();
  ImGui::TextUnformatted(STAGE_TITLES.at(step.stage));
  ImGui::PopStyleColor();
  ImGui::SameLine();
  const float width = ImGui::CalcTextSize(detail.c_str()).x;
  // Aligns the detail to the right, but never moves it back over a long title: with the edge at
  // 400 and a width of 60 it starts at 340, or at 350 if the title ends there.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(),
                                ImGui::GetWindowContentRegionMax().x - width));
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 7));
  ImGui::TextUnformatted(detail.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

void show_start_bar(App& app, UiState& ui) {
  const float ppp = ui.pixels_per_point;
  const StartTexts& texts = start_texts(app.job);
  ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
  if (!app.run) {
    const auto reason = start_blocking_reason(app.job, input_folder_text(app), input_check_of(app));
    ImGui::BeginDisabled(reason.has_value());
    // Normal, hovered and pressed share the blue of slot 4, so the slot 5 label is drawn on the
    // same fill in all three states. The pop below must match the four pushes.
    ImGui::PushStyleColor(ImGuiCol_Button, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 5));
    const std::string label(texts.start_label);
    const bool start = wide_button(label.c_str(), ui);
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    hover_text(reason ? std::string_view(*reason) : texts.start_hover);
    if (start) {
      if (app.job == Job::Prep) start_prep_run(app, false);
      if (app.job == Job::Combine) start_combine_run(app);
    }
    // The click handled above may just have started a run, in which case a second start must not
    // be offered.
    if (app.job == Job::Prep && !app.run) {
      // ImGui puts its item spacing around the dummy as well; taking that off leaves 4 points of
      // extra gap.
      ImGui::Dummy(ImVec2(0.0F, 4.0F * ppp - ImGui::GetStyle().ItemSpacing.y));
      if (ImGui::Button(std::string(CHECK_ONLY_LABEL).c_str(), ImVec2(-1.0F, 0.0F))) {
        start_prep_run(app, true);
      }
      hover_text(CHECK_ONLY_HOVER);
    }
    if (reason && !app.run) {
      ImGui::PushFont(ui.fonts.small);
      coloured_text(app, 2, *reason);
      ImGui::PopFont();
    }
  } else {
    // Read before the button is drawn, so a click shows as "Stopping..." from the next frame on.
    // The button then stays disabled while the run winds down.
    const bool stopping = app.run->handle->stop_requested();
    ImGui::BeginDisabled(stopping);
    const bool stop = wide_button(stopping ? "Stopping..." : "Stop", ui);
    ImGui::EndDisabled();
    hover_text(texts.stop_hover);
    if (stop) app.run->handle->request_stop();
  }
  if (app.status) {
    ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushFont(ui.fonts.small);
    coloured_text(app, 2, *app.status);
    ImGui::PopFont();
  }
}

void show_recheck_control(App& app, UiState& ui) {
  ImGui::PushFont(ui.fonts.small);
  // The temporary string gives ImGui a null-terminated label and lives until the call has
  // returned.
  ImGui::TextUnformatted(std::string(RECHECK_LABEL).c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  if (ImGui::Button(std::string(RECHECK_BUTTON).c_str())) start_recheck(app);
}

void show_run_readout(App& app, UiState& ui) {
  const float ppp = ui.pixels_per_point;
  int colour = 8;
  const std::string line = headline(app, colour);
  ImGui::PushFont(ui.fonts.heading);
  coloured_text(app, colour, line);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
  const RunView& view = app.run_view;
  if (!view.activity) {
    const auto done = std::count_if(view.steps.begin(), view.steps.end(), [](const RunStep& s) {
      return s.state == StepState::Done;
    });
    // Steps that were not reached leave the total: of 8 steps with 3 done and 2 not reached, the
    // bar reads 3/6 and is half full.
    const auto counted = std::count_if(view.steps.begin(), view.steps.end(), [](const RunStep& s) {
      return s.state != StepState::NotReached;
    });
    // With nothing to count the bar stays empty instead of dividing by zero.
    const float fill =
        counted == 0 ? 0.0F : std::min(1.0F, static_cast<float>(done) / static_cast<float>(counted));
    const std::string text = fmt::format("{}/{} steps", done, counted);
    ImGui::ProgressBar(fill, ImVec2(320.0F * ppp, 0.0F), text.c_str());
    ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
    for (const RunStep& step : view.steps) step_row(app, step, ui);
  } else {
    // An activity that reports no fraction shows an empty bar.
    const float fill = std::clamp(view.fraction.value_or(0.0F), 0.0F, 1.0F);
    ImGui::ProgressBar(fill, ImVec2(320.0F * ppp, 0.0F), view.activity->c_str());
    if (!view.last_line.empty()) {
      ImGui::PushFont(ui.fonts.small);
      coloured_text(app, 7, "Last line: " + view.last_line);
      ImGui::PopFont();
    }
  }
  ImGui::Dummy(ImVec2(0.0F, 8.0F * ppp));
  ImGui::Separator();
  // A zero size takes the space that is left, so the lines scroll while the headline and steps
  // stay put. EndChild is due whatever BeginChild returns, which is why the result is not tested.
  ImGui::BeginChild("##run-lines", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoSavedSettings);
  ImGui::PushFont(ui.fonts.mono);
  ImGuiListClipper clipper;
  // Submits only the lines in view, which keeps a long log cheap to draw. The clipper assumes rows
  // of equal height, so each is drawn unwrapped in one font.
  clipper.Begin(static_cast<int>(view.lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const RunLine& run_line = view.lines[static_cast<std::size_t>(i)];
      ImGui::PushStyleColor(ImGuiCol_Text, slot(app, run_line.from_stderr ? 7 : 9));
      ImGui::TextUnformatted(run_line.text.c_str());
      ImGui::PopStyleColor();
    }
  }
  // Follows new output only if the view is already at the bottom, so a reader who has scrolled up
  // is left in place.
  if (app.run && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0F);
  ImGui::PopFont();
  // Drawn after the clipper has finished, because the wrapped text may take several rows.
  if (app.finished) {
    ImGui::Spacing();
    coloured_text(app, app.finished->outcome == RunOutcome::Pass ? 1 : 3,
                  std::string(run_outcome_label(app.finished->outcome)) + ": " + app.finished->text);
    for (const std::string& result : view.result_lines) ImGui::TextUnformatted(result.c_str());
  }
  ImGui::EndChild();
}

}  // namespace kestry
