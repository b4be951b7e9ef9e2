#pragma once

// Whether an export is the one a package was made from: the same scan (the same export moved,
// copied, or exported again from the same capture, whatever changed in its files since, which
// the re-check reports) or another scan's, wherever it lies, the very same path included. A
// crew that copies each day's export to one working folder, or reads the card mounted at one
// path, has Tuesday's export where Monday's was: the path says nothing of which scan it is.
//
// What a scan is: its project's name, and the photos it took, whose names are the moments they
// were taken, which no other capture shares. Two exports of the same project name that share
// no photo are two scans of it (Monday's and Tuesday's at one site). A record whose photos are
// not known (of an older Kestry) is held to the station tables (.PosC) it was read from, which
// are its capture's own. Station tables that name no photo (emptied, cut to their header, saved
// by a spreadsheet in another layout) show no other scan: that export is this one damaged.
//
// The prep run, the re-check and the window all judge by match_export, so that one export is never
// "this export" to one and "another" to the other.

#include "manifest/manifest.h"
#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace kestry {

struct ExportIdentity {
  std::filesystem::path path;  // where the export lies (as recorded, or as given)
  std::string project_name;    // as written; empty when not known
  // The photos its station tables name, as "Camera1/<name>.jpg"; empty when not known.
  std::set<std::string> photos;
  // The files read from it but its photos, by their path within the export ("Camera1/x.PosC"),
  // with their SHA-256 in lower case. The names of both are held in one Unicode normal form
  // (canonical_decomposition): an export copied through a Mac is written in another.
  std::map<std::string, std::string> files;
};

// The export a run reads, as loaded.
[[nodiscard]] ExportIdentity identity_of_project(const Project& project);

// The export a package was made from, as its manifest records it: the export section, and the
// photos of its images section (or, of a package that holds none, those it read in the export).
[[nodiscard]] ExportIdentity identity_of_record(const Manifest& manifest);

// A folder's export as a quick look finds it, reading its station tables and nothing else (no
// photo is hashed): the project name and photos they give, and their SHA-256. Empty fields
// for what is not there; no photos for a table whose header is not a .PosC header, and none of
// the rows that do not hold its columns.
[[nodiscard]] ExportIdentity read_export_identity(const std::filesystem::path& folder);

enum class ExportMatch : std::uint8_t {
  Own,      // the same scan
  Another,  // another scan's export
  Unknown,  // the record says nothing of the export it was made from
};

// Whether `now` is the export `recorded` was made from. The photos known on both sides decide
// first: an export of this scan's photos is this scan whatever its project is named now.
[[nodiscard]] ExportMatch match_export(const ExportIdentity& recorded, const ExportIdentity& now);

// Whether `now` is the scan `recorded` was made from under another project name (exported again
// with the name put right): the same photos under another project name.
[[nodiscard]] bool renamed_scan(const ExportIdentity& recorded, const ExportIdentity& now);

// A scan as the user knows it: "project "SITE_0315", 10 photos taken 2025-03-15 12:15:44 to
// 12:15:53 UTC", each part where known; the moments are those the photos' names give (their GPS
// times, UTC). Two scans of one project and as many photos are told apart by them.
[[nodiscard]] std::string scan_text(const ExportIdentity& identity);

// What tells `now` from the scan `recorded` was made from, where match_export judges it another,
// said of `now`: "shares none of its photos, so it is another capture", "is of project "X"", or
// "was read from other station tables (.PosC)".
[[nodiscard]] std::string why_another_scan(const ExportIdentity& recorded,
                                           const ExportIdentity& now);

}  // namespace kestry
