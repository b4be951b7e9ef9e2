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

// Wrapped text in a font (none: the current one) and a palette slot.
void coloured_text(const App& app, ImFont* font, int slot, std::string_view text);

// A one-line note under a field: amber when `warn`, else the weak colour (13 points).
void note_label(const App& app, const Fonts& fonts, std::string_view text, bool warn);

// A framed group with a small gap below it; draw the content between begin and end.
void begin_section(const Fonts& fonts, const App& app, const char* heading);
void end_section();

// A radio button whose long label wraps within the section; the label takes clicks too.
[[nodiscard]] bool wrapped_radio(const char* id, std::string_view label, bool active);

// A "Choose..." button that opens the desktop's folder picker; the picked folder, when one
// was picked this frame.
[[nodiscard]] std::optional<std::filesystem::path> choose_folder_button(
    const char* id, std::string_view title, const std::optional<std::filesystem::path>& start);

// The folder a picker starts in when `text` names an existing folder.
[[nodiscard]] std::optional<std::filesystem::path> start_folder_of(std::string_view text);

}  // namespace kestry
