/*
 * Defines the errors as variants of small structs, each holding what its message needs.
 * GeorefError carries a whole ExportError as one alternative, so a discovery failure can be passed
 * up without losing detail. The to_text overloads turn either into a sentence.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace mesh_georef {

// Failure to find a mesh export's files or its GNSS log.
struct ExportError {
  struct Io {
    std::filesystem::path path;
    std::error_code error;
  };
  struct NoMetadata {
    std::filesystem::path folder;
  };
  struct NoTiles {
    std::filesystem::path folder;
  };
  struct NoGnssLog {
    std::filesystem::path searched;
  };
  // Io comes first, so a default-constructed error is an Io with an empty path and a zero code.
  std::variant<Io, NoMetadata, NoTiles, NoGnssLog> value;
};

struct GeorefError {
  struct Export {
    ExportError error;
  };
  // Crd, Zone and Geodesy hold a finished sentence, which to_text returns as it is.
  struct Crd {
    std::string text;
  };
  struct NoCrd {
    std::filesystem::path folder;
    std::string srs;  // metadata.xml's <SRS> as found: empty when it names no system
  };
  struct Zone {
    std::string text;
  };
  struct Geodesy {
    std::string text;
  };
  struct ExportHasCrs {
    std::string srs;
  };
  struct NoPosI {
    std::filesystem::path folder;
  };
  struct PosIRead {
    std::filesystem::path path;
    // Printed after the path and a colon, so it should not repeat the path.
    std::string message;
  };
  struct GnssRead {
    std::filesystem::path path;
    std::string message;
  };
  struct TooFewEpochs {
    std::uint64_t count = 0;
  };
  struct NoExtent {};
  std::variant<Export,
               Crd,
               NoCrd,
               Zone,
               Geodesy,
               ExportHasCrs,
               NoPosI,
               PosIRead,
               GnssRead,
               TooFewEpochs,
               NoExtent>
      value;
};

[[nodiscard]] std::string to_text(const ExportError& error);
[[nodiscard]] std::string to_text(const GeorefError& error);

}  // namespace mesh_georef
