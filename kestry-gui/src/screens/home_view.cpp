/*
 * Draws the home screen, the top bar and the "Which job?" dialog in the toolkit's immediate mode:
 * each function lays out its widgets anew from App every frame and hands clicks to the app
 * functions that change the state. A folder reaches open_folder from the big button or a card
 * through open_picked, or straight from a row of recent folders. The dialog shows while App holds
 * a pending choice and passes its answer to answer_which_job. Sizes are in points and go through
 * points(), so that the layout follows the zoom. Screen and window-local coordinates both occur
 * and must not be mixed.
 */
#include "screens/home_view.h"

#include "app/folder_actions.h"
#include "app/folder_picker.h"
#include "app/form_texts.h"
#include "app/home_screen.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "runner/gui_version.h"
#include "screens/form_widgets.h"
#include "screens/ui_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>

#include <imgui.h>

namespace kestry {
namespace {

// In points, not pixels; show_home_screen converts it and takes less where the window is narrower.
constexpr float HOME_WIDTH = 1040.0F;
// The popup's id as well as its name: IsPopupOpen, OpenPopup and BeginPopupModal must all get this
// same text at the same id level, or the dialog opens under one id and is looked for under
// another.
constexpr const char* WHICH_JOB = "Which job?";

// The Dummy is an item of its own, so the style's vertical item spacing is added to the `pt` asked
// for.
void space(const Fonts& fonts, float pt) { ImGui::Dummy(ImVec2(0.0F, points(fonts, pt))); }

void strong_text(ImFont* font, const App& app, int slot, const char* text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, slot));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Text wrapped at the wrap position in force (the card's or the column's right edge).
void text_in(const App& app, ImFont* font, int slot, std::string_view text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, slot));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

bool accent_button(const App& app, ImFont* font, const char* label, ImVec2 size) {
  ImGui::PushFont(font);
  const ImVec4 fill = palette_colour(app, 4);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  // The hovered and pressed shades are the accent made more transparent, so they follow the theme
  // without palette slots of their own. The four colours pushed here must match the count popped
  // below.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(fill.x, fill.y, fill.z, 0.85F));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(fill.x, fill.y, fill.z, 0.7F));
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, 5));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

