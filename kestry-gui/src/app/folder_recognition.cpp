/*
 * Tells what a folder holds by matching the names in it against known layouts. classify_folder
 * lists the folder with inspect_folder and lets folder_kind_of judge the listing; a match goes to
 * scan_export_folder, which counts the photos, clouds or tiles. Without a match the sub-folders
 * take the same two steps, one level down, and a single hit is scanned as if it had been picked.
 * Matching works on lower-cased names, while the counts open fixed spellings such as Camera1.
 */
#include "app/folder_recognition.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "merge_error.h"
#include "tiles.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// These two limits bound how many folders are listed when a very large directory is picked. They
// cut in path order, so a match beyond them goes unseen.
constexpr std::size_t SUBFOLDERS_EXAMINED = 64;
constexpr std::size_t TILE_FOLDERS_LOOKED_INTO = 8;

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through as they are.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string text) {
  for (char& c : text) c = lower_ascii(c);
  return text;
}

std::string lower_name(const fs::path& entry) {
  return lower_ascii(decode_utf8_lossy(entry.filename().native()));
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

// The text after the last full stop of a name; none when there is no full stop or the only
// one starts the name (".." included).
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last full stop counts: "d.jpg.txt" gives "txt", "..jpg" gives "jpg" and "e." gives an
  // empty extension, which is not the same as none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The last full stop of ".." is at index 1, so the test for a leading one does not catch it.
  if (name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool has_extension(const fs::path& entry, std::string_view extension) {
  // `found` is a view into this string, so the string must live until the comparison is done.
  const std::string name = decode_utf8_lossy(entry.filename().native());
  const auto found = extension_of(name);
  return found && equals_ascii_case(*found, extension);
}

bool is_photo_export(const FolderListing& listing) {
  return listing.folder_names.contains("camera1") || listing.folder_names.contains("camera2") ||
         listing.folder_names.contains("scanner1");
}

bool is_model_folder(const FolderListing& listing) {
  return listing.file_names.contains("metadata.xml") && listing.folder_names.contains("obj");
}

// Goes from cheap to costly evidence: a name already in the listing, then the entries of the tile
// folders, then a further listing of Data. That last step recognises an OBJ folder, whose tiles
// sit in Data/Tile_...; under Data only obj files are looked for.
Recognised tiles_code(const FolderListing& listing) {
  if (listing.file_names.contains("main.osgb")) return Recognised::MeshTiles;
  if (any_file_with_extension(listing.tile_folders, "osgb")) return Recognised::MeshTiles;
  if (any_file_with_extension(listing.tile_folders, "obj")) return Recognised::MeshTiles;
  for (const fs::path& sub : listing.subfolders) {
    if (lower_name(sub) != "data") continue;
    const auto data = inspect_folder(sub);
    // A Data folder that cannot be listed or has no obj tiles does not end the search, as a
    // case-sensitive file system can hold both "Data" and "data".
    if (data && any_file_with_extension(data->tile_folders, "obj")) return Recognised::MeshTiles;
  }
  return Recognised::NothingHere;
}

// A matching name is not enough: each numbered folder is listed too and must look like a mesh
// export. The sort is stable, so folders with equal numbers, such as Model(3) and model(+3), stay
// in path order.
std::vector<fs::path> mesh_folders_in(const FolderListing& listing) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  for (const fs::path& sub : listing.subfolders) {
    const auto number = model_folder_number(lower_name(sub));
    if (!number) continue;
    const auto inner = inspect_folder(sub);
    if (inner && is_model_folder(*inner)) found.emplace_back(*number, sub);
  }
  // Newest first: CoPre2 numbers each new mesh export of a job one higher.
  std::stable_sort(
      found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& [number, path] : found) out.push_back(std::move(path));
  return out;
}

// Sets either the tile count or the refusal, not both; readers of the result can tell a refused
// folder by its missing count.
FolderContents scan_tiles(const fs::path& folder) {
  FolderContents contents;
  auto tiles = objmerge::find_tiles(folder);
  if (tiles) {
    contents.tiles = tiles->tiles.size();
    return contents;
  }
  contents.refusal = objmerge::merge_error_message(tiles.error());
  // Only this kind of error carries a folder to use instead; after the others suggested_folder
  // stays empty.
  if (const auto* osgb = std::get_if<objmerge::MergeError::OsgbCopy>(&tiles.error().value)) {
    contents.suggested_folder = osgb->obj_folder;
  }
  return contents;
}

}  // namespace

std::expected<FolderListing, ListingFailure> inspect_folder(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return std::unexpected(error == std::errc::permission_denied ? ListingFailure::Denied
                                                                 : ListingFailure::Other);
  }
  FolderListing listing;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    std::string name = lower_name(path);
    std::error_code type_error;
    // Follows links; a link whose target cannot be read reports an error and counts as a file.
    const bool is_folder = it->is_directory(type_error) && !type_error;
    if (is_folder) {
      if (name.starts_with("tile_")) listing.tile_folders.push_back(path);
      listing.subfolders.push_back(path);
      listing.folder_names.insert(std::move(name));
    } else {
      listing.file_names.insert(std::move(name));
    }
  }
  // A failed increment makes the iterator equal to the end, so a listing that broke off would look
  // complete. This check reports it as a failure instead.
  if (error) {
    return std::unexpected(error == std::errc::permission_denied ? ListingFailure::Denied
                                                                 : ListingFailure::Other);
  }
  // Directory order is unspecified. Sorting makes the "first 64" and "first eight" cuts, and the
  // order of candidates, the same on every run.
  std::sort(listing.subfolders.begin(), listing.subfolders.end(), PathLess{});
  std::sort(listing.tile_folders.begin(), listing.tile_folders.end(), PathLess{});
  return listing;
}

