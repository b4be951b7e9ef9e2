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

namespace kestry {

// One row on screen: bytes `begin` to `end` of the line numbered `line` among every line the
// run has shown (RunView.lines_pushed counts them).
struct LogRow {
  std::uint64_t line = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;

  friend bool operator==(const LogRow&, const LogRow&) = default;
};

struct LogRows {
  std::deque<LogRow> rows;
  std::deque<float> line_widths;  // each kept line's whole width, oldest first
  float width = -1.0F;
  float font_size = 0.0F;
  std::uint64_t pushed = 0;  // the view's lines_pushed the rows were brought up to
  std::string newest_text;   // the newest line broken, to know the run it came from
};

// Brings the rows up to the view's lines at `width` with text of `font_size`, measured by
// `measure`. Each line is broken only at white space, as wrap_at_white_space breaks it.
void update_log_rows(
    LogRows& rows, const RunView& view, float width, float font_size, const TextMeasure& measure);

// The line of the view a row shows; its colour is that line's.
[[nodiscard]] const RunLine& line_of_row(const RunView& view, const LogRow& row);

// The text a row shows.
[[nodiscard]] std::string_view row_text(const RunView& view, const LogRow& row);

}  // namespace kestry
