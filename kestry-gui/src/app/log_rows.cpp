#include "app/log_rows.h"

namespace kestry {
namespace {

void add_line(LogRows& rows,
              std::uint64_t number,
              const std::string& text,
              const TextMeasure& measure) {
  // Most lines fit whole: measured once, they are not broken word by word.
  const std::string broken =
      measure(text) <= rows.width ? text : wrap_at_white_space(text, rows.width, measure);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = broken.find('\n', start);
    rows.rows.push_back(
        {number, broken.substr(start, end == std::string::npos ? std::string::npos : end - start)});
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
  if (width != rows.width || font_size != rows.font_size || !same_run) {
    rows.rows.clear();
    rows.width = width;
    rows.font_size = font_size;
    rows.pushed = first;
  }
  while (!rows.rows.empty() && rows.rows.front().line < first) rows.rows.pop_front();
  for (std::uint64_t number = rows.pushed; number < view.lines_pushed; ++number) {
    add_line(rows, number, view.lines[number - first].text, measure);
  }
  rows.pushed = view.lines_pushed;
  rows.newest_text = view.lines.empty() ? std::string() : view.lines.back().text;
}

const RunLine& line_of_row(const RunView& view, const LogRow& row) {
  return view.lines[row.line - (view.lines_pushed - view.lines.size())];
}

}  // namespace kestry
