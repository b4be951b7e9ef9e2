/*
 * Holds the constant colour tables of the two themes and the arithmetic that compares colours.
 * Callers fetch a table by theme; a translucent style colour has to be flattened with drawn_over
 * onto what lies beneath before contrast_ratio can judge it, because that function takes opaque
 * colours only. text_colour_on combines both tables with the contrast calculation. The functions
 * read constants and their arguments and keep no state, so they can be called in any order.
 */
#include "app/theme.h"

#include <algorithm>
#include <cmath>

namespace kestry {
namespace {

// Each cast keeps the low eight bits left after its shift: 0x047857 gives r 0x04, g 0x78 and b
// 0x57.
constexpr Rgb hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16),
          static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb)};
}

// Position is the slot number, counted from 1, so 0x1e40af is slot 4. An entry inserted in the
// middle would renumber those after it for every reader, and both palettes must keep the same
// order.
constexpr Palette LIGHT_PALETTE = {{hex(0x047857),
                                    hex(0xc2410c),
                                    hex(0xbe123c),
                                    hex(0x1e40af),
                                    hex(0xfffbeb),
                                    hex(0x2b2417),
                                    hex(0x6b6250),
                                    hex(0x766d59),
                                    hex(0x2b2417),
                                    hex(0xfffbeb),
                                    hex(0xfaf3d9)}};

constexpr Palette DARK_PALETTE = {{hex(0x54c07a),
                                   hex(0xe0a13a),
                                   hex(0xe36060),
                                   hex(0x6ca8e8),
                                   hex(0x101010),
                                   hex(0xe6e6e6),
                                   hex(0xb4b4b4),
                                   hex(0x999999),
                                   hex(0xd0d0d0),
                                   hex(0x222222),
                                   hex(0x181818)}};

// Every text keeps 4.5:1 against what it is drawn on; where a colour had to change for that,
// it kept its hue and only became lighter or darker.
constexpr StyleColours LIGHT_STYLE = {
    .window = hex(0xfffbeb),
    .panel = hex(0xfff7e0),
    .text = hex(0x2b2417),
    .text_disabled = hex(0x767062),
    .field = {hex(0xffffff)},
    .button = {hex(0xffffff)},
    .button_hovered = {hex(0xfff4c9)},
    .button_active = {hex(0xe4ebfa)},
    .header = {hex(0xe4ebfa)},
    .header_hovered = {hex(0xfff4c9)},
    .header_active = {hex(0xe4ebfa)},
};

// The toolkit's own dark style, with the hovered and pressed blues deep enough for white text.
constexpr StyleColours DARK_STYLE = {
    .window = hex(0x0f0f0f),
    .panel = hex(0x1b1b1b),
    .text = hex(0xffffff),
    .text_disabled = hex(0x9d9d9d),
    .field = {hex(0x294a7a), 0.54F},
    .button = {hex(0x4296fa), 0.40F},
    .button_hovered = {hex(0x0670ee)},
    .button_active = {hex(0x0573de)},
    .header = {hex(0x4296fa), 0.31F},
    .header_hovered = {hex(0x0670ee)},
    .header_active = {hex(0x0573de)},
};

// The three weights add up to 1, so the result runs from 0 for black to 1 for white.
double relative_luminance(Rgb c) {
  const auto linear = [](std::uint8_t channel) {
    const double v = channel / 255.0;
    // Undoes the sRGB encoding, since luminance adds up only in linear light. Near black the curve
    // is a straight line: channel 10 (0.039) takes that branch, 11 (0.043) the power.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

}  // namespace

const StyleColours& style_colours(Theme theme) {
  return theme == Theme::Light ? LIGHT_STYLE : DARK_STYLE;
}

Rgb drawn_over(StyleColour colour, Rgb beneath) {
  const auto mix = [a = colour.alpha](std::uint8_t top, std::uint8_t under) {
    // Rounds instead of truncating. Red 66 at alpha 0.40 over 15 is 26.4 + 9 = 35.4, which gives
    // 35. Alpha must lie within 0 to 1 for the result to fit a byte.
    return static_cast<std::uint8_t>(std::lround(top * a + under * (1.0F - a)));
  };
  return {mix(colour.rgb.r, beneath.r), mix(colour.rgb.g, beneath.g), mix(colour.rgb.b, beneath.b)};
}

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  // Taking the larger luminance on top makes the order of the arguments irrelevant. The 0.05 keeps
  // the divisor above zero: white and black give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb text_colour_on(Theme theme, Rgb fill) {
  const Rgb text = style_colours(theme).text;
  const Rgb on_accent = palette_for(theme).slot(5);
  // On a tie the theme's ordinary text colour wins.
  return contrast_ratio(text, fill) >= contrast_ratio(on_accent, fill) ? text : on_accent;
}

const Palette& palette_for(Theme theme) {
  return theme == Theme::Light ? LIGHT_PALETTE : DARK_PALETTE;
}

Theme resolve_theme(ThemeChoice preference, std::optional<Theme> system_theme, Theme fallback) {
  switch (preference) {
    case ThemeChoice::Light:
      return Theme::Light;
    case ThemeChoice::Dark:
      return Theme::Dark;
    case ThemeChoice::System:
      break;
  }
  // Only System gets here; an explicit choice has returned without looking at the system's theme.
  return system_theme.value_or(fallback);
}

ThemeChoice theme_choice_of(Theme theme) {
  return theme == Theme::Light ? ThemeChoice::Light : ThemeChoice::Dark;
}

}  // namespace kestry
