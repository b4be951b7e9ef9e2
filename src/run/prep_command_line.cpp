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

std::string prep_command_line(const PrepOptions& options, std::string_view program) {
  std::vector<std::string> args;
  push_quoted_argument(args, program);
  args.emplace_back("prep");
  push_quoted_argument(args, options.export_dir.native());
  args.emplace_back("--out");
  push_quoted_argument(args, options.out_dir.native());
  const std::vector<Target> default_targets = available_targets();
  for (const std::string& word : package_option_words(options, default_targets)) {
    push_quoted_argument(args, word);
  }
  if (options.threads) {
    args.emplace_back("--threads");
    args.push_back(format_uint(*options.threads));
  }
  if (options.dry_run) args.emplace_back("--dry-run");

  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

}  // namespace kestry
