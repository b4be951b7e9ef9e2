#include "app/folder_actions.h"

#include "app/form_texts.h"
#include "app/output_folders.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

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
// while the App lasts: it never marks it chosen by hand. Which export the folder in is takes a
// look at its station tables, and at its photos' pixels where their names are the package's:
// asked here (true), it is judged off the window's thread, and until then the package stays
// the folder out while it is, and a default follows the folder in. None when the folder out has
// since been chosen by hand, which then stands; else whether the folder in is to be judged.
std::optional<bool> follow_recheck_package(App& app,
                                           FolderFields& fields,
                                           const std::string& folder_in) {
  const PackageOrigin& opened = *app.recheck_opened_out;
  const fs::path out = path_from_utf8(trim_white_space(fields.folder_out));
  const bool at_package = compare_paths(out, opened.package) == 0;
  if (!at_package && !fields.out_is_default) {
    app.recheck_opened_out.reset();
    return std::nullopt;
  }
  const fs::path in = path_from_utf8(trim_white_space(folder_in));
  // An emptied folder in is no other export: the next text typed says which.
  if (in.empty()) return false;
  if (!at_package) {
    if (auto proposed = default_output_folder(Job::Prep, folder_in)) fields.folder_out = *proposed;
    fields.out_is_default = true;
  }
  return true;
}

// The folder out a judged folder in takes while a Re-check's package is open: the package for
// its export, else the default beside it; one chosen by hand since stands.
void follow_judged_export(App& app, bool opened_export) {
  FolderFields fields = folder_fields(app.settings, Job::Prep);
  const PackageOrigin& opened = *app.recheck_opened_out;
  const bool at_package =
      compare_paths(path_from_utf8(trim_white_space(fields.folder_out)), opened.package) == 0;
  if (!at_package && !fields.out_is_default) return;
  if (opened_export) {
    fields.folder_out = opened.package.native();
  } else if (at_package) {
    if (auto proposed = default_output_folder(Job::Prep, fields.folder_in)) {
      fields.folder_out = *proposed;
    }
  }
  fields.out_is_default = true;
  app.default_out_key = default_out_key_of(Job::Prep, fields.folder_in);
}

// Whether the folder out is one the window holds for the folder in on show, which no look at the
// default moves on: the package a Re-check opened, or the folder a stopped run kept for itself.
bool window_holds_out(const App& app, Job job, std::string_view folder_out) {
  if (app.run_kept_out == kept_out_key(job, folder_out)) return true;
  return job == Job::Prep && app.recheck_opened_out &&
         compare_paths(path_from_utf8(trim_white_space(folder_out)),
                       app.recheck_opened_out->package) == 0;
}

}  // namespace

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

namespace {

// The judgement asked for the Prep folder in, with the parts still wanted: the raw capture
// only while the user has set none meanwhile, and the package's export only while one is open.
// None when nothing is wanted any more, or the folder in is another than the one asked for.
std::optional<ExportAsk> live_export_ask(const App& app) {
  if (!app.export_asked) return std::nullopt;
  const Form& form = app.settings.prep;
  ExportAsk ask = *app.export_asked;
  if (!same_text_path(form.export_dir, ask.folder_in)) return std::nullopt;
  if (form.use_raw || !trim_white_space(form.raw_dir).empty()) ask.raw = false;
  if (!app.recheck_opened_out) ask.opened = false;
  if (!ask.raw && !ask.opened) return std::nullopt;
  return ask;
}

// The key of a judgement asked: the folder in and the parts asked, with the package the
// export is held to.
std::string export_judgement_key(const App& app, const ExportAsk& ask) {
  std::string key(trim_white_space(ask.folder_in));
  key += ask.raw ? "\x01raw" : "\x01";
  key += '\x01';
  if (ask.opened) key += app.recheck_opened_out->package.native();
  return key;
}

}  // namespace

void refresh_export_judgement(App& app) {
  const std::optional<ExportAsk> ask = live_export_ask(app);
  if (!ask) {
    app.export_asked.reset();
    app.export_judgement.forget();
    return;
  }
  const std::string key = export_judgement_key(app, *ask);
  if (auto judged = app.export_judgement.take(key)) {
    app.export_asked.reset();
    if (judged->raw) {
      Form& form = app.settings.prep;
      form.raw_dir = std::move(judged->raw->raw_dir);
      form.use_raw = judged->raw->use_raw;
      app.raw_capture_note.reset();
      if (!judged->raw->note.empty()) {
        app.raw_capture_note.emplace(ask->folder_in, std::move(judged->raw->note));
      }
    }
    if (judged->opened_export) follow_judged_export(app, *judged->opened_export);
    return;
  }
  if (app.export_judgement.started(key)) return;
  // While the folders are being typed, the judgement waits for them to be still, as the
  // folder checks do; a folder picked again is judged at once.
  if (app.job == Job::Prep && app.pending_check_since &&
      now_of(app) - *app.pending_check_since < FOLDER_CHECK_PAUSE) {
    return;
  }
  std::optional<PackageOrigin> opened;
  if (ask->opened) opened = app.recheck_opened_out;
  app.export_judgement.start(
      key,
      [in = ask->folder_in, opened = std::move(opened), raw = ask->raw] {
        return judge_export(in, opened, raw);
      },
      app.services.redraw);
}

std::optional<std::string_view> export_judgement_wait(const App& app) {
  const std::optional<ExportAsk> ask = live_export_ask(app);
  if (!ask) return std::nullopt;
  return ask->raw ? RAW_CAPTURE_CHECKING_WAIT : OPENED_EXPORT_CHECKING_WAIT;
}

std::optional<std::string_view> folder_out_checking_line(const App& app) {
  if (app.job == Job::None) return std::nullopt;
  if (const auto ask = live_export_ask(app); app.job == Job::Prep && ask && ask->opened) {
    return OPENED_EXPORT_CHECKING_LINE;
  }
  if (app.out_verdict || app.pending_check_key.empty() ||
      !app.folder_check_worker.started(app.pending_check_key)) {
    return std::nullopt;
  }
  return FOLDER_OUT_CHECKING_LINE;
}

std::string raw_capture_text(const App& app) {
  const Form& form = app.settings.prep;
  if (const auto ask = live_export_ask(app); ask && ask->raw) {
    return "Raw capture: checking the captures beside the export... (More options).";
  }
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
  // The capture of the export named before is emptied at once, never read with this one, and
  // this one's is judged off the window's thread.
  if (job == Job::Prep) {
    const bool named_anew =
        named == FolderNamed::Picked || !same_text_path(fields.folder_in, folder_in);
    ExportAsk ask{folder_in};
    if (named_anew) {
      app.settings.prep.raw_dir.clear();
      app.settings.prep.use_raw = false;
      app.raw_capture_note.reset();
      ask.raw = !trim_white_space(folder_in).empty();
    } else if (app.export_asked && same_text_path(app.export_asked->folder_in, folder_in)) {
      // The same folder again: its capture is still to be judged.
      ask.raw = app.export_asked->raw;
    }
    std::optional<bool> follows;
    if (app.recheck_opened_out) follows = follow_recheck_package(app, fields, folder_in);
    ask.opened = follows.value_or(false);
    if (ask.raw || ask.opened) {
      app.export_asked = std::move(ask);
    } else if (named_anew) {
      app.export_asked.reset();
      app.export_judgement.forget();
    }
    if (follows) {
      app.default_out_key = default_out_key_of(job, folder_in);
      fields.folder_in = std::move(folder_in);
      return;
    }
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