void show_first_run_hint(App& app, const Fonts& fonts, float width) {
  const float margin = points(fonts, 6.0F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The frame's height is known only once the wrapped text has been laid out. The content
  // therefore goes into channel 1 and the frame later into channel 0, which the merge puts
  // underneath.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + margin, top_left.y + margin));
  ImGui::BeginGroup();
  // Wrap positions are local to the window, hence GetCursorPosX and not top_left.x, which is a
  // screen coordinate.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * margin);
  text_in(app,
          fonts.label,
          6,
          "First time here? Pick the folder CoPre2 exported and Kestry will tell you which "
          "of the three jobs it is. Nothing is written until you press the big button on "
          "the next screen.");
  ImGui::PopTextWrapPos();
  const bool got_it = ImGui::Button("Got it");
  ImGui::EndGroup();
  const ImVec2 bottom_right(top_left.x + width, ImGui::GetItemRectMax().y + margin);
  draw->ChannelsSetCurrent(0);
  draw->AddRect(top_left,
                bottom_right,
                ImGui::GetColorU32(palette_colour(app, 2)),
                ImGui::GetStyle().FrameRounding);
  draw->ChannelsMerge();
  // Moves on to the frame's lower edge, as the group alone ends one margin higher. The empty Dummy
  // makes the toolkit count the moved cursor as part of the layout.
  ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
  if (got_it) dismiss_first_run_hint(app);
}

// One card; true when it was chosen (its button or anywhere on it).
bool show_card(const App& app, const Fonts& fonts, const JobCard& card, float width) {
  const float margin = points(fonts, 6.0F);
  const float min_height = points(fonts, 340.0F);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill can be drawn only when the card's height is known, after its texts. Without the two
  // channels it would cover them.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  // The cards' buttons all carry the same label; the job's number keeps their ids apart.
  ImGui::PushID(static_cast<int>(card.job));
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + margin, top_left.y + margin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * margin);
  const std::string title(job_title(card.job));
  strong_text(fonts.strong16, app, 6, title.c_str());
  space(fonts, 6.0F);
  text_in(app, fonts.note, 6, card.description);
  space(fonts, 8.0F);
  text_in(app, fonts.small, 7, "GIVE IT the folder that looks like this:");
  text_in(app, fonts.mono, 4, card.picture);
  space(fonts, 8.0F);
  text_in(app, fonts.note, 6, card.result);
  space(fonts, 10.0F);
  ImGui::PopTextWrapPos();
  bool chosen = ImGui::Button("Choose folder...");
  ImGui::EndGroup();
  // A short card is stretched to the minimum and a long one grows. At one pixel a point, content
  // ending 300 below the top gives 306 with the margin and so a card of 340; content ending at 350
  // gives 356.
  const float bottom = std::max(ImGui::GetItemRectMax().y + margin, top_left.y + min_height);
  const ImVec2 bottom_right(top_left.x + width, bottom);
  // The card's body answers a click as its button does: a press and a release both on it.
  const ImVec2 pointer_down = ImGui::GetIO().MouseClickedPos[0];
  // IsWindowHovered is false while a modal popup covers the window, so a click in the "Which job?"
  // dialog does not also choose the card behind it.
  const bool hovered =
      ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(top_left, bottom_right);
  // Testing where the press began keeps a drag that merely ends on this card from choosing it. A
  // click on the button passes this test too, which does no harm as both set the same flag.
  if (hovered && ImGui::IsMouseReleased(0) && pointer_down.x >= top_left.x &&
      pointer_down.x < bottom_right.x && pointer_down.y >= top_left.y &&
      pointer_down.y < bottom_right.y) {
    chosen = true;
  }
  // Goes back to the corner and claims the whole rectangle as one item, so that the group around
  // the card measures its full width and minimum height. The next card's SameLine relies on that
  // width.
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy(ImVec2(width, bottom - top_left.y));
  ImGui::PopID();
  draw->ChannelsSetCurrent(0);
  const float rounding = ImGui::GetStyle().FrameRounding;
  draw->AddRectFilled(
      top_left, bottom_right, ImGui::GetColorU32(palette_colour(app, 10)), rounding);
  if (hovered) {
    draw->AddRect(top_left,
                  bottom_right,
                  ImGui::GetColorU32(palette_colour(app, 4)),
                  points(fonts, 6.0F),
                  0,
                  points(fonts, 1.5F));
  } else {
    draw->AddRect(top_left,
                  bottom_right,
                  ImGui::GetColorU32(ImGui::GetStyle().Colors[ImGuiCol_Border]),
                  rounding);
  }
  draw->ChannelsMerge();
  return chosen;
}

void show_recent_folder_row(App& app, const Fonts& fonts, const RecentFolder& entry) {
  ImGui::PushFont(fonts.note);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, entry.exists ? 6 : 8));
  const std::string name(job_short_name(entry.job));
  ImGui::TextUnformatted(name.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // A fixed offset from the left edge of the enclosing group, not from the end of the name, so the
  // folders of all rows line up in a column.
  ImGui::SameLine(points(fonts, 130.0F));
  const std::string folder = entry.exists ? entry.path : entry.path + "  (folder not found)";
  ImGui::PushFont(fonts.small);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, entry.exists ? 7 : 8));
  ImGui::TextUnformatted(folder.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();
  // The job is the id of the row's button, so the "Open" buttons stay distinct only as long as no
  // two rows have the same job.
  ImGui::PushID(static_cast<int>(entry.job));
  ImGui::BeginDisabled(!entry.exists);
  const bool open = ImGui::Button("Open");
  ImGui::EndDisabled();
  // Works on the greyed button because hover_tooltip asks for disabled items too. It must follow
  // the button directly, as it tests the last item.
  if (!entry.exists) hover_tooltip("That folder is not there any more.");
  ImGui::PopID();
  if (open) open_folder(app, path_from_utf8(trim_white_space(entry.path)), entry.job);
}

