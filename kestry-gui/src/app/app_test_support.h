#pragma once

// Helpers for the tests of the App and its decisions (header-only): the runner's, the folder
// checks made at once, the source tree's fixture tools, and form notes as readable text in
// failures.

#include "app/app.h"
#include "app/folder_actions.h"
#include "app/folder_check_worker.h"
#include "app/form_note.h"
#include "app/output_folders.h"
#include "base/sha256.h"
#include "base/test_support.h"
#include "base/write_journal.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "runner/gui_test_support.h"

#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace kestry {

// The job screen's folder checks of the App's job and folders, made here and now as the
// window's own check makes them once the typing has paused.
inline void settle_folder_checks(App& app) {
  FolderFields fields = folder_fields(app.settings, app.job);
  apply_folder_check_outcome(app,
                             check_key_of(app.job, fields.folder_in, fields.folder_out),
                             check_folders(app.job, fields.folder_in, fields.folder_out));
}

// A package a Prep run into `package` (a folder below `root`) would replace: the record of a run
// killed while it wrote its masks, made from `export_dir`, whose Camera1 .PosC it read under
// `posc_name`, holding "x".
inline void write_package_of_export(const testing::TestFolder& root,
                                    const std::string& package,
                                    const std::filesystem::path& export_dir,
                                    const std::string& posc_name) {
  Manifest record = sample_manifest();
  record.run_finished = false;
  record.run_options.dry_run = false;
  record.run_options.raw_dir.reset();
  record.images.reset();
  record.sha256_of_every_file_written.clear();
  record.journal_id = "run-1";
  record.export_.absolute_path = export_dir;
  record.export_.sha256_of_every_file_read = {
      {export_dir / "Camera1" / posc_name, sha256_hex("x")}};
  auto json = write_manifest_json(record);
  ASSERT_TRUE(json);
  root.write(package + "/kestry-manifest.json", *json);
  root.write(package + "/masks/C1_rim.png", "png");
  root.write(package + "/.kestry-journal", write_journal_head("run-1", "") + "masks/C1_rim.png\n");
}

// Exports below `root` that a package's own must be told apart from, each with one Camera1 .PosC:
// `site`/export, whose .PosC `site`_C1.PosC holds "x"; `copy`/export, a copy of it; `other`/export,
// another capture's under its own name; and `same_name`/export, another capture whose .PosC bears
// the site's name and holds other bytes.
inline void write_exports_to_tell_apart(const testing::TestFolder& root,
                                        const std::string& site,
                                        const std::string& copy,
                                        const std::string& other,
                                        const std::string& same_name) {
  const std::string posc = "/export/Camera1/" + site + "_C1.PosC";
  root.write(site + posc, "x");
  root.write(copy + posc, "x");
  root.write(other + "/export/Camera1/" + other + "_C1.PosC", "x");
  root.write(same_name + posc, "another capture's");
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
