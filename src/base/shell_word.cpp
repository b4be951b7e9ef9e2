#include "base/shell_word.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {

std::string quote_shell_word(std::string_view text) {
  const auto bare = [](char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  if (!text.empty() && std::all_of(text.begin(), text.end(), bare)) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

namespace {

// A word as one word of a shell command written on one line. A line feed or a tab in a folder's
// name would break the line that offers the command, so such a word is written as printf's
// output in backquotes, every byte but letters, digits, a few marks and those of UTF-8 as an
// octal escape: a POSIX shell gives back every byte but line feeds at the very end, so a word
// that ends in one keeps its bytes as they are. Every backslash in it is followed by a digit,
// which backquotes leave as it is, and it holds no quote, ';' or ')' of its own, where the texts
// that offer a command end it.
std::string one_line_word(const std::string& word) {
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (std::none_of(word.begin(), word.end(), control) || word.ends_with('\n')) {
    return quote_shell_word(word);
  }
  const auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c >= 0x80 ||
           std::string_view(" _@+=:,./").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string format;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%') {
      format += "%%";
    } else if (plain(byte)) {
      format += c;
    } else {
      format += fmt::format("\\{:03o}", byte);
    }
  }
  return "\"`printf '" + format + "'`\"";
}

}  // namespace

std::string one_line_shell_command(std::span<const std::string> words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + one_line_word(word);
  return text;
}

std::string shell_command_text(std::span<const std::string> words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += quote_shell_word(word);
  }
  return text;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // A backslash before a line feed joins the lines and adds nothing.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      word += text[++i];
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size() &&
            std::string_view("$`\"\\\n").find(text[j + 1]) != std::string_view::npos) {
          if (text[j + 1] != '\n') word += text[j + 1];
          ++j;
        } else {
          word += text[j];
        }
      }
      if (j >= text.size()) return std::nullopt;
      i = j;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace kestry
