#include "app/first_run_form.h"

#include "app/folder_actions.h"
#include "app/form_texts.h"
#include "app/output_folders.h"
#include "app/prep_form_choices.h"
#include "app/prep_start.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "run/package_choices.h"
#include "run/prep_arguments.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The field's own text when the starter reads it as `value`, so that a number the user wrote
// is not rewritten in another form; else the value as a number text.
template <class Read>
std::string number_field(const std::string& current, double value, const Read& read) {
  const auto now = read(current);
  if (now && *now == value) return current;
  return format_float_text(value);
}

// A word of the run the user fills in: the folder it names is not known.
bool is_placeholder(const OfferedRun& run, const fs::path& path) {
  return !path.empty() &&
         std::any_of(run.placeholders.begin(), run.placeholders.end(), [&](const Placeholder& p) {
           return path == fs::path(p.word);
         });
}

constexpr std::string_view FOLDER_IN_EMPTY = "folder in empty: pick the export where it is now";

// How the line names the folder in: left to the user, the export the manifest records, or the
// one the way on names.
std::string folder_in_text(const Form& form, bool recorded) {
  const std::string_view folder = trim_white_space(form.export_dir);
  if (folder.empty()) return std::string(FOLDER_IN_EMPTY);
  std::string text = fmt::format("folder in {}", display_path(path_from_utf8(folder)));
  if (recorded) text += " (the export its manifest records)";
  return text;
}

// "again with the first run's options, into this package's folder": how the run the way on
// offers is said, its command left out.
std::string run_said(const OfferedRun& run) {
  const std::string where =
      run.fresh_out ? fmt::format(", into a fresh folder, {}", display_path(run.options.out_dir))
                    : std::string(", into this package's folder");
  return (run.as_it_is_now ? "again on it as it is now" : "again with the first run's options") +
         where;
}

}  // namespace

std::expected<Form, std::vector<std::string>> form_for_first_run(const Form& current,
                                                                 const RecordedOptions& first_run) {
  const PrepOptions& o = first_run.options;
  std::vector<std::string> cannot = first_run.not_replayed;
  Form form = current;
  const std::vector<std::string> available = available_target_names();
  form.targets.clear();
  for (Target target : o.targets) {
    const std::string name(target_option_name(target));
    if (std::find(available.begin(), available.end(), name) == available.end()) {
      cannot.push_back(fmt::format("the form has no tick for its software {}", name));
    }
    form.targets.push_back(name);
  }
  if (o.targets.empty()) {
    cannot.emplace_back(
        "it was made for no software, and Make the package needs at least one ticked");
  }
  form.images = std::string(images_mode_name(o.images));
  const std::string masks(masks_mode_name(o.masks));
  if (choice_label(MASKS_CHOICES, masks)) {
    form.masks = masks;
  } else {
    cannot.push_back(fmt::format("the form has no choice for its masks, --masks {}", masks));
  }
  form.ground_margin = o.masks == MasksMode::Ground
                           ? number_field(current.ground_margin,
                                          o.ground_margin,
                                          [](auto& t) { return parse_ground_margin(t); })
                           : std::string();
  if (o.datum_wgs84) {
    cannot.emplace_back(
        "the form has no choice for its datum, --datum wgs84 --i-know, which this window never "
        "makes");
  }
  switch (o.crs.kind) {
    case CrsChoice::Kind::Auto:
      form.crs = "auto";
      break;
    case CrsChoice::Kind::Local:
      form.crs = "local";
      break;
    case CrsChoice::Kind::Epsg:
      form.crs = "EPSG:" + format_uint(o.crs.epsg);
      break;
  }
  form.alt = o.alt_ellipsoidal ? "ellipsoidal" : "orthometric";
  if (!o.theta_max) {
    form.theta_max = "auto";
  } else {
    const auto read = check_theta_max(current.theta_max);
    form.theta_max =
        read && *read == o.theta_max ? current.theta_max : format_float_text(*o.theta_max);
  }
  form.turn_max =
      number_field(current.turn_max, o.turn_max, [](auto& t) { return check_turn_max(t); });
  form.surface = o.surface_package ? "package" : "link";
  form.use_raw = o.raw_dir.has_value();
  if (o.raw_dir) form.raw_dir = o.raw_dir->native();
  if (!cannot.empty()) return std::unexpected(std::move(cannot));
  return form;
}

