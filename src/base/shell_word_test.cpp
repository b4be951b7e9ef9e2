/*
 * Checks the command-line quoter and splitter against the system's own sh, so the expected words
 * come from a shell and not from a hand-written list. One test splits fixed texts both ways; the
 * other quotes a list of words and wants the same list back from the splitter and from sh.
 */
#include "base/shell_word.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace kestry {
namespace {

// The words /bin/sh itself reads from `text`, each printed with a NUL after it.
std::optional<std::vector<std::string>> words_sh_reads(const std::string& text) {
  // printf repeats its format until its arguments run out, so one %s\0 serves every word, and an
  // empty word still leaves its NUL.
  const std::string command = "printf '%s\\0' " + text;
  // popen runs a shell of its own; quoting the command hands it whole to the inner sh, which alone
  // parses the text.
  const std::string run = "sh -c " + quote_shell_word(command);
  FILE* pipe = ::popen(run.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // popen succeeds even when sh then rejects the text, so only the exit status tells.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t start = 0; start < out.size();) {
    // Two NULs in a row give an empty word: a, NUL, NUL reads as "a" and "".
    const std::size_t end = out.find('\0', start);
    words.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

TEST(ShellWord, SplitReadsWhatTheShellReads) {
  const std::vector<std::string> texts = {
      "kestry prep /data/export --out /data/pkg --images none",
      "'a b' c\\ d \"e f\" g'h'\"i\"",
      "'it'\\''s' \"say \\\"hi\\\" \\$HOME \\\\ \\x\"",
      "  lead\ttabs  and\\\nfolded   ",
      "'' \"\" empty-words",
      "x\\\n y",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto ours = split_shell_words(text);
    ASSERT_TRUE(ours.has_value());
    const auto shells = words_sh_reads(text);
    ASSERT_TRUE(shells.has_value());
    EXPECT_EQ(*ours, *shells);
  }
  // In the last text the backslash keeps the second double quote, so the first stays open.
  for (const char* open : {"'open", "\"open", "end\\", "a \"b\\\""}) {
    SCOPED_TRACE(open);
    EXPECT_FALSE(split_shell_words(open).has_value());
  }
}

TEST(ShellWord, CommandTextReadsBackAsItsWords) {
  const std::vector<std::string> words = {"kestry",
                                          "prep",
                                          "/data/Site 4/it's",
                                          "--out",
                                          "",
                                          "a\"b\\c$d`e",
                                          "line\nfeed",
                                          "caf\xC3\xA9",
                                          "--for",
                                          "metashape,gis"};
  const std::string text = shell_command_text(words);
  EXPECT_EQ(split_shell_words(text), words);
  EXPECT_EQ(words_sh_reads(text), words);
}

}  // namespace
}  // namespace kestry
