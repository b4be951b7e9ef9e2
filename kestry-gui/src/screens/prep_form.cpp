/*
 * Draws the Prep job's target tick boxes and its "More options", writing each edit straight into
 * the list or form it is given. Options with fixed answers are stored as the text value of the
 * chosen entry, the others as typed. Groups and fields that reuse the same inner IDs are each
 * wrapped in an ID scope of their own. The re-check button is the one control here that starts
 * work instead of editing a setting.
 */
#include "app/form_texts.h"
#include "app/prep_form_choices.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "screens/form_widgets.h"
#include "screens/job_form.h"
#include "screens/run_screens.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include <imgui_stdlib.h>

namespace kestry {
namespace {

// One radio per option, one under the other; the one whose value equals the text exactly is
// selected, so a text from an old settings file selects none.
void choice(std::string& field, std::span<const FormChoice> options) {
  // The stored value also serves as the radio's ID, so groups that might share a value need
  // separate ID scopes around their calls.
  for (const auto& [value, label] : options) {
    if (wrapped_radio(value, label, field == value)) field = value;
  }
}

// A labelled field that takes the rest of the grid's row: its hint says what to type, so it
// must not be cut.
void grid_field(const char* label, std::string& field, const char* hint) {
  grid_label(label);
  // Every field is named "##field" inside, so the label is what keeps them apart; two rows of one
  // grid must not share a label.
  ImGui::PushID(label);
  hinted_field("##field", hint, field);
  ImGui::PopID();
}

void show_altitude_choice(std::string& alt) { choice(alt, HEIGHTS_CHOICES); }

void show_prep_advanced_options(const Fonts& fonts, Form& form) {
  // A grid that did not open needs no EndTable, so leaving here is the whole clean-up.
  if (!begin_grid("##prep-advanced", fonts)) return;
  grid_field(
      "Ground mask margin", form.ground_margin, "degrees above the horizon; empty = the usual 15");
  grid_field("Coordinate system", form.crs, "auto | local | EPSG:nnnn");
  grid_label("Heights");
  show_altitude_choice(form.alt);
  grid_field("Photo edge cut", form.theta_max, "degrees out from the lens centre (auto)");
  grid_field("Fastest turn", form.turn_max, "deg/s above which a position is trusted less");
  grid_field("Cores", form.threads, "empty = use them all");
  ImGui::EndTable();
}

void choose_raw_folder(Form& form) {
  const auto picked =
      choose_folder_button("raw", "Pick the raw capture folder", start_folder_of(form.raw_dir));
  if (picked) form.raw_dir = picked->native();
}

}  // namespace

void show_target_all_none(std::vector<std::string>& targets) {
  // Replaces the list instead of adding to it: with "a" and "x" ticked and only "a" and "b"
  // available, the result is "a" and "b".
  if (ImGui::Button("All")) targets = available_target_names();
  ImGui::SameLine();
  if (ImGui::Button("None")) targets.clear();
}

void show_target_ticks(std::vector<std::string>& targets, const Fonts& fonts) {
  const std::vector<std::string> available = available_target_names();
  // Columns as wide as their names, so that three fit the panel at its narrowest.
  ImGui::PushFont(fonts.small);
  const bool shown = ImGui::BeginTable("##targets", 3, ImGuiTableFlags_SizingStretchProp);
  // Popped before the early return, so the font stack is balanced whether or not the table opened;
  // the cells push the font again.
  ImGui::PopFont();
  if (!shown) return;
  ImGui::PushFont(fonts.small);
  for (const std::string& name : available) {
    // Fills row by row and starts a new row after the third column: seven names make two full rows
    // and one box on a third.
    ImGui::TableNextColumn();
    // A local copy for the checkbox; the list changes only through set_target_ticked on a click. A
    // listed name that is not available gets no box and stays in the list.
    bool ticked = std::find(targets.begin(), targets.end(), name) != targets.end();
    const std::string label(target_display_name(name));
    // The target's own name is the ID, so two targets with equal display names would still tick
    // separately.
    ImGui::PushID(name.c_str());
    if (ImGui::Checkbox(label.c_str(), &ticked)) set_target_ticked(targets, name, ticked);
    ImGui::PopID();
  }
  ImGui::PopFont();
  ImGui::EndTable();
}

void show_prep_more_options(App& app, UiState& ui) {
  const Fonts& fonts = ui.fonts;
  Form& form = app.settings.prep;
  ImGui::TextUnformatted("Ground surface");
  ImGui::PushID("surface");
  choice(form.surface, SURFACE_CHOICES);
  ImGui::PopID();
  ImGui::TextUnformatted("Masks");
  ImGui::PushID("masks");
  choice(form.masks, MASKS_CHOICES);
  ImGui::PopID();
  show_prep_advanced_options(fonts, form);

  wrapped_checkbox(
      "raw", "Raw capture folder (joins the per-second GPS fix quality)", form.use_raw);
  // Comes after the checkbox, so a click on it greys or frees the folder controls in the same
  // frame. The path stays in the form while they are grey.
  ImGui::BeginDisabled(!form.use_raw);
  choose_raw_folder(form);
  ImGui::SetNextItemWidth(-1.0F);
  ImGui::InputTextWithHint("##raw-dir", "...\\2-RAW\\<project>", &form.raw_dir);
  ImGui::EndDisabled();

  ImGui::TextUnformatted("Other photo modes");
  ImGui::PushID("images");
  choice(form.images, OTHER_PHOTO_MODES);
  ImGui::PopID();
  // The form refers to app.settings.prep, so edits made above are already in the app if this
  // button starts a re-check.
  show_recheck_control(app, ui);

  coloured_text(app,
                fonts.small,
                8,
                "A coordinate system you name is a CANDIDATE, verified against your own "
                "coordinates and refused if it does not fit. The datum is never changed here: "
                "that decision costs 1 to 2 m in CONUS, so this window never makes it.");
}

}  // namespace kestry
