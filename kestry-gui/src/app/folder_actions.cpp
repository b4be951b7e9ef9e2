#include "app/folder_actions.h"

#include "app/form_texts.h"
#include "app/output_folders.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "project/capture_checks.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "project/raw_capture.h"
#include "verify/prep_replay.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

bool same_text_path(std::string_view a, std::string_view b) {
  return compare_paths(path_from_utf8(trim_white_space(a)), path_from_utf8(trim_white_space(b))) ==
         0;
}

bool is_existing_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

void redraw_after(const App& app, std::chrono::steady_clock::duration delay) {
  if (app.services.redraw_after) {
    app.services.redraw_after(std::chrono::ceil<std::chrono::milliseconds>(delay));
  }
}

// "./Model(2)" for a folder below the picked one, else the folder as shown.
std::string shown_below(const fs::path& folder, const fs::path& picked) {
  if (path_starts_with(folder, picked)) {
    return "./" + display_path(folder.lexically_relative(picked));
  }
  return display_path(folder);
}

}  // namespace

void switch_job(
    App& app, Job job, std::string folder, std::optional<std::string> status, FolderNamed named) {
  if (job != app.job) {
    // The last run's report belongs to the job it ran for.
    app.run_view = RunView{};
    app.finished.reset();
    app.run_panel_tab = 0;
  }
  app.job = job;
  app.settings.last_mode = std::string(job_key(job));
  set_input_folder(app, job, std::move(folder), named);
  app.pending_choice.reset();
  app.home_status.reset();
  app.status = std::move(status);
}

std::string kept_out_key(Job job, std::string_view folder_out) {
  return default_out_key_of(job, folder_out);
}

void keep_folder_out_for_run(App& app) {
  FolderFields fields = folder_fields(app.settings, app.job);
  app.run_kept_out = kept_out_key(app.job, fields.folder_out);
  app.settings.kept_out = KeptFolderOut{std::string(job_key(app.job)),
                                        std::string(trim_white_space(fields.folder_in)),
                                        std::string(trim_white_space(fields.folder_out))};
}

void restore_kept_folder_out(App& app) {
  if (!app.settings.kept_out) return;
  const KeptFolderOut& kept = *app.settings.kept_out;
  for (const Job job : {Job::Prep, Job::Ortho, Job::Combine}) {
    if (kept.job != job_key(job)) continue;
    FolderFields fields = folder_fields(app.settings, job);
    if (trim_white_space(fields.folder_in) == kept.folder_in &&
        trim_white_space(fields.folder_out) == kept.folder_out && !kept.folder_out.empty()) {
      app.run_kept_out = kept_out_key(job, fields.folder_out);
      return;
    }
  }
  app.settings.kept_out.reset();
}

namespace {

// The Prep folder out while a Re-check's package is open in it: the package for its own export
// (the same scan wherever it lies, as the re-check judges it), the default beside any other (while
// the user types a path, each text on the way is another folder; the next scan exported to the
// package's own export path is another export too). The window holds the package there only
// while the App lasts: it never marks it chosen by hand. False when the folder out has since been
// chosen by hand, which then stands.
bool follow_recheck_package(App& app, FolderFields& fields, const std::string& folder_in) {
  const PackageOrigin& opened = *app.recheck_opened_out;
  const fs::path out = path_from_utf8(trim_white_space(fields.folder_out));
  const bool at_package = compare_paths(out, opened.package) == 0;
  if (!at_package && !fields.out_is_default) {
    app.recheck_opened_out.reset();
    return false;
  }
  const fs::path in = path_from_utf8(trim_white_space(folder_in));
  // An emptied folder in is no other export: the next text typed says which.
  if (in.empty()) return true;
  if (is_export_of(opened, in)) {
    if (!at_package) {
      fields.folder_out = opened.package.native();
      fields.out_is_default = true;
    }
  } else {
    if (auto proposed = default_output_folder(Job::Prep, folder_in)) fields.folder_out = *proposed;
    fields.out_is_default = true;
  }
  return true;
}

// Whether the folder out is one the window holds for the folder in on show, which no look at the
// default moves on: the package a Re-check opened, or the folder a stopped run kept for itself.
bool window_holds_out(const App& app, Job job, std::string_view folder_out) {
  if (app.run_kept_out == kept_out_key(job, folder_out)) return true;
  return job == Job::Prep && app.recheck_opened_out &&
         compare_paths(path_from_utf8(trim_white_space(folder_out)),
                       app.recheck_opened_out->package) == 0;
}

// The export's scan as the capture judgement reads it: its photos' names, times and positions
// from each camera's .PosC, and the project its .PosC is named by. A camera whose .PosC does
// not read gives nothing, as the run would refuse it first.
Project export_scan(const fs::path& export_dir) {
  Project scan;
  scan.export_dir = export_dir;
  for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    const std::string folder(format_camera_id(camera));
    const std::string ending = posc_name_ending(folder);
    auto posc = find_one_file_ending_in(export_dir / folder, ending);
    if (!posc) continue;
    auto table = read_posc(*posc, camera);
    if (!table) continue;
    if (scan.project_name.empty()) {
      const std::string name = posc->filename().string();
      scan.project_name = name.substr(0, name.size() - ending.size());
    }
    for (Frame& frame : table->frames) scan.frames.push_back(std::move(frame));
  }
  return scan;
}

