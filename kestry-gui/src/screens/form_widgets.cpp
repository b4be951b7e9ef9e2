#include "screens/form_widgets.h"

#include "app/folder_actions.h"
#include "app/folder_picker.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "screens/ui_style.h"

#include <string>

namespace kestry {
namespace {

float padding() { return ImGui::GetStyle().ItemSpacing.x; }

}  // namespace

ImVec4 palette_colour(const App& app, int slot) {
  return to_imgui_colour(palette_for(app.effective_theme).slot(slot));
}

float points(const Fonts& fonts, float pt) {
  // The body font is 15 points at every zoom.
  return fonts.body != nullptr ? pt * fonts.body->FontSize / 15.0F : pt;
}

void coloured_text(const App& app, ImFont* font, int slot, std::string_view text) {
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, slot));
  // Wraps at the end of the section's cell, or of the window outside a section.
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

void note_label(const App& app, const Fonts& fonts, std::string_view text, bool warn) {
  coloured_text(app, fonts.small, warn ? 2 : 7, text);
}

void begin_section(const Fonts& fonts, const App& app, const char* heading) {
  // A one-cell table: a frame whose height follows its content, and a cell that every
  // widget inside, wrapped texts and collapsing headers too, keeps within.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(padding(), padding()));
  ImGui::BeginTable(heading, 1, ImGuiTableFlags_BordersOuter | ImGuiTableFlags_PadOuterX);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  coloured_text(app, fonts.label, 6, heading);
}

void end_section() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0.0F, padding() * 0.5F));
}

bool wrapped_radio(const char* id, std::string_view label, bool active) {
  ImGui::PushID(id);
  bool clicked = ImGui::RadioButton("##radio", active);
  ImGui::PopID();
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PopTextWrapPos();
  // The label answers a click as the button does (a disabled one is never hovered).
  if (ImGui::IsItemClicked()) clicked = true;
  return clicked;
}

std::optional<std::filesystem::path> choose_folder_button(
    const char* id, std::string_view title, const std::optional<std::filesystem::path>& start) {
  // Once no picker could be started the button says so; the folder field stays usable.
  static bool picker_missing = false;
  ImGui::PushID(id);
  const bool clicked = ImGui::Button("Choose...");
  ImGui::PopID();
  if (picker_missing) {
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextDisabled("%s", NO_PICKER_TEXT.data());
    ImGui::PopTextWrapPos();
  }
  if (!clicked) return std::nullopt;
  return pick_folder(title, start, run_program, &picker_missing);
}

std::optional<std::filesystem::path> start_folder_of(std::string_view text) {
  if (!names_existing_folder(text)) return std::nullopt;
  return path_from_utf8(trim_white_space(text));
}

}  // namespace kestry
