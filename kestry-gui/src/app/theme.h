#pragma once

// The theme in force and the eleven colours every screen reads by slot.

#include "app/settings.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kestry {

enum class Theme : std::uint8_t { Light, Dark };

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Slots 1 to 4 are the green, amber, red and blue accents; 5 to 11 the backgrounds and text
// shades the panels name where they use them.
struct Palette {
  std::array<Rgb, 11> slots;

  [[nodiscard]] Rgb slot(int number) const {
    return slots.at(static_cast<std::size_t>(number - 1));
  }
};

[[nodiscard]] const Palette& palette_for(Theme theme);

// A colour of the toolkit's style, which may be translucent over what lies beneath.
struct StyleColour {
  Rgb rgb;
  float alpha = 1.0F;
};

// The style's colours that texts are drawn in or on, besides the palette. The window's style
// is built from these, and the contrast of every text against them is held by a test.
struct StyleColours {
  Rgb window;  // the window's background
  Rgb panel;   // the top bar and the side panels
  Rgb text;
  Rgb text_disabled;  // hints in empty fields and notes that stand for something missing
  StyleColour field;  // text fields, check boxes and radio buttons
  StyleColour button;
  StyleColour button_hovered;
  StyleColour button_active;  // also the chosen tab and the job on show
  StyleColour header;         // collapsing headers
  StyleColour header_hovered;
  StyleColour header_active;
};

[[nodiscard]] const StyleColours& style_colours(Theme theme);

// What a colour drawn over `beneath` shows: the blend in 8-bit sRGB, rounded.
[[nodiscard]] Rgb drawn_over(StyleColour colour, Rgb beneath);

// The contrast ratio of two colours as WCAG 2 defines it, from 1 to 21.
[[nodiscard]] double contrast_ratio(Rgb a, Rgb b);

// The colour of a text drawn on a coloured fill (a progress bar in an accent colour): the
// theme's text colour or the one drawn on its accents (slot 5), whichever reads better on it.
[[nodiscard]] Rgb text_colour_on(Theme theme, Rgb fill);

// The theme assumed while the system has told none: dark, as the window's standard style.
inline constexpr Theme DEFAULT_FALLBACK_THEME = Theme::Dark;

// The theme in force: the chosen one; for System the system's theme when it has told one,
// else the fallback.
[[nodiscard]] Theme resolve_theme(ThemeChoice preference,
                                  std::optional<Theme> system_theme,
                                  Theme fallback);

[[nodiscard]] ThemeChoice theme_choice_of(Theme theme);

}  // namespace kestry
