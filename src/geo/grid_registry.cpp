/*
 * Answers questions about the static grid and datum tables by scanning them in order, so the first
 * match wins. Lookups hand back pointers into those tables, which live as long as the program, so
 * callers own nothing. Only the two counts are cached, since the tables are constant; a code's
 * unit is found through the same lookup as its row.
 */
#include "geo/grid_registry.h"

#include "base/utf8.h"

namespace kestry {
namespace {

// Reads five characters without checking the length, so the caller must make sure `text` has them.
bool is_epsg_prefix(std::string_view text) {
  constexpr std::string_view PREFIX = "epsg:";
  for (std::size_t i = 0; i < PREFIX.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != PREFIX[i]) return false;
  }
  return true;
}

}  // namespace

// `constinit` makes the compiler reject any run-time initialisation, so code running before main
// can already read the table.
constinit const std::array<DatumRow, 14> DATUM_TABLE = {{
    {"NAD83", "North American Datum 1983", 4269, 6269},
    {"NAD83(HARN)", "NAD83 (High Accuracy Reference Network)", 4152, 6152},
    {"NAD83(NSRS2007)", "NAD83 (National Spatial Reference System 2007)", 4759, 6759},
    {"NAD83(2011)", "NAD83 (National Spatial Reference System 2011)", 6318, 1116},
    {"NAD83(CORS96)", "NAD83 (Continuously Operating Reference Station 1996)", 6783, 1133},
    {"NAD83(PA11)", "NAD83 (National Spatial Reference System PA11)", 6322, 1117},
    {"NAD83(CSRS)", "NAD83 Canadian Spatial Reference System", 4617, 6140},
    {"NAD83(CSRS)v2", "North American Datum of 1983 (CSRS) version 2", 8237, 1193},
    {"NAD83(CSRS)v3", "North American Datum of 1983 (CSRS) version 3", 8240, 1194},
    {"NAD83(CSRS)v4", "North American Datum of 1983 (CSRS) version 4", 8246, 1195},
    {"NAD83(CSRS)v6", "North American Datum of 1983 (CSRS) version 6", 8252, 1197},
    {"NAD83(CSRS)v7", "North American Datum of 1983 (CSRS) version 7", 8255, 1198},
    {"NAD83(CSRS)v8", "North American Datum of 1983 (CSRS) version 8", 10414, 1365},
    {"WGS 84", "World Geodetic System 1984 ensemble", 4326, 6326},
}};

std::size_t count_executable_grids() {
  // A function-local static is initialised once, even under concurrent first calls.
  static const std::size_t count = [] {
    std::size_t n = 0;
    for (const GridRecord& row : GRID_REGISTRY) {
      if (row.method != GridMethod::Unsupported) ++n;
    }
    return n;
  }();
  return count;
}

std::size_t count_grid_codes() {
  static const std::size_t count = [] {
    std::size_t n = 0;
    for (const GridRecord& row : GRID_REGISTRY) n += row.codes.size();
    return n;
  }();
  return count;
}

std::optional<GridCodeMatch> find_grid_code(std::uint32_t code) {
  for (std::size_t i = 0; i < GRID_REGISTRY.size(); ++i) {
    const GridRecord& row = GRID_REGISTRY[i];
    for (const GridCode& entry : row.codes) {
      // `row` and `entry` are references to the table's own elements, so their addresses stay
      // valid after the return.
      if (entry.code == code) return GridCodeMatch{i, &row, &entry};
    }
  }
  return std::nullopt;
}

std::optional<GridUnit> grid_code_unit(std::uint32_t code) {
  const auto found = find_grid_code(code);
  if (!found) return std::nullopt;
  return found->code->unit;
}

std::optional<std::uint32_t> parse_epsg_text(std::string_view text) {
  text = trim_white_space(text);
  // A bare "EPSG:" is exactly five long, so it keeps its prefix and is then refused at its first
  // letter.
  if (text.size() > 5 && is_epsg_prefix(text)) {
    text.remove_prefix(5);
  }
  // UINT32_MAX, 4294967295, has ten digits. Ten digits cannot overflow the 64-bit sum, so the
  // range check after the loop sees the true value; leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

const DatumRow* find_datum(std::string_view label) {
  for (const DatumRow& datum : DATUM_TABLE) {
    if (datum.label == label) return &datum;
  }
  return nullptr;
}

bool in_area_of_use(const GridRecord& row, double lat_deg, double lon_deg) {
  // Written as a rejection: comparisons with NaN are false, so a NaN latitude is not turned away
  // here, while a NaN longitude fails both tests below.
  if (lat_deg < row.south || lat_deg > row.north) return false;
  if (row.west <= row.east) return row.west <= lon_deg && lon_deg <= row.east;
  // The area crosses the 180 degree meridian, so either side will do: with west 170 and east -170,
  // 175 and -175 are inside and 0 is outside.
  return lon_deg >= row.west || lon_deg <= row.east;
}

std::string_view grid_zone_name(const GridRecord& row) {
  // `front()` on an empty span is undefined, hence the check first.
  return row.zones.empty() ? std::string_view("unnamed grid") : row.zones.front();
}

}  // namespace kestry
