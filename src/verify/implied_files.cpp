#include "verify/implied_files.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "surface/surface.h"
#include "tag/images_stage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// "0.1.4" as its three numbers; none for a text that is not dot-separated decimal numbers.
std::optional<std::array<std::uint64_t, 3>> version_numbers(std::string_view text) {
  std::array<std::uint64_t, 3> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (count == numbers.size()) return std::nullopt;
    numbers[count++] = n;
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

// Whether the writer's version is one from before the list: a version that reads as numbers and
// is older than the first one that lists its files.
bool written_before_the_list(const Manifest& manifest) {
  const auto written = version_numbers(manifest.tool.version);
  return written && *written < *version_numbers(FIRST_VERSION_LISTING_FILES_WRITTEN);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The run read a Scanner1 cloud: the export section lists a .las or .laz file of Scanner1.
bool read_a_cloud(const Manifest& manifest) {
  for (const auto& [file, digest] : manifest.export_.sha256_of_every_file_read) {
    const std::string extension = file.extension().native();
    if (file.parent_path().filename() == "Scanner1" &&
        (ascii_iequal(extension, ".las") || ascii_iequal(extension, ".laz"))) {
      return true;
    }
  }
  return false;
}

// A path as the list spells its entries, so two spellings of one file compare equal.
std::string list_key(const fs::path& path) { return display_path(path.lexically_normal()); }

}  // namespace

std::vector<ImpliedFile> files_the_manifest_implies(const Manifest& manifest) {
  std::vector<ImpliedFile> implied;
  const auto add = [&](fs::path path, std::string because) {
    implied.push_back(ImpliedFile{std::move(path), std::move(because), std::nullopt});
  };
  constexpr std::string_view EVERY_RUN = "every Kestry run writes it";
  add("verify/verify.json", std::string(EVERY_RUN));
  add("verify/roundtrip.txt", std::string(EVERY_RUN));
  add("kestry-report.html", std::string(EVERY_RUN));

  // Every run that writes its package records the package root's carrier; a dry run and a run a
  // guard stopped record none.
  const bool wrote_package = !manifest.run_options.dry_run && !manifest.carriers.empty();
  if (wrote_package) {
    add("README.txt", "the manifest records the carriers of a written package");
    for (const CarrierRecord& record : manifest.carriers) {
      for (const fs::path& file : record.files) {
        add(file, fmt::format("the manifest's carrier record {} lists it", record.carrier));
      }
    }
    if (manifest.masks) {
      const MaskSection& masks = *manifest.masks;
      constexpr std::string_view MASK_SECTION = "the manifest's mask section implies it";
      if (masks.policy != "static") {
        for (const MaskCameraRecord& camera : masks.cameras) {
          for (const char* kind : {"rim", "rim88"}) {
            add(fs::path("masks") / fmt::format("{}_{}.png", camera.camera, kind),
                std::string(MASK_SECTION));
          }
        }
      }
      const auto folder = [&](std::string_view name, std::uint64_t files) {
        implied.push_back(ImpliedFile{
            fs::path("masks") / name, "the manifest's mask section counts them", files});
      };
      if (masks.ground) folder("ground", masks.ground->frames_written);
      if (masks.policy == "per-frame") folder("per-frame", masks.per_frame_written);
    }
    // A run with --images none keeps an images section with no photo, and writes no sums.
    if (manifest.images && !manifest.images->images.empty()) {
      for (std::string_view name : {SHA256SUMS_FILE_NAME, STRIPPED_SHA256SUMS_FILE_NAME}) {
        add(fs::path("images") / name, "the manifest's images section implies it");
      }
    }
  }
  // A guard's Trip (G1's aside, which lets a run write on) stops a dry run before its check
  // points as it stops a run before its package.
  const bool tripped =
      std::any_of(manifest.guards.begin(), manifest.guards.end(), [](const auto& g) {
        return g.status == GuardStatus::Trip && g.id != Guard::G1NullIsland;
      });
  const bool stopped_by_a_guard = !wrote_package && (!manifest.run_options.dry_run || tripped);
  if (read_a_cloud(manifest) && !stopped_by_a_guard) {
    constexpr std::string_view CLOUD =
        "the export section lists the Scanner1 cloud the run read, so the run wrote it";
    if (wrote_package) {
      add("surface/trajectory.txt", std::string(CLOUD));
      add(fs::path("surface") / surface_cloud_file_name(manifest.export_.project_name),
          std::string(CLOUD));
      if (manifest.run_options.surface == "package") {
        add("surface/confidence.csv",
            "the export section lists the Scanner1 cloud the run read and run_options.surface is "
            "\"package\", so the run wrote it");
      }
    }
    add("verify/las_check_points.csv", std::string(CLOUD));
  }
  return implied;
}

bool manifest_lists_files_written(const Manifest& manifest) {
  return !written_before_the_list(manifest) || manifest.run_finished.has_value() ||
         !manifest.sha256_of_every_file_written.empty();
}

std::vector<Finding> written_list_failures(const Manifest& manifest) {
  std::vector<Finding> failures;
  if (!manifest_lists_files_written(manifest)) return failures;
  // A run's record marked unfinished lists what the run had written when it stopped: the files
  // it had still to write are missing from it by design, and the folder fails as unfinished
  // already, saying to run the same command again there.
  if (manifest.run_finished.has_value() && !*manifest.run_finished) return failures;
  const bool has_list = !manifest.sha256_of_every_file_written.empty();
  // Why this manifest must carry both keys: its writer's version, or the one key it does carry.
  const auto why = [&](std::string_view present) {
    if (!written_before_the_list(manifest)) {
      return fmt::format(
          "it names Kestry {} as its writer, and every manifest from Kestry {} on carries both "
          "run_finished and sha256_of_every_file_written",
          quote_text(manifest.tool.version),
          FIRST_VERSION_LISTING_FILES_WRITTEN);
    }
    return fmt::format("it carries {}, which Kestry writes only beside the other", present);
  };
  if (!manifest.run_finished) {
    failures.push_back(remake_finding(fmt::format(
        "{}: the manifest lacks run_finished: {}. Nothing says the run that wrote this package "
        "finished, so the manifest was edited or cut after the run",
        MANIFEST_FILE_NAME,
        why("sha256_of_every_file_written"))));
  }
  if (!has_list) {
    failures.push_back(remake_finding(fmt::format(
        "{}: the manifest lacks sha256_of_every_file_written: {}. Not one file the run wrote "
        "besides the photos can be held to its digest, so the manifest was edited or cut after "
        "the run",
        MANIFEST_FILE_NAME,
        why("run_finished"))));
    return failures;
  }

  std::set<std::string> listed;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    listed.insert(list_key(file.path));
  }
  for (const ImpliedFile& file : files_the_manifest_implies(manifest)) {
    const std::string shown = display_path(file.path);
    if (!file.files_in_folder) {
      if (listed.contains(list_key(file.path))) continue;
      failures.push_back(remake_finding(fmt::format(
          "{}: {}, and sha256_of_every_file_written has no entry for it, so nothing vouches for "
          "the file",
          shown,
          file.because)));
      continue;
    }
    std::uint64_t named = 0;
    for (const WrittenFile& written : manifest.sha256_of_every_file_written) {
      if (list_key(written.path.parent_path()) == list_key(file.path)) ++named;
    }
    if (named >= *file.files_in_folder) continue;
    failures.push_back(remake_finding(
        fmt::format("{}/: the manifest's mask section counts {} masks the run wrote here, and "
                    "sha256_of_every_file_written names {}, so nothing vouches for the others",
                    shown,
                    *file.files_in_folder,
                    named)));
  }
  return failures;
}

