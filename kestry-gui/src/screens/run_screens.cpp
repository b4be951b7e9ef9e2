#include "screens/run_screens.h"

#include "app/combine_start.h"
#include "app/form_texts.h"
#include "app/ortho_start.h"
#include "app/prep_start.h"
#include "app/recheck_start.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/number_text.h"
#include "run/run_prep.h"
#include "screens/form_widgets.h"
#include "screens/ui_style.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

namespace kestry {
namespace {

ImVec4 slot(const App& app, int number) {
  return to_imgui_colour(palette_for(app.effective_theme).slot(number));
}

void coloured_text(const App& app, int colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, colour));
  whole_word_text(text);
  ImGui::PopStyleColor();
}

// A button as wide as the bar and 40 points tall.
bool wide_button(const char* label, UiState& ui) {
  return ImGui::Button(label, ImVec2(-1.0F, 40.0F * ui.pixels_per_point));
}

// A stage's name, wrapped within the run area, and its detail right-aligned on the name's line
// when both fit there, else on a line of its own: a narrow or zoomed run area cuts neither.
void step_row_name_and_detail(const App& app, std::string_view name, const std::string& detail) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float name_left = ImGui::GetCursorPosX();
  const float name_width = ImGui::CalcTextSize(name.data(), name.data() + name.size()).x;
  const float detail_width = ImGui::CalcTextSize(detail.c_str()).x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::PushTextWrapPos(right);
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  if (name_left + name_width + spacing + detail_width <= right) ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(name_left, right - detail_width));
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 7));
  ImGui::TextUnformatted(detail.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

void step_row(const App& app, const RunStep& step, UiState& ui) {
  const StepRowLook look = step_row_look(step, app.finished);
  const std::string title(step_title(app.run_view, step.stage));
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, look.colour));
  ImGui::PushFont(ui.fonts.mono);
  ImGui::TextUnformatted(look.mark.c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  step_row_name_and_detail(app, title, look.detail);
  ImGui::PopStyleColor();
}

void show_run_tabs(App& app) {
  const std::vector<std::uint8_t> tabs = run_tabs_for(app.job);
  if (std::find(tabs.begin(), tabs.end(), app.run_panel_tab) == tabs.end()) app.run_panel_tab = 0;
  bool first = true;
  for (const std::uint8_t tab : tabs) {
    std::size_t count = 0;
    switch (tab) {
      case 0:
        count = app.run_view.lines.size();
        break;
      case 1:
        count = app.run_view.verdicts.size();
        break;
      case 2:
        count = files_tab_count(app);
        break;
      default:
        count = app.finished ? 1 : 0;
        break;
    }
    const std::string name(run_tab_name(tab));
    const std::string label = count == 0 ? name : fmt::format("{} ({})", name, count);
    // The tabs wrap onto a second row rather than run past the run area's edge.
    if (!first) same_line_if_fits(button_width(label));
    first = false;
    const bool selected = app.run_panel_tab == tab;
    if (selected)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(label.c_str())) app.run_panel_tab = tab;
    if (selected) ImGui::PopStyleColor();
  }
}

void mono_text(const App& app, int colour, const std::string& text, UiState& ui) {
  ImGui::PushFont(ui.fonts.mono);
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, colour));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void heading_text(const App& app, const char* text, UiState& ui) {
  ImGui::PushFont(ui.fonts.label);
  coloured_text(app, 6, text);
  ImGui::PopFont();
}

