#pragma once

// Coordinate systems by EPSG code, as PROJ's database defines them: what kind of system a
// code is, whether it is the system a WKT text describes, where it is meant to be used, and
// its text in the form .prj readers expect. The grid registry identifies a grid from
// coordinates; this answers for any code a user types or an export names.

#include "geo/core_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

enum class CrsKind : std::uint8_t {
  Projected,
  Geographic,
  Geocentric,
  Vertical,
  Compound,
  Engineering,
  Other
};

struct EpsgCrs {
  std::uint32_t code = 0;
  CrsKind kind = CrsKind::Other;
  std::string name;  // PROJ's name, e.g. "WGS 84 / UTM zone 11N"
};

// The coordinate system EPSG `code` names; none when PROJ's database holds no such system.
[[nodiscard]] std::optional<EpsgCrs> find_epsg_crs(std::uint32_t code);

// "a geographic system (degrees of latitude and longitude)" and its siblings.
[[nodiscard]] std::string_view crs_kind_text(CrsKind kind);

// What EPSG says of a code it has deprecated: the codes that replace it, as PROJ's database
// records them (none, one, or several where EPSG split one code into more), each with whether
// PROJ finds it the same system as the deprecated code. GDAL reads a deprecated code in a
// GeoTIFF's keys as its one replacement, so a deprecated code labels a GeoTIFF with a system
// that can differ from the one its .prj names.
struct EpsgReplacement {
  EpsgCrs crs;
  bool same_system = false;  // PROJ finds it equivalent to the deprecated code
};
struct EpsgDeprecation {
  EpsgCrs deprecated;
  std::vector<EpsgReplacement> replacements;
};
// None for a code in force or one PROJ's database does not hold.
[[nodiscard]] std::optional<EpsgDeprecation> epsg_deprecation(std::uint32_t code);

// "EPSG 26591 (Monte Mario (Rome) / Italy zone 1) is deprecated: EPSG replaces it with EPSG 3003
// (Monte Mario / Italy zone 1), which GDAL reads in its place, and which is not the same system
// ...": the sentence saying what a deprecated code is replaced by and whether the replacement
// puts the same numbers in the same place.
[[nodiscard]] std::string deprecation_text(const EpsgDeprecation& deprecation);

// The linear unit of a projected code's axes, when it is one of the three a mesh can be in.
[[nodiscard]] std::optional<GridUnit> epsg_linear_unit(std::uint32_t code);

// A projected code's axis unit as PROJ's database names it: "German legal metre", 1.0000135965
// metres, EPSG unit 9031.
struct EpsgUnit {
  std::string name;
  double metres_per_unit = 1;
  std::optional<std::uint32_t> code;
};
[[nodiscard]] std::optional<EpsgUnit> epsg_axis_unit(std::uint32_t code);

// Where a unit differs from one of the three a mesh can be in by no more than this share of it,
// the products keep the numbers in it, and lengths given in that one are read in it: the German
// legal metre of Namibia's Lo22 grids is 13.6 parts per million longer than the metre, Clarke's
// foot 9 shorter than the foot.
inline constexpr double NEAR_UNIT_SHARE = 1e-4;

// Which of the three units a projected code's numbers are taken in: its own, or the one its own
// unit lies within `NEAR_UNIT_SHARE` of. None for a code in another unit or none.
[[nodiscard]] std::optional<GridUnit> epsg_numbers_unit(std::uint32_t code);

// Whether a code is the system a WKT text describes, as PROJ compares two systems: method,
// parameters, datum and unit, axis order aside; where the text spells the method otherwise
// (ESRI's form of 9311, 9895, 32600), as PROJ computes both over the code's area of use.
enum class Equivalence : std::uint8_t { Same, Differs, Unreadable };
[[nodiscard]] Equivalence epsg_matches_wkt(std::uint32_t code, std::string_view wkt);

// Whether two WKT texts describe one system, compared as `epsg_matches_wkt` does.
[[nodiscard]] Equivalence wkts_match(std::string_view first, std::string_view second);

