#pragma once

// The window's fonts: DejaVu Sans and DejaVu Sans Mono at the sizes the screens use.

#include <imgui.h>

namespace kestry {

struct Fonts {
  ImFont* body = nullptr;     // 15 points: text and buttons (the default)
  ImFont* heading = nullptr;  // 22 points
  ImFont* small = nullptr;    // 13 points
  ImFont* label = nullptr;    // 14 points: the form's numbered headings and sub-headings
  ImFont* note = nullptr;     // 13.5 points: the form's descriptions and verdict lines
  ImFont* mono = nullptr;     // 13 points, monospace
  ImFont* title = nullptr;    // 16 points: the job's title in the top bar
  // Strong (bold) at the sizes of the home screen, the top bar and the "Which job?" dialog.
  ImFont* strong14 = nullptr;
  ImFont* strong16 = nullptr;
  ImFont* strong17 = nullptr;
  ImFont* strong19 = nullptr;
  ImFont* strong20 = nullptr;
  ImFont* strong22 = nullptr;
};

// Builds the toolkit's font atlas anew for `pixels_per_point`. A font file that is missing
// falls back to the toolkit's built-in font, so the window still opens.
[[nodiscard]] Fonts load_fonts(ImFontAtlas& atlas, float pixels_per_point);

}  // namespace kestry
