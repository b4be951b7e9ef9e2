#include "screens/fonts.h"

#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace kestry {
namespace {

// Where Debian's fonts-dejavu-core puts them.
constexpr const char* SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Chinese and Japanese come from a system font when one is installed: DejaVu has none. The
// first that exists serves (fonts-wqy-microhei, fonts-noto-cjk, fonts-droid-fallback).
struct CjkFont {
  const char* file;
  int index;  // the face within a collection
};
constexpr std::array<CjkFont, 4> CJK_FONTS = {{
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {"/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc", 0},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0},
}};

// Latin with its extensions, Greek, Cyrillic (with its supplement), the punctuation block
// (dashes, quotes, ellipsis), arrows, and the replacement mark that stands for any character
// no loaded font has: the screens' texts and the names people give folders.
constexpr ImWchar GLYPH_RANGES[] = {0x0020,
                                    0x024F,
                                    0x0370,
                                    0x03FF,
                                    0x0400,
                                    0x052F,
                                    0x2000,
                                    0x206F,
                                    0x2190,
                                    0x21FF,
                                    0xFFFD,
                                    0xFFFD,
                                    0};

bool is_file(const char* file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

const CjkFont* installed_cjk_font() {
  for (const CjkFont& font : CJK_FONTS) {
    if (is_file(font.file)) return &font;
  }
  return nullptr;
}

ImFont* add_font(ImFontAtlas& atlas, const char* file, float size_pt, float pixels_per_point) {
  const float size_px = size_pt * pixels_per_point;
  if (is_file(file)) {
    ImFontConfig config;
    config.OversampleH = 2;
    if (ImFont* font = atlas.AddFontFromFileTTF(file, size_px, &config, GLYPH_RANGES)) return font;
  }
  ImFontConfig config;
  config.SizePixels = size_px;
  return atlas.AddFontDefault(&config);
}

// The CJK characters to draw, as the toolkit's ranges; empty when there are none.
ImVector<ImWchar> ranges_of(const std::set<char32_t>& characters) {
  ImFontGlyphRangesBuilder builder;
  for (const char32_t c : characters) {
    // The toolkit's characters are 16 bits wide: the rest show as the replacement mark.
    if (c <= 0xFFFF) builder.AddChar(static_cast<ImWchar>(c));
  }
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  return ranges;
}

// A text font that also shows the CJK characters asked for, where a font for them is
// installed: the fonts that draw fields, verdicts, messages, notes, results and the run log,
// which show folder names. The bold and title fonts show only the program's own words.
ImFont* add_text_font(ImFontAtlas& atlas,
                      const char* file,
                      float size_pt,
                      float pixels_per_point,
                      const CjkFont* cjk,
                      const ImVector<ImWchar>& cjk_ranges) {
  ImFont* font = add_font(atlas, file, size_pt, pixels_per_point);
  // Ranges of one entry hold only the closing zero.
  if (cjk == nullptr || cjk_ranges.Size < 2) return font;
  ImFontConfig config;
  config.MergeMode = true;
  config.FontNo = cjk->index;
  atlas.AddFontFromFileTTF(cjk->file, size_pt * pixels_per_point, &config, cjk_ranges.Data);
  return font;
}

}  // namespace

Fonts load_fonts(ImFontAtlas& atlas,
                 float pixels_per_point,
                 const std::set<char32_t>& cjk_characters) {
  atlas.Clear();
  const CjkFont* cjk = installed_cjk_font();
  // The atlas keeps a pointer to the ranges until it is built again.
  static ImVector<ImWchar> cjk_ranges;
  cjk_ranges = ranges_of(cjk_characters);
  Fonts fonts;
  fonts.body = add_text_font(atlas, SANS, 15.0F, pixels_per_point, cjk, cjk_ranges);
  fonts.heading = add_text_font(atlas, SANS, 22.0F, pixels_per_point, cjk, cjk_ranges);
  fonts.small = add_text_font(atlas, SANS, 13.0F, pixels_per_point, cjk, cjk_ranges);
  fonts.mono = add_text_font(atlas, MONO, 13.0F, pixels_per_point, cjk, cjk_ranges);
  fonts.label = add_text_font(atlas, SANS, 14.0F, pixels_per_point, cjk, cjk_ranges);
  fonts.note = add_text_font(atlas, SANS, 13.5F, pixels_per_point, cjk, cjk_ranges);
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
