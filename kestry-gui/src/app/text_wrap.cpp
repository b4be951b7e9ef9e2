/*
 * Breaks text into lines at blanks, using a caller's measure for widths. Each paragraph between
 * line feeds is wrapped on its own: words collect in a pending line, which is written out when the
 * next word would overflow it. A word too wide for a line is cut between whole characters.
 */
#include "app/text_wrap.h"

#include "base/utf8.h"

namespace kestry {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The longest start of `word` (whole characters, at least one) that fits within `width`.
std::size_t fitting_prefix(std::string_view word, float width, const TextMeasure& measure) {
  std::size_t fits = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    std::size_t next = pos;
    (void)next_code_point(word, next);
    // The first character is taken even when too wide, so each cut makes progress: "ab" at width 0
    // becomes "a" and "b".
    if (fits > 0 && measure(word.substr(0, next)) > width) break;
    fits = next;
    pos = next;
  }
  return fits;
}

void wrap_paragraph(std::string_view paragraph,
                    float width,
                    const TextMeasure& measure,
                    std::string& out) {
  std::string line;
  std::size_t pos = 0;
  while (pos < paragraph.size()) {
    std::size_t word_start = pos;
    while (word_start < paragraph.size() && is_blank(paragraph[word_start])) ++word_start;
    const std::string_view blanks = paragraph.substr(pos, word_start - pos);
    std::size_t word_end = word_start;
    while (word_end < paragraph.size() && !is_blank(paragraph[word_end])) ++word_end;
    std::string_view word = paragraph.substr(word_start, word_end - word_start);
    pos = word_end;
    if (word.empty()) {
      // Blanks at the end of the paragraph stay with its last line.
      line += blanks;
      break;
    }
    // Blanks are added only together with the word after them, so a break drops them: "fits not"
    // measures 8 against width 7 and leaves "not" to start the next line. An empty line takes the
    // word with its indent, whatever the width.
    if (line.empty() || measure(line + std::string(blanks) + std::string(word)) <= width) {
      line += blanks;
    } else {
      out += line;
      out += '\n';
      line.clear();
    }
    // A word wider than a whole line goes over as many lines as it takes.
    while (line.find_first_not_of(" \t") == std::string::npos &&
           measure(line + std::string(word)) > width) {
      const float room = line.empty() ? width : width - measure(line);
      const std::size_t cut = fitting_prefix(word, room, measure);
      // The rest fits or is a single character; cutting here would leave an empty word and a
      // needless line feed.
      if (cut >= word.size()) break;
      out += line;
      out += word.substr(0, cut);
      out += '\n';
      line.clear();
      word.remove_prefix(cut);
    }
    line += word;
  }
  out += line;
}

}  // namespace

std::string wrap_at_white_space(std::string_view text, float width, const TextMeasure& measure) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    wrap_paragraph(
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start),
        width,
        measure,
        out);
    if (end == std::string_view::npos) break;
    out += '\n';
    // After a final line feed, start equals the text's size; substr allows that, and the empty
    // paragraph adds nothing.
    start = end + 1;
  }
  return out;
}

}  // namespace kestry
