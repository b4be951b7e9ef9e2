#pragma once

// The command a re-check offers to make a package again where it lies now: kestry prep on the
// export as it is reached now, into the package's folder, asking for what the first run was
// asked for (its targets, masks and their margin, limits, coordinate system, heights, datum
// and surface), with --raw at the raw capture where it lies now. Following it changes nothing
// but the place the package names.

#include "manifest/manifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct PrepReplay {
  std::vector<std::string> words;  // "kestry", "prep", the export, "--out", ...; unquoted
  // What the command cannot ask for again (recorded_options), and a raw capture it could not
  // find, each said with what to add.
  std::vector<std::string> not_replayed;

  // The words as a POSIX shell reads them back (shell_command_text).
  [[nodiscard]] std::string command() const;
  // The command, followed by what it cannot ask for again, when anything: the text an advice
  // ends with.
  [[nodiscard]] std::string advice() const;
};

// Where the raw capture the first run read with --raw lies now for a run to read it: beside
// the package, where the manifest records it as reached from there, when it holds a file the
// run read from it, by name; else the recorded folder, when it does. None for a run without
// --raw, and when neither place holds it (nothing is hashed: the re-check's own raw capture
// check says whether its files are as the run read them).
[[nodiscard]] std::optional<std::filesystem::path> raw_capture_now(
    const Manifest& manifest, const std::filesystem::path& package);

// The command for the package at `package` (as the re-check was given it) on the export at
// `export_dir`, whose display form the command names: "EXPORT" stands for an export the user
// has to name.
[[nodiscard]] PrepReplay replay_prep(const Manifest& manifest,
                                     const std::filesystem::path& export_dir,
                                     const std::filesystem::path& package);

}  // namespace kestry