void show_recent_folders(App& app, const Fonts& fonts) {
  strong_text(fonts.strong14, app, 6, "Last time");
  const float margin = points(fonts, 6.0F);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + margin, top_left.y + margin));
  ImGui::BeginGroup();
  // A copy: "Open" may switch to a job screen, which leaves the list as it is.
  const std::vector<RecentFolder> rows = app.recent_folders;
  for (const RecentFolder& entry : rows) show_recent_folder_row(app, fonts, entry);
  ImGui::EndGroup();
  const ImVec2 bottom_right(top_left.x + ImGui::GetContentRegionAvail().x,
                            ImGui::GetItemRectMax().y + margin);
  // Drawn after the rows without splitting channels: this is an outline with no fill, so it hides
  // nothing.
  ImGui::GetWindowDrawList()->AddRect(top_left,
                                      bottom_right,
                                      ImGui::GetColorU32(ImGui::GetStyle().Colors[ImGuiCol_Border]),
                                      ImGui::GetStyle().FrameRounding);
  ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
}

void open_picked(App& app, std::string_view title, Job asked) {
  // Tells the two empty results apart: when no picker could be started the home screen says so,
  // while a dialog the user closed without picking leaves everything as it was.
  bool none_started = false;
  if (auto picked =
          pick_folder(title, form_folder_fields(app.settings), run_program, &none_started)) {
    open_folder(app, *picked, asked);
  } else if (none_started) {
    set_status(app, std::string(NO_PICKER_TEXT));
  }
}

// The icons of the theme buttons, drawn into a square of side `size` at `corner`.
void draw_sun(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour) {
  // For a square of 24 the disc has a radius of 3.84 and the eight rays, 45 degrees apart, run
  // from 6 to 8.64 from the centre, leaving a gap between disc and rays.
  draw->AddCircleFilled(centre, size * 0.16F, colour);
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 4.0F;
    const ImVec2 dir(std::cos(angle), std::sin(angle));
    draw->AddLine(ImVec2(centre.x + dir.x * size * 0.25F, centre.y + dir.y * size * 0.25F),
                  ImVec2(centre.x + dir.x * size * 0.36F, centre.y + dir.y * size * 0.36F),
                  colour,
                  size * 0.06F);
  }
}

// A crescent: a disc with a slightly smaller one, up and to the right, cut out of it in the
// button's background; `size` is the 24-point square.
void draw_moon(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour, ImU32 background) {
  const float pt = size / 24.0F;
  draw->AddCircleFilled(centre, 6.2F * pt, colour);
  // The cut is paint, not a hole, and reaches past the disc's edge: its centre lies about 4.3
  // points off, so it ends about 4 points outside. `background` must therefore be opaque and equal
  // to what is already behind the icon.
  draw->AddCircleFilled(ImVec2(centre.x + 3.4F * pt, centre.y - 2.6F * pt), 5.9F * pt, background);
}

void draw_screen_icon(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour) {
  const float half_w = size * 0.3F;
  const float half_h = size * 0.2F;
  draw->AddRect(ImVec2(centre.x - half_w, centre.y - half_h - size * 0.05F),
                ImVec2(centre.x + half_w, centre.y + half_h - size * 0.05F),
                colour,
                size * 0.04F,
                0,
                size * 0.06F);
  draw->AddLine(ImVec2(centre.x - size * 0.15F, centre.y + size * 0.28F),
                ImVec2(centre.x + size * 0.15F, centre.y + size * 0.28F),
                colour,
                size * 0.06F);
}

struct ThemeButton {
  ThemeChoice choice;
  const char* hover;
};

// Shown from left to right in this order. show_top_bar reckons the row's width with three buttons
// and two gaps, so a change in their number must be made there as well.
constexpr std::array<ThemeButton, 3> THEME_BUTTONS = {{
    {ThemeChoice::Light, "Light"},
    {ThemeChoice::Dark, "Dark"},
    {ThemeChoice::System, "System"},
}};

