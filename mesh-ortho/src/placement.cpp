/*
 * Builds the vertex transform for a run and converts the metre options into the products' units,
 * logging each result through the sink. The transform starts as a plain shift by the export's
 * origin; when a georeference is given, it is then composed on top, reading that shift back out of
 * the transform. Ground resolution follows the products' unit, while the height cut follows the
 * height unit, which may differ. Log lines come in a fixed order: georeference, converted options,
 * origin.
 */
#include "placement.h"

#include "base/number_text.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

std::string unit_name(GridUnit unit) { return std::string(kestry::grid_unit_name(unit)); }

// The georeference's lines, and the transform that carries the local mesh plus its origin onto
// the grid, heights from the mesh's unit into the products'.
void apply_georeference(const mesh_georef::MeshGeoreference& geo,
                        const UnitChoice& units,
                        VertexTransform& transform,
                        kestry::LineSink& sink) {
  sink.line(fmt::format("GEOREFERENCE to {}, {}",
                        geo.epsg ? fmt::format("EPSG:{}", *geo.epsg)
                                 : std::string("the CRS named in the .prj (no authority code)"),
                        unit_name(geo.unit)));
  // Both values are derived only for the log; the transform takes a and b directly. For a=0, b=1
  // the angle is 90 degrees and the scale 1.
  const double rotation = std::atan2(geo.b, geo.a) * DEGREES_PER_RADIAN;
  const double scale = std::hypot(geo.a, geo.b);
  sink.line(fmt::format(
      "  a={} b={} tx={} ty={} (E = a x - b y + tx, N = b x + a y + ty); rotation {} deg, "
      "scale {}{}",
      kestry::format_shortest(geo.a),
      kestry::format_shortest(geo.b),
      kestry::format_shortest(geo.tx),
      kestry::format_shortest(geo.ty),
      kestry::format_signed_fixed(rotation, 4),
      kestry::format_fixed(scale, 9),
      geo.residual_rms_m
          ? fmt::format(", residual rms {} m", kestry::format_fixed(*geo.residual_rms_m, 3))
          : std::string()));
  sink.line("  " + geo.source);
  // Copied first because transform.tx is overwritten below, before the new ty is computed from the
  // old shift.
  const double ox = transform.tx;
  const double oy = transform.ty;
  transform.a = geo.a;
  transform.b = geo.b;
  // Substituting x + ox and y + oy into the georeference leaves a and b unchanged and folds the
  // origin into the shift. With a=0, b=1, origin (10, 5) and geo shift (100, 200), the result is
  // tx=95, ty=210.
  transform.tx = (geo.a * ox - geo.b * oy) + geo.tx;
  transform.ty = (geo.b * ox + geo.a * oy) + geo.ty;
  const GridUnit mesh_heights = units.mesh_height_unit;
  const GridUnit height_unit = units.height_unit;
  // The factor is what one mesh height unit measures in the products' height unit, by way of
  // metres. Equal units give exactly 1.0, with no rounding from the round trip.
  transform.z_scale = mesh_heights == height_unit
                          ? 1.0
                          : kestry::from_metres(kestry::to_metres(1.0, mesh_heights), height_unit);
}

}  // namespace

Placement place_mesh(const OrthoOptions& options,
                     const OrthoExport& mesh,
                     const UnitChoice& units,
                     kestry::LineSink& sink) {
  const GridUnit products_unit = units.products_unit;
  const GridUnit height_unit = units.height_unit;
  const auto& geo = options.georeference;
  Placement placed;

  // The export's origin, and the georeference that carries the mesh onto the grid.
  const auto [ox, oy, oz] = mesh.srs_origin;
  // Identity rotation, shift by the origin, height scale 1. Without a georeference this is the
  // final transform, so heights are not rescaled.
  placed.transform = VertexTransform{1.0, 0.0, ox, oy, oz, 1.0};
  // Must follow the line above, since it takes the origin from the transform's shift.
  if (geo) apply_georeference(*geo, units, placed.transform, sink);

  // Metre options in the products' unit.
  placed.gsd = kestry::from_metres(options.gsd, products_unit);
  std::vector<std::string> notes;
  if (products_unit != GridUnit::Metre) {
    notes.push_back(fmt::format("--gsd {} m = {} {}/px",
                                kestry::format_shortest(options.gsd),
                                kestry::format_shortest(placed.gsd),
                                unit_name(products_unit)));
  }
  if (options.zcut) {
    const auto [cut, cut_units] = *options.zcut;
    if (cut_units == ZcutUnits::Metres) {
      placed.zcut = kestry::from_metres(cut, height_unit);
      if (height_unit != GridUnit::Metre) {
        notes.push_back(fmt::format("--zcut {} m = {} {}",
                                    kestry::format_shortest(cut),
                                    kestry::format_shortest(*placed.zcut),
                                    unit_name(height_unit)));
      }
    } else {
      // Taken as given, with no conversion: the number already counts in height_unit.
      placed.zcut = cut;
      // Heights in the products' unit are in the unit their numbers are kept in.
      notes.push_back(fmt::format(
          "--zcut {} {}, the products' own unit",
          kestry::format_shortest(cut),
          height_unit == products_unit ? products_unit_name(units) : unit_name(height_unit)));
    }
  }
  // With metre products and no cut, or a cut in metres with metre heights, there is nothing to say
  // and no line is written.
  if (!notes.empty()) {
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    sink.line("  " + joined);
  }

  // The origin.
  sink.line(fmt::format("SRSOrigin {}, {}, {} ({}); {}",
                        kestry::format_fixed(ox, 3),
                        kestry::format_fixed(oy, 3),
                        kestry::format_fixed(oz, 3),
                        mesh_unit_name(units),
                        geo ? "the export's own coordinates are local plus this origin, and the "
                              "georeference above carries those onto the grid"
                            : "CRS coordinates are local plus this origin on all three axes"));
  return placed;
}

}  // namespace mesh_ortho