// One way a code's system and a WKT's differ, as PROJ reads each: `what` is "projection",
// "axis order" ("southing, westing"), "datum", "ellipsoid", "prime meridian" or a parameter by
// PROJ's name ("false easting"),
// `first` the code's and `second` the WKT's, each value as that system states it with its unit
// ("500000 metres"); `apart`, for a number, how far the two lie apart in the first's unit,
// exact to the digits stated.
struct SystemDifference {
  std::string what;
  std::string first;
  std::string second;
  std::optional<std::string> apart;
};
// What sets the grid of `code` apart from the grid of `wkt` (a compound system's horizontal
// part, a bound system's base): the projection, else each parameter that differs; and the
// datum, ellipsoid and prime meridian. Empty when PROJ cannot read either as a projected grid
// or finds none of these different.
[[nodiscard]] std::vector<SystemDifference> epsg_differences(std::uint32_t code,
                                                             std::string_view wkt);
// The same between the grids of two codes, `first` the first's.
[[nodiscard]] std::vector<SystemDifference> epsg_code_differences(std::uint32_t first,
                                                                  std::uint32_t second);

// The codes in force that are the very system a deprecated code defines, as PROJ compares two
// systems: the replacements it finds the same system, else a code it finds equivalent to the
// definition itself (EPSG names no replacement of 900913, Google Maps Global Mercator, whose
// definition is 3857's). Empty where none is: a replacement on another datum is not, even
// where PROJ knows no shift between the two, since EPSG split that datum (Mhast's 26432 became
// an onshore 3353 and an offshore 3354, which lie 120 m apart).
[[nodiscard]] std::vector<std::uint32_t> same_system_codes(const EpsgDeprecation& deprecation);

// Whether a code's easting and northing are degrees of longitude and latitude: a geographic
// system, or a compound one whose horizontal part is one.
[[nodiscard]] bool epsg_in_degrees(std::uint32_t code);

// The code a WKT text is known by in PROJ's database where EPSG has deprecated it and no code
// in force is equivalent to the text: the deprecated code PROJ proposes for it that bears its
// name or is equivalent to it (the ESRI text of 3785 reads as "Popular Visualisation CRS /
// Mercator", which PROJ identifies by no code). None otherwise.
[[nodiscard]] std::optional<std::uint32_t> deprecated_epsg_code(std::string_view wkt);

// The EPSG code PROJ finds equivalent to a WKT text; none when no code is.
[[nodiscard]] std::optional<std::uint32_t> equivalent_epsg_code(std::string_view wkt);

// PROJ's name of the system a WKT text describes; none when PROJ cannot read it.
[[nodiscard]] std::optional<std::string> wkt_system_name(std::string_view wkt);

// Where a code is meant to be used, in degrees; `west` may exceed `east` across the
// antimeridian.
struct AreaOfUse {
  double west = 0, south = 0, east = 0, north = 0;
  std::string name;
};
[[nodiscard]] std::optional<AreaOfUse> epsg_area_of_use(std::uint32_t code);

// Longitude east of Greenwich and latitude, in degrees on the code's own datum, of a point
// given as easting and northing in the code's unit, also for a grid whose geographic system
// counts from another meridian or in grads; none where the projection has no inverse there.
[[nodiscard]] std::optional<std::pair<double, double>> epsg_lon_lat(std::uint32_t code,
                                                                    double easting,
                                                                    double northing);

// The same for a point on the grid a WKT text describes (a compound system's horizontal part).
[[nodiscard]] std::optional<std::pair<double, double>> wkt_lon_lat(std::string_view wkt,
                                                                   double easting,
                                                                   double northing);

// The name of the geographic system the latitudes and longitudes of `epsg_lon_lat` and
// `wkt_lon_lat` are on ("ETRS89", "CH1903+"); none where PROJ cannot say.
[[nodiscard]] std::optional<std::string> epsg_geographic_name(std::uint32_t code);
[[nodiscard]] std::optional<std::string> wkt_geographic_name(std::string_view wkt);

// The easting and northing, in `to`'s unit, that the grid of code `to` gives the point that
// the grid of code `from` puts at `easting`, `northing` (in `from`'s unit), carried between
// their datums as PROJ's database knows how; none where PROJ cannot carry it.
[[nodiscard]] std::optional<std::pair<double, double>> epsg_carry(std::uint32_t from,
                                                                  double easting,
                                                                  double northing,
                                                                  std::uint32_t to);

