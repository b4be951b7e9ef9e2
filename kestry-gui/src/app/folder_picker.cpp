/*
 * Asks the desktop for a folder by running zenity, or kdialog when zenity cannot be started, and
 * reads the choice from what the program printed. The two command builders make the argument
 * lists, pick_folder passes them to the runner in turn, and picked_folder turns the answer that
 * came back into a path or none.
 */
#include "app/folder_picker.h"

namespace kestry {

std::vector<std::string> zenity_folder_command(std::string_view title,
                                               const std::optional<std::filesystem::path>& start) {
  std::vector<std::string> argv = {
      "zenity", "--file-selection", "--directory", "--title=" + std::string(title)};
  // A trailing separator opens the picker inside the folder rather than on it.
  if (start) argv.push_back("--filename=" + (*start / "").native());
  return argv;
}

std::vector<std::string> kdialog_folder_command(std::string_view title,
                                                const std::optional<std::filesystem::path>& start) {
  std::vector<std::string> argv = {
      "kdialog", "--title", std::string(title), "--getexistingdirectory"};
  if (start) argv.push_back(start->native());
  return argv;
}

std::optional<std::filesystem::path> picked_folder(const ProgramOutput& output) {
  if (output.exit_code != 0) return std::nullopt;
  std::string text = output.standard_output;
  // Only one newline is taken off, so a folder name that itself ends in one survives: "/j/a\n\n"
  // gives "/j/a\n".
  if (text.ends_with('\n')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(std::move(text));
}

std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& start,
                                                 const ProgramRunner& run,
                                                 bool* none_started) {
  auto answer = run(zenity_folder_command(title, start));
  // Only an error from the runner leads here. A cancelled zenity did run and has an answer with a
  // non-zero exit code, so the user is not asked a second time.
  if (!answer) answer = run(kdialog_folder_command(title, start));
  if (none_started != nullptr) *none_started = !answer;
  if (!answer) return std::nullopt;
  return picked_folder(*answer);
}

}  // namespace kestry
