/*
 * Stacks the window's regions from top to bottom, placing them by heights measured while drawing.
 * ImGui needs a region's height before its content is known, so bands and the start bar are laid
 * out with the height stored in UiState, measured as they draw, and stored again. A changed height
 * sets layout_moved and asks for a redraw, and draw_frame in window.cpp then repeats the layout,
 * up to its limit. Sizes in UiState and the style are pixels except job_panel_width, which is in
 * points and is multiplied by pixels_per_point on use.
 */
#include "screens/screens.h"

#include "screens/home_view.h"
#include "screens/job_form.h"
#include "screens/run_screens.h"
#include "screens/ui_style.h"

#include <algorithm>
#include <string>

#include <imgui.h>

namespace kestry {
namespace {

// Without AlwaysUseWindowPadding, ImGui gives a borderless child region no padding, and the
// WindowPadding pushed below would have no effect.
constexpr ImGuiWindowFlags REGION_FLAGS =
    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoSavedSettings;

ImVec4 slot_colour(const App& app, int slot) {
  return to_imgui_colour(palette_for(app.effective_theme).slot(slot));
}

// Where the content drawn so far in the current region ends, with its bottom padding.
float content_height() {
  // After an item the cursor already stands one ItemSpacing further down, so that gap is taken off
  // before the padding is added: a cursor at 47 with spacing 7 and padding 10 gives 50.
  return ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y +
         ImGui::GetStyle().WindowPadding.y;
}

// A full-width band whose height follows its content: it is measured in each frame and used
// in the next one; a frame that measured a new height is laid out again before it is shown.
template <class Draw>
void band(const char* id, float& height, float min_height, ImVec4 fill, UiState& ui, Draw draw) {
  const float ppp = ui.pixels_per_point;
  // Zero means not yet measured: refresh_look resets both band heights to it when the fonts are
  // rebuilt.
  if (height <= 0.0F) height = min_height;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0F * ppp, 10.0F * ppp));
  ImGui::BeginChild(id, ImVec2(0.0F, height), false, REGION_FLAGS | ImGuiWindowFlags_NoScrollbar);
  draw();
  // Must be read before EndChild, while the cursor still belongs to the band.
  const float measured = std::max(content_height(), min_height);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (measured != height) {
    height = measured;
    ui.layout_moved = true;
    if (ui.redraw != nullptr) ui.redraw->request_redraw();
  }
}

void horizontal_rule(float y, const App& app) {
  // The draw list takes screen coordinates, so the window's position is added to y, which counts
  // from the window's top.
  const ImVec2 origin = ImGui::GetWindowPos();
  const float width = ImGui::GetWindowWidth();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x, origin.y + y),
                                      ImVec2(origin.x + width, origin.y + y),
                                      ImGui::GetColorU32(slot_colour(app, 8)));
}


void draw_job_panel(App& app, UiState& ui) {
  // The form above, the start bar at the panel's foot, its height measured as it is drawn.
  const float form_height =
      std::max(ImGui::GetContentRegionAvail().y - ui.start_bar_height, 40.0F * ui.pixels_per_point);
  // A scroll area of each job's own: its scroll position, and the open or closed "More
  // options" inside it, stay with the job's form.
  const std::string form_id = "##form-" + std::string(job_key(app.job));
  // ImGui keeps a child's state under its id, so one id shared by the jobs would carry the scroll
  // position from one form to another.
  ImGui::BeginChild(form_id.c_str(), ImVec2(0.0F, form_height), false, REGION_FLAGS);
  show_job_form(app, ui);
  ImGui::Dummy(ImVec2(0.0F, 10.0F * ui.pixels_per_point));
  ImGui::EndChild();
  const float top = ImGui::GetCursorPosY();
  show_start_bar(app, ui);
  // Includes the spacing after the bar's last item, which makes up for the gap between form and
  // bar. With 600 pixels free and 80 measured, the form gets 520, the gap 7 and the visible bar
  // 73.
  const float measured = ImGui::GetCursorPosY() - top;
  if (measured != ui.start_bar_height) {
    ui.start_bar_height = measured;
    ui.layout_moved = true;
    if (ui.redraw != nullptr) ui.redraw->request_redraw();
  }
}

