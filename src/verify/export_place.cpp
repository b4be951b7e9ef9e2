#include "verify/export_place.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "base/unicode_canonical.h"
#include "base/utf8.h"
#include "tag/jpeg_segments.h"
#include "verify/export_digests.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A folder looked at as the export: what is there when it is not the export the run read, and
// the failures of its files when it is a folder whose files were hashed.
struct FolderSeen {
  std::optional<std::string> found;
  std::optional<std::vector<ReadFileDifference>> failures;
};

FolderSeen look_at(const Manifest& manifest, const fs::path& folder) {
  FolderSeen seen;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    seen.found = unusable_folder_text(folder).value_or("that is not a folder");
    return seen;
  }
  const std::vector<ReadFileDifference> differences = export_differences(manifest, folder);
  seen.failures = differences;
  // The run read at least one .PosC; a manifest that records none does not show which folder
  // the export is.
  const bool reads_a_posc = recorded_file_read(manifest, folder, "Camera1", ".posc") ||
                            recorded_file_read(manifest, folder, "Camera2", ".posc");
  if (!reads_a_posc) {
    seen.found =
        "a folder is there, but the manifest records no .PosC that the run read, so nothing "
        "shows that it is the export this package was made from";
  } else if (!differences.empty()) {
    seen.found = unusable_folder_text(folder).value_or(
        "a folder is there, but it is not the export this package was made from: " +
        differences.front().found);
  }
  return seen;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_posc(std::string_view path) {
  return path.size() > 5 && ascii_lowered(path.substr(path.size() - 5)) == ".posc";
}

// The APPn-stripped digests the manifest records of the export's photos: the photo's path in
// the export as the run read it, by that path in one Unicode normal form.
std::map<std::string, std::pair<std::string, std::string>> recorded_pixels(
    const Manifest& manifest) {
  std::map<std::string, std::pair<std::string, std::string>> pixels;
  const auto add = [&](const std::string& source, const std::string& stripped) {
    if (source.empty() || stripped.empty()) return;
    pixels.emplace(canonical_decomposition(source), std::pair(source, ascii_lowered(stripped)));
  };
  if (manifest.images) {
    for (const ImageRecord& image : manifest.images->images)
      add(image.source, image.stripped_sha256);
  }
  if (manifest.export_photos) {
    for (const ExportPhoto& photo : *manifest.export_photos)
      add(photo.source, photo.stripped_sha256);
  }
  return pixels;
}

// Whether every station table the run read is at `there` with the bytes the run read.
bool station_tables_as_read(const ExportIdentity& recorded, const ExportIdentity& there) {
  return std::all_of(recorded.files.begin(), recorded.files.end(), [&](const auto& file) {
    if (!is_posc(file.first)) return true;
    const auto found = there.files.find(file.first);
    return found != there.files.end() && found->second == file.second;
  });
}

// How many of the photos named alike at `folder` hold other pixels than the run read under
// those names, when none holds the same: photos of another capture that the device named
// alike (another site's at the very same moments). None when a photo there holds the pixels
// the run read, or when none of them can be read to tell (missing, cut, not a JPEG), which
// shows no other scan.
std::optional<std::size_t> photos_of_other_pixels(const Manifest& manifest,
                                                  const fs::path& folder,
                                                  const ExportIdentity& there) {
  std::size_t other = 0;
  for (const auto& [photo, recorded] : recorded_pixels(manifest)) {
    if (!there.photos.contains(photo)) continue;
    const auto bytes = read_file_bytes_whole(folder / path_from_utf8(recorded.first));
    if (!bytes) continue;
    const ByteSpan whole(bytes->data(), bytes->size());
    const auto run_end = leading_appn_run_end(whole);
    if (!run_end) continue;
    if (sha256_hex(whole.subspan(*run_end)) == recorded.second) return std::nullopt;
    ++other;
  }
  if (other == 0) return std::nullopt;
  return other;
}

}  // namespace