// The projected codes in force, up to 65535, of grids in `unit` that put the point `easting`,
// `northing` (in that unit) within about `reach_m` of `near`: PROJ's database searched for the
// grids whose area of use meets that box, each read at the point. In code order. A coarse
// sieve, the box in degrees: the caller holds each code to its own reading.
[[nodiscard]] std::vector<std::uint32_t> codes_placing_near(
    const AreaOfUse& near, double reach_m, GridUnit unit, double easting, double northing);

// Whether a longitude and latitude fall inside an area of use.
[[nodiscard]] bool inside_area(const AreaOfUse& area, double lon, double lat);

// The .prj text of a code: ESRI's WKT 1, the form GIS programs read .prj files in, where that
// form is the code's system; otherwise (axes other than east and north, a method ESRI cannot
// name) OGC WKT 2 on one line, which GDAL and PROJ read as the code.
[[nodiscard]] std::optional<std::string> epsg_prj_text(std::uint32_t code);

// PROJ's definition of a code as OGC WKT 1, with EPSG's names and authority codes.
[[nodiscard]] std::optional<std::string> epsg_wkt1_text(std::uint32_t code);

// PROJ's definition of a code that names a compound system (a grid with the system of its
// heights) as OGC WKT 1, so that the code is read by its parts as that system's WKT is; none
// for any other code.
[[nodiscard]] std::optional<std::string> compound_epsg_wkt1_text(std::uint32_t code);

// The code of "EPSG:n" (the prefix in any letter case), with blanks after the colon as PROJ
// reads them ("EPSG: 2056"); none for any other text, a bare number included.
[[nodiscard]] std::optional<std::uint32_t> parse_named_code(std::string_view text);

// The two codes of "EPSG:h+v" (the prefix in any letter case), the form PROJ writes a grid with
// the system of its heights in where EPSG holds no code for the pair; none for any other text.
// Blanks after the colon and round the plus are read as PROJ reads them ("EPSG:2056 + 5728").
struct CodePair {
  std::uint32_t horizontal = 0;
  std::uint32_t vertical = 0;
};
[[nodiscard]] std::optional<CodePair> parse_code_pair(std::string_view text);

// Whether a text has the shape of WKT: it opens with a keyword and a bracket. Such a text is
// carried as the system it spells out even where PROJ cannot read it.
[[nodiscard]] bool reads_as_wkt(std::string_view text);

// Whether a text can name a coordinate system at all: a code, a code pair or WKT. Anything else
// ("UTM 32N", "EPSG 2056") names none, and no .prj is made of it.
[[nodiscard]] bool names_a_system(std::string_view text);

// The text quoted, then ", which is neither an EPSG code (EPSG:n), a code pair (EPSG:h+v) nor
// WKT".
[[nodiscard]] std::string neither_code_nor_wkt_text(std::string_view text);

// The compound system PROJ makes of a code pair, as OGC WKT 1 with EPSG's names and each part's
// code, so that the pair is read by its parts as that system's WKT is; none where PROJ makes no
// compound system of a grid and a height system of the two.
[[nodiscard]] std::optional<std::string> code_pair_wkt1_text(const CodePair& pair);

// "EPSG:2056+5728", the pair as PROJ writes it.
[[nodiscard]] std::string code_pair_text(const CodePair& pair);

// Why PROJ made no compound system of a pair, in a sentence: its database could not be opened,
// it holds no system under one of the codes, or the two are not a grid and a height system.
[[nodiscard]] std::string code_pair_problem(const CodePair& pair);

// The same system as `code` with its axes and false origin in `unit`: the code's own .prj
// text when it is already in that unit.
[[nodiscard]] std::optional<std::string> epsg_prj_text_in_unit(std::uint32_t code, GridUnit unit);

// A WKT text rewritten as ESRI's WKT 1; none when PROJ cannot read it.
[[nodiscard]] std::optional<std::string> prj_text_of_wkt(std::string_view wkt);

