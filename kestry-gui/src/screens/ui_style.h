#pragma once

// The window's two visual styles and the text sizes and spacing both share.

#include "app/theme.h"

#include <imgui.h>

namespace kestry {

[[nodiscard]] ImVec4 to_imgui_colour(Rgb rgb, float alpha = 1.0F);

// The fill of the top bar and the side panels.
[[nodiscard]] Rgb panel_colour(Theme theme);

// Sets the style: the toolkit's standard dark style, or the program's own light style; then
// the sizes and spacing, all scaled by `pixels_per_point`.
void apply_style(ImGuiStyle& style, Theme theme, float pixels_per_point);

}  // namespace kestry
