/*
 * Fills the toolkit's atlas with one font for each face and size the screens draw with, rasterised
 * at the pixel size of the current zoom. Each entry comes from its file or, failing that, from the
 * built-in font, so no field of the result is left null.
 */
#include "screens/fonts.h"

#include <filesystem>
#include <system_error>

namespace kestry {
namespace {

// Where Debian's fonts-dejavu-core puts them.
constexpr const char* SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Latin, Latin-1, Latin Extended-A and the punctuation block (dashes, quotes, ellipsis),
// which the screens' texts and the paths people type use.
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0};

ImFont* add_font(ImFontAtlas& atlas, const char* file, float size_pt, float pixels_per_point) {
  const float size_px = size_pt * pixels_per_point;
  std::error_code error;
  // Asked first because the toolkit may assert on a file it cannot open; the error_code form keeps
  // a failed lookup from throwing.
  if (std::filesystem::is_regular_file(file, error)) {
    ImFontConfig config;
    config.OversampleH = 2;
    if (ImFont* font = atlas.AddFontFromFileTTF(file, size_px, &config, GLYPH_RANGES)) return font;
  }
  ImFontConfig config;
  config.SizePixels = size_px;
  return atlas.AddFontDefault(&config);
}

}  // namespace

Fonts load_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  // Frees the fonts of an earlier call, so every ImFont pointer from it dangles: callers must
  // replace their whole Fonts, not single fields.
  atlas.Clear();
  Fonts fonts;
  fonts.body = add_font(atlas, SANS, 15.0F, pixels_per_point);
  fonts.heading = add_font(atlas, SANS, 22.0F, pixels_per_point);
  fonts.small = add_font(atlas, SANS, 13.0F, pixels_per_point);
  fonts.mono = add_font(atlas, MONO, 13.0F, pixels_per_point);
  fonts.label = add_font(atlas, SANS, 14.0F, pixels_per_point);
  fonts.note = add_font(atlas, SANS, 13.5F, pixels_per_point);
  fonts.title = add_font(atlas, SANS, 16.0F, pixels_per_point);
  fonts.strong14 = add_font(atlas, SANS_BOLD, 14.0F, pixels_per_point);
  fonts.strong16 = add_font(atlas, SANS_BOLD, 16.0F, pixels_per_point);
  fonts.strong17 = add_font(atlas, SANS_BOLD, 17.0F, pixels_per_point);
  fonts.strong19 = add_font(atlas, SANS_BOLD, 19.0F, pixels_per_point);
  fonts.strong20 = add_font(atlas, SANS_BOLD, 20.0F, pixels_per_point);
  fonts.strong22 = add_font(atlas, SANS_BOLD, 22.0F, pixels_per_point);
  atlas.Build();
  return fonts;
}

}  // namespace kestry
