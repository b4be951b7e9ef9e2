#include "app/first_run_form.h"

#include "app/form_texts.h"
#include "app/offered_commands.h"
#include "app/output_folders.h"
#include "app/prep_form_choices.h"
#include "app/prep_start.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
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

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return compare_paths(absolute_lexically(a), absolute_lexically(b)) == 0 ||
         compare_paths(resolve_path(a), resolve_path(b)) == 0;
}

// The texts of the re-check the panel speaks from: its end, its findings and the lines on
// where it read what.
std::vector<std::string> recheck_texts(const App& app) {
  std::vector<std::string> texts;
  if (app.finished) texts.push_back(app.finished->text);
  if (const auto& verdict = app.run_view.recheck_verdict) {
    texts.insert(texts.end(), verdict->failures.begin(), verdict->failures.end());
    texts.insert(texts.end(), verdict->read_where.begin(), verdict->read_where.end());
  }
  return texts;
}

bool banner_says_press(const OutcomeBanner& banner, std::string_view start) {
  const auto says = [&](const std::string& text) { return text.find(start) != std::string::npos; };
  return says(banner.advice) || says(banner.second) ||
         std::any_of(banner.findings.begin(), banner.findings.end(), says) ||
         std::any_of(banner.read_where.begin(), banner.read_where.end(), says);
}

// `recorded`: the folder in is the export the manifest records, where the lines above name none
// to make the package from.
std::string folder_in_text(const Form& form, const OfferedExport& offered, bool recorded) {
  const std::string_view folder = trim_white_space(form.export_dir);
  if (folder.empty()) return "folder in empty: pick the export where it is now";
  std::string text = fmt::format("folder in {}", display_path(path_from_utf8(folder)));
  if (recorded) {
    text += " (the export its manifest records)";
  } else if (!offered.named) {
    text += " (as it was: the lines above name no other)";
  }
  return text;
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

std::string form_choices_text(const Form& form) {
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
  return fmt::format(
      "software {}; photos {}; ground surface {}; masks {}; coordinate system {}; heights {}; "
      "photo edge cut {}; fastest turn {}; raw capture folder {}",
      listed(software),
      label(photos_choice_label(form.images), form.images),
      label(choice_label(SURFACE_CHOICES, form.surface), form.surface),
      masks,
      form.crs,
      label(choice_label(HEIGHTS_CHOICES, form.alt), form.alt),
      form.theta_max,
      form.turn_max,
      form.use_raw ? display_path(path_from_utf8(trim_white_space(form.raw_dir)))
                   : std::string("not used"));
}

OfferedExport offered_export(const std::vector<std::string>& texts, const fs::path& package) {
  OfferedExport out;
  bool several = false;
  for (const std::string& text : texts) {
    for (const TextSpan& span : offered_command_spans(text)) {
      auto words =
          split_shell_words(std::string_view(text).substr(span.begin, span.end - span.begin));
      if (!words || words->size() < 2) continue;
      const auto read = parse_kestry_arguments(std::span(*words).subspan(1));
      if (!read || read->kind != KestryCommand::Kind::Prep) continue;
      if (!same_folder(read->options.out_dir, package)) continue;
      out.offered = true;
      // A placeholder ("EXPORT") stands for a folder the user has to name.
      const fs::path& export_dir = read->options.export_dir;
      if (!export_dir.is_absolute()) {
        several = true;
        continue;
      }
      if (out.named && compare_paths(*out.named, export_dir) != 0) several = true;
      out.named = export_dir;
    }
  }
  if (several) out.named.reset();
  return out;
}

void set_form_for_first_run(App& app) {
  app.run_view.first_run_form.reset();
  if (app.job != Job::Prep || !app.run_view.recheck_verdict || !app.finished || !app.last_run) {
    return;
  }
  const auto banner = outcome_banner(app);
  if (!banner || !banner_says_press(*banner, start_texts(Job::Prep).start_label)) return;
  const run_event::RecheckVerdict& verdict = *app.run_view.recheck_verdict;
  auto form = verdict.first_run
                  ? form_for_first_run(app.settings.prep, *verdict.first_run)
                  : std::expected<Form, std::vector<std::string>>(std::unexpected(
                        std::vector<std::string>{"its manifest could not be read again"}));
  const std::vector<std::string> texts = recheck_texts(app);
  const OfferedExport offered = offered_export(texts, app.last_run->out_dir);
  // The folder of a Check only run holds no package yet: the press makes the one it checked.
  const bool checked = verdict.checked_only;
  if (!form) {
    app.run_view.first_run_form = FirstRunForm{
        false,
        fmt::format("Make the package cannot make {}, so the form was left as it was: {}. Make "
                    "it with kestry prep on the command line{}.",
                    checked ? "the package the Check only run in this folder checked"
                            : "this package again as its first run made it",
                    fmt::join(form.error(), "; "),
                    offered.offered ? ", with the command above" : ""),
        app.settings.prep};
    return;
  }
  // Into the package's folder, as the texts say; the text of a field that names it stays.
  const fs::path& package = app.last_run->out_dir;
  if (compare_paths(path_from_utf8(trim_white_space(form->out_dir)), package) != 0) {
    form->out_dir = package.native();
  }
  const auto set_export = [&](const fs::path& export_dir) {
    if (compare_paths(path_from_utf8(trim_white_space(form->export_dir)), export_dir) != 0) {
      form->export_dir = export_dir.native();
    }
  };
  // Where the texts name no export to make it from, the first run's is the one its manifest
  // records, whatever export the form held.
  const fs::path& recorded = verdict.first_run->options.export_dir;
  const bool from_record = !offered.offered && !recorded.empty();
  if (offered.named) {
    set_export(*offered.named);
  } else if (offered.offered) {
    // The texts leave the export to the user: whatever the form named is not known to be it.
    form->export_dir.clear();
  } else if (from_record) {
    set_export(recorded);
  }
  // Set by the re-check, the folder out is the package's, which a folder in typed next keeps.
  form->out_is_default = false;
  app.settings.prep = *form;
  app.default_out_key = default_out_key_of(Job::Prep, form->export_dir);
  app.run_kept_out.reset();
  app.run_view.first_run_form = FirstRunForm{
      true,
      fmt::format(
          "The form is now set as {}, from its manifest, so that Make the package "
          "makes {}: {}; folder out {}; {}.",
          checked ? "the Check only run in this folder was" : "this package's first run was",
          checked ? "the package it checked" : "that package again",
          folder_in_text(*form, offered, from_record),
          display_path(package),
          form_choices_text(*form)),
      *form};
}

std::optional<FirstRunFormLine> first_run_form_line(const App& app) {
  const auto& note = app.run_view.first_run_form;
  if (!note) return std::nullopt;
  if (!note->set) return FirstRunFormLine{note->text, 2};
  // Cores and the folder out's flag change no file of the package.
  Form now = app.settings.prep;
  now.threads = note->form.threads;
  now.out_is_default = note->form.out_is_default;
  // A folder in the texts left to the user is theirs to name.
  if (trim_white_space(note->form.export_dir).empty()) now.export_dir = note->form.export_dir;
  if (now == note->form) return FirstRunFormLine{note->text, 6};
  return FirstRunFormLine{
      "The form was set as this package's first run was, and has been changed since: Make the "
      "package now makes another package than the first run made. Re-check the package to set "
      "the form again.",
      2};
}

}  // namespace kestry