std::optional<AnotherScan> another_scan_at(const Manifest& manifest, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  ExportIdentity there = read_export_identity(folder);
  if (there.files.empty()) return std::nullopt;
  return another_scan_of(manifest, folder, std::move(there));
}

std::optional<AnotherScan> another_scan_of(const Manifest& manifest,
                                           const fs::path& folder,
                                           ExportIdentity there) {
  const ExportIdentity recorded = identity_of_record(manifest);
  const ExportMatch match = match_export(recorded, there);
  if (match == ExportMatch::Another) {
    std::string why = why_another_scan(recorded, there);
    return AnotherScan{std::move(there), std::move(why)};
  }
  // Photos named alike are this scan's only when they are its photos: the device names them
  // by the moment they were taken, which another site's capture can share. Where the station
  // tables are the ones the run read, the names were read with them; else the photos' pixels
  // tell, which an export of this capture, however its tables were solved or edited since,
  // keeps.
  if (match != ExportMatch::Own || there.photos.empty() ||
      station_tables_as_read(recorded, there)) {
    return std::nullopt;
  }
  const std::optional<std::size_t> other = photos_of_other_pixels(manifest, folder, there);
  if (!other) return std::nullopt;
  const std::string pixels =
      *other == 1 ? std::string(
                        "the one photo of those names there does not hold the pixels the "
                        "run read")
                  : fmt::format(
                        "none of the {} photos of those names there holds the pixels the "
                        "run read",
                        *other);
  std::string why = fmt::format(
      "names its photos as this package's scan does, but its station tables are not the ones "
      "the run read and {}, so it is another capture",
      pixels);
  return AnotherScan{std::move(there), std::move(why)};
}

namespace {

// The place as found, with the recorded place judged when it is the folder read.
ExportPlace judged(const Manifest& manifest, ExportPlace place) {
  if (place.folder == manifest.export_.absolute_path && !place.another_scan) {
    place.another_scan = another_scan_at(manifest, place.folder);
  }
  return place;
}

}  // namespace

bool ExportPlace::holds_this_scan() const {
  std::error_code ec;
  return !another_scan && fs::is_directory(folder, ec);
}

bool lies_where_written(const Manifest& manifest, const fs::path& package) {
  const fs::path here = absolute_lexically(package);
  if (const std::optional<fs::path> written = package_written_at(manifest)) {
    return here == absolute_lexically(*written) || is_same_file(package, *written).value_or(false);
  }
  // A relative --out whose starting folder the manifest does not show (the export typed in full,
  // or its files recorded so): the package lies where it was written while it still ends in the
  // folder typed and reaches the export by the path the run recorded from it.
  const std::optional<fs::path> typed = out_as_typed(manifest);
  const std::optional<fs::path>& to_export = manifest.export_.path_from_package;
  if (!typed || !to_export || to_export->empty() || to_export->is_absolute()) return false;
  const auto names_of = [](const fs::path& path) {
    std::vector<fs::path> names;
    for (const fs::path& part : path.relative_path()) {
      if (!part.empty()) names.push_back(part);
    }
    return names;
  };
  // Folded as the run folded it; a ".." climbing out of the starting folder is left out.
  const std::vector<fs::path> typed_names = names_of(absolute_lexically(*typed, fs::path("/")));
  const std::vector<fs::path> here_names = names_of(here);
  if (typed_names.empty() || typed_names.size() > here_names.size() ||
      !std::equal(typed_names.rbegin(), typed_names.rend(), here_names.rbegin())) {
    return false;
  }
  return absolute_lexically(*to_export, here) == absolute_lexically(manifest.export_.absolute_path);
}