// The job panel's right edge, which the user drags between the panel's width limits.
void job_panel_edge(UiState& ui, float height) {
  const float ppp = ui.pixels_per_point;
  ImGui::InvisibleButton("##job-panel-edge", ImVec2(6.0F * ppp, height));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
  // The item stays active while the button is held, even when the pointer leaves the narrow strip.
  // The mouse moves in pixels and the width is in points: 30 pixels at 2 pixels per point widen
  // the panel by 15.
  if (ImGui::IsItemActive()) {
    ui.job_panel_width = std::clamp(ui.job_panel_width + ImGui::GetIO().MouseDelta.x / ppp,
                                    JOB_PANEL_MIN_WIDTH,
                                    JOB_PANEL_MAX_WIDTH);
  }
}

}  // namespace

void draw_screens(App& app, UiState& ui) {
  const float ppp = ui.pixels_per_point;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  // Begin reads these three values, so they are popped right after it; zero padding lets the
  // regions reach the window's edges.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("##kestry",
               nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(3);

  const float full_height = ImGui::GetWindowHeight();
  const ImVec4 panel = to_imgui_colour(panel_colour(app.effective_theme));
  const float min_band = 20.0F * ppp;

  ImGui::SetCursorPos(ImVec2(0.0F, 0.0F));
  band("##top-bar", ui.top_bar_height, min_band, panel, ui, [&] { show_top_bar(app, ui); });
  horizontal_rule(ui.top_bar_height, app);

  // The top bar's height was measured just above, the strip's in an earlier layout. With a height
  // of 840, a strip of 50 and a bar of 48, the centre starts at 49 and is 740 high, leaving one
  // pixel for each rule.
  const float strip_top = full_height - ui.result_strip_height;
  const float central_top = ui.top_bar_height + 1.0F;
  const float central_height = std::max(strip_top - 1.0F - central_top, 64.0F * ppp);

  ImGui::SetCursorPos(ImVec2(0.0F, central_top));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0F * ppp, 10.0F * ppp));
  if (app.job == Job::None) {
    ImGui::BeginChild("##home", ImVec2(0.0F, central_height), false, REGION_FLAGS);
    show_home_screen(app, ui);
    ImGui::EndChild();
  } else {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, panel);
    const float edge = 6.0F;
    // In points. A window 600 points wide leaves 600 - 6 - 260 = 334, so a panel set to 460 is
    // drawn at 334; at 450 points the floor of 280 holds and the run area shrinks instead. The
    // user's width is not overwritten, so it returns when the window grows.
    const float room = ImGui::GetWindowWidth() / ppp - edge - RUN_AREA_MIN_WIDTH;
    const float panel_width =
        std::min(ui.job_panel_width, std::max(room, JOB_PANEL_NARROW_WIDTH));
    ImGui::BeginChild(
        "##job-panel", ImVec2(panel_width * ppp, central_height), false, REGION_FLAGS);
    draw_job_panel(app, ui);
    ImGui::EndChild();
    // Popped before the run area, which would otherwise take the panel's fill too.
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0F, 0.0F);
    job_panel_edge(ui, central_height);
    ImGui::SameLine(0.0F, 0.0F);
    ImGui::BeginChild("##run-area", ImVec2(0.0F, central_height), false, REGION_FLAGS);
    show_run_readout(app, ui);
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();

  horizontal_rule(strip_top - 1.0F, app);
  ImGui::SetCursorPos(ImVec2(0.0F, strip_top));
  band("##result-strip",
       ui.result_strip_height,
       min_band,
       ImGui::GetStyle().Colors[ImGuiCol_WindowBg],
       ui,
       [&] { result_actions_strip(app, ui); });
  ImGui::End();
  show_which_job_dialog(app, ui);
}

}  // namespace kestry
