/*
 * Builds the whole ImGui style from scratch for a theme and a scale. apply_style resets the style,
 * fills in the colours, sets spacing in points and scales the sizes last, so it can be called
 * again after a theme or zoom change. The colour helpers turn 8-bit channels into ImGui's 0 to 1
 * floats, and panel_colour supplies a fill that ImGui's style has no entry for.
 */
#include "screens/ui_style.h"

#include <cstdint>

namespace kestry {
namespace {

// The casts keep the low eight bits of each shift: 0x1e40af gives 0x1e, 0x40 and 0xaf.
ImVec4 hex(std::uint32_t rgb, float alpha = 1.0F) {
  return to_imgui_colour({static_cast<std::uint8_t>(rgb >> 16),
                          static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb)},
                         alpha);
}

void light_colours(ImGuiStyle& style) {
  // Comes first, so that entries not set below keep ImGui's light values.
  ImGui::StyleColorsLight(&style);
  ImVec4* c = style.Colors;
  const ImVec4 ink = hex(0x2b2417);
  const ImVec4 accent = hex(0x1e40af);
  c[ImGuiCol_Text] = ink;
  c[ImGuiCol_TextDisabled] = hex(0x2b2417, 0.45F);
  c[ImGuiCol_WindowBg] = hex(0xfffbeb);
  // Fully transparent, so a child region shows what lies behind it unless its caller pushes a
  // fill.
  c[ImGuiCol_ChildBg] = hex(0xfffbeb, 0.0F);
  c[ImGuiCol_PopupBg] = hex(0xfffbeb);
  c[ImGuiCol_Border] = hex(0x2b2417, 0.28F);
  c[ImGuiCol_BorderShadow] = hex(0x000000, 0.10F);
  c[ImGuiCol_FrameBg] = hex(0xffffff);
  c[ImGuiCol_FrameBgHovered] = hex(0xfff4c9);
  c[ImGuiCol_FrameBgActive] = hex(0xe4ebfa);
  c[ImGuiCol_TitleBg] = hex(0xfff7e0);
  c[ImGuiCol_TitleBgActive] = hex(0xfff7e0);
  c[ImGuiCol_TitleBgCollapsed] = hex(0xfff7e0);
  c[ImGuiCol_MenuBarBg] = hex(0xfff7e0);
  c[ImGuiCol_ScrollbarBg] = hex(0xfaf3d9);
  c[ImGuiCol_CheckMark] = accent;
  c[ImGuiCol_SliderGrab] = accent;
  c[ImGuiCol_SliderGrabActive] = accent;
  c[ImGuiCol_Button] = hex(0xffffff);
  c[ImGuiCol_ButtonHovered] = hex(0xfff4c9);
  c[ImGuiCol_ButtonActive] = hex(0xe4ebfa);
  c[ImGuiCol_Header] = hex(0xe4ebfa);
  c[ImGuiCol_HeaderHovered] = hex(0xfff4c9);
  c[ImGuiCol_HeaderActive] = hex(0xe4ebfa);
  c[ImGuiCol_Separator] = hex(0x2b2417, 0.14F);
  c[ImGuiCol_SeparatorHovered] = accent;
  c[ImGuiCol_SeparatorActive] = accent;
  c[ImGuiCol_TextSelectedBg] = hex(0xe4ebfa);
  c[ImGuiCol_NavHighlight] = accent;
  c[ImGuiCol_ModalWindowDimBg] = hex(0x000000, 0.10F);
  style.FrameBorderSize = 1.0F;
  style.FrameRounding = 2.0F;
  style.WindowRounding = 6.0F;
  style.PopupRounding = 6.0F;
}

}  // namespace

ImVec4 to_imgui_colour(Rgb rgb, float alpha) {
  return {rgb.r / 255.0F, rgb.g / 255.0F, rgb.b / 255.0F, alpha};
}

// The light value equals the TitleBg and MenuBarBg colours in light_colours; change them together
// to keep them alike.
Rgb panel_colour(Theme theme) {
  return theme == Theme::Light ? Rgb{0xff, 0xf7, 0xe0} : Rgb{0x1b, 0x1b, 0x1b};
}

void apply_style(ImGuiStyle& style, Theme theme, float pixels_per_point) {
  // Scaling multiplies the values in place, so a second call without this reset would compound:
  // 1.5 twice would give 2.25. It also drops the light theme's borders and roundings on a change
  // to dark.
  style = ImGuiStyle();
  if (theme == Theme::Light) {
    light_colours(style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  style.ItemSpacing = ImVec2(8.0F, 7.0F);
  // 6 points above and below a 15-point text, and half a point more, give controls 28 points.
  style.FramePadding = ImVec2(10.0F, 6.5F);
  // Has to follow the sizes above, which are in points: a horizontal spacing of 8 becomes 12 at a
  // scale of 1.5.
  style.ScaleAllSizes(pixels_per_point);
}

}  // namespace kestry
