#include "manifest/export_identity.h"

#include "base/platform.h"
#include "base/sha256.h"
#include "base/unicode_canonical.h"
#include "base/utf8.h"
#include "geo/core_types.h"
#include "project/export_files.h"
#include "project/posc.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowered(c);
  return out;
}

// A photo by the export reader's rule: the extension jpg or jpeg in any ASCII case.
bool is_photo(const fs::path& path) {
  const std::optional<std::string> extension = path_extension(path);
  if (!extension) return false;
  const std::string ext = lowered(*extension);
  return ext == "jpg" || ext == "jpeg";
}

bool is_station_table(std::string_view path) {
  return path.size() > 5 && lowered(path.substr(path.size() - 5)) == ".posc";
}

// The files of `files` (path, SHA-256) that lie in the export at `root`, but its photos, by
// their path within it. A raw capture's files lie elsewhere and are no export's.
template <class Files>
std::map<std::string, std::string> files_within(const fs::path& root, const Files& files) {
  std::map<std::string, std::string> within;
  if (root.empty()) return within;
  const fs::path base = absolute_lexically(root);
  for (const auto& [path, digest] : files) {
    const fs::path file = absolute_lexically(path);
    if (is_photo(file) || !path_starts_with(file, base) || file == base) continue;
    within.emplace(canonical_decomposition(file.lexically_relative(base).generic_string()),
                   lowered(digest));
  }
  return within;
}

constexpr std::array<CameraId, 2> CAMERAS = {CameraId::Camera1, CameraId::Camera2};

bool shares_a_photo(const ExportIdentity& a, const ExportIdentity& b) {
  return std::any_of(a.photos.begin(), a.photos.end(), [&](const std::string& photo) {
    return b.photos.contains(photo);
  });
}

// The moment a photo's name gives, "2025-03-15 12:15:44", as the device names its photos
// ("Camera1/20250315_121544.300000.jpg"); none for a name of another form.
std::optional<std::string> photo_moment(std::string_view photo) {
  const std::size_t slash = photo.rfind('/');
  if (slash != std::string_view::npos) photo.remove_prefix(slash + 1);
  const auto digits = [&](std::size_t from, std::size_t count) {
    return photo.size() >= from + count &&
           std::all_of(photo.begin() + static_cast<std::ptrdiff_t>(from),
                       photo.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(0, 8) || photo.size() < 15 || photo[8] != '_' || !digits(9, 6)) return std::nullopt;
  if (photo.size() > 15 && photo[15] != '.') return std::nullopt;
  return fmt::format("{}-{}-{} {}:{}:{}",
                     photo.substr(0, 4),
                     photo.substr(4, 2),
                     photo.substr(6, 2),
                     photo.substr(9, 2),
                     photo.substr(11, 2),
                     photo.substr(13, 2));
}

// When the photos were taken, by their names: " taken 2025-03-15 12:15:44 to 12:15:53 UTC" (the
// date again when the last is of another day); nothing when no name gives its moment. The device
// names each photo by its GPS time, which is UTC: said so, a crew east of Greenwich does not read
// another day into an evening's times.
std::string photo_times(const std::set<std::string>& photos) {
  std::optional<std::string> first;
  std::optional<std::string> last;
  for (const std::string& photo : photos) {
    std::optional<std::string> moment = photo_moment(photo);
    if (!moment) continue;
    if (!first || *moment < *first) first = *moment;
    if (!last || *moment > *last) last = std::move(*moment);
  }
  if (!first) return {};
  if (*first == *last) return fmt::format(" taken {} UTC", *first);
  const bool same_day = first->substr(0, 10) == last->substr(0, 10);
  return fmt::format(" taken {} to {} UTC", *first, same_day ? last->substr(11) : *last);
}

}  // namespace

ExportIdentity identity_of_project(const Project& project) {
  ExportIdentity identity;
  identity.path = project.export_dir;
  identity.project_name = project.project_name;
  for (const Frame& frame : project.frames) {
    identity.photos.insert(canonical_decomposition(
        fmt::format("{}/{}.jpg", format_camera_id(frame.camera), frame.name())));
  }
  identity.files = files_within(project.export_dir, project.files_read);
  return identity;
}

