#include "verify/way_on.h"

#include "base/shell_word.h"
#include "base/utf8.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::string copy_text(const CopyStep& step) {
  if (step.files.empty()) {
    return fmt::format("copy {} again to {}", display_path(step.from), display_path(step.to));
  }
  std::vector<std::string> names;
  names.reserve(step.files.size());
  for (const std::filesystem::path& file : step.files) names.push_back(display_path(file));
  return fmt::format(
      "copy {} from {} to {}", listed(names), display_path(step.from), display_path(step.to));
}

std::string run_text(const OfferedRun& run) {
  const std::string where =
      run.fresh_out ? fmt::format(", into a fresh folder, {}", display_path(run.options.out_dir))
                    : std::string(", into this package's folder");
  std::string text =
      run.as_it_is_now
          ? fmt::format("run kestry prep again on it as it is now{}: {}", where, run.command())
          : fmt::format(
                "run kestry prep again with the first run's options{}: {}", where, run.command());
  for (const Placeholder& placeholder : run.placeholders) text += "; " + placeholder.stands_for;
  if (!run.not_replayed.empty()) {
    text +=
        "; that command cannot ask again for everything the first run was given, and the "
        "package it makes differs there: ";
    for (std::size_t i = 0; i < run.not_replayed.size(); ++i) {
      text += (i > 0 ? "; " : "") + run.not_replayed[i];
    }
  }
  return text;
}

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

std::string OfferedRun::command() const {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + one_line_word(word);
  return text;
}

std::string way_on_text(const WayOn& way_on) {
  return way_on_text(way_on, way_on.run ? run_text(*way_on.run) : std::string());
}

std::string way_on_text(const WayOn& way_on, const std::string& run_said) {
  std::vector<std::string> steps;
  for (const CopyStep& step : way_on.copy) steps.push_back(copy_text(step));
  for (const std::string& what : way_on.put_back) steps.push_back("put back " + what);
  std::string text;
  for (std::size_t i = 0; i < steps.size(); ++i) text += (i > 0 ? ", and " : "") + steps[i];
  std::string instead;
  for (std::size_t i = 0; i < way_on.put_back_instead.size(); ++i) {
    instead += (i > 0 ? ", and " : "put back ") + way_on.put_back_instead[i];
  }
  if (!way_on.run)
    return instead.empty() ? text : text.empty() ? instead : text + ", and " + instead;
  const std::string when = way_on.run_if.empty() ? std::string() : way_on.run_if + ", ";
  // The export as it is now is taken instead of putting it back; the first run's command reads
  // what the first run read only once it is put back.
  std::string run;
  if (way_on.run->as_it_is_now) {
    run = text.empty() ? when + run_said
                       : text + (when.empty() ? ", or " : ", or, ") + when + run_said;
  } else {
    run = when + (text.empty() ? run_said : fmt::format("first {}, then {}", text, run_said));
  }
  // A file of the package put back makes the run needless: the run is the other choice.
  if (instead.empty()) return run;
  return instead + (way_on.run_if.empty() ? ", or " : ", or, ") + run;
}

Finding remake_finding(std::string found, bool fresh_out) {
  WayOn way;
  way.run.emplace();
  way.run->fresh_out = fresh_out;
  return Finding{std::move(found), std::move(way)};
}

std::string finding_text(const Finding& finding) {
  return finding.way_on ? finding_text(finding.found, *finding.way_on) : finding.found;
}

std::string finding_text(const std::string& found, const WayOn& way_on) {
  const std::string way = way_on_text(way_on);
  return way.empty() ? found : found + "; " + way;
}

}  // namespace kestry