// A note of several lines, in the log's monospace text: each line wrapped within the tab, which
// does not scroll sideways, so that none is cut at its edge.
void show_note_lines(const App& app, std::string_view note, int colour, UiState& ui) {
  ImGui::PushFont(ui.fonts.mono);
  ImGui::PushStyleColor(ImGuiCol_Text, slot(app, colour));
  std::size_t start = 0;
  while (start < note.size()) {
    const std::size_t end = note.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? note.size() : end;
    whole_word_text(note.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Opens the path, and puts the outcome in the status line.
// A button of the result strip: on the row of the one before it while the window is wide
// enough, else at the start of the next row, so that a zoomed window loses none of them.
void next_in_strip(std::string_view label) { same_line_if_fits(button_width(label)); }

void action_button(App& app,
                   const std::string& label,
                   const std::optional<std::filesystem::path>& path,
                   const std::optional<std::string>& withheld = std::nullopt) {
  next_in_strip(label);
  ImGui::BeginDisabled(!path.has_value());
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::EndDisabled();
  if (!path && withheld) hover_tooltip(*withheld);
  if (clicked && path) open_result(app, *path);
}

// Open output folder, the job's own files, and the run log, side by side.
void open_buttons(App& app) {
  ImGui::BeginDisabled(!app.result_dir_exists);
  const bool folder = ImGui::Button("Open output folder");
  ImGui::EndDisabled();
  if (const LastRun* last = last_run_on_screen(app); folder && last) {
    open_result(app, last->out_dir);
  }
  if (app.job == Job::Prep) {
    action_button(app,
                  "Open README.txt",
                  result_file_path(app, "README.txt"),
                  result_file_withheld(app, "README.txt"));
    action_button(app,
                  "Open the report",
                  result_file_path(app, "kestry-report.html"),
                  result_file_withheld(app, "kestry-report.html"));
  }
  if (app.job == Job::Ortho) {
    const std::string name = ortho_tif_name(app);
    action_button(app, "Open " + name, result_file_path(app, name));
  }
  action_button(app, "Open run log", result_file_path(app, "kestry-gui.log"));
}

void show_log_body(const App& app, UiState& ui) {
  const RunView& view = app.run_view;
  if (view.lines.empty()) {
    coloured_text(
        app,
        7,
        "Everything the tool says appears here, and is saved to kestry-gui.log in the folder out.");
    return;
  }
  // Each line wrapped at the tab's width, as the rows kept from the frame before break it: the
  // tab scrolls down only, and a long path or WKT line is not cut at its edge.
  ImGui::PushFont(ui.fonts.mono);
  update_log_rows(
      ui.log_rows,
      view,
      std::max(ImGui::GetContentRegionAvail().x, 1.0F),
      ImGui::GetFontSize(),
      // Not rounded to whole pixels: the words of a line measured apart add up
      // to the line's width.
      [](std::string_view piece) {
        return ImGui::GetFont()
            ->CalcTextSizeA(
                ImGui::GetFontSize(), FLT_MAX, 0.0F, piece.data(), piece.data() + piece.size())
            .x;
      });
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(ui.log_rows.rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const LogRow& row = ui.log_rows.rows[static_cast<std::size_t>(i)];
      ImGui::PushStyleColor(ImGuiCol_Text, slot(app, log_line_colour(line_of_row(view, row))));
      const std::string_view text = row_text(view, row);
      ImGui::TextUnformatted(text.data(), text.data() + text.size());
      ImGui::PopStyleColor();
    }
  }
  ImGui::PopFont();
}

void show_checks_body(const App& app, UiState& ui) {
  const TabIntro texts = checks_tab_intro(app);
  ImGui::PushFont(ui.fonts.small);
  coloured_text(app, 7, std::string(texts.intro));
  ImGui::PopFont();
  if (app.run_view.verdicts.empty()) {
    coloured_text(app, 8, std::string(texts.empty));
    return;
  }
  for (const GuardVerdict& verdict : app.run_view.verdicts) {
    int colour = 1;
    const char* word = "PASS";
    if (verdict.status == GuardStatus::Warn) {
      colour = 2;
      word = "WARN";
    } else if (verdict.status == GuardStatus::Trip) {
      colour = 3;
      word = "TRIP";
    }
    mono_text(app, colour, word, ui);
    ImGui::SameLine();
    mono_text(app, 6, format_guard(verdict.id), ui);
    ImGui::SameLine();
    mono_text(
        app, 6, fmt::format("= {} {}", verdict_number_text(verdict.value), verdict.unit_label), ui);
    ImGui::SameLine();
    mono_text(
        app,
        7,
        fmt::format("threshold {} {}", verdict_number_text(verdict.threshold), verdict.unit_label),
        ui);
    coloured_text(app, 6, window_wording(verdict.message));
    if (auto next = checks_row_what_to_do(verdict, app)) coloured_text(app, 7, *next);
  }
}

void show_files_body(const App& app) {
  const TabIntro texts = files_tab_intro(app);
  coloured_text(app, 7, std::string(texts.intro));
  if (app.run_view.targets.empty()) {
    coloured_text(app, 8, std::string(texts.empty));
    if (auto all = files_in_folder_text(app)) coloured_text(app, 7, *all);
    return;
  }
  for (const TargetResult& target : app.run_view.targets) {
    ImGui::TextUnformatted(std::string(target_display_name(target.target)).c_str());
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 1));
    ImGui::Text("%s files written", std::to_string(target.files_written).c_str());
    ImGui::PopStyleColor();
    if (!target.refusals.empty()) {
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 2));
      ImGui::Text("%zu refused", target.refusals.size());
      ImGui::PopStyleColor();
    }
    for (const std::string& refusal : target.refusals) coloured_text(app, 2, "refused: " + refusal);
  }
  if (auto all = files_in_folder_text(app)) coloured_text(app, 7, *all);
}