namespace {

// One choice of a Prep form that decides the package: its name and its value, as the form says
// them ("photos", "No photos, files only"), in the order of the form's sections, the raw capture
// last.
struct DecidingChoice {
  std::string_view name;
  std::string value;
};

std::vector<DecidingChoice> form_choices(const Form& form) {
  std::vector<std::string> software;
  for (const std::string& name : form.targets) {
    software.emplace_back(target_display_name(name));
  }
  const auto label = [](std::optional<std::string_view> shown, const std::string& value) {
    return std::string(shown.value_or(value));
  };
  std::string masks = label(choice_label(MASKS_CHOICES, form.masks), form.masks);
  if (form.masks == "ground") {
    masks +=
        fmt::format(", margin {}",
                    trim_white_space(form.ground_margin).empty() ? std::string("15")
                                                                 : std::string(form.ground_margin));
  }
  return {
      DecidingChoice{"software", word_list(software)},
      DecidingChoice{"photos", label(photos_choice_label(form.images), form.images)},
      DecidingChoice{"ground surface",
                     label(choice_label(SURFACE_CHOICES, form.surface), form.surface)},
      DecidingChoice{"masks", std::move(masks)},
      DecidingChoice{"coordinate system", form.crs},
      DecidingChoice{"heights", label(choice_label(HEIGHTS_CHOICES, form.alt), form.alt)},
      DecidingChoice{"photo edge cut", form.theta_max},
      DecidingChoice{"fastest turn", form.turn_max},
      DecidingChoice{"raw capture folder",
                     !form.use_raw ? std::string("not used")
                     : trim_white_space(form.raw_dir).empty()
                         ? std::string("ticked, with no folder named")
                         : display_path(path_from_utf8(trim_white_space(form.raw_dir)))},
  };
}

std::string choices_text(const std::vector<DecidingChoice>& choices) {
  std::vector<std::string> said;
  for (const DecidingChoice& choice : choices) {
    said.push_back(fmt::format("{} {}", choice.name, choice.value));
  }
  return fmt::format("{}", fmt::join(said, "; "));
}

}  // namespace

std::string form_choices_text(const Form& form) { return choices_text(form_choices(form)); }

const WayOn* press_way_on(const run_event::RecheckVerdict& verdict) {
  const WayOn* for_a_case = nullptr;
  const auto offers = [&](const WayOn& way) {
    if (!way.run) return false;
    if (way.run_if.empty()) return true;
    if (for_a_case == nullptr) for_a_case = &way;
    return false;
  };
  for (const FailureWayOn& way : verdict.ways_on) {
    if (offers(way.way_on)) return &way.way_on;
  }
  // A package that passes may still offer a run: the one that has its carriers name the
  // export beside it.
  for (const Finding& line : verdict.read_where) {
    if (line.way_on && offers(*line.way_on)) return &*line.way_on;
  }
  return for_a_case;
}

std::string finding_in_window_words(std::string_view found_text,
                                    const WayOn& way_on,
                                    const OfferedRun* pressed) {
  if (!way_on.run || pressed == nullptr || way_on.run->words != pressed->words) {
    // A way on the form is not set to is said as the command line says it, its run to be
    // pasted as it stands.
    return finding_text(window_wording(found_text, true), way_on);
  }
  const OfferedRun& run = *way_on.run;
  std::string press = fmt::format(
      "press {} {} (the form is set to it, as the line under the buttons says; on the command "
      "line: {})",
      start_texts(Job::Prep).start_label,
      run_said(run),
      run.command());
  for (const Placeholder& placeholder : run.placeholders) {
    if (!placeholder.stands_for.empty()) press += "; " + placeholder.stands_for;
  }
  return window_wording(found_text) + "; " + way_on_text(way_on, press);
}

