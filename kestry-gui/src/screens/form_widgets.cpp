#include "screens/form_widgets.h"

#include "app/folder_actions.h"
#include "app/folder_picker.h"
#include "app/text_wrap.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "screens/ui_style.h"

#include <algorithm>
#include <string>

#include <imgui_stdlib.h>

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

void whole_word_text(std::string_view text) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const std::string lines = wrap_at_white_space(text, width, [](std::string_view piece) {
    return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
  });
  // The line ends are in the text now; the toolkit must not wrap it again.
  ImGui::PushTextWrapPos(-1.0F);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
}

void tooltip_text(std::string_view text) {
  if (text.empty()) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto measure = [](std::string_view piece) {
    return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
  };
  // The toolkit puts a hover text on whichever side of the pointer it fits: no wider than half
  // the window, it fits on one of them. The margin is its frame and its offset from the pointer.
  const float margin =
      2.0F * style.WindowPadding.x + 2.0F * style.ItemSpacing.x + 16.0F * style.MouseCursorScale;
  const float widest = std::max(ImGui::GetIO().DisplaySize.x * 0.5F - margin, measure("M"));
  const std::string lines = wrap_at_white_space(text, std::min(measure(text), widest), measure);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(-1.0F);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void hover_tooltip(std::string_view text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip_text(text);
}

void coloured_text(const App& app, ImFont* font, int slot, std::string_view text) {
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, slot));
  whole_word_text(text);
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

void note_label(const App& app, const Fonts& fonts, std::string_view text, bool warn) {
  coloured_text(app, fonts.small, warn ? 2 : 7, text);
}

void same_line_if_fits(float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = ImGui::GetItemRectMax().x + style.ItemSpacing.x + width;
  if (right <= ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x) ImGui::SameLine();
}

float button_width(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
         2.0F * ImGui::GetStyle().FramePadding.x;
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

bool wrapped_checkbox(const char* id, std::string_view label, bool& ticked) {
  ImGui::PushID(id);
  bool clicked = ImGui::Checkbox("##check", &ticked);
  ImGui::PopID();
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PopTextWrapPos();
  if (ImGui::IsItemClicked()) {
    ticked = !ticked;
    clicked = true;
  }
  return clicked;
}

bool hinted_field(const char* id, const char* hint, std::string& text, float min_width) {
  const float room = ImGui::GetContentRegionAvail().x;
  const float hint_width = ImGui::CalcTextSize(hint).x + 2.0F * ImGui::GetStyle().FramePadding.x;
  const float width = min_width <= 0.0F ? room : std::min(room, std::max(min_width, hint_width));
  const bool hint_fits = hint_width <= width;
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::InputTextWithHint(id, hint_fits ? hint : "", &text);
  if (!hint_fits && text.empty()) {
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextDisabled("%s", hint);
    ImGui::PopTextWrapPos();
  }
  return changed;
}

bool begin_grid(const char* id, const Fonts& fonts) {
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, points(fonts, 105.0F));
  ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void grid_label(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  ImGui::TableNextColumn();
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
