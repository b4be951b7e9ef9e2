#pragma once

// Helpers for the tests of the App and its decisions (header-only): the runner's, the folder
// checks made at once, the source tree's fixture tools, and form notes as readable text in
// failures.

#include "app/app.h"
#include "app/folder_actions.h"
#include "app/folder_check_worker.h"
#include "app/form_note.h"
#include "app/output_folders.h"
#include "runner/gui_test_support.h"

#include <cstdlib>
#include <ostream>
#include <string>

namespace kestry {

// The job screen's folder checks of the App's job and folders, made here and now as the
// window's own check makes them once the typing has paused.
inline void settle_folder_checks(App& app) {
  FolderFields fields = folder_fields(app.settings, app.job);
  apply_folder_check_outcome(app,
                             check_key_of(app.job, fields.folder_in, fields.folder_out),
                             check_folders(app.job, fields.folder_in, fields.folder_out));
}

// Runs one of the source tree's tools (tools/<tool>) with `args`, already quoted where needed,
// its output dropped; a failure to run or a non-zero exit fails the test.
inline void run_source_tool(const std::string& tool, const std::string& args) {
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/" + tool) + " " + args +
      " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline void PrintTo(const FormNote& note, std::ostream* out) {
  *out << (note.emphasised ? "emphasised " : "plain ") << '"' << note.text << '"';
}

}  // namespace kestry
