#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace objmerge {

// Errors of reading the delivery's metadata and writing the georef files. Each variant owns
// copies of what it names.
struct DeliveryError {
  struct Io {
    std::filesystem::path path;
    std::string message;  // the platform's text for the failure
  };
  struct NoGeoreference {
    std::filesystem::path metadata_path;
  };
  struct BadOrigin {
    std::filesystem::path metadata_path;
    std::string text;  // the trimmed <SRSOrigin> text
  };
  struct NoOriginToApply {
    std::filesystem::path searched_from;
  };
  // The system in force is named by a code EPSG has deprecated, which GDAL reads as its
  // replacement while PROJ reads the deprecated definition.
  struct DeprecatedCode {
    std::filesystem::path named_in;  // the metadata.xml or the --wkt-file
    bool asserted = false;           // named in the --wkt-file
    std::uint32_t code = 0;
    std::string deprecation;  // what EPSG replaces it with, as a sentence
    std::vector<std::uint32_t> replacements;
    // For an <SRS>: the renderer's own words on where the deprecated definition and its
    // replacements put the tiles, with the ways on; empty for a --wkt-file.
    std::string placement;
  };
  // The <SRS> is a WKT whose AUTHORITY names another system than the text, and the tiles'
  // numbers fit that code where, read on the text, they lie outside its area.
  struct OtherCode {
    std::filesystem::path metadata_path;
    std::string text;  // where the two readings put the tiles, with a way on for each
  };
  std::variant<Io, NoGeoreference, BadOrigin, NoOriginToApply, DeprecatedCode, OtherCode> value;
};

// The one error of the tile merger, in its fixed variant order.
struct MergeError {
  struct Io {
    std::filesystem::path path;
    std::string message;
  };
  struct Delivery {
    DeliveryError error;
  };
  struct NoTiles {
    std::filesystem::path folder;
  };
  struct OneTile {
    std::filesystem::path folder;
    std::string tile;
    std::filesystem::path pick;
  };
  struct OsgbCopy {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> obj_folder;
  };
  struct InsideExport {
    std::filesystem::path out_dir;
    std::filesystem::path export_root;
  };
  struct Unsupported {
    std::filesystem::path path;
    std::uint64_t line = 0;
    std::string statement;
  };
  struct Parse {
    std::filesystem::path path;
    std::uint64_t line = 0;
    std::string message;
  };
  struct MaterialClash {
    std::string material;
    std::string first_tile;
    std::string second_tile;
  };
  struct TextureClash {
    std::string name;
    std::filesystem::path first;
    std::filesystem::path second;
  };
  struct ReadBack {
    double value = 0;
    std::string text;
  };
  struct Stopped {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  struct Message {
    std::string text;
  };
  std::variant<Io,
               Delivery,
               NoTiles,
               OneTile,
               OsgbCopy,
               InsideExport,
               Unsupported,
               Parse,
               MaterialClash,
               TextureClash,
               ReadBack,
               Stopped,
               Message>
      value;
};

template <class T>
using Result = std::expected<T, MergeError>;

[[nodiscard]] std::string delivery_error_message(const DeliveryError& error);
[[nodiscard]] std::string merge_error_message(const MergeError& error);

// Shorthands for the two variants raised everywhere.
[[nodiscard]] MergeError io_error(const std::filesystem::path& path, const std::error_code& ec);
[[nodiscard]] MergeError io_error(const std::filesystem::path& path, std::string message);
[[nodiscard]] MergeError parse_error(const std::filesystem::path& path,
                                     std::uint64_t line,
                                     std::string message);

// The platform's text for a failed read of text that is not UTF-8.
inline constexpr const char* NOT_UTF8 = "stream did not contain valid UTF-8";

}  // namespace objmerge