void set_form_for_first_run(App& app) {
  app.run_view.first_run_form.reset();
  if (app.job != Job::Prep || !app.run_view.recheck_verdict || !app.finished || !app.last_run) {
    return;
  }
  const run_event::RecheckVerdict& verdict = *app.run_view.recheck_verdict;
  // The press makes the run a finding's way on offers; the folder of a Check only run, which
  // holds no package yet, the package that run checked, as its manifest records the run.
  const WayOn* way = press_way_on(verdict);
  const OfferedRun* run = way != nullptr ? &*way->run : nullptr;
  const bool checked = run == nullptr && verdict.checked_only;
  if (run == nullptr && !checked) return;
  std::optional<RecordedOptions> asked;
  if (run != nullptr) {
    asked = RecordedOptions{run->options, run->not_replayed, false};
  } else if (verdict.first_run) {
    asked = *verdict.first_run;
  }
  auto form = asked ? form_for_first_run(app.settings.prep, *asked)
                    : std::expected<Form, std::vector<std::string>>(std::unexpected(
                          std::vector<std::string>{"its manifest could not be read again"}));
  if (!form) {
    app.run_view.first_run_form = FirstRunForm{
        false,
        fmt::format("Make the package cannot make {}, so the form was left as it was: {}. Make "
                    "it with kestry prep on the command line{}.",
                    checked ? "the package the Check only run in this folder checked"
                            : "this package again as its first run made it",
                    fmt::join(form.error(), "; "),
                    run != nullptr ? ", with the command above" : ""),
        app.settings.prep};
    return;
  }
  // A field that names the folder already keeps its text.
  const auto set_folder = [](std::string& field, const fs::path& folder) {
    if (compare_paths(path_from_utf8(trim_white_space(field)), folder) != 0) {
      field = folder.native();
    }
  };
  // Into the folder the way on names: the package's own, or a fresh one where the package's
  // holds a file changed since its run, which no run writes over; a Check only run's into its
  // folder.
  const fs::path& out = run != nullptr ? run->options.out_dir : app.last_run->out_dir;
  set_folder(form->out_dir, out);
  // The export the way on names, or the one the manifest records, whatever export the form
  // held; a placeholder leaves the field to the user.
  const bool from_record = run == nullptr && !asked->options.export_dir.empty();
  std::vector<std::string> fill_in;
  if (run != nullptr) {
    if (is_placeholder(*run, run->options.export_dir)) {
      form->export_dir.clear();
    } else {
      set_folder(form->export_dir, run->options.export_dir);
    }
    if (run->options.raw_dir && is_placeholder(*run, *run->options.raw_dir)) form->raw_dir.clear();
    for (const Placeholder& placeholder : run->placeholders) {
      const fs::path word(placeholder.word);
      // A value the record does not hold (the ground masks' margin) stands in its field as the
      // word, which the start refuses until it is replaced.
      if (word != run->options.export_dir &&
          (!run->options.raw_dir || word != *run->options.raw_dir) && form->masks == "ground") {
        form->ground_margin = placeholder.word;
      }
      if (!placeholder.stands_for.empty()) fill_in.push_back(placeholder.stands_for);
    }
  } else if (from_record) {
    set_folder(form->export_dir, asked->options.export_dir);
  }
  // Set by the re-check, the folder out is the one to make it in while the folder in is this
  // package's export (App.recheck_opened_out, set below); the window holds it, and it is never
  // marked chosen by hand, which the settings file would keep for the next export.
  form->out_is_default = true;
  app.settings.prep = *form;
  // The form now says what the run reads: no judgement of the folder in asked before replaces it.
  app.export_asked.reset();
  app.default_out_key = default_out_key_of(Job::Prep, form->export_dir);
  app.run_kept_out.reset();
  std::string text = fmt::format(
      "The form is now set as {}, from its manifest, so that Make the package makes {}: {}; "
      "folder out {}{}; {}.",
      checked ? "the Check only run in this folder was" : "this package's first run was",
      checked             ? "the package it checked"
      : run->as_it_is_now ? "the package again on the export as it is now"
                          : "that package again",
      folder_in_text(*form, from_record),
      display_path(out),
      run != nullptr && run->fresh_out
          ? " (a fresh folder: the package's own holds a file changed since its run, which no "
            "run writes over)"
          : "",
      form_choices_text(*form));
  if (!fill_in.empty()) {
    text += fmt::format(" Fill in what the form leaves to you: {}.", fmt::join(fill_in, "; "));
  }
  if (way != nullptr) {
    if (!way->run_if.empty()) text += fmt::format(" Press it only {}.", way->run_if);
    if (!way->copy.empty() || !way->put_back.empty() || !way->put_back_by.empty()) {
      text += run->as_it_is_now ? " Otherwise do what the fault above says instead of pressing it."
                                : " Do first what the fault above says, then press it.";
    }
  }
  // The folder out set here follows the folder in as a Re-check's does: it stays while the
  // folder in is the export this package was made from.
  app.recheck_opened_out = package_origin(app.last_run->out_dir);
  if (app.recheck_opened_out) app.recheck_opened_out->package = out;
  if (!app.recheck_opened_out) app.run_kept_out = kept_out_key(Job::Prep, form->out_dir);
  app.run_view.first_run_form = FirstRunForm{true, std::move(text), *form};
}