namespace {

ExportPlace place_export(const Manifest& manifest, const fs::path& package) {
  ExportPlace place;
  const fs::path& recorded = manifest.export_.absolute_path;
  place.folder = recorded;
  const std::optional<fs::path>& relative = manifest.export_.path_from_package;
  if (!relative || relative->empty() || relative->is_absolute()) return place;
  // Folded as the run folded it, against the package as this re-check reaches it.
  const fs::path beside = absolute_lexically(*relative, absolute_lexically(package));
  if (beside == absolute_lexically(recorded)) return place;
  // Two spellings of one folder (the package reached through a link to its own site folder, or
  // on another mount of the same disk) are one place, read as the recorded one: naming it twice
  // would list each difference twice and advise putting the export back into itself.
  if (is_same_file(beside, recorded).value_or(false)) return place;
  place.reached_from_package = beside;

  // A site folder copied whole holds the capture the run read beside the package: that copy is
  // the one the user is checking, so it is the one read, whatever has become of the recorded
  // place since. An archive copy that lost a file fails naming it, even while the original it
  // was copied from is still whole. Another scan of the same project names its files alike.
  if (holds_capture_read(manifest, beside) && !another_scan_at(manifest, beside)) {
    FolderSeen there = look_at(manifest, beside);
    if (there.failures && (!there.found || !there.failures->empty())) {
      place.beside = beside;
      place.folder = beside;
      place.capture_beside = true;
      std::error_code ec;
      const fs::file_status status = fs::status(recorded, ec);
      if (!there.found) {
        place.found_beside = true;
        // What the recorded place holds changes neither the verdict nor the way on of a copy
        // that matches: it is looked at for the words of the line that names the folder read,
        // and its files are not hashed, which would double the time of each re-check of a copied
        // site, cloud and all.
        if (fs::exists(status) || (ec && !names_nothing(ec))) {
          place.recorded_found = unusable_folder_text(recorded);
          place.recorded_not_read = !place.recorded_found;
        }
        return place;
      }
      // A copy that differs is mended from the recorded place when that still holds the export
      // as the run read it: that is the way on, so the recorded place is hashed to tell.
      place.recorded_holds_export = fs::is_directory(status) && !look_at(manifest, recorded).found;
      CopyDiffers copy{
          beside,
          place.recorded_holds_export ? std::optional<fs::path>(recorded) : std::nullopt,
          {}};
      for (const ReadFileDifference& difference : *there.failures) {
        copy.files.push_back(difference.relative);
      }
      place.copy_differs = std::move(copy);
      place.beside_failures = std::move(there.failures);
      return place;
    }
  }

  // The package was reached elsewhere than where it was written. Whatever is at the recorded
  // place is the export only when it holds the files the run read as the run read them: a
  // folder put there since (another capture, an empty one, one that cannot be opened) is not.
  std::error_code ec;
  const fs::file_status status = fs::status(recorded, ec);
  // Another scan there is not hashed: nothing of it is the package's.
  place.another_scan = another_scan_at(manifest, recorded);
  if (place.another_scan) {
    place.recorded_found =
        fmt::format("another scan than the one this package was made from is there ({})",
                    scan_text(place.another_scan->there));
  } else if (fs::exists(status) || (ec && !names_nothing(ec))) {
    FolderSeen at_recorded = look_at(manifest, recorded);
    place.recorded_failures = std::move(at_recorded.failures);
    if (!at_recorded.found) return place;
    place.recorded_found = std::move(at_recorded.found);
  }
  place.beside = beside;
  FolderSeen there = look_at(manifest, beside);
  if (there.found) {
    place.beside_found = std::move(*there.found);
    return place;
  }
  place.folder = beside;
  place.found_beside = true;
  place.another_scan.reset();
  return place;
}

}  // namespace

ExportPlace find_export(const Manifest& manifest, const fs::path& package) {
  return judged(manifest, place_export(manifest, package));
}

namespace {

// Of a package without photos whose recorded place holds another scan: the package made again
// on its own export where that lies now, whose carriers then name that folder, which leaves the
// scan at the recorded place, and any package made on it, as they are. None for a package with
// photos, which is re-checked beside its export instead.
std::optional<WayOn> own_export_run(const Manifest& manifest, const std::string& at) {
  if (manifest.run_options.images != "none") return std::nullopt;
  WayOn way;
  way.run.emplace();
  way.run->as_it_is_now = true;
  way.run_if = fmt::format(
      "or, to leave the scan at {} there, where this package's own export lies elsewhere now", at);
  return way;
}

}  // namespace