// Of the capture folders beside an export (folders of its parent that hold a capture's
// info.json or GNSS log), the one the run takes as this scan's; none, with why, when none is
// or several are.
RawCaptureField raw_capture_beside(const fs::path& export_dir) {
  if (export_dir.empty() || !is_existing_folder(export_dir)) return {};
  const std::optional<fs::path> parent = lexical_parent(export_dir);
  if (!parent) return {};
  std::vector<fs::path> captures;
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent->empty() ? fs::path(".") : *parent, ec);
       !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->path().filename() == export_dir.filename()) continue;
    if (find_raw_file(it->path(), INFO_FILE_CANDIDATES) ||
        find_raw_file(it->path(), RTK_FILE_CANDIDATES)) {
      captures.push_back(it->path());
    }
  }
  if (captures.empty()) return {};
  std::sort(captures.begin(), captures.end(), PathLess{});
  const Project scan = export_scan(export_dir);
  std::vector<fs::path> taken;
  std::vector<std::string> not_taken;
  for (const fs::path& capture : captures) {
    Project judged = scan;
    auto judgement = judge_raw_capture(judged, capture);
    if (!judgement) {
      // A JSON reader's message names no file: the info.json is the one file read as JSON.
      const auto info = find_raw_file(capture, INFO_FILE_CANDIDATES);
      const bool json = std::holds_alternative<ToolError::Json>(judgement.error().value);
      not_taken.push_back(fmt::format("{}, beside the export, is no capture a run reads ({}{})",
                                      display_path(capture),
                                      json && info ? display_path(*info) + ": " : std::string(),
                                      window_wording(format_tool_error(judgement.error()))));
    } else if (judgement->another_scan) {
      not_taken.push_back(fmt::format("{}, beside the export, is another scan's capture: {}",
                                      display_path(capture),
                                      judgement->another_scan->why));
    } else {
      taken.push_back(capture);
    }
  }
  if (taken.size() == 1) return RawCaptureField{taken.front().native(), true, {}};
  if (taken.empty()) {
    return RawCaptureField{
        {},
        false,
        fmt::format("{}. Choose this scan's capture, if you have it", fmt::join(not_taken, "; "))};
  }
  std::vector<std::string> names;
  for (const fs::path& capture : taken) names.push_back(display_path(capture));
  return RawCaptureField{
      {},
      false,
      fmt::format("{} raw captures beside the export, {}, are each this scan's by the run's "
                  "checks: choose the one recorded with this scan",
                  format_uint(taken.size()),
                  word_list(names))};
}

}  // namespace

// A raw capture is one scan's: a capture left from the last site, out of sight under More
// options, is never read with the next site's export, and the capture found for an export is
// read or not the same way whatever the form held and however the folder was named.
RawCaptureField raw_capture_for_export(const App& app, std::string_view folder_in) {
  const fs::path in = path_from_utf8(trim_white_space(folder_in));
  if (app.recheck_opened_out && !in.empty() && is_export_of(*app.recheck_opened_out, in)) {
    const PackageOrigin& opened = *app.recheck_opened_out;
    if (opened.record.run_options.raw_dir) {
      const auto now = raw_capture_now(opened.record, opened.package);
      return RawCaptureField{now ? now->native() : std::string(), true};
    }
  }
  return raw_capture_beside(in);
}

std::string raw_capture_text(const Form& form) {
  const std::string_view raw = trim_white_space(form.raw_dir);
  if (!form.use_raw) {
    return raw.empty() ? "Raw capture: none (More options)."
                       : fmt::format(
                             "Raw capture: none read; {} is named, not ticked "
                             "(More options).",
                             display_path(path_from_utf8(raw)));
  }
  if (raw.empty()) {
    return "Raw capture: ticked, but no folder named: name the raw capture folder, or untick it "
           "(More options).";
  }
  return fmt::format("Raw capture: reads {} (More options).", display_path(path_from_utf8(raw)));
}