ExportIdentity identity_of_record(const Manifest& manifest) {
  ExportIdentity identity;
  const ExportSection& section = manifest.export_;
  identity.path = section.absolute_path;
  identity.project_name = section.project_name;
  if (manifest.images) {
    for (const ImageRecord& image : manifest.images->images) {
      identity.photos.insert(canonical_decomposition(image.source));
    }
  }
  if (identity.photos.empty() && manifest.export_photos) {
    for (const ExportPhoto& photo : *manifest.export_photos) {
      identity.photos.insert(canonical_decomposition(photo.source));
    }
  }
  identity.photos.erase(std::string());
  identity.files = files_within(section.absolute_path, section.sha256_of_every_file_read);
  return identity;
}

ExportIdentity read_export_identity(const fs::path& folder) {
  ExportIdentity identity;
  identity.path = folder;
  for (const CameraId camera : CAMERAS) {
    const std::string_view camera_folder = format_camera_id(camera);
    const std::string ending = posc_name_ending(camera_folder);
    auto found = find_one_file_ending_in(folder / camera_folder, ending);
    if (!found) continue;
    auto bytes = read_file_bytes(*found);
    if (!bytes) continue;
    const std::string name = found->filename().native();
    if (identity.project_name.empty()) {
      identity.project_name = name.substr(0, name.size() - ending.size());
    }
    identity.files.emplace(canonical_decomposition(fmt::format("{}/{}", camera_folder, name)),
                           sha256_hex(*bytes));
    // The first field of each row after the header is the photo's name, in a table the export
    // reader would read: a .PosC header, and rows of its columns. A table emptied, cut to its
    // header or saved by a spreadsheet in another layout names no photo: its rows show no scan.
    LineReader lines(*bytes);
    std::string_view line;
    std::vector<std::string_view> fields;
    if (!lines.next(line) || !parse_posc_header(line)) continue;
    while (lines.next(line)) {
      split_fields(line, fields);
      if (fields.size() != POSC_COLUMN_COUNT) continue;
      identity.photos.insert(
          canonical_decomposition(fmt::format("{}/{}.jpg", camera_folder, fields.front())));
    }
  }
  return identity;
}

ExportMatch match_export(const ExportIdentity& recorded, const ExportIdentity& now) {
  if (recorded.project_name.empty() && recorded.photos.empty() && recorded.files.empty()) {
    return ExportMatch::Unknown;
  }
  // The photos are the capture: an export of the same scan shares them, though it was exported
  // again with a frame or two more or fewer, or under a project name put right since.
  if (!recorded.photos.empty() && !now.photos.empty()) {
    return shares_a_photo(recorded, now) ? ExportMatch::Own : ExportMatch::Another;
  }
  if (!recorded.project_name.empty() && !now.project_name.empty() &&
      !canonically_equivalent(recorded.project_name, now.project_name)) {
    return ExportMatch::Another;
  }
  // Station tables of this project there that name no photo (emptied, cut to their header,
  // saved in another layout) show no other scan: they are this export's own tables damaged,
  // which the re-check names as such, with the way to put them back.
  if (now.photos.empty() && std::any_of(now.files.begin(), now.files.end(), [](const auto& file) {
        return is_station_table(file.first);
      })) {
    return ExportMatch::Own;
  }
  // Without the photos of both, a station table with the same bytes is the capture's own.
  for (const auto& [path, digest] : recorded.files) {
    if (!is_station_table(path)) continue;
    const auto found = now.files.find(path);
    if (found != now.files.end() && found->second == digest) return ExportMatch::Own;
  }
  return ExportMatch::Another;
}

bool renamed_scan(const ExportIdentity& recorded, const ExportIdentity& now) {
  return !recorded.project_name.empty() && !now.project_name.empty() &&
         !canonically_equivalent(recorded.project_name, now.project_name) &&
         match_export(recorded, now) == ExportMatch::Own;
}

std::string scan_text(const ExportIdentity& identity) {
  std::vector<std::string> parts;
  if (!identity.project_name.empty()) {
    parts.push_back(fmt::format("project {}", quote_text(identity.project_name)));
  }
  if (!identity.photos.empty()) {
    parts.push_back(fmt::format("{} photo{}{}",
                                identity.photos.size(),
                                identity.photos.size() == 1 ? "" : "s",
                                photo_times(identity.photos)));
  }
  if (parts.empty()) return "its station tables (.PosC) unread";
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string why_another_scan(const ExportIdentity& recorded, const ExportIdentity& now) {
  if (!recorded.photos.empty() && !now.photos.empty()) {
    return "shares none of its photos, so it is another capture";
  }
  if (!recorded.project_name.empty() && !now.project_name.empty() &&
      !canonically_equivalent(recorded.project_name, now.project_name)) {
    return fmt::format("is of project {}", quote_text(now.project_name));
  }
  return "was read from other station tables (.PosC)";
}

}  // namespace kestry
