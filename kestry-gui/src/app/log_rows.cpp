#include "app/log_rows.h"

namespace kestry {
namespace {

void add_rows(LogRows& rows,
              std::uint64_t number,
              std::string_view text,
              float line_width,
              const TextMeasure& measure) {
  // Most lines fit whole: measured once as they came, they are not broken word by word.
  if (line_width <= rows.width && text.find('\n') == std::string_view::npos) {
    rows.rows.push_back({number, 0, static_cast<std::uint32_t>(text.size())});
    return;
  }
  // Each row of the broken text is a piece of the line: the blanks at a break are dropped, a
  // word wider than a row is cut, and nothing else changes.
  const std::string broken = wrap_at_white_space(text, rows.width, measure);
  std::size_t from = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = broken.find('\n', start);
    const std::string_view piece =
        std::string_view(broken).substr(start, end == std::string::npos ? end : end - start);
    std::size_t at = text.find(piece, from);
    if (at == std::string_view::npos) at = from;
    rows.rows.push_back({number,
                         static_cast<std::uint32_t>(at),
                         static_cast<std::uint32_t>(at + piece.size())});
    from = at + piece.size();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

void update_log_rows(
    LogRows& rows, const RunView& view, float width, float font_size, const TextMeasure& measure) {
  const std::uint64_t kept = view.lines.size();
  const std::uint64_t first = view.lines_pushed - kept;  // the number of the oldest line kept
  // The rows stand for the same run when its lines have only grown since, and the newest line
  // broken is still there, where it was.
  const bool same_run = rows.pushed <= view.lines_pushed && rows.pushed > first &&
                        view.lines[rows.pushed - 1 - first].text == rows.newest_text;
  if (font_size != rows.font_size || !same_run) {
    rows.rows.clear();
    rows.line_widths.clear();
    rows.width = width;
    rows.font_size = font_size;
    rows.pushed = first;
  }
  // The widths held are those of lines rows.pushed - line_widths.size() onwards.
  while (!rows.line_widths.empty() && rows.pushed - rows.line_widths.size() < first) {
    rows.line_widths.pop_front();
  }
  while (!rows.rows.empty() && rows.rows.front().line < first) rows.rows.pop_front();
  if (width != rows.width) {
    // A new width: the lines already measured are broken afresh from their widths.
    rows.width = width;
    rows.rows.clear();
    const std::uint64_t measured_first = rows.pushed - rows.line_widths.size();
    for (std::size_t i = 0; i < rows.line_widths.size(); ++i) {
      const std::uint64_t number = measured_first + i;
      add_rows(rows, number, view.lines[number - first].text, rows.line_widths[i], measure);
    }
  }
  for (std::uint64_t number = rows.pushed; number < view.lines_pushed; ++number) {
    const std::string& text = view.lines[number - first].text;
    const float line_width = measure(text);
    rows.line_widths.push_back(line_width);
    add_rows(rows, number, text, line_width, measure);
  }
  rows.pushed = view.lines_pushed;
  rows.newest_text = view.lines.empty() ? std::string() : view.lines.back().text;
}

const RunLine& line_of_row(const RunView& view, const LogRow& row) {
  return view.lines[row.line - (view.lines_pushed - view.lines.size())];
}

std::string_view row_text(const RunView& view, const LogRow& row) {
  return std::string_view(line_of_row(view, row).text).substr(row.begin, row.end - row.begin);
}

}  // namespace kestry
