#include "screens/ui_style.h"

#include <cstdint>

namespace kestry {
namespace {

ImVec4 hex(std::uint32_t rgb, float alpha = 1.0F) {
  return to_imgui_colour({static_cast<std::uint8_t>(rgb >> 16),
                          static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb)},
                         alpha);
}

ImVec4 colour_of(StyleColour colour) { return to_imgui_colour(colour.rgb, colour.alpha); }

void light_colours(ImGuiStyle& style) {
  ImGui::StyleColorsLight(&style);
  ImVec4* c = style.Colors;
  const StyleColours& own = style_colours(Theme::Light);
  const ImVec4 accent = hex(0x1e40af);
  c[ImGuiCol_Text] = to_imgui_colour(own.text);
  c[ImGuiCol_TextDisabled] = to_imgui_colour(own.text_disabled);
  c[ImGuiCol_WindowBg] = to_imgui_colour(own.window);
  c[ImGuiCol_ChildBg] = to_imgui_colour(own.window, 0.0F);
  c[ImGuiCol_PopupBg] = to_imgui_colour(own.window);
  c[ImGuiCol_Border] = hex(0x2b2417, 0.28F);
  c[ImGuiCol_BorderShadow] = hex(0x000000, 0.10F);
  c[ImGuiCol_FrameBg] = colour_of(own.field);
  c[ImGuiCol_FrameBgHovered] = hex(0xfff4c9);
  c[ImGuiCol_FrameBgActive] = hex(0xe4ebfa);
  c[ImGuiCol_TitleBg] = to_imgui_colour(own.panel);
  c[ImGuiCol_TitleBgActive] = to_imgui_colour(own.panel);
  c[ImGuiCol_TitleBgCollapsed] = to_imgui_colour(own.panel);
  c[ImGuiCol_MenuBarBg] = to_imgui_colour(own.panel);
  c[ImGuiCol_ScrollbarBg] = hex(0xfaf3d9);
  c[ImGuiCol_CheckMark] = accent;
  c[ImGuiCol_SliderGrab] = accent;
  c[ImGuiCol_SliderGrabActive] = accent;
  c[ImGuiCol_Button] = colour_of(own.button);
  c[ImGuiCol_ButtonHovered] = colour_of(own.button_hovered);
  c[ImGuiCol_ButtonActive] = colour_of(own.button_active);
  c[ImGuiCol_Header] = colour_of(own.header);
  c[ImGuiCol_HeaderHovered] = colour_of(own.header_hovered);
  c[ImGuiCol_HeaderActive] = colour_of(own.header_active);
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

// The toolkit's dark style, with the colours that white text could not be read on made deeper.
// Its translucent fills stay the toolkit's own.
void dark_colours(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  const StyleColours& own = style_colours(Theme::Dark);
  c[ImGuiCol_Text] = to_imgui_colour(own.text);
  c[ImGuiCol_TextDisabled] = to_imgui_colour(own.text_disabled);
  c[ImGuiCol_ButtonHovered] = colour_of(own.button_hovered);
  c[ImGuiCol_ButtonActive] = colour_of(own.button_active);
  c[ImGuiCol_HeaderHovered] = colour_of(own.header_hovered);
  c[ImGuiCol_HeaderActive] = colour_of(own.header_active);
}

}  // namespace

ImVec4 to_imgui_colour(Rgb rgb, float alpha) {
  return {rgb.r / 255.0F, rgb.g / 255.0F, rgb.b / 255.0F, alpha};
}

Rgb panel_colour(Theme theme) { return style_colours(theme).panel; }

void apply_style(ImGuiStyle& style, Theme theme, float pixels_per_point) {
  style = ImGuiStyle();
  if (theme == Theme::Light) {
    light_colours(style);
  } else {
    dark_colours(style);
  }
  style.ItemSpacing = ImVec2(8.0F, 7.0F);
  // 6 points above and below a 15-point text, and half a point more, give controls 28 points.
  style.FramePadding = ImVec2(10.0F, 6.5F);
  style.ScaleAllSizes(pixels_per_point);
}

}  // namespace kestry
