#include "run_ortho.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "export_text.h"
#include "geo/epsg_catalog.h"
#include "geo_keys.h"
#include "kept_frame.h"
#include "null_island.h"
#include "ortho_grid.h"
#include "product_crs.h"
#include "products.h"
#include "unit_choice.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using kestry::GridUnit;

constexpr double DEGREES_PER_RADIAN = 57.29577951308232;
constexpr const char* Z_DISCLOSURE =
    "DSM z is raw mesh height; no geoid model applied; NAVD88 conversion NOT performed. "
    "Ellipsoidal heights differ from orthometric by tens of metres in the mountain west.";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unexpected<OrthoError> refuse(std::string text) {
  return std::unexpected(OrthoError{OrthoError::Refusal{std::move(text)}});
}

std::unexpected<OrthoError> stopped() { return std::unexpected(OrthoError{OrthoError::Stopped{}}); }

// The closing note of a run whose WKT went into the .prj files only: PROJ found no EPSG code
// for it, and the keys cannot spell it out, so there is no code to ask the user for.
std::string no_epsg_note(const std::string& wkt, const fs::path& prefix) {
  const std::optional<std::string> name = wkt_crs_name(wkt);
  const std::string named = name ? "\"" + *name + "\"" : "a coordinate system without a name";
  return fmt::format(
      "note: the GeoTIFF keys of {} and {} carry no coordinate system. The export's WKT names {}, "
      "{}, so it went into {} and {} alone, which GDAL's GeoTIFF reader does not read: a GIS "
      "shows the rasters in an unnamed frame until it is given the system of the .prj files",
      kestry::display_path(fs::path(prefix.native() + ".tif")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.tif")),
      named,
      kestry::wkt_system_name(wkt)
          ? "which has no EPSG code in PROJ's database and whose projection GeoTIFF keys "
            "cannot spell out"
          : "which PROJ cannot read",
      kestry::display_path(fs::path(prefix.native() + ".prj")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.prj")));
}

// The closing note of a run whose products name no coordinate system at all.
std::string no_system_note(const fs::path& prefix) {
  return fmt::format(
      "note: {} and {} carry no coordinate system, and no .prj names one: nothing names the "
      "system this mesh's coordinates are in, so a GIS shows the rasters in an unnamed frame. "
      "Give --epsg CODE when you know that system",
      kestry::display_path(fs::path(prefix.native() + ".tif")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.tif")));
}

std::string unit_name(GridUnit unit) { return std::string(kestry::grid_unit_name(unit)); }

// The folder the products land in: that of "<prefix>.tif", so a prefix ending in "/" or "/."
// names its own last folder ("exp/" writes "exp/.tif").
fs::path products_folder(const fs::path& prefix) {
  const fs::path folder =
      kestry::lexical_parent(fs::path(prefix.native() + ".tif")).value_or(fs::path("."));
  return folder.empty() ? fs::path(".") : folder;
}

// An output prefix whose folder is the export or lies inside it would write into the export.
std::optional<std::string> output_inside_export(const OrthoOptions& options) {
  const fs::path out = kestry::resolve_path(products_folder(options.output));
  const fs::path in = kestry::resolve_path(options.input);
  if (in.empty() || !kestry::path_starts_with(out, in)) return std::nullopt;
  return fmt::format(
      "the output prefix {} lies inside the mesh export {}; nothing is ever written into an "
      "export. Choose an output folder outside it.",
      kestry::display_path(options.output),
      kestry::display_path(options.input));
}

// --output is a folder and a file name. A prefix without a name ("ortho/") would write hidden
// files named ".tif" and "_dsm.tif" in that folder, and one that names an existing folder
// would write beside that folder rather than into it, as a newcomer means it.
std::optional<std::string> output_name_problem(const OrthoOptions& options) {
  const fs::path& out = options.output;
  const auto example = [](const fs::path& folder) {
    const std::string e = kestry::display_path(folder / "site");
    return fmt::format("--output {} writes {}.tif, {}_dsm.tif and their side files", e, e, e);
  };
  if (out.empty()) {
    return fmt::format(
        "--output is empty; it is a folder and a file name for the products. For instance, {}.",
        example(fs::path("ortho")));
  }
  const fs::path name = out.filename();
  if (name.empty() || name == "." || name == "..") {
    return fmt::format(
        "--output {} ends in a folder, not a file name, so the products would be hidden files "
        "named .tif, _dsm.tif and so on. --output is a folder and a file name: {}.",
        kestry::display_path(out),
        example(products_folder(out)));
  }
  std::error_code ec;
  if (fs::is_directory(out, ec)) {
    return fmt::format(
        "--output {} is an existing folder, but --output is a folder and a file name: the "
        "products would be written beside that folder as {}.tif and so on, not into it. To "
        "write into it, add a name: {}.",
        kestry::display_path(out),
        kestry::display_path(out),
        example(out));
  }
  return std::nullopt;
}

// The products are written after the whole render: a folder that is not there is refused
// before the work starts, not after it.
std::optional<std::string> output_folder_missing(const OrthoOptions& options) {
  const fs::path folder = products_folder(options.output);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  return fmt::format(
      "the output prefix {} names the folder {} for its products, which is not an existing "
      "folder. Create it, or choose an output prefix in an existing folder.",
      kestry::display_path(options.output),
      kestry::display_path(folder));
}

// Parses every tile on the current arena; the first failure recorded wins and stops the
// others from taking new tiles.
std::expected<std::vector<TileMesh>, OrthoError> parse_tiles(const OrthoExport& mesh) {
  std::vector<std::optional<TileMesh>> parsed(mesh.tiles.size());
  std::atomic<bool> failed{false};
  std::mutex guard;
  std::optional<MeshReadError> first_error;
  tbb::parallel_for(std::size_t{0}, mesh.tiles.size(), [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto tile = read_tile_mesh(mesh.tiles[i]);
    if (tile) {
      parsed[i] = std::move(*tile);
      return;
    }
    std::lock_guard lock(guard);
    if (!first_error) first_error = std::move(tile.error());
    failed.store(true, std::memory_order_relaxed);
  });
  if (first_error) return std::unexpected(OrthoError{std::move(*first_error)});
  std::vector<TileMesh> tiles;
  tiles.reserve(parsed.size());
  for (auto& tile : parsed) tiles.push_back(std::move(*tile));
  return tiles;
}

}  // namespace

std::size_t ortho_pool_threads(std::optional<std::uint64_t> threads, const kestry::EnvLookup& env) {
  if (threads && *threads > 0) return static_cast<std::size_t>(*threads);
  if (env) {
    if (const auto value = env("RAYON_NUM_THREADS")) {
      if (const auto n = kestry::parse_integer<std::uint64_t>(kestry::trim_white_space(*value));
          n && *n > 0) {
        return static_cast<std::size_t>(*n);
      }
    }
  }
  return 0;
}

std::expected<OrthoResult, OrthoError> run_ortho(const OrthoOptions& options,
                                                 kestry::LineSink& sink) {
  if (auto inside = output_inside_export(options)) return refuse(std::move(*inside));
  if (auto unnamed = output_name_problem(options)) return refuse(std::move(*unnamed));
  if (auto missing = output_folder_missing(options)) return refuse(std::move(*missing));

  // 1. The export.
  auto mesh = read_ortho_export(options.input);
  if (!mesh) return std::unexpected(OrthoError{std::move(mesh.error())});
  sink.line(
      fmt::format("{} tile(s) under {}", mesh->tiles.size(), kestry::display_path(mesh->dir)));

  // 2. Units.
  auto units = decide_units(options, *mesh, sink);
  if (!units) return std::unexpected(std::move(units.error()));
  const GridUnit mesh_unit = units->mesh_unit;
  const GridUnit products_unit = units->products_unit;
  const auto& geo = options.georeference;

  // A placement that keeps the mesh's own numbers keeps them in the mesh's own system, whatever
  // it calls that system.
  if (geo) {
    if (const auto own = export_products_wkt(mesh->srs, mesh_unit)) {
      if (auto refusal = check_kept_system(*own, mesh_unit, *geo)) {
        return refuse(std::move(*refusal));
      }
    }
  }

  // The code the GeoTIFF keys will carry must be the system of the .prj and of the numbers.
  const std::optional<std::string> system_wkt =
      geo ? std::optional<std::string>(geo->wkt) : export_products_wkt(mesh->srs, mesh_unit);
  std::optional<std::uint16_t> code =
      geo ? geo->epsg : (options.epsg ? options.epsg : export_products_code(mesh->srs, mesh_unit));
  if (code) {
    const ProductsSystem system{products_unit, geo.has_value(), system_wkt};
    if (auto refusal = check_products_code(*code, system)) return refuse(std::move(*refusal));
  } else if (system_wkt) {
    // A system PROJ knows by a code is named by that code, as GIS programs read it best.
    if (const auto found = kestry::grid_epsg_code(*system_wkt); found && *found <= 0xFFFF) {
      code = static_cast<std::uint16_t>(*found);
    }
  }

  // A compound system's heights keep their own system (decide_units says when).
  const std::optional<kestry::HeightSystem>& heights = units->heights;
  const GridUnit height_unit = units->height_unit;

  // 3. Placement.
  const auto [ox, oy, oz] = mesh->srs_origin;
  VertexTransform transform{1.0, 0.0, ox, oy, oz, 1.0};
  if (geo) {
    sink.line(fmt::format("GEOREFERENCE to {}, {}",
                          geo->epsg ? fmt::format("EPSG:{}", *geo->epsg)
                                    : std::string("the CRS named in the .prj (no authority code)"),
                          unit_name(geo->unit)));
    const double rotation = std::atan2(geo->b, geo->a) * DEGREES_PER_RADIAN;
    const double scale = std::hypot(geo->a, geo->b);
    sink.line(fmt::format(
        "  a={} b={} tx={} ty={} (E = a x - b y + tx, N = b x + a y + ty); rotation {} deg, "
        "scale {}{}",
        kestry::format_shortest(geo->a),
        kestry::format_shortest(geo->b),
        kestry::format_shortest(geo->tx),
        kestry::format_shortest(geo->ty),
        kestry::format_signed_fixed(rotation, 4),
        kestry::format_fixed(scale, 9),
        geo->residual_rms_m
            ? fmt::format(", residual rms {} m", kestry::format_fixed(*geo->residual_rms_m, 3))
            : std::string()));
    sink.line("  " + geo->source);
    transform.a = geo->a;
    transform.b = geo->b;
    transform.tx = (geo->a * ox - geo->b * oy) + geo->tx;
    transform.ty = (geo->b * ox + geo->a * oy) + geo->ty;
    const GridUnit mesh_heights = units->mesh_height_unit;
    transform.z_scale =
        mesh_heights == height_unit
            ? 1.0
            : kestry::from_metres(kestry::to_metres(1.0, mesh_heights), height_unit);
  }

  // 4. Metre options in the products' unit.
  const auto to_products = [&](double metres) {
    return kestry::from_metres(metres, products_unit);
  };
  const double g = to_products(options.gsd);
  std::optional<double> zcut;
  std::vector<std::string> notes;
  if (products_unit != GridUnit::Metre) {
    notes.push_back(fmt::format("--gsd {} m = {} {}/px",
                                kestry::format_shortest(options.gsd),
                                kestry::format_shortest(g),
                                unit_name(products_unit)));
  }
  if (options.zcut) {
    const auto [cut, cut_units] = *options.zcut;
    if (cut_units == ZcutUnits::Metres) {
      zcut = kestry::from_metres(cut, height_unit);
      if (height_unit != GridUnit::Metre) {
        notes.push_back(fmt::format("--zcut {} m = {} {}",
                                    kestry::format_shortest(cut),
                                    kestry::format_shortest(*zcut),
                                    unit_name(height_unit)));
      }
    } else {
      zcut = cut;
      notes.push_back(fmt::format("--zcut {} {}, the products' own unit",
                                  kestry::format_shortest(cut),
                                  unit_name(height_unit)));
    }
  }
  if (!notes.empty()) {
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    sink.line("  " + joined);
  }

  // 5. The origin.
  sink.line(fmt::format("SRSOrigin {}, {}, {} ({}); {}",
                        kestry::format_fixed(ox, 3),
                        kestry::format_fixed(oy, 3),
                        kestry::format_fixed(oz, 3),
                        unit_name(mesh_unit),
                        geo ? "the export's own coordinates are local plus this origin, and the "
                              "georeference above carries those onto the grid"
                            : "CRS coordinates are local plus this origin on all three axes"));

  // 6. Parse.
  if (sink.stop_requested()) return stopped();
  const auto parse_start = Clock::now();
  auto tiles = parse_tiles(*mesh);
  if (!tiles) return std::unexpected(std::move(tiles.error()));
  const double seconds_parse = seconds_since(parse_start);

  // 7. Per-tile counts.
  std::uint64_t vertices = 0;
  for (const auto& tile : *tiles) {
    std::size_t faces = 0;
    for (const auto& group : tile.groups) faces += group.faces.size();
    vertices += tile.vertices.size();
    sink.line(fmt::format("  {}: {} vertices, {} faces", tile.name, tile.vertices.size(), faces));
  }

  // 8. Bounds in the mesh's local frame.
  Bounds local;
  if (options.bbox) {
    const auto in_mesh = [&](double metres) { return kestry::from_metres(metres, mesh_unit); };
    local = Bounds{in_mesh(options.bbox->min_x),
                   in_mesh(options.bbox->min_y),
                   in_mesh(options.bbox->max_x),
                   in_mesh(options.bbox->max_y)};
  } else {
    const auto bounds = vertex_bounds(*tiles);
    if (!bounds) return std::unexpected(OrthoError{OrthoError::NoVertices{}});
    local = *bounds;
  }

  // 9. The grid.
  auto grid = grid_for(local, transform, g, options.gsd);
  if (!grid) return std::unexpected(OrthoError{std::move(grid.error())});
  // A mesh without a system of its own takes a code only where its extent lies in the
  // code's area of use: elsewhere the code names a grid its numbers were never on.
  if (code && !system_wkt) {
    const double x1 = grid->x0 + grid->gsd * static_cast<double>(grid->width);
    const double y0 = grid->y1 - grid->gsd * static_cast<double>(grid->height);
    if (auto refusal = check_code_area(*code, grid->x0, y0, x1, grid->y1)) {
      return refuse(std::move(*refusal));
    }
  }
  // Whatever names it, a code that puts the products on Null Island names a frame's origin.
  if (code) {
    const double x1 = grid->x0 + grid->gsd * static_cast<double>(grid->width);
    const double y0 = grid->y1 - grid->gsd * static_cast<double>(grid->height);
    if (auto refusal = check_null_island(*code, grid->x0, y0, x1, grid->y1)) {
      return refuse(std::move(*refusal));
    }
  }
  sink.line(fmt::format("grid {} x {} px at {} {}/px, x0={} y1={}",
                        grid->width,
                        grid->height,
                        kestry::format_shortest(g),
                        unit_name(products_unit),
                        kestry::format_fixed(grid->x0, 3),
                        kestry::format_fixed(grid->y1, 3)));

  // 10. Rasters. Filling gigabytes of rasters with their initial values is work of the render
  // like drawing into them, so the render clock counts it: the phases printed add up to the
  // run.
  const auto render_start = Clock::now();
  auto rasters = allocate_rasters(*grid);
  if (!rasters) return std::unexpected(OrthoError{std::move(rasters.error())});

  // 11. Render.
  RenderOptions render_options;
  render_options.zcut = zcut;
  render_options.atlas_batch = 4;
  render_options.band_rows = 32;
  render_options.nearest = options.nearest;
  if (sink.stop_requested()) return stopped();
  auto summary = render_tiles(*tiles, transform, *rasters, render_options, sink);
  if (!summary) return std::unexpected(std::move(summary.error()));
  const double seconds_render = seconds_since(render_start);
  const auto write_start = Clock::now();
  tiles->clear();

  // 12. Measure.
  const std::uint64_t covered = count_covered(*rasters);
  const double pixels = static_cast<double>(grid->width) * static_cast<double>(grid->height);
  const double coverage = pixels > 0 ? static_cast<double>(covered) / pixels : 0.0;
  const double provisional_write = seconds_since(write_start);

  // 13. The record.
  RenderRecord record;
  record.width = grid->width;
  record.height = grid->height;
  record.gsd = grid->gsd;
  record.x0 = grid->x0;
  record.y1 = grid->y1;
  record.linear_unit = unit_name(products_unit);
  record.mesh_linear_unit = unit_name(mesh_unit);
  record.linear_unit_source = units->source;
  record.crs_wkt_linear_unit = units->crs_wkt_linear_unit;
  record.crs_unit_verified = false;
  record.epsg = code;
  if (geo) {
    record.georeference = GeoreferenceRecord{geo->a,
                                             geo->b,
                                             geo->tx,
                                             geo->ty,
                                             std::atan2(geo->b, geo->a) * DEGREES_PER_RADIAN,
                                             std::hypot(geo->a, geo->b),
                                             geo->residual_rms_m,
                                             geo->source};
  }
  record.srs_origin = mesh->srs_origin;
  record.z_datum = "unknown";
  record.z_datum_source = "unknown";
  record.z_disclosure = Z_DISCLOSURE;
  if (heights) {
    record.z_datum = heights->name;
    const auto compound = srs_compound_code(mesh->srs);
    record.z_datum_source =
        compound ? fmt::format("metadata.xml's EPSG:{} (the height part of that compound system)",
                               *compound)
                 : std::string("metadata.xml WKT (the height part of its compound system)");
    record.z_disclosure =
        units->mesh_heights_name
            ? fmt::format(
                  "DSM z is the mesh's own height in {} as the export's compound system declares "
                  "it, carried into {} ({}) with the grid; this tool applied no geoid model and "
                  "changed no height datum.",
                  *units->mesh_heights_name,
                  unit_name(height_unit),
                  heights->name)
            : fmt::format(
                  "DSM z is the mesh's own height in {} ({}), as the export's compound system "
                  "declares it; this tool applied no geoid model and converted no height.",
                  heights->name,
                  unit_name(height_unit));
  }
  record.zcut = zcut;
  record.filter = options.nearest ? "nearest" : "bilinear";
  record.threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  record.tiles = summary->tiles;
  record.vertices = vertices;
  record.atlases_decoded = summary->atlases_decoded;
  record.texels_decoded = summary->texels_decoded;
  record.covered_pixels = covered;
  record.coverage = coverage;
  record.stats = summary->stats;
  record.seconds_parse = seconds_parse;
  record.seconds_render = seconds_render;
  record.seconds_write = provisional_write;
  record.seconds_total = (seconds_render + seconds_parse) + provisional_write;
  if (sink.stop_requested()) return stopped();

  // 14 and 15. Write.
  // Where a code is known, the .prj is PROJ's own definition of it, the text GIS programs
  // identify by that code; without one, the system as the export or the placement gives it,
  // and the GeoTIFF keys spell it out.
  ProductCrs crs;
  crs.wkt = system_wkt;
  if (code) {
    if (auto text = kestry::epsg_prj_text(*code)) crs.wkt = std::move(*text);
  }
  crs.epsg = record.epsg;
  crs.unit = products_unit;
  if (!crs.epsg && crs.wkt) crs.parts = kestry::projected_parts(*crs.wkt);
  crs.heights = heights;
  const bool keys_name_system = geo_keys(crs.epsg, crs.parts, crs.unit).names_system;
  // A large image takes a while to write, so the stop is asked between its strips too; a
  // stopped write leaves none of this run's files behind.
  auto files =
      write_products(options.output, *rasters, crs, record, [&] { return sink.stop_requested(); });
  if (!files && std::holds_alternative<WriteError::Stopped>(files.error().value)) {
    return std::unexpected(OrthoError{OrthoError::Stopped{true}});
  }
  if (!files) return std::unexpected(OrthoError{std::move(files.error())});
  // Handing gigabytes back to the system takes a moment too: done here, the write clock
  // counts it.
  *rasters = OrthoRasters{};
  const double seconds_write = seconds_since(write_start);
  const double seconds_total = (seconds_parse + seconds_render) + seconds_write;

  // 16. Report. Without an EPSG code the GeoTIFF keys name no coordinate system, and GDAL's
  // GeoTIFF reader does not read the .prj beside them: a GIS then shows an unnamed frame
  // unless the user is told, before the closing lines, how to name it.
  if (!keys_name_system && crs.wkt) sink.line(no_epsg_note(*crs.wkt, options.output));
  if (!keys_name_system && !crs.wkt) sink.line(no_system_note(options.output));
  sink.line(fmt::format(
      "wrote {} file(s); grid {} x {} px, coverage {}%, {} tile(s), parse {}s render {}s write "
      "{}s total {}s",
      files->size(),
      grid->width,
      grid->height,
      kestry::format_fixed(coverage * 100.0, 4),
      summary->tiles,
      kestry::format_fixed(seconds_parse, 2),
      kestry::format_fixed(seconds_render, 2),
      kestry::format_fixed(seconds_write, 2),
      kestry::format_fixed(seconds_total, 2)));
  sink.line(*record.z_disclosure);
  return OrthoResult{std::move(record), std::move(*files)};
}

}  // namespace mesh_ortho