std::string raw_capture_text(const App& app) {
  const Form& form = app.settings.prep;
  const auto& note = app.raw_capture_note;
  if (note && !form.use_raw && trim_white_space(form.raw_dir).empty() &&
      same_text_path(note->first, form.export_dir)) {
    return fmt::format("Raw capture: none read: {} (More options).", note->second);
  }
  return raw_capture_text(form);
}

void set_input_folder(App& app, Job job, std::string folder_in, FolderNamed named) {
  FolderFields fields = folder_fields(app.settings, job);
  // The same folder typed again (a trailing slash) leaves the capture as the user set it; picked
  // again, it is looked for again: the capture may have been copied beside it, or taken away.
  if (job == Job::Prep &&
      (named == FolderNamed::Picked || !same_text_path(fields.folder_in, folder_in))) {
    RawCaptureField raw = raw_capture_for_export(app, folder_in);
    app.settings.prep.raw_dir = std::move(raw.raw_dir);
    app.settings.prep.use_raw = raw.use_raw;
    app.raw_capture_note.reset();
    if (!raw.note.empty()) app.raw_capture_note.emplace(folder_in, std::move(raw.note));
  }
  if (job == Job::Prep && app.recheck_opened_out &&
      follow_recheck_package(app, fields, folder_in)) {
    app.default_out_key = default_out_key_of(job, folder_in);
    fields.folder_in = std::move(folder_in);
    return;
  }
  const bool changed = !same_text_path(fields.folder_in, folder_in);
  const bool was_default = fields.out_is_default;
  // A folder out the user chose is where the next run is meant to write, whatever export it
  // reads (the checks under it ask before a package of another export there is replaced); one a
  // stopped run kept was kept for that run on its own export only.
  const bool kept_by_run = app.run_kept_out == kept_out_key(job, fields.folder_out);
  const bool out_empty = trim_white_space(fields.folder_out).empty();
  const bool chosen = !was_default && !out_empty && !(changed && kept_by_run);
  // Kept by a stopped run without being chosen, the folder stays for that run's own export.
  const bool kept = kept_by_run && !changed && !out_empty;
  if (!chosen && !kept) {
    if (auto proposed = default_output_folder(job, folder_in)) fields.folder_out = *proposed;
  }
  app.default_out_key = default_out_key_of(job, folder_in);
  fields.folder_in = std::move(folder_in);
  // A folder out the window filled in, where the field was empty, is its default again.
  fields.out_is_default = !chosen && (changed || was_default || out_empty);
  if (changed && kept_by_run) {
    app.run_kept_out.reset();
    app.settings.kept_out.reset();
  }
}

void default_output_for_job(App& app) {
  if (app.job == Job::None) return;
  FolderFields fields = folder_fields(app.settings, app.job);
  const bool out_empty = trim_white_space(fields.folder_out).empty();
  if (!fields.out_is_default && !out_empty) return;
  if (!out_empty && window_holds_out(app, app.job, fields.folder_out)) return;
  if (trim_white_space(fields.folder_in).empty()) return;
  std::string key = default_out_key_of(app.job, fields.folder_in);
  if (!out_empty && app.default_out_key == key) return;
  app.default_out_key = std::move(key);
  auto proposed = default_output_folder(app.job, fields.folder_in);
  if (!proposed) return;
  // A field the user emptied and the window refills holds the window's default, which follows
  // the site from then on, also after a restart: it is no folder the user chose.
  if (out_empty) fields.out_is_default = true;
  if (*proposed != fields.folder_out) fields.folder_out = std::move(*proposed);
}

void keep_status_with_folders(App& app) {
  if (app.job == Job::None) return;
  FolderFields fields = folder_fields(app.settings, app.job);
  std::string key = check_key_of(app.job, fields.folder_in, fields.folder_out);
  if (app.status != app.status_seen) {
    app.status_seen = app.status;
    app.status_key = std::move(key);
    return;
  }
  // A run holds the form still; the folder out a finished run moves on to is the form's own
  // doing, and what was said of the run stands until the user names other folders.
  if (app.status && !app.run && key != app.status_key) {
    app.status.reset();
    app.status_seen.reset();
  }
}

