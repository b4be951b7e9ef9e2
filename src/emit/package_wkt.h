#pragma once

// The coordinate-system texts of a package: the ESRI flavour of WKT 1 that .prj readers
// expect (no AUTHORITY, ESRI parameter names), and LOCAL_CS for coordinates without a map grid.

#include "geo/crs.h"
#include "georef/georeference.h"
#include "project/project.h"

#include <string>
#include <string_view>

namespace kestry {

// One line. A LocalFrame Crs gives the local grid text of its unit.
[[nodiscard]] std::string write_esri_wkt(const Crs& crs);

// The crs with the false easting and northing EPSG states for its US-survey-foot code, for the
// files a GIS matches against the EPSG definition. The Crs itself carries the registry's metres
// converted to feet (3000000.000316083 where EPSG 2232 says 3000000), and keeps doing so for the
// manifest. Any other crs comes back unchanged.
[[nodiscard]] Crs with_epsg_foot_false_origin(const Crs& crs);

// "Kestry local grid ({unit})": the name of the frame with no projection that a project
// without an identified grid is written in.
[[nodiscard]] std::string local_grid_name(LinearUnit unit);

// LOCAL_CS[local_grid_name,...] for the unit.
[[nodiscard]] std::string local_grid_wkt(LinearUnit unit);

// The project's spatial reference on one line: the georeference's projected crs, else the
// local grid text in the project's own unit.
[[nodiscard]] std::string srs_wkt(const Project& project, const Georeference& georeference);

// The Metashape script's LOCAL_GRID_WKT: the grid-aligned local frame, its name recording
// where the manifest's anchor ties the grid to the earth.
[[nodiscard]] std::string grid_aligned_local_wkt(const Project& project,
                                                 const Georeference& georeference);

// crs.wkt's form: a line break and four blanks after each ',' outside quotes at bracket depth
// 0 or 1, so each top-level element of the PROJCS starts its own line. No final line feed.
[[nodiscard]] std::string indent_wkt(std::string_view one_line);

}  // namespace kestry