void show_theme_button(App& app, const Fonts& fonts, const ThemeButton& button) {
  const float size = points(fonts, 24.0F);
  ImGui::PushID(static_cast<int>(button.choice));
  // Only takes the clicks and reserves the square; the background and icon are painted over its
  // rectangle afterwards.
  const bool clicked = ImGui::InvisibleButton("##theme", ImVec2(size, size));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) tooltip_text(button.hover);
  const ImVec2 corner = ImGui::GetItemRectMin();
  const ImVec2 centre(corner.x + size / 2, corner.y + size / 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Rgb accent = palette_for(app.effective_theme).slot(4);
  const Rgb panel = panel_colour(app.effective_theme);
  const auto mix = [](std::uint8_t a, std::uint8_t p) {
    // Blends about 15 percent accent into the panel colour. The weights add up to 255, so the
    // result stays within a byte: accent 200 on panel 40 gives (7600 + 8680) / 255 = 63. Mixing
    // here instead of drawing with transparency yields the solid colour draw_moon needs.
    return static_cast<std::uint8_t>((38 * a + 217 * p) / 255);
  };
  const bool current = app.settings.theme == button.choice;
  // A button that is not the current choice paints no background, so the moon's cut takes the bare
  // panel's colour.
  ImU32 background = ImGui::GetColorU32(to_imgui_colour(panel));
  if (current) {
    background = ImGui::GetColorU32(to_imgui_colour(
        Rgb{mix(accent.r, panel.r), mix(accent.g, panel.g), mix(accent.b, panel.b)}));
    draw->AddRectFilled(
        corner, ImVec2(corner.x + size, corner.y + size), background, points(fonts, 6.0F));
  }
  const ImU32 colour = ImGui::GetColorU32(palette_colour(app, current || hovered ? 4 : 8));
  switch (button.choice) {
    case ThemeChoice::Light:
      draw_sun(draw, centre, size, colour);
      break;
    case ThemeChoice::Dark:
      draw_moon(draw, centre, size, colour, background);
      break;
    case ThemeChoice::System:
      draw_screen_icon(draw, centre, size, colour);
      break;
  }
  if (clicked) choose_theme(app, button.choice);
}

}  // namespace

void show_home_screen(App& app, UiState& ui) {
  const Fonts& fonts = ui.fonts;
  const float width = std::min(ImGui::GetContentRegionAvail().x, points(fonts, HOME_WIDTH));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);

  space(fonts, 10.0F);
  strong_text(fonts.strong22, app, 6, "What do you want to make?");
  space(fonts, 10.0F);
  if (accent_button(app,
                    fonts.strong17,
                    "Choose a CoPre2 folder...",
                    ImVec2(points(fonts, 380.0F), points(fonts, 48.0F)))) {
    open_picked(app, "Pick the folder CoPre2 exported", Job::None);
  }
  text_in(app,
          fonts.small,
          7,
          "Any of the three folders below. Kestry looks inside and opens the right job. You "
          "can also drop a folder (or its metadata.xml) on this window.");
  if (app.home_status) {
    space(fonts, 6.0F);
    text_in(app, fonts.label, 2, *app.home_status);
  }
  space(fonts, 12.0F);
  if (!app.settings.first_run_seen) {
    show_first_run_hint(app, fonts, width);
    space(fonts, 12.0F);
  }

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two gaps lie between three cards: a width of 1040 with a spacing of 10 leaves 1020, or 340 for
  // each card.
  const float card_width = (width - 2 * spacing) / 3;
  std::optional<Job> chosen;
  const auto cards = job_cards();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) ImGui::SameLine(0.0F, spacing);
    ImGui::BeginGroup();
    // show_card stands first in the condition so that every card is drawn even after one was
    // chosen; the other way round, the cards after it would be missing from that frame.
    if (show_card(app, fonts, cards[i], card_width) && !chosen) chosen = cards[i].job;
    ImGui::EndGroup();
  }
  // Waits until the whole row is laid out, so the app's state does not change between two cards of
  // one frame.
  if (chosen) {
    choose_card(app, *chosen);
    open_picked(app, folder_picker_title(*chosen), *chosen);
  }

  space(fonts, 14.0F);
  if (!app.recent_folders.empty()) {
    space(fonts, 6.0F);
    show_recent_folders(app, fonts);
  }
  space(fonts, 14.0F);
  text_in(app, fonts.small, 7, "Everything runs on this computer. No internet needed.");
  text_in(app, fonts.small, 7, "Text too small? Hold Ctrl and press + to make it bigger.");
  space(fonts, 10.0F);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