std::optional<FirstRunFormLine> first_run_form_line(const App& app) {
  const auto& note = app.run_view.first_run_form;
  if (!note) return std::nullopt;
  if (!note->set) return FirstRunFormLine{note->text, 2};
  // Cores and the folder out's flag change no file of the package.
  Form now = app.settings.prep;
  now.threads = note->form.threads;
  now.out_is_default = note->form.out_is_default;
  // What the way on left to the user is theirs to fill in: the folder in, the raw capture
  // folder, a margin the record does not hold.
  if (trim_white_space(note->form.export_dir).empty()) now.export_dir = note->form.export_dir;
  if (note->form.use_raw && trim_white_space(note->form.raw_dir).empty()) {
    now.raw_dir = note->form.raw_dir;
  }
  if (!parse_ground_margin(note->form.ground_margin)) now.ground_margin = note->form.ground_margin;
  if (now == note->form) {
    // Once the user has picked it, the line names the folder in rather than asking for it.
    const std::string_view picked = trim_white_space(app.settings.prep.export_dir);
    std::string text = note->text;
    if (const auto at = text.find(FOLDER_IN_EMPTY); !picked.empty() && at != std::string::npos) {
      text.replace(at,
                   FOLDER_IN_EMPTY.size(),
                   fmt::format("folder in {}", display_path(path_from_utf8(picked))));
    }
    return FirstRunFormLine{std::move(text), 6};
  }
  return FirstRunFormLine{
      "The form was set as this package's first run was, and has been changed since: Make the "
      "package now makes another package than the first run made. Re-check the package to set "
      "the form again.",
      2};
}