void show_result_body(App& app, UiState& ui) {
  const auto banner = outcome_banner(app);
  if (!banner) {
    coloured_text(
        app, 8, "What the run produced, and what to do with it, appear here when it ends.");
    return;
  }
  const RunView& view = app.run_view;
  ImGui::BeginGroup();
  ImGui::PushFont(ui.fonts.heading);
  coloured_text(app, banner->colour, banner->banner);
  ImGui::PopFont();
  coloured_text(app, 6, banner->second);
  // Wrapped within the tab, so that a long path in them reads whole, and above the advice,
  // which speaks of them.
  for (const std::string& line : banner->read_where) coloured_text(app, 2, line);
  for (const std::string& finding : banner->findings) coloured_text(app, 3, finding);
  for (const std::string& line : banner->products) coloured_text(app, 6, line);
  if (banner->warning) coloured_text(app, 2, *banner->warning);
  open_buttons(app);
  coloured_text(app, 7, banner->advice);
  if (banner->form_set) coloured_text(app, banner->form_set_colour, *banner->form_set);
  if (banner->start_waits) coloured_text(app, 2, *banner->start_waits);
  // The button the advice names, under it: the form's own is folded away under More options.
  // Pressed, the re-check starts once this outcome has been drawn whole, as it clears it.
  bool recheck = false;
  if (banner->recheck) {
    ImGui::BeginDisabled(app.run.has_value());
    recheck = ImGui::Button(std::string(RECHECK_BUTTON).c_str());
    ImGui::EndDisabled();
  }
  ImGui::PushFont(ui.fonts.small);
  coloured_text(
      app,
      8,
      fmt::format(
          "{} s, exit code {}", format_fixed(app.finished->seconds, 1), app.finished->exit_code));
  ImGui::PopFont();
  ImGui::EndGroup();
  const ImVec2 low = ImGui::GetItemRectMin();
  const ImVec2 high = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(low.x - 4.0F, low.y - 4.0F),
                                      ImVec2(high.x + 4.0F, high.y + 4.0F),
                                      ImGui::GetColorU32(ImGuiCol_Border));
  ImGui::Spacing();
  const RunOutcome outcome = app.finished->outcome;
  if ((outcome == RunOutcome::GuardTripped || outcome == RunOutcome::Failed) &&
      !view.lines.empty()) {
    heading_text(app, "Last lines from the tool", ui);
    const std::size_t first = view.lines.size() > 12 ? view.lines.size() - 12 : 0;
    // Wrapped, unlike the Log tab's lines: this tab does not scroll sideways.
    ImGui::PushFont(ui.fonts.mono);
    for (std::size_t i = first; i < view.lines.size(); ++i) {
      coloured_text(app, log_line_colour(view.lines[i]), view.lines[i].text);
    }
    ImGui::PopFont();
  }
  if (app.job == Job::Prep) {
    if (view.refusal_note) show_note_lines(app, *view.refusal_note, 3, ui);
    if (view.georeference) {
      heading_text(app, "Coordinate system", ui);
      const std::pair<const char*, const std::string*> rows[] = {
          {"class", &view.georeference->class_label},
          {"grid", &view.georeference->crs_label},
          {"residual", &view.georeference->residual},
      };
      for (const auto& [name, value] : rows) {
        ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 7));
        ImGui::TextUnformatted(name);
        ImGui::PopStyleColor();
        ImGui::SameLine(110.0F * ui.pixels_per_point);
        ImGui::TextUnformatted(value->c_str());
      }
    }
    if (view.heights) {
      heading_text(app, "Heights", ui);
      coloured_text(app, 6, *view.heights);
    }
    if (view.images) {
      heading_text(app, "Photos", ui);
      coloured_text(app, 6, photos_headline(*view.images));
      ImGui::PushFont(ui.fonts.small);
      coloured_text(app, 8, photos_record_line(*view.images));
      ImGui::PopFont();
    }
    if (view.transport_note) {
      heading_text(app, "For the record: the tool's own summary lines", ui);
      show_note_lines(app, *view.transport_note, 9, ui);
    }
  } else if (!view.result_lines.empty()) {
    heading_text(app, "Files written", ui);
    for (const std::string& line : view.result_lines) {
      mono_text(app, line.starts_with("No ") || line.starts_with("Nothing ") ? 2 : 6, line, ui);
    }
  }
  if (recheck) start_recheck(app);
}

