#pragma once

#include "geo/core_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestry {

enum class GridMethod : std::uint8_t {
  TransverseMercator = 0,
  Lcc1sp = 1,
  Lcc2sp = 2,
  Unsupported = 3,
};

struct GridCode {
  std::string_view label;  // datum realisation label, one of DATUM_TABLE's
  std::uint32_t code = 0;
  GridUnit unit = GridUnit::Metre;
};

struct GridRecord {
  GridMethod method = GridMethod::Unsupported;
  std::string_view unsupported_method;  // EPSG method name of an Unsupported row, else empty
  std::span<const std::string_view> zones;
  std::span<const GridCode> codes;  // ascending code order
  double latitude_of_origin = 0.0;
  double central_meridian = 0.0;
  double standard_parallel_1 = 0.0;
  double standard_parallel_2 = 0.0;
  double scale_factor = 0.0;
  double false_easting = 0.0;   // metres
  double false_northing = 0.0;  // metres
  double semi_major_axis = 0.0;
  double inverse_flattening = 0.0;
  double south = 0.0;
  double north = 0.0;
  double west = 0.0;  // west > east: the area crosses the 180 degree meridian
  double east = 0.0;
};

struct DatumRow {
  std::string_view label;
  std::string_view name;
  std::uint32_t geographic_code = 0;
  std::uint32_t datum_code = 0;
};

inline constexpr std::size_t GRID_REGISTRY_ROWS = 502;

// Rows in ascending byte order of their first zone name; positions are stable.
extern const std::array<GridRecord, GRID_REGISTRY_ROWS> GRID_REGISTRY;

extern const std::array<DatumRow, 14> DATUM_TABLE;

// What the table holds, in the words every message that sends a user past it uses.
inline constexpr std::string_view GRID_TABLE_COVERAGE =
    "North America's map grids: the NAD83 State Plane zones, the US county and state "
    "reference grids, Canada's MTM and provincial grids, UTM zones 1N to 20N and a few Arctic "
    "zones";

inline constexpr std::string_view GRID_REGISTRY_PROVENANCE =
    "EPSG registry as carried by PROJ 9.3.0 (pyproj 3.6.1), generated 2026-09-11: 502 grids, "
    "460 executable, 42 unsupported, 1921 EPSG codes";

struct GridCodeMatch {
  std::size_t row = 0;  // 0-based index into GRID_REGISTRY
  const GridRecord* record = nullptr;
  const GridCode* code = nullptr;
};

// Rows whose method is not Unsupported.
[[nodiscard]] std::size_t count_executable_grids();

// The sum of every row's code-list length (a code listed twice counts twice).
[[nodiscard]] std::size_t count_grid_codes();

// The first row holding the code, with its first matching entry.
[[nodiscard]] std::optional<GridCodeMatch> find_grid_code(std::uint32_t code);

// The unit of the coordinates a registry code names; none for a code the registry lacks.
[[nodiscard]] std::optional<GridUnit> grid_code_unit(std::uint32_t code);

// An EPSG code written "26911" or "EPSG:26911" (the prefix in any letter case, blanks around
// the whole allowed): the code; none for any other text or a code past 32 bits.
[[nodiscard]] std::optional<std::uint32_t> parse_epsg_text(std::string_view text);

[[nodiscard]] const DatumRow* find_datum(std::string_view label);

// Inclusive test; a NaN latitude passes the latitude half; longitudes are not wrapped.
[[nodiscard]] bool in_area_of_use(const GridRecord& row, double lat_deg, double lon_deg);

// The row's first zone name, or "unnamed grid".
[[nodiscard]] std::string_view grid_zone_name(const GridRecord& row);

}  // namespace kestry
