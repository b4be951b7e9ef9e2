#pragma once

// The Log tab's lines broken into rows at the tab's width, kept from frame to frame: a run may
// keep 20,000 lines, and breaking all of them on every frame would slow the window down while
// the run writes or the window is resized. Each line is measured once, as it arrives; at a new
// width only the lines wider than it are broken again, and a row is the place of its text in
// its line, so that a line that fits costs neither a measure nor a copy. A change of font
// measures them all again.

#include "app/run_view.h"
#include "app/text_wrap.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// One row on screen: bytes `begin` to `end` of the line numbered `line` among every line the
// run has shown (RunView.lines_pushed counts them).
struct LogRow {
  std::uint64_t line = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;

  friend bool operator==(const LogRow&, const LogRow&) = default;
};

// A word of a line with the blanks before it, and their widths, measured once: a line wider
// than the tab is broken at each new width by adding these up. The first word's blanks are the
// line's own indent, which stays with it.
struct LogWord {
  std::uint32_t blanks = 0;  // where the blanks before the word begin
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  float with_blanks = 0.0F;  // the width of the blanks and the word together
  float alone = 0.0F;        // the width of the word alone
};

struct LogLine {
  float width = 0.0F;          // the whole line's
  std::vector<LogWord> words;  // measured the first time the line does not fit
  bool words_measured = false;
};

struct LogRows {
  std::deque<LogRow> rows;
  std::deque<LogLine> lines;  // each kept line's widths, oldest first
  float width = -1.0F;
  float font_size = 0.0F;
  std::uint64_t pushed = 0;  // the view's lines_pushed the rows were brought up to
  std::string newest_text;   // the newest line broken, to know the run it came from
};

// Brings the rows up to the view's lines at `width` with text of `font_size`, measured by
// `measure`. Each line is broken only at white space, as wrap_at_white_space breaks it.
void update_log_rows(
    LogRows& rows, const RunView& view, float width, float font_size, const TextMeasure& measure);

// Where the Log tab's view stood when it was last drawn.
struct LogScroll {
  bool at_end = false;
  float scroll_y = 0.0F;
};

// Whether the Log tab is put at its end this frame, its view standing at `scroll_y` of at most
// `scroll_max_y`: when `asked` (a run has just ended); while a run is active and the view is at
// its end, so that it follows the new lines; and when the view was at its end and has not been
// scrolled since, so that rows that change under it (a narrower window breaks the lines into
// more rows) do not leave it short of the end, after a run as during it. A view the user
// scrolled away stays where it was put. `seen` is brought up to this frame.
[[nodiscard]] bool log_goes_to_end(
    LogScroll& seen, float scroll_y, float scroll_max_y, bool run_active, bool asked);

// The line of the view a row shows; its colour is that line's.
[[nodiscard]] const RunLine& line_of_row(const RunView& view, const LogRow& row);

// The text a row shows.
[[nodiscard]] std::string_view row_text(const RunView& view, const LogRow& row);

}  // namespace kestry
