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

// A copy beside the package (the export or the raw capture of a site folder copied whole) that
// a run offered there would read, and that does not hold every file as the first run read it.
struct CopyDiffers {
  std::filesystem::path copy;
  // The recorded place, when it still holds every file as the run read it: the copy is mended
  // from there.
  std::optional<std::filesystem::path> original;
};

// What a way on must do before the run it offers on the copies beside the package, which would
// take their files as they are: "first copy the files named above from A to B, then "; empty
// when every copy is as the run read it.
[[nodiscard]] std::string copy_first_text(const std::vector<CopyDiffers>& copies);

struct PrepReplay {
  // "kestry", "prep", the export, "--out", ...; unquoted, each path by its own bytes. A word
  // the user has to fill in stands as a placeholder (EXPORT, RAW, DEGREES), which the run
  // refuses until it is replaced.
  std::vector<std::string> words;
  // What each placeholder other than EXPORT stands for, and what a run without it would make.
  std::vector<std::string> placeholders;
  // What the command cannot ask for again (recorded_options), each said with what to add.
  std::vector<std::string> not_replayed;

  // The words as a POSIX shell reads them back (shell_command_text).
  [[nodiscard]] std::string command() const;
  // The command, followed by what its placeholders stand for and what it cannot ask for again,
  // when anything: the text an advice ends with.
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
// `export_dir`: "EXPORT" stands for an export the user has to name. A raw capture that is at
// neither place is asked for as RAW, with what a run without it would change in the package, as
// the manifest shows it: the heights' system and by how much, the Pix4D camera files named
// after the device's serial.
[[nodiscard]] PrepReplay replay_prep(const Manifest& manifest,
                                     const std::filesystem::path& export_dir,
                                     const std::filesystem::path& package);

}  // namespace kestry