// A projected system taken apart the way GeoTIFF keys describe one.
struct ProjectionParameter {
  std::uint32_t epsg_code = 0;  // EPSG's parameter code, e.g. 8801
  double value = 0;             // degrees, the system's linear unit, or a plain scale
};
struct ProjectedParts {
  std::string name;
  std::uint32_t method_code = 0;  // EPSG's method code, e.g. 9807 Transverse Mercator
  std::vector<ProjectionParameter> parameters;
  std::string geographic_name;
  std::optional<std::uint32_t> geographic_code;  // when PROJ finds an EPSG code for it
  std::string datum_name;
  std::string ellipsoid_name;
  double semi_major_m = 0;
  double inverse_flattening = 0;  // 0 for a sphere
  std::string prime_meridian_name;
  double prime_meridian_deg = 0;  // east of Greenwich
  double metres_per_unit = 1;
  std::optional<std::uint32_t> unit_code;  // 9001, 9002 or 9003
};
[[nodiscard]] std::optional<ProjectedParts> projected_parts(std::string_view wkt);

// What a system's numbers are on: the grid of its easting and northing (a compound system's
// horizontal part, a bound system's base: a grid carrying its transformation to WGS 84, or the
// system itself) and, for a compound system, the system of its heights.
struct HeightSystem {
  std::string name;                   // e.g. "NAVD88 height"
  std::optional<std::uint32_t> code;  // the EPSG code PROJ finds for it
  std::string unit_name;              // as the text names it
  double metres_per_unit = 1;
  std::optional<GridUnit> unit;  // when it is one of the three a mesh can be in
};
struct SystemParts {
  bool whole = true;                    // the system is its own grid: neither compound nor bound
  std::string grid_wkt;                 // the grid alone, as ESRI's WKT 1
  std::string unit_name;                // the grid's axis unit as the text names it
  std::optional<GridUnit> unit;         // when it is one of the three a mesh can be in
  std::optional<HeightSystem> heights;  // a compound system's vertical part
};
[[nodiscard]] std::optional<SystemParts> system_parts(std::string_view wkt);

// The EPSG code of the grid a WKT's easting and northing are on, as PROJ identifies it: a
// compound system's horizontal part and a bound system's base are looked up, not the whole.
[[nodiscard]] std::optional<std::uint32_t> grid_epsg_code(std::string_view wkt);

// The EPSG codes a WKT text carries for its system and for the grid its easting and northing
// are on (a WKT 1 AUTHORITY, a WKT 2 ID), as written rather than looked up: GDAL labels what it
// writes from the text with them.
[[nodiscard]] std::vector<std::uint32_t> wkt_epsg_ids(std::string_view wkt);

// `wkt` without the AUTHORITY and ID elements, at any depth, that carry an EPSG code EPSG has
// deprecated: for a system, datum, ellipsoid, prime meridian or conversion, as the element
// holding it names. GDAL copies such a code from a .prj into the GeoTIFF keys it writes and
// reads it back as its replacement; the rest of the text, current codes included, stays as
// written, so GDAL still writes those. The text unchanged when it carries none, or when PROJ's
// database cannot be opened.
[[nodiscard]] std::string wkt_without_deprecated_ids(std::string_view wkt);

// A compound system's heights restated in `unit`: the same height system, its numbers in that
// unit, named and coded as PROJ identifies it (NAVD88 height in US survey feet is EPSG 6360);
// without a code, its own name with the unit's. None when the text is no compound system PROJ
// reads or its heights are not a vertical system.
[[nodiscard]] std::optional<HeightSystem> heights_in_unit(std::string_view wkt, GridUnit unit);

// A projected system restated with its axes and false origin in `unit`, as ESRI's WKT 1; none
// when PROJ cannot read it or it is no projected grid.
[[nodiscard]] std::optional<std::string> wkt_in_unit(std::string_view wkt, GridUnit unit);

// Why PROJ can answer nothing about EPSG codes: the sentence saying its database could not be
// opened, where it looked, and how to point it at its own; none when the database opens.
[[nodiscard]] std::optional<std::string> proj_database_problem();

}  // namespace kestry