std::optional<Finding> another_scan_finding(const Manifest& manifest, const ExportPlace& place) {
  if (!place.another_scan) return std::nullopt;
  const ExportIdentity recorded = identity_of_record(manifest);
  const std::string at = display_path(place.folder);
  // The carriers of a package without photos send the tool to the photos at the recorded place,
  // so beside its export elsewhere it is still a moved package: only the put-back passes there.
  std::string beside;
  if (manifest.run_options.images != "none") {
    beside = ", or move (or copy) the package beside its own export where that lies now";
    if (const std::optional<fs::path>& relative = manifest.export_.path_from_package) {
      beside += fmt::format(", so that the export is at {} as reached from the package,",
                            quote_text(display_path(*relative)));
    }
    beside += " and check it there";
  }
  // Only that scan's files go unsaid: what the package's own files hold is said of each below.
  return Finding{
      fmt::format("{}, where the run read the export, holds another scan than the one this "
                  "package was made from: {}, which {}, where this package's scan is {}. Nothing "
                  "of that scan is compared with this package, and none of its files is said to "
                  "have changed: the package is checked against its own record, as when its "
                  "export is away. Put this package's own export back at {} (moving the scan "
                  "there now elsewhere; where that scan was exported over this package's own, "
                  "no folder holds this package's export any more until CoPre exports its scan "
                  "again, into a folder of its own) and check the package again{}",
                  at,
                  scan_text(place.another_scan->there),
                  place.another_scan->why,
                  scan_text(recorded),
                  at,
                  beside),
      own_export_run(manifest, at)};
}

std::optional<std::string> export_place_note(const Manifest& manifest,
                                             const ExportPlace& place,
                                             const ExportPhotosSeen& photos) {
  if (!place.beside || !manifest.export_.path_from_package) return std::nullopt;
  const std::string recorded = display_path(manifest.export_.absolute_path);
  const std::string beside = display_path(*place.beside);
  const std::string from_package = quote_text(display_path(*manifest.export_.path_from_package));
  if ((place.capture_beside && !place.found_beside) || (place.found_beside && photos.differ)) {
    return fmt::format(
        "this re-check read the export at {}, where it lay as reached from the package ({}), "
        "since it holds the capture the run read, by the names of its files, and not every file "
        "the run read is there as the run read it, as the lines below say{}",
        beside,
        from_package,
        place.recorded_holds_export
            ? fmt::format("; {}, where the run read it, still holds the files the run read "
                          "other than the photos as the run read them: copy the export from "
                          "there to {} again to mend this copy",
                          recorded,
                          beside)
            : std::string());
  }
  if (!place.found_beside) return std::nullopt;
  if (place.recorded_not_read) {
    return fmt::format(
        "this re-check read the export at {}, where it lay as reached from the package ({}), "
        "since every file the run read from it is there with the SHA-256 the manifest records; "
        "{}, where the run read it, was not read{}: the copy beside the package is the one "
        "checked",
        beside,
        from_package,
        recorded,
        photos.recorded_read ? " but for the photos the carriers of this package name there" : "");
  }
  return fmt::format(
      "the export is not at {}, where the run read it{}; this re-check read it at {}, where it "
      "lay as reached from the package ({}), since every file the run read from it is there with "
      "the SHA-256 the manifest records",
      recorded,
      place.recorded_found ? " (" + *place.recorded_found + ")" : std::string(),
      beside,
      from_package);
}

