#pragma once

#include "geo/core_types.h"
#include "geo/epsg_catalog.h"
#include "raster.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace mesh_ortho {

// What the products' coordinate system is said to be.
struct ProductCrs {
  std::optional<std::string> wkt;     // written to the .prj files; absent: no .prj
  std::optional<std::uint16_t> epsg;  // ProjectedCSTypeGeoKey when present
  kestry::GridUnit unit = kestry::GridUnit::Metre;
  // The EPSG code of the code's own unit where it is none of the three `unit` names.
  std::optional<std::uint16_t> unit_code;
  // Without a code: the system the WKT describes, spelled out in the keys as user-defined.
  std::optional<kestry::ProjectedParts> parts;
  // The system of the heights, when the mesh's own system is a compound one that names it.
  std::optional<kestry::HeightSystem> heights;
};

enum class TiffKind { Rgb8, Float32 };

// Rows per strip: about one million bytes before compression, at least one row.
[[nodiscard]] std::uint32_t rows_per_strip(TiffKind kind, std::uint32_t width);

// Writes one LZW-compressed GeoTIFF of the grid to `path` (the file is created or
// truncated). `pixels` are the rows, top first: R, G, B bytes, or 32-bit floats in the
// machine's little-endian order, every non-finite one written as the quiet NaN 0x7FC00000
// (the raster itself is not changed). Strips
// are compressed in parallel and written in order, so the bytes never depend on the thread
// count. The data is forced to the disk before the file is closed. `stop`, when given, is asked
// before each strip is handed out; once it says yes no further strip is started and the write
// ends as stopped, leaving the file unfinished for the caller to remove.
struct TiffFailure {
  bool creating = false;  // the file could not be created at all
  std::string text;
  bool stopped = false;
};
[[nodiscard]] std::expected<void, TiffFailure> write_geotiff(const std::filesystem::path& path,
                                                             TiffKind kind,
                                                             std::span<const std::uint8_t> pixels,
                                                             const OrthoGrid& grid,
                                                             const ProductCrs& crs,
                                                             const std::function<bool()>& stop = {});

}  // namespace mesh_ortho
