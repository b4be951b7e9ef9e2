/*
 * Draws the offers under the folder in and the row of jobs. Each function shows a line or a button
 * and, on a click, writes the wanted job and folder into the caller's PendingSwitch; none of them
 * switches the job itself. The offer for a folder with both kinds differs: it sets
 * App.pending_choice, which brings up the "Which job?" dialog.
 */
#include "app/form_texts.h"
#include "screens/form_widgets.h"
#include "screens/job_form.h"

#include <array>
#include <string>

namespace kestry {
namespace {

// ImGui tells buttons apart by label and ID stack, so rows that all say "Use this" need an id of
// their own, here the folder's path. `clicked` is overwritten on every call.
void offer_button(const char* label, const char* id, bool& clicked) {
  ImGui::PushID(id);
  clicked = ImGui::Button(label);
  ImGui::PopID();
}

}  // namespace

void show_switch_offer(const App& app,
                       const Fonts& fonts,
                       FolderKind found,
                       Job current,
                       const std::filesystem::path& folder,
                       PendingSwitch& pending) {
  coloured_text(app, fonts.note, 2, switch_offer_line(found, current));
  bool clicked = false;
  offer_button(switch_offer_button(found).c_str(), "switch", clicked);
  // The cast takes the job with the same number as the kind, so FolderKind and Job must keep
  // matching values.
  if (clicked) pending = {static_cast<Job>(found), folder};
}

void show_also_found_offer(const App& app,
                           const Fonts& fonts,
                           const std::filesystem::path& mesh_folder,
                           PendingSwitch& pending) {
  coloured_text(app, fonts.small, 4, also_found_line(mesh_folder));
  bool clicked = false;
  offer_button(also_found_button(mesh_folder).c_str(), mesh_folder.c_str(), clicked);
  // A mesh found beside the main content always opens Ortho, whatever the current job.
  if (clicked) pending = {Job::Ortho, mesh_folder};
}

void show_both_kinds_offer(App& app, const Fonts& fonts, const std::filesystem::path& folder) {
  coloured_text(
      app, fonts.note, 4, "This folder holds both photos and a mesh. Kestry can do either.");
  if (ImGui::Button("Which job?")) app.pending_choice = folder;
}

void show_one_folder_offer(const App& app,
                           const Fonts& fonts,
                           const std::filesystem::path& picked,
                           const std::filesystem::path& inner,
                           FolderKind kind,
                           Job current,
                           PendingSwitch& pending) {
  coloured_text(app, fonts.note, 4, picked_inside_text(picked, inner));
  bool clicked = false;
  offer_button("Use it", "use-it", clicked);
  // Unlike the cast used for a switch offer, job_for_kind weighs the current job, so accepting may
  // change only the folder.
  if (clicked) pending = {job_for_kind(kind, current), inner};
}

void show_candidate_row(const App& app,
                        const Fonts& fonts,
                        const FolderVerdict::Candidate& candidate,
                        PendingSwitch& pending) {
  coloured_text(app, fonts.small, 7, candidate_line(candidate.folder, candidate.kind));
  ImGui::SameLine();
  bool clicked = false;
  offer_button("Use this", candidate.folder.c_str(), clicked);
  // A candidate opens the job its kind serves, also on Combine.
  if (clicked) pending = {static_cast<Job>(candidate.kind), candidate.folder};
}

void show_job_row(const App& app, const Fonts& fonts, Job current, PendingSwitch& pending) {
  coloured_text(app, fonts.small, 7, "or choose a different job:");
  constexpr std::array<Job, 3> ORDER = {Job::Ortho, Job::Prep, Job::Combine};
  // Pushed before the labels are measured, so that the widths below are those of the font the
  // buttons are drawn in.
  ImGui::PushFont(fonts.small);
  for (std::size_t i = 0; i < ORDER.size(); ++i) {
    const Job job = ORDER[i];
    const std::string label(job_title(job));
    const float width =
        ImGui::CalcTextSize(label.c_str()).x + 2.0F * ImGui::GetStyle().FramePadding.x;
    if (i > 0) {
      // The row breaks where the panel is too narrow for the next button.
      const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
      // Both sides are screen positions. If the last button ends at 300, spacing is 8 and the next
      // is 98 wide, it would reach 406; with the edge at 400 it starts a new row.
      if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {
        ImGui::SameLine();
      }
    }
    // Framed buttons, so that the row reads as a choice and not as more text; the job on show
    // keeps the pressed fill.
    const bool chosen = job == current;
    // The same condition guards the pop below, which must remove exactly the two colours pushed
    // here. Hover gets the pressed fill too, so the current job does not change under the mouse.
    if (chosen) {
      const ImVec4 pressed = ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive);
      ImGui::PushStyleColor(ImGuiCol_Button, pressed);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, pressed);
    }
    ImGui::PushID(static_cast<int>(job));
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::PopID();
    if (chosen) ImGui::PopStyleColor(2);
    // Must come before any other item is drawn, as it asks about the button just above.
    if (ImGui::IsItemHovered()) {
      tooltip_text(job == current ? "This is the job you are on."
                                  : "Opens this job with the folder you already picked.");
    }
    // Clicking the job on show does nothing. The switch names no folder of its own, unlike the
    // offers above.
    if (clicked && job != current) pending = {job, std::nullopt};
  }
  ImGui::PopFont();
}

}  // namespace kestry
