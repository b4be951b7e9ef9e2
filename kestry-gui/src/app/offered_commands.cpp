#include "app/offered_commands.h"

#include "run/prep_arguments.h"

#include <optional>
#include <string>

namespace kestry {
namespace {

// The characters a command writes bare, outside quotes.
bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool ends_sentence(char c) { return c == '.' || c == ',' || c == ';' || c == ':'; }

// One shell word read at `at`: its value and where it ends in the text; `last` when a
// punctuation mark after it ends the sentence, which the word then stops before.
struct ShellWord {
  std::string value;
  std::size_t end = 0;
  bool last = false;
};

std::optional<ShellWord> read_word(std::string_view text, std::size_t at) {
  ShellWord word;
  std::size_t pos = at;
  std::size_t bare_tail = 0;  // the bare characters at the word's end, outside quotes
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\'') {
      const std::size_t close = text.find('\'', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.value.append(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      bare_tail = 0;
    } else if (c == '\\' && pos + 1 < text.size()) {
      word.value.push_back(text[pos + 1]);
      pos += 2;
      bare_tail = 0;
    } else if (is_bare(c)) {
      word.value.push_back(c);
      ++pos;
      ++bare_tail;
    } else {
      break;
    }
  }
  if (pos == at) return std::nullopt;
  // "--images none." at a sentence's end: the full stop is the sentence's.
  std::size_t cut = 0;
  while (cut < bare_tail && ends_sentence(text[pos - 1 - cut])) ++cut;
  if (cut > 0 && cut < pos - at) {
    word.value.resize(word.value.size() - cut);
    pos -= cut;
    word.last = true;
  }
  word.end = pos;
  return word;
}

// Where the command that starts with the "kestry" at `start` ends; none when the words after it
// are not one.
std::optional<std::size_t> command_end(std::string_view text, std::size_t start) {
  constexpr std::string_view PROGRAM = "kestry";
  std::vector<std::string> words;
  std::optional<std::size_t> end;
  std::size_t pos = start + PROGRAM.size();
  while (pos < text.size() && text[pos] == ' ') {
    const auto word = read_word(text, pos + 1);
    if (!word) break;
    words.push_back(word->value);
    if (words.size() >= 2) {
      const auto read = parse_kestry_arguments(words);
      if (read && read->kind == KestryCommand::Kind::Prep) end = word->end;
    }
    if (word->last) break;
    pos = word->end;
  }
  return end;
}

}  // namespace

std::vector<TextSpan> offered_command_spans(std::string_view text) {
  constexpr std::string_view START = "kestry prep ";
  std::vector<TextSpan> spans;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(START, from);
    if (at == std::string_view::npos) break;
    // "kestry" as a word of its own, or the end of the program's path.
    const bool starts_word = at == 0 || text[at - 1] == ' ' || text[at - 1] == '/' ||
                             text[at - 1] == '(' || text[at - 1] == '`';
    if (starts_word) {
      if (const auto end = command_end(text, at)) {
        spans.push_back({at, *end});
        from = *end;
        continue;
      }
    }
    from = at + START.size();
  }
  return spans;
}

}  // namespace kestry
