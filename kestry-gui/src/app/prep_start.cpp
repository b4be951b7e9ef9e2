#include "app/prep_start.h"

#include "app/folder_actions.h"
#include "app/output_folders.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "base/number_parse.h"
#include "base/utf8.h"
#include "run/prep_command_line.h"
#include "runner/command_line.h"
#include "runner/run_workers.h"
#include "tag/inplace_guard.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace kestry {
namespace {

using Refusal = std::unexpected<std::string>;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::optional<Target> parse_target(std::string_view name) {
  for (Target target : ALL_TARGETS) {
    if (target_option_name(target) == name) return target;
  }
  return std::nullopt;
}

template <class Mode, std::size_t N>
std::optional<Mode> mode_named(std::string_view text,
                               const std::array<Mode, N>& modes,
                               std::string_view (*name)(Mode)) {
  for (Mode mode : modes) {
    if (name(mode) == text) return mode;
  }
  return std::nullopt;
}

}  // namespace

FieldRead<double> parse_ground_margin(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return DEFAULT_GROUND_MARGIN_DEG;
  if (auto degrees = parse_double(trimmed)) return *degrees;
  return Refusal(fmt::format("Ground margin {} is not a number of degrees.", quote_text(trimmed)));
}

FieldRead<std::optional<double>> check_theta_max(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || equals_ignoring_ascii_case(trimmed, "auto")) {
    return std::optional<double>();
  }
  if (auto degrees = parse_double(trimmed)) return std::optional<double>(*degrees);
  return Refusal(
      fmt::format("Theta-max {} is not `auto` and not a number of degrees.", quote_text(trimmed)));
}

FieldRead<double> check_turn_max(std::string_view text) {
  const auto rate = parse_double(trim_white_space(text));
  if (!rate) return Refusal(fmt::format("{} {} is not a number.", "Turn-max", quote_text(text)));
  if (!std::isfinite(*rate) || *rate <= 0.0) {
    return Refusal(fmt::format("{} must be a positive number of deg/s.", "Turn-max"));
  }
  return *rate;
}

FieldRead<CrsChoice> parse_prep_crs(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || equals_ignoring_ascii_case(trimmed, "auto")) return CrsChoice::automatic();
  if (equals_ignoring_ascii_case(trimmed, "local")) return CrsChoice::local();
  if (trimmed.starts_with("EPSG:") || trimmed.starts_with("epsg:")) {
    if (auto code = parse_integer<std::uint32_t>(trim_white_space(trimmed.substr(5)))) {
      return CrsChoice::code(*code);
    }
  }
  return Refusal(
      fmt::format("CRS {}: expected `auto`, `local`, or `EPSG:nnnn`.", quote_text(trimmed)));
}

FieldRead<std::optional<std::uint64_t>> parse_optional_count(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::optional<std::uint64_t>();
  if (auto count = parse_integer<std::uint64_t>(trimmed))
    return std::optional<std::uint64_t>(*count);
  return Refusal(fmt::format("Threads {} is not a count. Leave it empty for one per core.",
                             quote_text(trimmed)));
}

FieldRead<PrepOptions> prep_options_from_form(const Form& form, bool check_only) {
  PrepOptions options;
  const std::string_view export_dir = trim_white_space(form.export_dir);
  if (export_dir.empty()) {
    return Refusal(
        "Pick the export folder: the ...\\Results\\Export\\<prj>\\AUTOSOLVE folder that holds "
        "Camera1, Camera2 and Scanner1.");
  }
  const std::string_view out_dir = trim_white_space(form.out_dir);
  if (out_dir.empty()) {
    return Refusal(
        "Pick an output folder. It is written into, so choose an empty or a new one - never a "
        "folder inside the export.");
  }
  options.export_dir = path_from_utf8(export_dir);
  options.out_dir = path_from_utf8(out_dir);
  for (const std::string& name : form.targets) {
    auto target = parse_target(name);
    if (!target) return Refusal(fmt::format("unknown package {}", quote_text(name)));
    options.targets.push_back(*target);
  }
  if (options.targets.empty()) {
    return Refusal(
        "Tick at least one target package; with none there is nothing to write but the images "
        "and the manifest.");
  }
  constexpr std::array<ImagesMode, 4> IMAGES = {
      ImagesMode::InPlace, ImagesMode::Copy, ImagesMode::Link, ImagesMode::None};
  auto images = mode_named(form.images, IMAGES, images_mode_name);
  if (!images) return Refusal(fmt::format("unknown image mode {}", quote_text(form.images)));
  options.images = *images;
  constexpr std::array<MasksMode, 3> MASKS = {MasksMode::Rim, MasksMode::Ground, MasksMode::None};
  auto masks = mode_named(form.masks, MASKS, masks_mode_name);
  if (!masks) {
    return Refusal(fmt::format(
        "This window does not offer --masks {}; it draws {}. The command line still has all five.",
        form.masks,
        "rim, ground, none"));
  }
  options.masks = *masks;
  auto margin = parse_ground_margin(form.ground_margin);
  if (!margin) return Refusal(margin.error());
  options.ground_margin = *margin;
  auto theta = check_theta_max(form.theta_max);
  if (!theta) return Refusal(theta.error());
  options.theta_max = *theta;
  auto turn = check_turn_max(form.turn_max);
  if (!turn) return Refusal(turn.error());
  options.turn_max = *turn;
  auto crs = parse_prep_crs(form.crs);
  if (!crs) return Refusal(crs.error());
  options.crs = *crs;
  if (form.alt == "orthometric" || form.alt == "ellipsoidal") {
    options.alt_ellipsoidal = form.alt == "ellipsoidal";
  } else {
    return Refusal(fmt::format("unknown altitude source {}", quote_text(form.alt)));
  }
  if (form.use_raw) {
    const std::string_view raw = trim_white_space(form.raw_dir);
    if (raw.empty()) return Refusal(std::string(RAW_FOLDER_UNNAMED_TEXT));
    options.raw_dir = path_from_utf8(raw);
  }
  if (form.surface == "package" || form.surface == "link") {
    options.surface_package = form.surface == "package";
  } else {
    return Refusal(fmt::format("unknown surface mode {}", quote_text(form.surface)));
  }
  auto threads = parse_optional_count(form.threads);
  if (!threads) return Refusal(threads.error());
  options.threads = *threads;
  if (auto checked = check_prep_options(options); !checked) {
    return Refusal(format_tool_error(checked.error()));
  }
  options.dry_run = check_only;
  return options;
}