std::optional<Finding> export_place_failure(const Manifest& manifest,
                                            const ExportPlace& place,
                                            const fs::path& package) {
  if (!place.recorded_found || !place.recorded_failures || !place.beside || place.found_beside) {
    return std::nullopt;
  }
  const std::string recorded = display_path(place.folder);
  const std::string beside = display_path(*place.beside);
  Finding finding;
  finding.found = fmt::format(
      "the export this package was made from is at neither place: at {}, where the run read "
      "it, {}; at {}, where it lay as reached from the package when the package was written, "
      "{}",
      recorded,
      *place.recorded_found,
      beside,
      place.beside_found);
  WayOn way;
  way.put_back.push_back(
      fmt::format("the export this package was made from, beside the package at {}, and check "
                  "the package again",
                  beside));
  way.run = replay_prep(manifest, place.folder, absolute_lexically(package));
  way.run->as_it_is_now = true;
  way.run_if = fmt::format("if {} is that export changed on purpose", recorded);
  finding.way_on = std::move(way);
  return finding;
}

namespace {

// EXPORT where the recorded place holds another scan: that folder is there, and is not the one
// to name. A package without photos made again on its own export names that folder from then on.
void say_another_scan_there(OfferedRun& run, const Manifest& manifest, const ExportPlace& place) {
  for (Placeholder& placeholder : run.placeholders) {
    if (placeholder.word != "EXPORT") continue;
    placeholder.stands_for = fmt::format(
        "EXPORT stands for the folder of the export this package was made from, as the first "
        "run read it at {}, where another scan lies now ({}){}: name the folder that holds this "
        "package's own export now in its place{}",
        display_path(place.folder),
        scan_text(place.another_scan->there),
        place.beside ? fmt::format(", and which is not beside the package at {} either",
                                   display_path(*place.beside))
                     : std::string(),
        manifest.run_options.images == "none"
            ? "; the package's carriers will then name the photos in that folder"
            : "");
  }
}

}  // namespace

void fill_ways_on(VerifyReport& report,
                  const Manifest& manifest,
                  const ExportPlace& place,
                  const std::vector<CopyDiffers>& not_as_read,
                  const fs::path& package,
                  bool in_the_way,
                  const Project* scan,
                  const PrepRefusal& refusal) {
  std::error_code ec;
  // Another scan at the place read is no export of this package: a run on it would make that
  // scan's package.
  const fs::path export_now =
      !place.another_scan && fs::is_directory(place.folder, ec) ? place.folder : fs::path("EXPORT");
  const fs::path whole = absolute_lexically(package);
  // Several ways on may offer one run: it is asked once.
  std::map<std::vector<std::string>, std::optional<std::string>> asked;
  for (FailureWayOn& entry : report.ways_on) {
    WayOn& way = entry.way_on;
    if (!way.run) continue;
    if (way.run->words.empty()) {
      const bool as_now = way.run->as_it_is_now;
      const bool fresh = way.run->fresh_out;
      // The first run's command is the first run only on what the first run read.
      if (!as_now) mend_copies_first(way, not_as_read);
      way.run = replay_prep(manifest, export_now, whole, scan);
      way.run->as_it_is_now = as_now;
      way.run->fresh_out = fresh;
    }
    if (place.another_scan) say_another_scan_there(*way.run, manifest, place);
    if (way.run->fresh_out || in_the_way) way.run = into_fresh_folder(std::move(*way.run), whole);
    // A run on what it reads as it is now that the run's own reading refuses, or that would
    // fail (and, into this package's folder, take the package that passed with it), is not
    // offered: the way on says why, in the run's words. One with a word still to fill in reads
    // nothing yet.
    if (way.run->as_it_is_now && refusal && way.run->placeholders.empty()) {
      auto it = asked.find(way.run->words);
      if (it == asked.end()) it = asked.emplace(way.run->words, refusal(way.run->options)).first;
      if (it->second) {
        way.run.reset();
        way.run_if.clear();
        way.no_run = *it->second;
      }
    }
    report.failures[entry.failure] = finding_text(entry.found, way);
  }
}

std::string not_beside_text(const ExportPlace& place) {
  if (!place.beside || place.found_beside) return {};
  return fmt::format(
      ", and not at {} either, where it lay as reached from the package when the package was "
      "written ({})",
      display_path(*place.beside),
      place.beside_found);
}

}  // namespace kestry