void show_top_bar(App& app, UiState& ui) {
  const Fonts& fonts = ui.fonts;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float left = ImGui::GetCursorPosX();
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float row_top = ImGui::GetCursorPosY();
  // The tagline wraps rather than run under the buttons in a narrow, zoomed window.
  ImGui::PushTextWrapPos(right);
  const std::optional<TextureHandle>& logo =
      app.effective_theme == Theme::Light ? app.logo_light : app.logo_dark;
  // The size test also guards the division below. The longer side becomes 32 points and the other
  // keeps its proportion: at one pixel a point, an image of 200 by 100 is shown as 32 by 16.
  if (logo && logo->width > 0 && logo->height > 0) {
    const float side = points(fonts, 32.0F);
    const float scale = side / static_cast<float>(std::max(logo->width, logo->height));
    ImGui::Image(
        reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo->id)),
        ImVec2(static_cast<float>(logo->width) * scale, static_cast<float>(logo->height) * scale));
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  strong_text(fonts.strong20, app, 6, "Kestry");
  ImGui::PushFont(fonts.note);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, 7));
  ImGui::TextUnformatted(GUI_TAGLINE.data(), GUI_TAGLINE.data() + GUI_TAGLINE.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PushFont(fonts.small);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, 8));
  ImGui::Text("v%s", std::string(GUI_VERSION).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndGroup();
  // Item rectangles are in screen coordinates; taking off the window's position makes this
  // comparable with `right`, which is local to the window.
  const float block_right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
  float row_height = ImGui::GetItemRectSize().y;

  // "Change job" and the three theme buttons, from the right edge leftwards. Where the row has
  // no room for them beside the title block, they take a row of their own below it; where it
  // has none for the job's title between the two, the title takes the next row, wrapped.
  const float change_width = ImGui::CalcTextSize("Change job").x + 2 * style.FramePadding.x;
  const float theme_size = points(fonts, 24.0F);
  const float themes_width = 3 * theme_size + 2 * style.ItemSpacing.x;
  const float buttons_width = themes_width + style.ItemSpacing.x * 2 + change_width;
  const float button_height = ImGui::GetFrameHeight();
  const float gap = points(fonts, 14.0F);
  const std::string title = app.job != Job::None ? std::string(job_title(app.job)) : "";
  ImGui::PushFont(fonts.title);
  const float title_width = ImGui::CalcTextSize(title.c_str()).x;
  const float title_height = ImGui::GetTextLineHeight();
  ImGui::PopFont();
  // With the title block ending at 200, a gap of 14, buttons 250 wide and a right edge of 800, the
  // buttons fit beside it (464). A title of 300 then fits between them (778), while one of 330
  // does not (808) and goes below.
  const bool buttons_beside = block_right + gap + buttons_width <= right;
  const bool title_beside =
      title.empty() || (buttons_beside && block_right + 2 * gap + title_width + buttons_width <= right);
  float buttons_top = row_top;
  if (!buttons_beside) {
    buttons_top = row_top + row_height + style.ItemSpacing.y;
    // From here on row_height and buttons_top describe the buttons' own row, no longer the title
    // block's; the centring and the final cursor position below depend on that.
    row_height = std::max(button_height, theme_size);
  }

  if (!title.empty()) {
    ImGui::PushFont(fonts.title);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_colour(app, 6));
    if (title_beside) {
      ImGui::SetCursorPos(ImVec2(block_right + gap, row_top + (row_height - title_height) / 2));
    } else {
      const float below = buttons_beside ? row_top + row_height : buttons_top + row_height;
      ImGui::SetCursorPos(ImVec2(left, below + style.ItemSpacing.y));
    }
    ImGui::TextWrapped("%s", title.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  // The last item is the job's title only when there is one; otherwise this is the lower edge of
  // the title block, and the last step leaves it out.
  const float content_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y;

  float x = right - change_width - style.ItemSpacing.x * 2 - themes_width;
  for (const ThemeButton& button : THEME_BUTTONS) {
    // Centres the button in its row: in a row 60 high, a button of 24 starts 18 below the top.
    ImGui::SetCursorPos(ImVec2(x, buttons_top + (row_height - theme_size) / 2));
    show_theme_button(app, fonts, button);
    x += theme_size + style.ItemSpacing.x;
  }
  ImGui::SetCursorPos(ImVec2(right - change_width, buttons_top + (row_height - button_height) / 2));
  // A run in progress greys the button, so change_job cannot be reached from here until app.run is
  // empty.
  ImGui::BeginDisabled(app.run.has_value());
  const bool change = ImGui::Button("Change job");
  ImGui::EndDisabled();
  if (app.run) hover_tooltip("Stop or finish the current job first.");
  if (change) change_job(app);
  ImGui::PopTextWrapPos();
  // The buttons were placed by hand, which leaves the cursor beside them. What follows the bar
  // must start below both the buttons' row and a title that wrapped onto further lines.
  ImGui::SetCursorPosY(std::max(buttons_top + row_height, title.empty() ? 0.0F : content_bottom));
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
}

void show_which_job_dialog(App& app, UiState& ui) {
  if (!app.pending_choice) return;
  const Fonts& fonts = ui.fonts;
  // pending_choice decides whether the dialog shows; the popup is opened to match it, and only
  // when it is not open yet.
  if (!ImGui::IsPopupOpen(WHICH_JOB)) ImGui::OpenPopup(WHICH_JOB);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half puts the dialog's middle, not its corner, at the centre, and Always
  // keeps it there when the window is resized.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowContentSize(ImVec2(points(fonts, 560.0F), 0.0F));
  std::optional<JobChoice> choice;
  if (ImGui::BeginPopupModal(WHICH_JOB,
                             nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
    strong_text(fonts.strong19, app, 6, "Which job?");
    space(fonts, 8.0F);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + points(fonts, 560.0F));
    text_in(app,
            fonts.label,
            6,
            app.pending_choice->string() +
                " holds both photos (Camera1, Camera2) and a mesh (metadata.xml and OBJ). "
                "Kestry can do either.");
    ImGui::PopTextWrapPos();
    space(fonts, 12.0F);
    const ImVec2 size(points(fonts, 360.0F), points(fonts, 36.0F));
    if (accent_button(app, fonts.body, "Make an orthomosaic from the mesh", size)) {
      choice = JobChoice::Ortho;
    }
    if (ImGui::Button("Prep the photos for photogrammetry", size)) choice = JobChoice::Prep;
    space(fonts, 10.0F);
    const float cancel_width =
        ImGui::CalcTextSize("Cancel").x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + points(fonts, 560.0F) - cancel_width);
    if (ImGui::Button("Cancel")) choice = JobChoice::Cancel;
    // Keys and outside clicks count only when no button answered in this frame, so a button's
    // answer is not overwritten. Enter stands for the accented button.
    if (!choice) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter))) {
        choice = JobChoice::Ortho;
      } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        choice = JobChoice::Cancel;
      } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                 !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                         ImGuiHoveredFlags_ChildWindows)) {
        choice = JobChoice::Cancel;
      }
    }
    // Has to come before EndPopup, as it closes the popup being built at that moment.
    if (choice) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Answered only once the popup is finished, since the text above reads the folder out of
  // pending_choice while it is being built.
  if (choice) answer_which_job(app, *choice);
}

}  // namespace kestry
