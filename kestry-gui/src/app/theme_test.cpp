#include "app/theme.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

// The palette slots that are drawn as text (slot 5 only on the blue of slot 4), and where.
constexpr int TEXT_SLOTS[] = {1, 2, 3, 4, 6, 7, 8, 9};

struct Pair {
  std::string what;
  Rgb text;
  Rgb background;
};

std::vector<Pair> text_pairs(Theme theme) {
  const Palette& p = palette_for(theme);
  const StyleColours& s = style_colours(theme);
  const Rgb card = p.slot(10);
  std::vector<Pair> pairs;
  for (const int slot : TEXT_SLOTS) {
    pairs.push_back({fmt::format("slot {} on the window", slot), p.slot(slot), s.window});
    pairs.push_back({fmt::format("slot {} on a panel", slot), p.slot(slot), s.panel});
    pairs.push_back({fmt::format("slot {} on a job card", slot), p.slot(slot), card});
  }
  pairs.push_back({"slot 5 on a blue button", p.slot(5), p.slot(4)});
  // The progress bar is filled blue while a run works, then green, amber or red by how it
  // ended; its label sits on that fill.
  for (const int fill : {1, 2, 3, 4}) {
    pairs.push_back({fmt::format("a progress label on a bar filled in slot {}", fill),
                     text_colour_on(theme, p.slot(fill)),
                     p.slot(fill)});
  }
  for (const auto& [name, under] : {std::pair{"window", s.window}, std::pair{"panel", s.panel}}) {
    const auto on = [&](const std::string& fill_name, StyleColour fill) {
      pairs.push_back({fmt::format("text on a {} on the {}", fill_name, name),
                       s.text,
                       drawn_over(fill, under)});
    };
    pairs.push_back({fmt::format("text on the {}", name), s.text, under});
    pairs.push_back({fmt::format("disabled text on the {}", name), s.text_disabled, under});
    pairs.push_back({fmt::format("a field's hint on the {}", name),
                     s.text_disabled,
                     drawn_over(s.field, under)});
    on("field", s.field);
    on("button", s.button);
    on("hovered button", s.button_hovered);
    on("pressed button", s.button_active);
    on("header", s.header);
    on("hovered header", s.header_hovered);
    on("open header", s.header_active);
  }
  return pairs;
}

TEST(Theme, EveryTextReadsAtFourAndAHalfToOne) {
  for (const Theme theme : {Theme::Light, Theme::Dark}) {
    for (const Pair& pair : text_pairs(theme)) {
      SCOPED_TRACE(
          fmt::format("{} theme: {}", theme == Theme::Light ? "light" : "dark", pair.what));
      EXPECT_GE(contrast_ratio(pair.text, pair.background), 4.5);
    }
  }
}

TEST(Theme, ContrastRatiosOfKnownPairs) {
  // Black on white is the largest ratio, a colour against itself the smallest; the middle
  // grey is the WCAG example worked by hand (4.54 for #767676 on white).
  const struct {
    Rgb a;
    Rgb b;
    double ratio;
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},
      {{255, 255, 255}, {0, 0, 0}, 21.0},
      {{0x76, 0x76, 0x76}, {255, 255, 255}, 4.54},
      {{0x9c, 0x92, 0x7c}, {0xff, 0xfb, 0xeb}, 2.97},
      {{12, 34, 56}, {12, 34, 56}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} {} {} against {} {} {}", c.a.r, c.a.g, c.a.b, c.b.r, c.b.g, c.b.b));
    EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.005);
  }
}

TEST(Theme, TranslucentFillsBlendWithWhatLiesBeneath) {
  EXPECT_EQ(drawn_over({{255, 255, 255}, 1.0F}, {0, 0, 0}), (Rgb{255, 255, 255}));
  EXPECT_EQ(drawn_over({{255, 255, 255}, 0.0F}, {10, 20, 30}), (Rgb{10, 20, 30}));
  // The dark style's button over the window: the fill the window tests find on screen.
  EXPECT_EQ(drawn_over({{0x42, 0x96, 0xfa}, 0.40F}, {15, 15, 15}), (Rgb{35, 69, 109}));
}

}  // namespace
}  // namespace kestry
