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

// The theme assumed while the system has told none: dark, as the window's standard style.
inline constexpr Theme DEFAULT_FALLBACK_THEME = Theme::Dark;

// The theme in force: the chosen one; for System the system's theme when it has told one,
// else the fallback.
[[nodiscard]] Theme resolve_theme(ThemeChoice preference,
                                  std::optional<Theme> system_theme,
                                  Theme fallback);

[[nodiscard]] ThemeChoice theme_choice_of(Theme theme);

}  // namespace kestry
