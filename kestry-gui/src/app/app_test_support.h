#pragma once

// Helpers for the tests of the App and its decisions (header-only): the runner's, the folder
// checks made at once, the source tree's fixture tools, and form notes as readable text in
// failures.

#include "app/app.h"
#include "app/code_judgement.h"
#include "app/crs_code_notes.h"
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

// The judgement of the Prep folder in named last (its raw capture, and whether it is the
// export of the package a Re-check opened), made here and now as the window makes it off its
// thread once the folders are still, and taken.
inline void settle_export_judgement(App& app) {
  app.export_judgement =
      KeyedJudgement<ExportJudgement>([](std::function<void()> task) { task(); });
  app.pending_check_since.reset();
  refresh_export_judgement(app);
  refresh_export_judgement(app);
}

// The judgement of the Ortho form's typed code for the form and readout on show, made here and
// now as the window makes it off its thread, and held.
inline void settle_code_judgement(App& app) {
  const OrthoForm& form = app.settings.ortho;
  app.code_judged_key = code_judgement_key(app);
  app.code_judged = judge_code(app.mesh_probe, form.coordinates, form.epsg);
}

// A Camera1 station table (.PosC) whose one row names the photo `photo`: what the quick look at
// an export reads of the scan it is.
inline std::string station_table(const std::string& photo) {
  return "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
         "Heading Phi Omega Kappa\n" +
         photo + " 1742040000.3 1 2 3 4 5 6 7 8 9 10 11 12\n";
}

// The project and the station table of the site's export (photo 0001, as the sample manifest's
// images section names it).
inline constexpr std::string_view SITE_PROJECT = "SITE";
inline const std::string SITE_TABLE_NAME = "SITE_Camera1.PosC";

// A package a Prep run into `package` (a folder below `root`) would replace, made from
// `export_dir` of project SITE, whose Camera1 station table it read as the site's: the record of
// a run killed while it wrote its masks, or, `finished`, the finished package of that run, which
// recorded no photos.
inline void write_package_of_export(const testing::TestFolder& root,
                                    const std::string& package,
                                    const std::filesystem::path& export_dir,
                                    bool finished = false) {
  Manifest record = sample_manifest();
  record.run_finished = finished;
  record.run_options.dry_run = false;
  record.run_options.raw_dir.reset();
  record.images.reset();
  record.export_photos.reset();
  record.sha256_of_every_file_written.clear();
  if (finished) {
    record.sha256_of_every_file_written = {{"masks/C1_rim.png", sha256_hex("png"), 3}};
  } else {
    record.journal_id = "run-1";
  }
  record.export_.absolute_path = export_dir;
  record.export_.project_name = std::string(SITE_PROJECT);
  record.export_.sha256_of_every_file_read = {
      {export_dir / "Camera1" / SITE_TABLE_NAME, sha256_hex(station_table("0001"))}};
  auto json = write_manifest_json(record);
  ASSERT_TRUE(json);
  root.write(package + "/kestry-manifest.json", *json);
  root.write(package + "/masks/C1_rim.png", "png");
  if (!finished) {
    root.write(package + "/.kestry-journal",
               write_journal_head("run-1", "") + "masks/C1_rim.png\n");
  }
}

// Exports below `root` that a package's own must be told apart from, each with one Camera1
// station table: `site`/export, of project SITE, whose table names photo 0001; `copy`/export, a
// copy of it; `other`/export, another project's capture with a photo of the same name; and
// `same_name`/export, another capture of project SITE, whose table bears the site's name and
// names another photo.
inline void write_exports_to_tell_apart(const testing::TestFolder& root,
                                        const std::string& site,
                                        const std::string& copy,
                                        const std::string& other,
                                        const std::string& same_name) {
  const std::string posc = "/export/Camera1/" + SITE_TABLE_NAME;
  root.write(site + posc, station_table("0001"));
  root.write(copy + posc, station_table("0001"));
  root.write(other + "/export/Camera1/OTHER_Camera1.PosC", station_table("0001"));
  root.write(same_name + posc, station_table("0002"));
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