Recognised folder_kind_of(const FolderListing& listing) {
  const bool photos = is_photo_export(listing);
  const bool model = is_model_folder(listing);
  if (photos && model) return Recognised::Both;
  if (!photos) return model ? Recognised::MeshFolder : tiles_code(listing);
  // Camera folders beside a stray metadata.xml or main.osgb are not a clean photo export.
  if (listing.file_names.contains("metadata.xml") || listing.file_names.contains("main.osgb")) {
    // Camera1 beside a metadata.xml without OBJ ends up here: it counts as mesh tiles if tiles are
    // found, and otherwise as nothing.
    return tiles_code(listing);
  }
  return Recognised::PhotoExport;
}

std::uint64_t count_files_with_extension(const fs::path& folder,
                                         std::string_view a,
                                         std::string_view b) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // Entries counted before an error stay in the result; only a folder that cannot be opened
    // gives 0 outright.
    if (error) break;
    if (has_extension(it->path(), a) || has_extension(it->path(), b)) ++count;
  }
  return count;
}

bool any_file_with_extension(std::span<const fs::path> folders, std::string_view extension) {
  const std::size_t looked = std::min(folders.size(), TILE_FOLDERS_LOOKED_INTO);
  for (std::size_t i = 0; i < looked; ++i) {
    std::error_code error;
    fs::directory_iterator it(folders[i], error);
    // A tile folder that cannot be opened is passed over but still uses up one of the eight
    // places.
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      if (has_extension(it->path(), extension)) return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> model_folder_number(std::string_view lower_name) {
  constexpr std::string_view MODEL = "model";
  if (!lower_name.starts_with(MODEL)) return std::nullopt;
  std::string_view rest = lower_name.substr(MODEL.size());
  if (rest.empty()) return 0;
  if (!rest.starts_with('(') || !rest.ends_with(')')) return std::nullopt;
  // Beginning with "(" and ending with ")" takes at least two characters, so this subtraction
  // cannot wrap around.
  rest = rest.substr(1, rest.size() - 2);
  // from_chars does not accept a plus sign, so one is taken off by hand. The next check then turns
  // away "(+)", "(++7)" and "(-3)".
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // A number above 4294967295 sets the error, and "7x" stops at the x, short of the end; both give
  // none.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return number;
}

// `listing` must be the listing of `folder`. Only the photo export uses it, to find mesh folders;
// the counts read the disk again.
FolderContents scan_export_folder(FolderKind kind,
                                  const fs::path& folder,
                                  const FolderListing& listing) {
  FolderContents contents;
  switch (kind) {
    case FolderKind::PhotoExport:
      // Joined as the export reader joins them, so the count is what a run would read.
      contents.photos = count_files_with_extension(folder / "Camera1", "jpg", "jpeg") +
                        count_files_with_extension(folder / "Camera2", "jpg", "jpeg");
      contents.lidar_files = count_files_with_extension(folder / "Scanner1", "las", "laz");
      contents.mesh_folders = mesh_folders_in(listing);
      break;
    case FolderKind::MeshFolder: {
      const auto data = inspect_folder(folder / "OBJ" / "Data");
      contents.tiles = data ? data->tile_folders.size() : 0;
      break;
    }
    case FolderKind::MeshTiles:
      contents = scan_tiles(folder);
      break;
  }
  return contents;
}

FolderVerdict classify_folder(const fs::path& folder) {
  if (folder.empty()) return {FolderVerdict::NotThere{}};
  const auto listing = inspect_folder(folder);
  if (!listing) {
    if (listing.error() == ListingFailure::Denied) return {FolderVerdict::Denied{}};
    return {FolderVerdict::NotThere{}};
  }
  const Recognised here = folder_kind_of(*listing);
  if (here == Recognised::Both) return {FolderVerdict::Both{}};
  if (here != Recognised::NothingHere) {
    // The first three values of Recognised equal those of FolderKind. The cast is valid only
    // because Both and NothingHere have already returned.
    const auto kind = static_cast<FolderKind>(here);
    return {FolderVerdict::FoundHere{kind, scan_export_folder(kind, folder, *listing)}};
  }
  std::vector<FolderVerdict::Candidate> kept;
  const std::size_t examined = std::min(listing->subfolders.size(), SUBFOLDERS_EXAMINED);
  for (std::size_t i = 0; i < examined; ++i) {
    const fs::path& sub = listing->subfolders[i];
    const auto inner = inspect_folder(sub);
    if (!inner) continue;
    const Recognised found = folder_kind_of(*inner);
    // A sub-folder that matches both layouts is no candidate, since no single kind could be given
    // for it.
    if (found == Recognised::Both || found == Recognised::NothingHere) continue;
    kept.push_back({sub, static_cast<FolderKind>(found)});
  }
  if (kept.empty()) return {FolderVerdict::NothingInside{}};
  if (kept.size() == 1) {
    // Candidates do not keep their listing, so the one that is left is listed again. If that now
    // fails, the empty listing merely leaves out its mesh folders.
    const auto inner = inspect_folder(kept.front().folder);
    const FolderListing empty;
    return {FolderVerdict::FoundInside{
        kept.front().folder,
        kept.front().kind,
        scan_export_folder(kept.front().kind, kept.front().folder, inner ? *inner : empty)}};
  }
  return {FolderVerdict::Several{std::move(kept)}};
}

}  // namespace kestry
