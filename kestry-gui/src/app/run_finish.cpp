#include "app/run_finish.h"

#include "app/first_run_form.h"
#include "app/folder_actions.h"
#include "app/output_folders.h"
#include "app/package_heights.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

// A directory itself, not one reached through a link.
bool is_real_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  return !error && std::filesystem::is_directory(status);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string> read_whole_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

void add_stats_lines(const std::filesystem::path& stats, std::vector<std::string>& lines) {
  auto text = read_whole_text(stats);
  if (!text) return;
  auto value = parse_json(*text);
  if (!value || value->as_object() == nullptr) return;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const JsonValue* member = value->find(key);
    double x = 0.0;
    if (member == nullptr || !member->to_double(x)) return std::nullopt;
    return x;
  };
  const auto width = number("width");
  const auto height = number("height");
  const auto gsd = number("gsd");
  if (!width || !height || !gsd) return;
  const JsonValue* unit = value->find("linear_unit");
  const std::string unit_text = unit != nullptr && unit->as_string() != nullptr
                                    ? *unit->as_string()
                                    : std::string("(unit not stated in the record)");
  // A pixel size chosen in centimetres and kept in US survey feet has sixteen digits; four
  // decimals say it to a fraction of a millimetre.
  std::string pixel = format_fixed(*gsd, 4);
  if (pixel.find('.') != std::string::npos) {
    while (pixel.ends_with('0')) pixel.pop_back();
    if (pixel.ends_with('.')) pixel.pop_back();
  }
  lines.push_back(fmt::format("{} x {} pixels at {} {}",
                              format_fixed(*width, 0),
                              format_fixed(*height, 0),
                              pixel,
                              unit_text));
  if (const auto coverage = number("coverage")) {
    lines.push_back(
        fmt::format("{} % of the image has mesh under it", format_fixed(*coverage * 100.0, 1)));
  }
  const auto tiles = number("tiles");
  const auto seconds = number("seconds_total");
  if (tiles && seconds) {
    lines.push_back(fmt::format(
        "{} tiles rendered in {} s", format_fixed(*tiles, 0), format_fixed(*seconds, 1)));
  }
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t KB = 1024;
  constexpr std::uint64_t MB = KB * 1024;
  constexpr std::uint64_t GB = MB * 1024;
  const auto scaled = [&](std::uint64_t unit, std::string_view name) {
    return format_fixed(static_cast<double>(bytes) / static_cast<double>(unit), 1) + " " +
           std::string(name);
  };
  if (bytes >= GB) return scaled(GB, "GB");
  if (bytes >= MB) return scaled(MB, "MB");
  if (bytes >= KB) return scaled(KB, "kB");
  return fmt::format("{} B", bytes);
}

std::optional<std::pair<std::string, std::uint64_t>> next_entry_with_prefix(
    std::filesystem::directory_iterator& listing, std::string_view prefix) {
  std::error_code error;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) return std::nullopt;
    const auto& entry = *listing;
    const std::string name = display_path(entry.path().filename());
    if (!name.starts_with(prefix)) continue;
    std::error_code size_error;
    const std::uint64_t size = entry.file_size(size_error);
    if (size_error) continue;
    std::pair<std::string, std::uint64_t> found{name, size};
    listing.increment(error);
    if (error) listing = std::filesystem::directory_iterator();
    return found;
  }
  return std::nullopt;
}

std::vector<std::string> ortho_result_lines(const std::filesystem::path& folder,
                                            std::string_view prefix) {
  const std::vector<std::string> nothing = {"Nothing with that name is in the folder."};
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return nothing;
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  while (auto entry = next_entry_with_prefix(listing, prefix)) entries.push_back(std::move(*entry));
  if (entries.empty()) return nothing;
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> lines;
  for (const auto& [name, size] : entries) lines.push_back(name + "    " + size_text(size));
  add_stats_lines(folder / (std::string(prefix) + "_stats.json"), lines);
  return lines;
}

std::optional<std::uint64_t> files_under(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  std::uint64_t count = 0;
  for (; listing != std::filesystem::recursive_directory_iterator(); listing.increment(error)) {
    if (error) return std::nullopt;
    std::error_code kind_error;
    if (listing->is_regular_file(kind_error) && !listing->is_symlink(kind_error)) ++count;
  }
  return count;
}

std::vector<std::string> combine_result_lines(const std::filesystem::path& folder) {
  constexpr std::array<std::string_view, 3> KINDS = {"obj", "mtl", "jpg"};
  std::array<std::uint64_t, 3> counts{};
  std::uint64_t total = 0;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const auto extension = path_extension(listing->path());
    if (!extension) continue;
    for (std::size_t kind = 0; kind < KINDS.size(); ++kind) {
      if (!equals_ignoring_ascii_case(*extension, KINDS[kind])) continue;
      std::error_code size_error;
      if (!listing->is_regular_file(size_error)) break;
      const std::uint64_t size = listing->file_size(size_error);
      if (size_error) break;
      ++counts[kind];
      total += size;
    }
  }
  if (counts[0] == 0) return {"No .obj files are in the folder."};
  std::vector<std::string> lines{fmt::format("{} .obj, {} .mtl, {} .jpg    total {}",
                                             format_thousands(counts[0]),
                                             format_thousands(counts[1]),
                                             format_thousands(counts[2]),
                                             size_text(total))};
  // Where the mesh sits on the ground: the advice under the result sends the user to these.
  for (const char* name : {"georef.txt", "georef.prj"}) {
    std::error_code size_error;
    const auto size = std::filesystem::file_size(folder / name, size_error);
    if (!size_error) lines.push_back(std::string(name) + "    " + size_text(size));
  }
  return lines;
}

