#pragma once

// What a manifest's own sections say its run wrote into the package, held against the list of
// written files the manifest keeps with their digests (sha256_of_every_file_written): a file the
// sections imply and the list does not name is a file nothing vouches for. A manifest from
// before the list is told apart by its writer's version, and its re-check says which files it
// could not cover.

#include "manifest/manifest.h"
#include "verify/verify_report.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// The first Kestry whose every manifest carries run_finished and sha256_of_every_file_written.
inline constexpr std::string_view FIRST_VERSION_LISTING_FILES_WRITTEN = "0.1.4";

// One file, or a folder of frame masks, that a manifest says its run wrote.
struct ImpliedFile {
  std::filesystem::path path;  // relative to the package; a folder when `files_in_folder` is set
  std::string because;         // what in the manifest says so: "the carrier record odm lists it"
  std::optional<std::uint64_t> files_in_folder;  // the frame masks a folder holds
};

// In this order: the verification outputs and the report page every run writes; for a run that
// wrote its package (not a dry run, not one a guard stopped), README.txt and every file of every
// carrier record; the mask section's rim masks and frame-mask folders; the two SHA256SUMS
// files of an images section that records photos; and, when the export section lists the Scanner1
// cloud the run read, the surface files and the check points (a dry run writes the check points
// alone, and none when a guard other than G1 tripped).
[[nodiscard]] std::vector<ImpliedFile> files_the_manifest_implies(const Manifest& manifest);

// Whether the manifest is of a kind that carries run_finished and sha256_of_every_file_written:
// its tool.version is FIRST_VERSION_LISTING_FILES_WRITTEN or later, or does not read as a
// version at all, or it carries either key.
[[nodiscard]] bool manifest_lists_files_written(const Manifest& manifest);

// The failures of the list itself, each starting with the manifest's name or the file's path: a
// manifest of the listing kind that lacks either key; each implied file the list has no entry
// for; each frame-mask folder the list names fewer files in than the mask section counts. None
// for a manifest from before the list.
[[nodiscard]] std::vector<Finding> written_list_failures(const Manifest& manifest);

// For a manifest from before the list: the files it implies that no check of `report` read (the
// carrier checks' files are read), each as "path" or, for a folder, "path/ (N masks)", in the
// order implied. Empty for a manifest of the listing kind, whose list covers them all.
[[nodiscard]] std::vector<std::string> files_not_covered(const Manifest& manifest,
                                                         const VerifyReport& report,
                                                         const std::filesystem::path& package);

// For a package whose manifest is from before the list of written files, the one line that
// names the files nothing in the re-check vouched for: "  not covered: the manifest is from
// before Kestry kept the SHA-256 of every file it wrote, so this re-check could not cover {a, b
// and c}"; none otherwise.
[[nodiscard]] std::optional<std::string> format_not_covered(const VerifyReport& report);

}  // namespace kestry