void forget_folder_checks(App& app) {
  app.check_key.clear();
  app.pending_check_key.clear();
  app.pending_check_since.reset();
  app.out_verdict.reset();
  app.out_verdict_number = 0;
  app.out_other_export.reset();
  app.out_package.reset();
  app.out_refusal.reset();
  app.input_classification.reset();
  app.checked_at.reset();
  app.folder_check_worker.forget();
}

std::string_view folder_out_caption_of(const App& app) {
  const auto caption = [&](const auto& form, const std::string& folder_in) {
    const bool checked_now = app.check_key == check_key_of(app.job, folder_in, form.out_dir);
    const bool nothing_there = !checked_now || app.out_verdict_number == NOTHING_THERE_VERDICT;
    return folder_out_caption(app.job, form.out_is_default && nothing_there);
  };
  switch (app.job) {
    case Job::Prep:
      return caption(app.settings.prep, app.settings.prep.export_dir);
    case Job::Ortho:
      return caption(app.settings.ortho, app.settings.ortho.in_dir);
    case Job::Combine:
      return caption(app.settings.combine, app.settings.combine.in_dir);
    case Job::None:
      break;
  }
  return {};
}

Rgb out_verdict_colour(const App& app) {
  return palette_for(app.effective_theme).slot(app.out_verdict_slot);
}

namespace {

// Whether the run under way is the window's own run into this folder out: its lock is no other
// run to wait for.
bool own_run_writes(const App& app, std::string_view folder_out) {
  if (!app.run || !app.last_run || app.last_run->job != app.job) return false;
  const std::filesystem::path out = path_from_utf8(trim_white_space(folder_out));
  return !out.empty() &&
         (compare_paths(out, app.last_run->out_dir) == 0 ||
          compare_paths(resolve_path(out), resolve_path(app.last_run->out_dir)) == 0);
}

}  // namespace

void apply_folder_check_outcome(App& app, std::string key, FolderCheckOutcome outcome) {
  // What this window's own run puts there, or its lock on the folder, is no other run's files
  // and no reason to wait: any job's run in progress says that it is writing there.
  const bool written_now = outcome.out.number >= 7 && outcome.out.number <= 11;
  if (written_now && app.job != Job::None &&
      own_run_writes(app, folder_fields(app.settings, app.job).folder_out)) {
    outcome.out = OutVerdict{12, std::string(OWN_RUN_WRITES_FOLDER_TEXT), 7};
    outcome.out_refusal.reset();
  }
  app.check_key = std::move(key);
  app.pending_check_key = app.check_key;
  app.input_classification = std::move(outcome.classification);
  app.out_verdict = std::string(outcome.out.text);
  app.out_verdict_slot = outcome.out.slot;
  app.out_verdict_number = outcome.out.number;
  app.out_other_export = std::move(outcome.out.other_export);
  app.out_package = std::move(outcome.package);
  app.checked_at = now_of(app);
  redraw_after(app, FOLDER_RECHECK_AFTER);
  app.out_refusal = std::move(outcome.out_refusal);
  // A start pressed while the check was still to come said so; now it has come. One refused
  // while another run held the folder out stands only as long as that run holds it.
  const bool held = outcome.out.number == 9;
  if (app.status == CHECKING_FOLDER_TEXT ||
      (!held && app.status && is_held_folder_text(*app.status))) {
    app.status.reset();
    app.status_seen.reset();
  }
}

void refresh_folder_checks(App& app) {
  if (app.job == Job::None) {
    forget_folder_checks(app);
    return;
  }
  FolderFields fields = folder_fields(app.settings, app.job);
  std::string key = check_key_of(app.job, fields.folder_in, fields.folder_out);
  const auto now = now_of(app);
  if (key == app.check_key) {
    // The same texts: the checks on show stand while they are made again off the window's
    // thread, and their new outcome replaces them.
    if (auto outcome = app.folder_check_worker.take(key)) {
      apply_folder_check_outcome(app, std::move(key), std::move(*outcome));
      return;
    }
    if (!app.checked_at) return;
    if (now - *app.checked_at < FOLDER_RECHECK_AFTER) {
      redraw_after(app, FOLDER_RECHECK_AFTER - (now - *app.checked_at));
      return;
    }
    app.checked_at.reset();
    app.folder_check_worker.forget();
    app.folder_check_worker.start(
        key, app.job, fields.folder_in, fields.folder_out, app.services.redraw);
    return;
  }
  if (key != app.pending_check_key) {
    app.pending_check_key = std::move(key);
    app.pending_check_since = now;
    app.check_key.clear();
    app.out_verdict.reset();
    app.out_verdict_number = 0;
    app.out_other_export.reset();
    app.out_package.reset();
    app.out_refusal.reset();
    app.input_classification.reset();
    app.checked_at.reset();
    app.folder_check_worker.forget();
    redraw_after(app, FOLDER_CHECK_PAUSE);
    return;
  }
  if (app.pending_check_since && now - *app.pending_check_since < FOLDER_CHECK_PAUSE) {
    redraw_after(app, FOLDER_CHECK_PAUSE - (now - *app.pending_check_since));
    return;
  }
  if (auto outcome = app.folder_check_worker.take(key)) {
    apply_folder_check_outcome(app, std::move(key), std::move(*outcome));
    return;
  }
  app.folder_check_worker.start(
      key, app.job, fields.folder_in, fields.folder_out, app.services.redraw);
}