namespace {

// A package, orthomosaic or mesh run that stopped or failed, of the job on screen: its folder out
// holds what it left, which the same run into that folder replaces.
bool keeps_its_folder_out(const App& app) {
  if (app.job == Job::None || !app.finished || app.run_view.recheck) return false;
  if (app.last_run && app.last_run->job != app.job) return false;
  const RunOutcome outcome = app.finished->outcome;
  return outcome == RunOutcome::Cancelled || outcome == RunOutcome::Failed;
}

}  // namespace

std::vector<std::string> export_photo_folders(const std::filesystem::path& package) {
  const auto text = read_whole_text(package / "kestry-manifest.json");
  if (!text) return {};
  const auto manifest = read_manifest_json(*text);
  if (!manifest || !manifest->export_photos) return {};
  std::vector<std::string> folders;
  for (const ExportPhoto& photo : *manifest->export_photos) {
    const std::size_t slash = photo.source.find('/');
    if (slash == std::string::npos || slash == 0) continue;
    folders.push_back(photo.source.substr(0, slash));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

void finish_run(App& app, run_event::Finished finished) {
  app.run_panel_tab = 3;
  app.result_tab_from_top = true;
  // The last lines came with the finish, after the Log tab was last drawn.
  app.log_tab_to_end = true;
  app.run_ended_at = now_of(app);
  app.start_buttons_drawn = false;
  app.start_buttons_seen_at.reset();
  app.start_press_counts = false;
  end_run_steps(app.run_view, finished);
  // A re-check that ran to its verdict has done all it does: its bar is full.
  if (app.run_view.recheck_verdict) app.run_view.fraction = 1.0F;
  if (app.run &&
      (app.run->kind == RunKind::Orthomosaic || app.run->kind == RunKind::CombineMeshTiles)) {
    finished.seconds = seconds_since(app.run->started);
  }
  if (app.last_run && app.run && app.run->handle) {
    app.last_run->stop_asked = app.run->handle->stop_requested();
  }
  app.finished = std::move(finished);
  app.run.reset();
  // What the run left in its folder is looked at again on the next frame.
  app.result_probe_key.clear();
  if (app.job == Job::Prep && !app.run_view.recheck && app.last_run) {
    follow_opened_package(app);
    app.run_view.files_in_folder = files_under(app.last_run->out_dir);
    // A package without photos sends its software to the export's own: the DONE line names
    // the folders that hold them, and only those.
    if (app.finished->outcome == RunOutcome::Pass && app.run_view.images &&
        app.run_view.images->mode == "none") {
      app.run_view.photo_folders = export_photo_folders(app.last_run->out_dir);
    }
  }
  // The Result tab names the heights the package carries, read from what its manifest records.
  if (app.job == Job::Prep && app.last_run && app.finished->outcome == RunOutcome::Pass) {
    app.run_view.heights = package_heights(app.last_run->out_dir);
  }
  // A re-check that asks to press Make the package has the form make the first run's package.
  if (app.job == Job::Prep && app.run_view.recheck) set_form_for_first_run(app);
  if (app.job == Job::Ortho || app.job == Job::Combine) {
    if (!app.last_run || !is_real_folder(app.last_run->out_dir)) {
      app.run_view.result_lines.clear();
    } else if (app.job == Job::Ortho) {
      app.run_view.result_lines =
          ortho_result_lines(app.last_run->out_dir,
                             app.last_run->ortho ? std::string_view(app.last_run->ortho->name)
                                                 : trim_white_space(app.settings.ortho.name));
    } else {
      app.run_view.result_lines = combine_result_lines(app.last_run->out_dir);
    }
  }
  app.settings.first_run_seen = true;
  if (keeps_its_folder_out(app)) {
    // A stopped or failed run is finished by the same run into the same folder, as its advice
    // says: the window holds that folder for this export, also after a restart, so that no later
    // look at the default moves it on and leaves what this run wrote behind. It is not marked
    // chosen by hand, which the settings file would keep for the next export.
    keep_folder_out_for_run(app);
  } else {
    // A run that ended otherwise leaves no folder to finish in place.
    if (!app.run_view.recheck) app.settings.kept_out.reset();
    // The folder the run wrote into is no longer free: a form still on its default proposes
    // the next one, so that pressing Start again is not refused for the files this run left.
    app.default_out_key.reset();
    default_output_for_job(app);
  }
  // What the folder checks said before the run is stale: the run created the folder out or
  // put files in it.
  forget_folder_checks(app);
  if (auto saved = save_settings(app.settings, app.settings_store); !saved) {
    app.status = "the settings were not saved: " + saved.error();
  }
}

}  // namespace kestry
