#pragma once

// The `kestry` command line: the words after the program name, read into a prep run's options,
// a re-check, or a request for help. It reads exactly what prep_command_line writes.

#include "job/prep_options.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestry {

struct KestryCommand {
  // Help is prep's help, VerifyHelp verify's own; Version asks for the version line.
  enum class Kind { Help, VerifyHelp, Version, Prep, Verify } kind = Kind::Help;
  PrepOptions options;            // Prep
  std::filesystem::path package;  // Verify
};

// What the words are read for. A command about to run refuses by name the words a re-check's
// offered command puts where it cannot name a folder (EXPORT, RAW): taken as paths they would
// read whatever folder of that name lies where the command is pasted. A command read out of the
// text that offers it (the window finding an offered command) takes them as the words they are.
enum class PlaceholderWords : std::uint8_t { Read, Refused };

// A refusal is a whole sentence naming the argument; nothing is checked that needs the disk.
[[nodiscard]] std::expected<KestryCommand, std::string> parse_kestry_arguments(
    std::span<const std::string> arguments, PlaceholderWords placeholders = PlaceholderWords::Read);

// The text of `kestry --help`.
[[nodiscard]] std::string kestry_help_text();

// The text of `kestry verify --help`.
[[nodiscard]] std::string kestry_verify_help_text();

// The text of `kestry --version`: the program's name and version, as the other programs print
// theirs.
[[nodiscard]] std::string kestry_version_text();

}  // namespace kestry
