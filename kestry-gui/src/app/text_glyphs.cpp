/*
 * Gathers CJK characters from the App's texts into one set and reports whether a pass added
 * anything. Each text goes through note, which decodes UTF-8 and tests every non-ASCII character
 * against fixed ranges; note_app feeds it the settings, messages, paths and run output. Between
 * calls it remembers how many run lines were read and the run's first line, so later passes read
 * only what is new.
 */
#include "app/text_glyphs.h"

#include "base/utf8.h"
#include "app/settings.h"

#include <algorithm>
#include <variant>

namespace kestry {

bool is_cjk_character(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool CjkCharacters::note(std::string_view text) {
  bool added = false;
  for (std::size_t at = 0; at < text.size();) {
    // ASCII is below all the CJK ranges, so these bytes skip the decoder.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const char32_t c = next_code_point(text, at);
    if (is_cjk_character(c) && characters_.insert(c).second) added = true;
  }
  return added;
}

bool CjkCharacters::note_app(const App& app) {
  bool added = note(serialize_settings(app.settings));
  const auto note_path = [&](const std::filesystem::path& path) {
    // note stands left of || so that it still runs once added is true; the other order would skip
    // the remaining texts.
    added = note(display_path(path)) || added;
  };
  for (const auto* text : {&app.status, &app.home_status, &app.out_verdict}) {
    if (*text) added = note(**text) || added;
  }
  if (app.pending_choice) note_path(*app.pending_choice);
  for (const RecentFolder& recent : app.recent_folders) added = note(recent.path) || added;
  if (app.input_classification) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, FolderVerdict::FoundHere> ||
                        std::is_same_v<V, FolderVerdict::FoundInside>) {
            for (const auto& mesh : v.contents.mesh_folders) note_path(mesh);
            if (v.contents.suggested_folder) note_path(*v.contents.suggested_folder);
            if constexpr (std::is_same_v<V, FolderVerdict::FoundInside>) note_path(v.folder);
          } else if constexpr (std::is_same_v<V, FolderVerdict::Several>) {
            for (const auto& candidate : v.candidates) note_path(candidate.folder);
          }
        },
        app.input_classification->value);
  }
  // A new run's list starts again: fewer lines shown, or another first line while none has
  // been dropped from the front.
  const RunView& view = app.run_view;
  const bool first_differs = !view.lines.empty() && view.lines_pushed <= view.lines.size() &&
                             view.lines.front().text != first_run_line_;
  if (view.lines_pushed < run_lines_read_ || first_differs) run_lines_read_ = 0;
  // The reset above keeps this unsigned subtraction from wrapping. With 5 lines pushed, 3 read and
  // 5 held, unread is 2 and reading starts at index 3; if more are unread than held, it starts at
  // 0.
  const std::uint64_t unread = view.lines_pushed - run_lines_read_;
  const std::size_t from = view.lines.size() - static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   unread, view.lines.size()));
  for (std::size_t i = from; i < view.lines.size(); ++i) added = note(view.lines[i].text) || added;
  run_lines_read_ = view.lines_pushed;
  // Once lines have been dropped, the front is no longer the run's first line, so the remembered
  // one stays.
  if (view.lines_pushed <= view.lines.size() && !view.lines.empty()) {
    first_run_line_ = view.lines.front().text;
  }
  added = note(app.run_view.last_line) || added;
  for (const std::string& line : app.run_view.result_lines) added = note(line) || added;
  if (app.finished) added = note(app.finished->text) || added;
  return added;
}

}  // namespace kestry