// The bar is filled in the colour of the run: blue while it works, then its outcome's colour.
// Its label stands right of the fill while there is room, else at the bar's right end over
// the fill; the part over the fill is drawn in the colour that reads on it.
void progress_bar(const App& app, const ProgressReadout& readout, float ppp) {
  const auto colour = progress_bar_slot(app);
  if (colour) ImGui::PushStyleColor(ImGuiCol_PlotHistogram, slot(app, *colour));
  const float width = std::min(320.0F * ppp, ImGui::GetContentRegionAvail().x);
  ImGui::ProgressBar(readout.fill, ImVec2(width, 0.0F), "");
  if (colour) ImGui::PopStyleColor();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 low = ImGui::GetItemRectMin();
  ImVec2 high = ImGui::GetItemRectMax();
  low.x += style.FrameBorderSize;
  low.y += style.FrameBorderSize;
  high.x -= style.FrameBorderSize;
  high.y -= style.FrameBorderSize;
  const float fill_end = low.x + (high.x - low.x) * std::clamp(readout.fill, 0.0F, 1.0F);
  const ImVec2 size = ImGui::CalcTextSize(readout.text.c_str());
  const ImVec2 at(std::clamp(fill_end + style.ItemSpacing.x,
                             low.x,
                             std::max(low.x, high.x - size.x - style.ItemInnerSpacing.x)),
                  low.y + std::max(0.0F, (high.y - low.y - size.y) * 0.5F));
  const ImU32 on_frame = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 on_fill =
      colour ? ImGui::GetColorU32(to_imgui_colour(text_colour_on(
                   app.effective_theme, palette_for(app.effective_theme).slot(*colour))))
             : on_frame;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec4 over_fill(low.x, low.y, fill_end, high.y);
  const ImVec4 over_frame(fill_end, low.y, high.x, high.y);
  draw->AddText(nullptr, 0.0F, at, on_fill, readout.text.c_str(), nullptr, 0.0F, &over_fill);
  draw->AddText(nullptr, 0.0F, at, on_frame, readout.text.c_str(), nullptr, 0.0F, &over_frame);
}

void show_report_panel(App& app, UiState& ui) {
  switch (app.run_panel_tab) {
    case 1:
      show_checks_body(app, ui);
      break;
    case 2:
      show_files_body(app);
      break;
    case 3:
      show_result_body(app, ui);
      break;
    default:
      show_log_body(app, ui);
      break;
  }
}

}  // namespace