void start_prep_run(App& app, bool check_only) {
  if (app.run) return;
  auto options = prep_options_from_form(app.settings.prep, check_only);
  if (!options) {
    app.status = options.error();
    return;
  }
  // The run log creates the folder out as the run starts, beside the folder in: a folder in that
  // the job screen already sees is wrong is refused first, for a check-only run too. The
  // screen's own check says so; listing the folder here would hold up the window (it counts
  // every photo), so until that check is in nothing starts.
  const FolderVerdict* verdict = held_folder_verdict(app, Job::Prep);
  if (verdict == nullptr) {
    app.status = std::string(CHECKING_FOLDER_TEXT);
    return;
  }
  if (auto refusal = folder_in_refusal(Job::Prep, app.settings.prep.export_dir, *verdict)) {
    app.status = std::move(*refusal);
    return;
  }
  if (const auto wait = export_judgement_wait(app)) {
    app.status = std::string(*wait);
    return;
  }
  if (auto guard = check_in_place_guard(app.in_place_env, options->images, options->export_dir);
      !guard) {
    if (!check_only) {
      app.status = window_wording(format_tool_error(guard.error()));
      return;
    }
    app.status =
        "A check-only run writes no package, so the export safeties are reported rather than "
        "applied. Without it this run would be refused: " +
        window_wording(format_tool_error(guard.error()));
  } else {
    app.status.reset();
  }
  // Checked before the run log creates the folder out: even a check-only run writes its
  // manifest and log there.
  if (output_inside_input(options->export_dir, options->out_dir)) {
    app.status = std::string(OUT_INSIDE_IN_TEXT);
    return;
  }
  // A folder another run holds now is waited for first, whatever it holds.
  if (auto held = folder_held_by_run(options->out_dir)) {
    app.status = std::move(*held);
    return;
  }
  // Said in the window's words before the run would refuse it in the command line's.
  if (auto denied = folder_out_not_writable(options->out_dir)) {
    app.status = std::move(*denied);
    return;
  }
  if (check_only) {
    if (auto refusal = check_only_manifest_refusal(options->out_dir)) {
      app.status = std::move(*refusal);
      return;
    }
  }
  // What a check-only run left is the check's, which the package or another check may replace;
  // a package run replaces an earlier package too, as the command line does (the run itself
  // refuses a file there that the earlier package does not vouch for). A check-only run gets
  // here over no finished package but the record of a run a guard stopped, which it replaces.
  if (output_has_files(options->out_dir) && !holds_only_check_only_run(options->out_dir) &&
      !holds_replaceable_package(options->out_dir)) {
    if (!check_only) {
      app.status = std::string(OUT_HAS_FILES_TEXT);
      return;
    }
    app.status =
        "A check-only run writes no package: without it " + std::string(OUT_HAS_FILES_TEXT);
  }
  // Another export's package there is replaced only on the user's word for these very folders,
  // as the checks of them found it (which export a package there is of takes a look at the
  // export's photos, never made on the window's thread). The run looks again before it
  // replaces anything: a package of another export put there since the checks is refused
  // unless the user said so.
  if (!check_only) {
    if (app.out_other_export && app.replace_other_package_for != app.check_key) {
      app.status = app.out_verdict.value_or(std::string());
      return;
    }
    // Ticked: the run replaces it on the user's word, which its own check asks for.
    options->replace_another_exports_package = app.out_other_export.has_value();
  }
  app.replace_other_package_for.clear();
  reset_run_view(app, true, EngineKind::Prep, check_only);
  app.run_view.surface_linked = !options->surface_package;
  app.check_only_run = check_only;
  save_settings_for_run(app);
  std::string command_line =
      prep_command_line(*options, command_line_program("kestry", app.services.program_folder));
  const std::filesystem::path out_dir = options->out_dir;
  const std::filesystem::path export_dir = options->export_dir;
  RunSpawn spawn = run_spawn_for(
      app, out_dir, command_line, check_only ? RunKind::DryRun : RunKind::Prep, "kestry-prep");
  const EnvLookup env = app.services.env;
  ActiveRun run = spawn_run(spawn, [&](RunLink link) -> std::function<void()> {
    auto shared = std::make_shared<RunLink>(std::move(link));
    return [prep = std::move(*options), command_line, shared, env]() mutable {
      run_prep_worker(prep, command_line, std::move(shared), env);
    };
  });
  adopt_run(app, std::move(run), out_dir, std::move(command_line));
  app.last_run->export_dir = export_dir;
}

}  // namespace kestry
