#pragma once

// Small drawing pieces the job forms share: coloured text at the form's sizes, framed
// sections and the folder pickers' "Choose..." buttons. Main thread only, inside a frame.

#include "app/app.h"
#include "screens/fonts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace kestry {

[[nodiscard]] ImVec4 palette_colour(const App& app, int slot);

// A length in points as pixels at the current zoom.
[[nodiscard]] float points(const Fonts& fonts, float pt);

// Text wrapped at the end of the section's cell, or of the window outside a section, only at
// white space: a number or a code in it is never split across two lines.
void whole_word_text(std::string_view text);

// A hover text beside the pointer, broken into lines at white space so that it stays inside the
// window wherever the pointer is: no wider than half the window, less its frame. An empty text
// shows nothing.
void tooltip_text(std::string_view text);

// tooltip_text while the last item is hovered, a greyed one too.
void hover_tooltip(std::string_view text);

// Wrapped text in a font (none: the current one) and a palette slot.
void coloured_text(const App& app, ImFont* font, int slot, std::string_view text);

// A one-line note under a field: amber when `warn`, else the weak colour (13 points).
void note_label(const App& app, const Fonts& fonts, std::string_view text, bool warn);

// Keeps the next item on the row when `width` more fits within the window or section, else
// lets it start a new row, so that rows of buttons and fields wrap instead of being cut off.
void same_line_if_fits(float width);

// The width of a button labelled `label` in the current font.
[[nodiscard]] float button_width(std::string_view label);

// A framed group with a small gap below it; draw the content between begin and end.
void begin_section(const Fonts& fonts, const App& app, const char* heading);
void end_section();

// A radio button whose long label wraps within the section; the label takes clicks too.
[[nodiscard]] bool wrapped_radio(const char* id, std::string_view label, bool active);

// A check box whose long label wraps within the section; the label takes clicks too. True when
// it was clicked (and `ticked` turned over).
bool wrapped_checkbox(const char* id, std::string_view label, bool& ticked);

// A text field at least `min_width` wide (0: the rest of the row) that grows to show its whole
// hint where the row has room; where it has not, the hint is written under the empty field
// instead of being cut.
bool hinted_field(const char* id, const char* hint, std::string& text, float min_width = 0.0F);

// A grid of labelled fields: a narrow first column whose labels wrap, so that the fields keep
// their room in the form's narrowest panel. End it with ImGui::EndTable when it began.
[[nodiscard]] bool begin_grid(const char* id, const Fonts& fonts);

// A label in the grid's first column, wrapped there, and the move to the second.
void grid_label(const char* label);

// A "Choose..." button that opens the desktop's folder picker; the picked folder, when one
// was picked this frame.
[[nodiscard]] std::optional<std::filesystem::path> choose_folder_button(
    const char* id, std::string_view title, const std::optional<std::filesystem::path>& start);

// The folder a picker starts in when `text` names an existing folder.
[[nodiscard]] std::optional<std::filesystem::path> start_folder_of(std::string_view text);

}  // namespace kestry
