#pragma once

// The Chinese, Japanese and Korean characters the window's texts hold. Every glyph of the
// window's fonts is drawn into one texture before it is used, and the tens of thousands of
// CJK ideographs would make that texture too large to build at start and at each zoom step;
// so the fonts take only the CJK characters that the App's texts hold, and are built again
// when a new one turns up.

#include "app/app.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kestry {

// Whether a character is in one of the CJK blocks the window draws from a system font:
// radicals, punctuation, kana, Hangul, the unified and compatibility ideographs and the
// full-width forms.
[[nodiscard]] bool is_cjk_character(char32_t c);

class CjkCharacters {
 public:
  // Adds the CJK characters of a UTF-8 text; true when one was not there before.
  bool note(std::string_view text);
  // Adds those of every text the App shows that can hold a folder's name: the forms, the
  // messages and verdicts, the recent folders, the folder-in recognition and the run's
  // output. The run's lines are read once each.
  bool note_app(const App& app);

  [[nodiscard]] const std::set<char32_t>& characters() const { return characters_; }

 private:
  std::set<char32_t> characters_;
  // The run's lines read so far, and the first of them, which tells a new run's list.
  std::uint64_t run_lines_read_ = 0;
  std::string first_run_line_;
};

}  // namespace kestry
