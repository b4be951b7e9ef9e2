#include "app/theme.h"

namespace kestry {
namespace {

constexpr Rgb hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16),
          static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb)};
}

constexpr Palette LIGHT_PALETTE = {{hex(0x047857),
                                    hex(0xc2410c),
                                    hex(0xbe123c),
                                    hex(0x1e40af),
                                    hex(0xfffbeb),
                                    hex(0x2b2417),
                                    hex(0x6b6250),
                                    hex(0x9c927c),
                                    hex(0x2b2417),
                                    hex(0xfffbeb),
                                    hex(0xfaf3d9)}};

constexpr Palette DARK_PALETTE = {{hex(0x54c07a),
                                   hex(0xe0a13a),
                                   hex(0xe25c5c),
                                   hex(0x6ca8e8),
                                   hex(0x101010),
                                   hex(0xe6e6e6),
                                   hex(0xb4b4b4),
                                   hex(0x999999),
                                   hex(0xd0d0d0),
                                   hex(0x222222),
                                   hex(0x181818)}};

}  // namespace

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
  return system_theme.value_or(fallback);
}

ThemeChoice theme_choice_of(Theme theme) {
  return theme == Theme::Light ? ThemeChoice::Light : ThemeChoice::Dark;
}

}  // namespace kestry
