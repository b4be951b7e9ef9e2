#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "mesh_read_error.h"

namespace mesh_ortho {

// The --bbox rectangle: local mesh metres relative to the export's origin, or (in a
// BadBounds error) the mapped rectangle in grid coordinates.
struct Bounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
};

// "Bounds { min_x: 10.0, min_y: 0.0, max_x: 0.0, max_y: 5.0 }"
[[nodiscard]] std::string bounds_debug_text(const Bounds& bounds);

struct AtlasError {
  struct AtlasRead {
    std::filesystem::path path;
    std::string error;
  };
  struct AtlasDecode {
    std::filesystem::path path;
    std::string message;
  };
  struct AtlasSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t needed = 0;
    std::uint64_t got = 0;
  };
  std::variant<AtlasRead, AtlasDecode, AtlasSize> value;
};

struct GridError {
  struct BadGsd {
    double gsd_m = 0.0;
  };
  struct BadBounds {
    Bounds bounds;
  };
  struct GridSize {
    double width = 0.0;
    double height = 0.0;
    std::uint64_t limit = 0;
  };
  struct RasterAlloc {
    std::uint64_t bytes = 0;
  };
  std::variant<BadGsd, BadBounds, GridSize, RasterAlloc> value;
};

struct WriteError {
  struct Write {
    std::filesystem::path path;
    std::string error;
  };
  struct TiffEncode {
    std::filesystem::path path;
    std::string message;
  };
  struct JsonEncode {
    std::filesystem::path path;
    std::string message;
  };
  // The stop flag was set while the products were being written; the files already written
  // were removed.
  struct Stopped {};
  std::variant<Write, TiffEncode, JsonEncode, Stopped> value;
};

// The renderer's error; the variants stand in this order: Mesh, Atlas, Grid, Output,
// NoVertices, Stopped, Refusal.
struct OrthoError {
  struct NoVertices {};
  struct Stopped {
    // Stopped while the products were being written: the ones already written were removed.
    bool while_writing = false;
  };
  struct Refusal {
    std::string text;
    // Refused because nothing says what the mesh's coordinates are measured in: the export
    // names no CRS, or a unit this tool does not know. Only these are a problem of the input
    // rather than of the run.
    bool unknown_unit = false;
  };
  std::variant<MeshReadError, AtlasError, GridError, WriteError, NoVertices, Stopped, Refusal>
      value;
};

[[nodiscard]] std::string to_text(const AtlasError& error);
[[nodiscard]] std::string to_text(const GridError& error);
[[nodiscard]] std::string to_text(const WriteError& error);
// The renderer declined products whose linear unit it cannot name.
[[nodiscard]] bool is_unit_refusal(const OrthoError& error);

// The text a user reads for any failure of the renderer.
[[nodiscard]] std::string ortho_error_message(const OrthoError& error);

}  // namespace mesh_ortho
