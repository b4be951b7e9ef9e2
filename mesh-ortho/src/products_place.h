#pragma once

// Where a run's products lie, said at its end: a code typed for the wrong zone, or numbers of
// another grid taken under a code a country carries far past its area, show at once in the log
// rather than only in a GIS.

#include "raster.h"
#include "tiff_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mesh_ortho {

// The closing lines of a run: the system its products carry (EPSG code and name, the system's
// name where it has no code, or none), then where the products' centre lies, as latitude and
// longitude on that system's own geographic system, and, under a code, whether the mesh lies
// inside the code's area of use or how far past it its furthest corner lies.
[[nodiscard]] std::vector<std::string> products_place_lines(const ProductCrs& crs,
                                                            const OrthoGrid& grid);

// The same lines for products labelled with `code` before any tile is read, of the mesh's
// origin E, N (in the code's unit): where the window says they will lie.
[[nodiscard]] std::vector<std::string> origin_place_lines(std::uint16_t code, double e, double n);

}  // namespace mesh_ortho
