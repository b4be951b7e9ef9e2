#include "verify/export_place.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "verify/export_digests.h"

#include <system_error>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

ExportPlace find_export(const Manifest& manifest, const fs::path& package) {
  ExportPlace place;
  const fs::path& recorded = manifest.export_.absolute_path;
  place.folder = recorded;
  const std::optional<fs::path>& relative = manifest.export_.path_from_package;
  if (!relative || relative->empty() || relative->is_absolute()) return place;
  // Only an export that is gone is looked for elsewhere: one that is there, or that may not be
  // looked at, is the recorded export, and the checks say what is wrong with it.
  std::error_code ec;
  const fs::file_status status = fs::status(recorded, ec);
  if (fs::exists(status) || (ec && !names_nothing(ec))) return place;

  // Folded as the run folded it, against the package as this re-check reaches it.
  const fs::path beside = absolute_lexically(*relative, absolute_lexically(package));
  if (beside == absolute_lexically(recorded)) return place;
  place.beside = beside;
  const fs::file_status there = fs::status(beside, ec);
  if (!fs::is_directory(there)) {
    place.beside_found = ec && !names_nothing(ec) ? "it cannot be looked at: " + os_error_text(ec)
                         : fs::exists(there)      ? std::string("that is not a folder")
                                                  : std::string("nothing is there");
    return place;
  }
  // The run read at least one .PosC; a folder without the files it read, or with other bytes
  // in them, is another export, or this one changed since.
  const bool reads_a_posc = recorded_file_read(manifest, beside, "Camera1", ".posc") ||
                            recorded_file_read(manifest, beside, "Camera2", ".posc");
  if (!reads_a_posc || !export_digest_failures(manifest, beside).empty()) {
    place.beside_found =
        "a folder is there, but the files the run read are not in it as the run read them, so "
        "it is not the export this package was made from";
    return place;
  }
  place.folder = beside;
  place.found_beside = true;
  return place;
}

std::optional<std::string> export_place_note(const Manifest& manifest, const ExportPlace& place) {
  if (!place.found_beside || !place.beside || !manifest.export_.path_from_package) {
    return std::nullopt;
  }
  return fmt::format(
      "the export is not at {}, where the run read it; this re-check read it at {}, where it lay "
      "as reached from the package ({}), since every file the run read from it is there with the "
      "SHA-256 the manifest records",
      display_path(manifest.export_.absolute_path),
      display_path(*place.beside),
      quote_text(display_path(*manifest.export_.path_from_package)));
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