Job job_for_kind(FolderKind kind, Job current) {
  if (kind == FolderKind::MeshFolder && current == Job::Combine) return Job::Combine;
  return static_cast<Job>(kind);
}

void open_folder(App& app, const fs::path& folder, Job asked) {
  app.home_status.reset();
  app.status.reset();
  const FolderVerdict verdict = classify_folder(folder);

  if (asked == Job::Ortho || asked == Job::None) {
    const FolderContents* contents = nullptr;
    if (const auto* here = std::get_if<FolderVerdict::FoundHere>(&verdict.value)) {
      if (here->kind == FolderKind::PhotoExport) contents = &here->contents;
    } else if (const auto* inside = std::get_if<FolderVerdict::FoundInside>(&verdict.value)) {
      if (inside->kind == FolderKind::PhotoExport) contents = &inside->contents;
    }
    if (contents != nullptr && !contents->mesh_folders.empty()) {
      const fs::path& mesh = contents->mesh_folders.front();
      switch_job(app, Job::Ortho, mesh.native(), mesh_found_status(shown_below(mesh, folder)));
      return;
    }
  }

  const std::string shown = display_path(folder);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FolderVerdict::FoundHere>) {
          switch_job(app, job_for_kind(v.kind, asked), folder.native(), std::nullopt);
        } else if constexpr (std::is_same_v<V, FolderVerdict::FoundInside>) {
          switch_job(app,
                     job_for_kind(v.kind, asked),
                     v.folder.native(),
                     picked_inside_text(folder, v.folder));
        } else if constexpr (std::is_same_v<V, FolderVerdict::Both>) {
          app.pending_choice = folder;
        } else if constexpr (std::is_same_v<V, FolderVerdict::Several>) {
          app.home_status = several_text(shown);
        } else if constexpr (std::is_same_v<V, FolderVerdict::NothingInside>) {
          app.home_status = not_recognised_text(shown);
        } else if constexpr (std::is_same_v<V, FolderVerdict::NotThere>) {
          app.home_status = not_there_text(shown);
        } else {
          app.home_status = denied_text(shown);
        }
      },
      verdict.value);
}

void open_dropped_item(App& app, const fs::path& item) {
  if (app.run) {
    set_status(app, "Stop or finish the current job before picking another folder.");
    return;
  }
  fs::path folder = item;
  if (!is_existing_folder(item)) folder = lexical_parent(item).value_or(item);
  open_folder(app, folder, Job::None);
}

std::optional<fs::path> form_folder_fields(const Settings& settings) {
  for (const std::string* text :
       {&settings.prep.export_dir, &settings.ortho.in_dir, &settings.combine.in_dir}) {
    const fs::path path = path_from_utf8(trim_white_space(*text));
    if (!path.empty() && is_existing_folder(path)) return path;
  }
  return std::nullopt;
}

bool names_existing_folder(std::string_view text) {
  const fs::path path = path_from_utf8(trim_white_space(text));
  if (path.empty()) return false;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_directory(status);
}

void apply_pending_switch(App& app, const PendingSwitch& pending) {
  if (pending.job == Job::None) return;
  if (pending.folder) {
    switch_job(app, pending.job, pending.folder->native(), std::nullopt);
    return;
  }
  std::string folder(trim_white_space(folder_fields(app.settings, app.job).folder_in));
  if (folder.empty()) folder = folder_fields(app.settings, pending.job).folder_in;
  // The folder the form already holds, carried to another job: not named again.
  switch_job(app, pending.job, std::move(folder), std::nullopt, FolderNamed::Typed);
}

}  // namespace kestry
