#include "app/log_rows.h"

namespace kestry {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line, each measured with the blanks before it and alone.
std::vector<LogWord> measure_words(std::string_view text, const TextMeasure& measure) {
  std::vector<LogWord> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t begin = pos;
    while (begin < text.size() && is_blank(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (begin == end) break;  // blanks at the end stay with the last row
    LogWord word{static_cast<std::uint32_t>(pos),
                 static_cast<std::uint32_t>(begin),
                 static_cast<std::uint32_t>(end)};
    word.with_blanks = measure(text.substr(pos, end - pos));
    word.alone = pos == begin ? word.with_blanks : measure(text.substr(begin, end - begin));
    words.push_back(word);
    pos = end;
  }
  return words;
}

// The rows of a line wider than the tab, from its words' widths, as wrap_at_white_space breaks
// it; false when a word does not fit a row of its own, which that cuts.
bool add_rows_from_words(LogRows& rows,
                         std::uint64_t number,
                         const LogLine& line,
                         std::size_t size) {
  if (line.words.empty()) return false;
  std::size_t first_row = rows.rows.size();
  std::uint32_t row_begin = 0;
  float row_width = line.words.front().with_blanks;
  if (row_width > rows.width) return false;
  std::uint32_t row_end = line.words.front().end;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    const LogWord& word = line.words[i];
    if (row_width + word.with_blanks <= rows.width) {
      row_width += word.with_blanks;
    } else {
      if (word.alone > rows.width) {
        rows.rows.resize(first_row);
        return false;
      }
      rows.rows.push_back({number, row_begin, row_end});
      row_begin = word.begin;
      row_width = word.alone;
    }
    row_end = word.end;
  }
  rows.rows.push_back({number, row_begin, static_cast<std::uint32_t>(size)});
  return true;
}

void add_rows(LogRows& rows,
              std::uint64_t number,
              std::string_view text,
              LogLine& line,
              const TextMeasure& measure) {
  const bool one_paragraph = text.find('\n') == std::string_view::npos;
  // Most lines fit whole: measured once as they came, they are not broken word by word.
  if (line.width <= rows.width && one_paragraph) {
    rows.rows.push_back({number, 0, static_cast<std::uint32_t>(text.size())});
    return;
  }
  if (one_paragraph) {
    if (!line.words_measured) {
      line.words = measure_words(text, measure);
      line.words_measured = true;
    }
    if (add_rows_from_words(rows, number, line, text.size())) return;
  }
  // A line of several paragraphs, or with a word wider than a row, which is cut where it
  // reaches the edge: broken by the text's own measure. Each row of the broken text is a piece
  // of the line: the blanks at a break are dropped, a word wider than a row is cut, and nothing
  // else changes.
  const std::string broken = wrap_at_white_space(text, rows.width, measure);
  std::size_t from = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = broken.find('\n', start);
    const std::string_view piece =
        std::string_view(broken).substr(start, end == std::string::npos ? end : end - start);
    std::size_t at = text.find(piece, from);
    if (at == std::string_view::npos) at = from;
    rows.rows.push_back(
        {number, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + piece.size())});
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
    rows.lines.clear();
    rows.width = width;
    rows.font_size = font_size;
    rows.pushed = first;
  }
  // The widths held are those of lines rows.pushed - lines.size() onwards.
  while (!rows.lines.empty() && rows.pushed - rows.lines.size() < first) rows.lines.pop_front();
  while (!rows.rows.empty() && rows.rows.front().line < first) rows.rows.pop_front();
  if (width != rows.width) {
    // A new width: the lines already measured are broken afresh from their widths.
    rows.width = width;
    rows.rows.clear();
    const std::uint64_t measured_first = rows.pushed - rows.lines.size();
    for (std::size_t i = 0; i < rows.lines.size(); ++i) {
      const std::uint64_t number = measured_first + i;
      add_rows(rows, number, view.lines[number - first].text, rows.lines[i], measure);
    }
  }
  for (std::uint64_t number = rows.pushed; number < view.lines_pushed; ++number) {
    const std::string& text = view.lines[number - first].text;
    rows.lines.push_back({measure(text), {}, false});
    add_rows(rows, number, text, rows.lines.back(), measure);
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

bool log_goes_to_end(
    LogScroll& seen, float scroll_y, float scroll_max_y, bool run_active, bool asked) {
  const bool at_end = scroll_y >= scroll_max_y;
  const bool left_at_end = seen.at_end && scroll_y == seen.scroll_y;
  const bool go = asked || (run_active && at_end) || left_at_end;
  seen.at_end = go || at_end;
  seen.scroll_y = scroll_y;
  return go;
}

}  // namespace kestry
