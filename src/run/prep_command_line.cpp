/*
 * Turns prep options back into the command that asks for the same run. prep_command_words lists
 * the bare words in a fixed order, and prep_command_line quotes each of them and joins the results
 * with single blanks. Quoting comes last, so until then a word may hold blanks, quotes or line
 * breaks as they are.
 */
#include "run/prep_command_line.h"

#include "base/number_text.h"
#include "base/shell_word.h"
#include "emit/registry.h"
#include "job/prep_words.h"

namespace kestry {

void push_quoted_argument(std::vector<std::string>& arguments, std::string_view text) {
  arguments.push_back(quote_shell_word(text));
}

std::vector<Target> available_targets() { return targets_with_carriers(); }

std::vector<std::string> prep_command_words(const PrepOptions& options, std::string_view program) {
  std::vector<std::string> words{
      std::string(program), "prep", options.export_dir.native(), "--out", options.out_dir.native()};
  for (std::string& word : package_option_words(options, available_targets())) {
    words.push_back(std::move(word));
  }
  if (options.threads) {
    words.emplace_back("--threads");
    words.push_back(format_uint(*options.threads));
  }
  if (options.dry_run) words.emplace_back("--dry-run");
  return words;
}

std::string prep_command_line(const PrepOptions& options, std::string_view program) {
  std::vector<std::string> args;
  for (const std::string& word : prep_command_words(options, program)) {
    push_quoted_argument(args, word);
  }
  std::string line;
  for (const auto& arg : args) {
    // Testing the line so far for empty is enough to place the blanks, since a quoted word has at
    // least one character: an empty text is already '' here.
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

}  // namespace kestry
