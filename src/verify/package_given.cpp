#include "verify/package_given.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "manifest/manifest.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WHAT_TO_GIVE =
    "Give kestry verify the folder that kestry prep --out wrote, or its kestry-manifest.json";

bool holds_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / MANIFEST_FILE_NAME, ec);
}

// The nearest folder above `given` that holds a manifest: the package `given` lies in.
std::optional<fs::path> enclosing_package(const fs::path& given) {
  std::error_code ec;
  fs::path at = fs::absolute(given, ec);
  if (ec) return std::nullopt;
  at = at.lexically_normal();
  if (!at.has_filename()) at = at.parent_path();  // a trailing separator
  while (at.has_relative_path()) {
    at = at.parent_path();
    if (holds_manifest(at)) return at;
  }
  return std::nullopt;
}

bool is_export(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "Camera1", ec) || fs::is_directory(folder / "Camera2", ec);
}

// The sentence that ends every such error: the package `given` lies in when there is one.
std::string what_to_give(const fs::path& given) {
  if (auto package = enclosing_package(given)) {
    return fmt::format(
        "It lies inside the package {}: give kestry verify that folder, or its "
        "kestry-manifest.json",
        display_path(*package));
  }
  return std::string(WHAT_TO_GIVE);
}

ToolError failed(std::string text) {
  return ToolError{ToolError::VerificationFailed{std::move(text)}};
}

}  // namespace

std::optional<ToolError> no_manifest_error(const fs::path& given,
                                           bool folder_given,
                                           const ToolError& read_error) {
  const auto* io = std::get_if<ToolError::Io>(&read_error.value);
  if (io == nullptr || !names_nothing(io->error)) return std::nullopt;
  if (!folder_given) {
    return failed(fmt::format("{}: there is no file or folder at that path. {}",
                              display_path(given),
                              what_to_give(given)));
  }
  if (is_export(given)) {
    return failed(fmt::format(
        "{} is an export, the folder kestry prep reads, not a package: it holds no {}. Give "
        "kestry verify the folder that kestry prep --out wrote from it, or that folder's {}",
        display_path(given),
        MANIFEST_FILE_NAME,
        MANIFEST_FILE_NAME));
  }
  return failed(fmt::format("{} holds no {}, so it is not a package. {}",
                            display_path(given),
                            MANIFEST_FILE_NAME,
                            what_to_give(given)));
}

std::optional<ToolError> not_a_manifest_error(const fs::path& given,
                                              const std::string& parse_error) {
  if (given.filename() == MANIFEST_FILE_NAME) return std::nullopt;
  return failed(fmt::format("{} is not a package's manifest: it does not read as one ({}). {}",
                            display_path(given),
                            parse_error,
                            what_to_give(given)));
}

std::optional<ToolError> cut_short_manifest_error(const fs::path& manifest,
                                                  const JsonError& parse_error) {
  // The writer stores the manifest whole or not at all, so a text that ends inside it was cut
  // by whatever carried the package here: a copy, a download, a disk that filled. A run into
  // the folder would refuse the package's files there: it removes only files a manifest it
  // reads vouches for, and this one vouches for none.
  if (!parse_error.message.starts_with("EOF while parsing")) return std::nullopt;
  return failed(fmt::format(
      "{} is cut short: its text ends inside the manifest (json: {}), as a copy of the package "
      "that stopped before its end leaves it, so there is nothing to check the package against. "
      "Copy the package again from where kestry prep made it, and check that copy; if this is "
      "the folder kestry prep wrote, run the kestry prep that wrote it again, with the options it "
      "was given, into a fresh folder to write the package afresh: a run into this folder refuses "
      "any file of the package in it, since "
      "nothing there says any more which run wrote it",
      display_path(manifest),
      format_json_error(parse_error)));
}

}  // namespace kestry
