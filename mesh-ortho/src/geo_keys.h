#pragma once

// The GeoTIFF keys that name the products' coordinate system: the EPSG code when there is one;
// else the projected system spelled out as a user-defined one (its geographic system, or datum
// and ellipsoid, its projection and parameters, and its unit), so a GIS reads the system, and
// the unit, from the image itself.

#include "geo/core_types.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mesh_ortho {

struct GeoKey {
  std::uint16_t id = 0;
  std::uint16_t location = 0;  // 0: the value itself; 34736: a double; 34737: ASCII text
  std::uint16_t count = 1;
  std::uint16_t value = 0;  // the value, or the index into the double or ASCII params
};

struct GeoKeys {
  std::vector<GeoKey> keys;     // ascending by id
  std::vector<double> doubles;  // GeoDoubleParamsTag; empty: the tag is not written
  std::string ascii;            // GeoAsciiParamsTag; empty: the tag is not written
  bool names_system = false;    // a code or a whole user-defined system is in the keys
};

// The keys for a code, or for the system a WKT describes (`parts`, from PROJ) in `unit`; with
// neither, the model type, raster type and unit alone. `heights` adds the vertical keys: the
// heights' code, or their name as a user-defined system, and their unit. `unit_code`, where
// given, is the EPSG code of the grid's unit in place of `unit`'s: a code's own unit where it
// is none of the three (the German legal metre, 9031), so that the keys say what the code does.
[[nodiscard]] GeoKeys geo_keys(std::optional<std::uint16_t> epsg,
                               const std::optional<kestry::ProjectedParts>& parts,
                               kestry::GridUnit unit,
                               const std::optional<kestry::HeightSystem>& heights = std::nullopt,
                               std::optional<std::uint16_t> unit_code = std::nullopt);

// The directory as GeoKeyDirectoryTag holds it: a header of four and four values per key.
[[nodiscard]] std::vector<std::uint16_t> key_directory(const GeoKeys& keys);

}  // namespace mesh_ortho
