#pragma once

// The Log tab's lines broken into rows at the tab's width, kept from frame to frame: a run may
// keep 20,000 lines, and breaking all of them on every frame would slow the window down while
// the run writes. Lines that arrive are broken as they come; a change of width or font breaks
// them all again.

#include "app/run_view.h"
#include "app/text_wrap.h"

#include <cstdint>
#include <deque>
#include <string>

namespace kestry {

// One row on screen: part of the line numbered `line` among every line the run has shown
// (RunView.lines_pushed counts them).
struct LogRow {
  std::uint64_t line = 0;
  std::string text;

  friend bool operator==(const LogRow&, const LogRow&) = default;
};

struct LogRows {
  std::deque<LogRow> rows;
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

}  // namespace kestry