std::vector<std::string> files_not_covered(const Manifest& manifest,
                                           const VerifyReport& report,
                                           const fs::path& package) {
  std::vector<std::string> uncovered;
  if (manifest_lists_files_written(manifest)) return uncovered;
  std::set<std::string> read;
  for (const CarrierCheck& check : report.carriers) {
    for (const fs::path& file : check.files) {
      read.insert(list_key(file.lexically_relative(package)));
    }
  }
  // The image checks read the images folder, and hold the SHA256SUMS files in it to the
  // manifest's image records.
  const bool images_read = manifest.images && read.contains("images");
  for (const ImpliedFile& file : files_the_manifest_implies(manifest)) {
    if (file.files_in_folder) {
      uncovered.push_back(
          fmt::format("{}/ ({} masks)", display_path(file.path), *file.files_in_folder));
    } else if (!read.contains(list_key(file.path)) &&
               !(images_read && list_key(file.path.parent_path()) == "images")) {
      uncovered.push_back(display_path(file.path));
    }
  }
  return uncovered;
}

std::optional<std::string> format_not_covered(const VerifyReport& report) {
  if (report.not_covered.empty()) return std::nullopt;
  std::string files;
  for (std::size_t i = 0; i < report.not_covered.size(); ++i) {
    files += i == 0 ? "" : i + 1 == report.not_covered.size() ? " and " : ", ";
    files += report.not_covered[i];
  }
  return fmt::format(
      "  not covered: the manifest is from before Kestry kept the SHA-256 of every file it wrote, "
      "so this re-check could not cover {}",
      files);
}

}  // namespace kestry
