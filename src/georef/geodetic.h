#pragma once

#include "geo/core_types.h"
#include "geo/tool_error.h"
#include "georef/identify.h"

#include <variant>

namespace kestry {

namespace grid_geodetic {
// The inverse of the identified grid; the caller keeps the frame's own height.
struct ViaCrs {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
};
// The tangent-plane point carried back to the GRS80 ellipsoid.
struct ViaAnchor {
  double h_ell_m = 0.0;
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
};
// The geodetic columns are the camera's own: use them as read.
struct ColumnsAsRead {};
}  // namespace grid_geodetic

using GridGeodetic =
    std::variant<grid_geodetic::ViaCrs, grid_geodetic::ViaAnchor, grid_geodetic::ColumnsAsRead>;

// A camera's geodetic position from its own grid coordinates, for projects whose geodetic
// columns hold the IMU point.
[[nodiscard]] Result<GridGeodetic> geodetic_from_grid(const Georeference& georeference,
                                                      const Length& easting,
                                                      const Length& northing,
                                                      const Length& height);

}  // namespace kestry