namespace {

// What a run of the form would be asked for, to be held to a package's choices: the raw capture
// ticked with no folder named is a run that reads none of the package's. None while a field
// holds what a run refuses: Make the package then starts nothing, and says why.
std::optional<PrepOptions> form_run_options(const Form& form) {
  Form readable = form;
  readable.use_raw = false;
  auto options = prep_options_from_form(readable, false);
  if (!options) return std::nullopt;
  if (form.use_raw) options->raw_dir = path_from_utf8(trim_white_space(form.raw_dir));
  return std::move(*options);
}

// Where each choice stands in form_choices.
std::size_t form_choice_index(PackageChoice choice) {
  switch (choice) {
    case PackageChoice::Software:
      return 0;
    case PackageChoice::Photos:
      return 1;
    case PackageChoice::GroundSurface:
      return 2;
    case PackageChoice::Masks:
      return 3;
    case PackageChoice::CoordinateSystem:
      return 4;
    case PackageChoice::Heights:
      return 5;
    case PackageChoice::PhotoEdgeCut:
      return 6;
    case PackageChoice::FastestTurn:
      return 7;
    case PackageChoice::RawCapture:
    case PackageChoice::Datum:
      break;
  }
  return 8;
}

}  // namespace

std::optional<std::string> package_choices_note(const App& app) {
  if (app.job != Job::Prep || !app.out_package ||
      app.out_verdict_number != REPLACED_PACKAGE_VERDICT) {
    return std::nullopt;
  }
  const Form& form = app.settings.prep;
  if (app.check_key != check_key_of(Job::Prep, form.export_dir, form.out_dir)) return std::nullopt;
  const auto run = form_run_options(form);
  // The form's raw capture folder, where it holds the package's capture, is that capture, copied
  // or moved there from where the package's run read it.
  PackageMadeWith made = app.out_package->made;
  if (run) take_capture_given(made, app.out_package->origin.record, run->raw_dir);
  // The raw capture where a run would read it now is the one to set the form back to.
  RecordedOptions package = made.recorded;
  if (made.raw_capture_now) package.options.raw_dir = made.raw_capture_now;
  const auto package_form = form_for_first_run(form, package);
  if (!package_form) {
    return fmt::format(
        "This folder holds a package of this export made with choices the form has no field "
        "for ({}): Make the package would replace it with another kind of package, made as the "
        "form says ({}). Pick another folder out to keep it.",
        fmt::join(package_form.error(), "; "),
        form_choices_text(form));
  }
  if (!run) return std::nullopt;
  const std::vector<PackageChoice> differ = package_choices_that_differ(*run, made);
  if (differ.empty()) return std::nullopt;
  const std::vector<DecidingChoice> mine = form_choices(form);
  std::vector<DecidingChoice> theirs = form_choices(*package_form);
  if (package.options.raw_dir && !made.raw_capture_now) {
    theirs[form_choice_index(PackageChoice::RawCapture)].value +=
        " (not there now: name the folder that holds it)";
  }
  std::vector<DecidingChoice> differ_here;
  std::vector<DecidingChoice> differ_there;
  for (const PackageChoice choice : differ) {
    differ_here.push_back(mine[form_choice_index(choice)]);
    differ_there.push_back(theirs[form_choice_index(choice)]);
  }
  return fmt::format(
      "This folder holds a package of this export made with other choices than the form's: Make "
      "the package would replace it with another kind of package ({}). To make it again as it "
      "was, set the form back to {}; or pick another folder out to keep it.",
      choices_text(differ_here),
      choices_text(differ_there));
}

const std::optional<std::string>& package_choices_note_on_show(App& app) {
  auto& shown = app.package_note_shown;
  if (!shown || shown->check_key != app.check_key ||
      shown->out_verdict_number != app.out_verdict_number || shown->checked_at != app.checked_at ||
      shown->form != app.settings.prep) {
    shown = App::PackageNoteShown{app.check_key,
                                  app.out_verdict_number,
                                  app.checked_at,
                                  app.settings.prep,
                                  package_choices_note(app)};
  }
  return shown->note;
}

void follow_opened_package(App& app) {
  if (!app.recheck_opened_out || !app.last_run || app.last_run->job != Job::Prep ||
      compare_paths(app.last_run->out_dir, app.recheck_opened_out->package) != 0) {
    return;
  }
  if (auto now = package_origin(app.last_run->out_dir)) {
    now->package = app.recheck_opened_out->package;
    app.recheck_opened_out = std::move(*now);
  }
}

}  // namespace kestry