void show_start_bar(App& app, UiState& ui) {
  const float ppp = ui.pixels_per_point;
  const StartTexts& texts = start_texts(app.job);
  ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
  std::optional<std::string> reason_shown;
  if (!app.run) {
    const auto reason = start_blocking_reason(app);
    note_start_buttons_drawn(app);
    // A press counts by when it began: one that began on Stop, or on these buttons before they
    // could be seen in Stop's place, starts nothing when it is let go.
    const auto press_began = [&app] {
      if (ImGui::IsItemActivated()) app.start_press_counts = start_buttons_take_presses(app);
    };
    ImGui::BeginDisabled(reason.has_value());
    ImGui::PushStyleColor(ImGuiCol_Button, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, slot(app, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, slot(app, 5));
    const std::string label(texts.start_label);
    const bool start = wide_button(label.c_str(), ui);
    press_began();
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    hover_tooltip(reason ? std::string_view(*reason) : texts.start_hover);
    if (start && app.start_press_counts) {
      if (app.job == Job::Prep) start_prep_run(app, false);
      if (app.job == Job::Combine) start_combine_run(app);
      if (app.job == Job::Ortho) start_ortho_run(app);
    }
    if (app.job == Job::Prep && !app.run) {
      ImGui::Dummy(ImVec2(0.0F, 4.0F * ppp - ImGui::GetStyle().ItemSpacing.y));
      // Whatever keeps Start waiting (a folder in or out that cannot serve) refuses a check
      // too, which writes its record into the same folder out: grey beside Start.
      ImGui::BeginDisabled(reason.has_value());
      const bool check = ImGui::Button(std::string(CHECK_ONLY_LABEL).c_str(), ImVec2(-1.0F, 0.0F));
      press_began();
      ImGui::EndDisabled();
      if (check && app.start_press_counts) start_prep_run(app, true);
      hover_tooltip(reason ? std::string_view(*reason) : CHECK_ONLY_HOVER);
    }
    if (reason && !app.run) {
      ImGui::PushFont(ui.fonts.small);
      coloured_text(app, 2, start_reason_shown(app, *reason));
      ImGui::PopFont();
      reason_shown = reason;
    }
  } else {
    const bool stopping = app.run->handle->stop_requested();
    ImGui::BeginDisabled(stopping);
    const bool stop = wide_button(stopping ? "Stopping..." : "Stop", ui);
    ImGui::EndDisabled();
    hover_tooltip(texts.stop_hover);
    if (stop) app.run->handle->request_stop();
  }
  // Check only refused for the reason that already blocks Start says nothing new: the reason
  // stands once under the buttons.
  if (app.status && app.status != reason_shown) {
    ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushFont(ui.fonts.small);
    coloured_text(app, 2, *app.status);
    ImGui::PopFont();
  }
}

void show_recheck_control(App& app, UiState& ui) {
  ImGui::PushFont(ui.fonts.small);
  ImGui::TextUnformatted(std::string(RECHECK_LABEL).c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  if (ImGui::Button(std::string(RECHECK_BUTTON).c_str())) start_recheck(app);
}

void show_run_readout(App& app, UiState& ui) {
  const float ppp = ui.pixels_per_point;
  const Headline headline = run_headline(app);
  ImGui::PushFont(ui.fonts.heading);
  coloured_text(app, headline.colour, headline.text);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
  const RunView& view = app.run_view;
  progress_bar(app, progress_readout(app), ppp);
  if (!view.activity) {
    ImGui::Dummy(ImVec2(0.0F, 6.0F * ppp));
    for (const RunStep& step : view.steps) step_row(app, step, ui);
  } else if (!view.last_line.empty()) {
    ImGui::PushFont(ui.fonts.small);
    coloured_text(app, 7, "Last line: " + view.last_line);
    ImGui::PopFont();
  }
  ImGui::Dummy(ImVec2(0.0F, 8.0F * ppp));
  show_run_tabs(app);
  ImGui::Separator();
  // Each tab scrolls on its own: the log can stay at its newest line while the Result tab
  // shows its banner at the top. Every tab wraps its lines, so none scrolls sideways.
  const std::string body = fmt::format("##run-tab-body-{}", app.run_panel_tab);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
  // At least 64 points tall: in a short, zoomed window the run area scrolls instead.
  const float body_height = ImGui::GetContentRegionAvail().y < 64.0F * ppp ? 64.0F * ppp : 0.0F;
  ImGui::BeginChild(body.c_str(), ImVec2(0.0F, body_height), false, flags);
  if (app.run_panel_tab == 3 && app.result_tab_from_top) {
    ImGui::SetScrollY(0.0F);
    app.result_tab_from_top = false;
  }
  show_report_panel(app, ui);
  if (app.run_panel_tab == 0 && log_goes_to_end(ui.log_scroll,
                                                ImGui::GetScrollY(),
                                                ImGui::GetScrollMaxY(),
                                                app.run.has_value(),
                                                app.log_tab_to_end)) {
    ImGui::SetScrollHereY(1.0F);
    app.log_tab_to_end = false;
  }
  ImGui::EndChild();
}

void result_actions_strip(App& app, UiState& ui) {
  ImGui::Dummy(ImVec2(0.0F, 4.0F * ui.pixels_per_point - ImGui::GetStyle().ItemSpacing.y));
  open_buttons(app);
  const LastRun* last = last_run_on_screen(app);
  const std::string command = last ? last->command_line : std::string();
  next_in_strip("Copy the command line");
  ImGui::BeginDisabled(command.empty());
  const bool copy_command = ImGui::Button("Copy the command line");
  ImGui::EndDisabled();
  hover_tooltip(command);
  if (copy_command) {
    ImGui::SetClipboardText(command.c_str());
    set_status(app, "The command line for this run is on the clipboard.");
  }
  next_in_strip("Copy details for support");
  ImGui::BeginDisabled(!app.finished.has_value());
  const bool copy_details = ImGui::Button("Copy details for support");
  ImGui::EndDisabled();
  hover_tooltip("Everything a dealer needs to read this run, on the clipboard.");
  if (copy_details) {
    ImGui::SetClipboardText(support_details_text(app).c_str());
    set_status(app,
               "The run's details are on the clipboard. Paste them into an email to your dealer.");
  }
  ImGui::Dummy(ImVec2(0.0F, 4.0F * ui.pixels_per_point - ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace kestry
