#include "run_ortho.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "deprecated_declared.h"
#include "ortho_grid.h"
#include "placement.h"
#include "product_crs.h"
#include "products.h"
#include "products_place.h"
#include "render_record.h"
#include "unit_choice.h"

#include <chrono>

#include <fmt/format.h>

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unexpected<OrthoError> refuse(std::string text) {
  return std::unexpected(OrthoError{OrthoError::Refusal{std::move(text)}});
}

std::unexpected<OrthoError> stopped() { return std::unexpected(OrthoError{OrthoError::Stopped{}}); }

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

// A mesh drawn into its rasters, with what the drawing measured.
struct DrawnMesh {
  OrthoRasters rasters;
  RenderSummary summary;
  std::uint64_t vertices = 0;
  double seconds_parse = 0.0;
  double seconds_render = 0.0;
  Clock::time_point write_start;
};

// A mesh declared on a deprecated code is held, over its extent at the run's pixel size, to
// where that code's own definition and its replacements put it.
// The line saying so when the run goes on, with the replacements the numbers may be on; the
// refusal otherwise.
std::expected<std::string, std::string> deprecated_declared_place(const OrthoOptions& options,
                                                                  const ProductsLabel& label,
                                                                  const Bounds& local,
                                                                  const VertexTransform& placed) {
  const auto declared = deprecated_declaration(fmt::format("EPSG:{}", *label.deprecated_code));
  if (!declared) return *label.deprecated_declared;
  // The numbers as they stand, local plus the origin (the declared road places nothing): the
  // tile merger reads the same extent off the same tiles, and says the same of it.
  const kestry::NumbersExtent extent{local.min_x + placed.tx,
                                     local.min_y + placed.ty,
                                     local.max_x + placed.tx,
                                     local.max_y + placed.ty};
  std::optional<std::uint32_t> typed;
  if (options.epsg) typed = *options.epsg;
  if (auto refusal =
          deprecated_place_refusal(*declared, label.numbers_unit, typed, extent, options.gsd)) {
    return std::unexpected(std::move(*refusal));
  }
  return *label.deprecated_declared +
         deprecated_place_offers(*declared, label.numbers_unit, typed, extent, options.gsd);
}

// Parses the tiles, frames the grid over them (refusing a label the extent cannot be in),
// and renders them into the rasters.
std::expected<DrawnMesh, OrthoError> draw_mesh(const OrthoOptions& options,
                                               const OrthoExport& mesh,
                                               const UnitChoice& units,
                                               const Placement& placed,
                                               const ProductsLabel& label,
                                               kestry::LineSink& sink) {
  DrawnMesh drawn;
  const auto parse_start = Clock::now();
  auto tiles = read_tile_meshes(mesh);
  if (!tiles) return std::unexpected(OrthoError{std::move(tiles.error())});
  drawn.seconds_parse = seconds_since(parse_start);
  for (const auto& tile : *tiles) {
    std::size_t faces = 0;
    for (const auto& group : tile.groups) faces += group.faces.size();
    drawn.vertices += tile.vertices.size();
    sink.line(fmt::format("  {}: {} vertices, {} faces", tile.name, tile.vertices.size(), faces));
  }

  const auto local = mesh_bounds(options.bbox, *tiles, units.mesh_unit);
  if (!local) return std::unexpected(local.error());
  auto grid = grid_for(*local, placed.transform, placed.gsd, options.gsd);
  if (!grid) return std::unexpected(OrthoError{std::move(grid.error())});
  if (auto refusal = check_label_place(label, *grid)) return refuse(std::move(*refusal));
  const auto asserted = asserted_units_place(units, *grid);
  if (!asserted) return refuse(asserted.error());
  if (*asserted) sink.line(**asserted);
  if (auto line = code_area_line(label, *grid)) sink.line(*line);
  if (auto refusal = other_code_refusal(label, *grid)) return refuse(std::move(*refusal));
  if (auto line = other_code_line(label, *grid)) sink.line(*line);
  if (label.deprecated_code && label.deprecated_declared) {
    auto line = deprecated_declared_place(options, label, *local, placed.transform);
    if (!line) return refuse(std::move(line.error()));
    sink.line(*line);
  }
  sink.line(grid_line(*grid, products_unit_name(units)));

  // Filling gigabytes of rasters with their initial values is work of the render like drawing
  // into them, so the render clock counts it: the phases printed add up to the run.
  const auto render_start = Clock::now();
  auto rasters = allocate_rasters(*grid);
  if (!rasters) return std::unexpected(OrthoError{std::move(rasters.error())});
  RenderOptions render_options;
  render_options.zcut = placed.zcut;
  render_options.atlas_batch = 4;
  render_options.band_rows = 32;
  render_options.nearest = options.nearest;
  if (sink.stop_requested()) return stopped();
  auto summary = render_tiles(*tiles, placed.transform, *rasters, render_options, sink);
  if (!summary) return std::unexpected(std::move(summary.error()));
  drawn.seconds_render = seconds_since(render_start);
  drawn.write_start = Clock::now();
  drawn.rasters = std::move(*rasters);
  drawn.summary = *summary;
  return drawn;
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

std::optional<std::string> output_prefix_refusal(const OrthoOptions& options) {
  if (auto inside = output_inside_export(options)) return inside;
  if (auto unnamed = output_name_problem(options)) return unnamed;
  return output_folder_missing(options);
}

std::expected<OrthoResult, OrthoError> run_ortho(const OrthoOptions& options,
                                                 kestry::LineSink& sink) {
  if (auto refusal = output_prefix_refusal(options)) return refuse(std::move(*refusal));

  // Read the mesh.
  auto mesh = read_ortho_export(options.input);
  if (!mesh) return std::unexpected(OrthoError{std::move(mesh.error())});
  sink.line(
      fmt::format("{} tile(s) under {}", mesh->tiles.size(), kestry::display_path(mesh->dir)));

  // Decide the system: the units of the mesh and the products, and what names them.
  auto units = decide_units(options, *mesh, sink);
  if (!units) return std::unexpected(std::move(units.error()));
  auto label = decide_products_label(options, *mesh, *units);
  if (!label) return refuse(std::move(label.error()));
  if (label->realisation_replaced) sink.line(*label->realisation_replaced);
  const Placement placed = place_mesh(options, *mesh, *units, sink);

  // Render.
  if (sink.stop_requested()) return stopped();
  auto drawn = draw_mesh(options, *mesh, *units, placed, *label, sink);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  const OrthoGrid& grid = drawn->rasters.grid;

  // Record.
  const RunMeasures measures{drawn->vertices,
                             count_covered(drawn->rasters),
                             drawn->seconds_parse,
                             drawn->seconds_render,
                             seconds_since(drawn->write_start)};
  RenderRecord record = build_render_record(
      options, *mesh, *units, label->code, grid, placed.zcut, drawn->summary, measures);
  record.realisation_replaced = label->realisation_replaced;
  if (sink.stop_requested()) return stopped();

  // Write, labelled. A large image takes a while to write, so the stop is asked between its
  // strips too; a stopped write leaves none of this run's files behind.
  const ProductCrs crs = products_crs(*label, *units);
  disclose_raw_heights(record, crs);
  auto files = write_products(
      options.output, drawn->rasters, crs, record, [&] { return sink.stop_requested(); });
  if (!files && std::holds_alternative<WriteError::Stopped>(files.error().value)) {
    return std::unexpected(OrthoError{OrthoError::Stopped{true}});
  }
  if (!files) return std::unexpected(OrthoError{std::move(files.error())});
  const OrthoGrid written = grid;
  // Handing gigabytes back to the system takes a moment too: done here, the write clock
  // counts it.
  drawn->rasters = OrthoRasters{};
  const double seconds_write = seconds_since(drawn->write_start);
  const double seconds_total = (drawn->seconds_parse + drawn->seconds_render) + seconds_write;

  // Report: how to name the system where the keys do not, then the run's figures.
  if (auto note = unnamed_system_note(crs, options.output, label->other_code)) {
    sink.line(std::move(*note));
  }
  sink.line(fmt::format(
      "wrote {} file(s); grid {} x {} px, coverage {}%, {} tile(s), parse {}s render {}s write "
      "{}s total {}s",
      files->size(),
      written.width,
      written.height,
      kestry::format_fixed(record.coverage * 100.0, 4),
      drawn->summary.tiles,
      kestry::format_fixed(drawn->seconds_parse, 2),
      kestry::format_fixed(drawn->seconds_render, 2),
      kestry::format_fixed(seconds_write, 2),
      kestry::format_fixed(seconds_total, 2)));
  sink.line(*record.z_disclosure);
  // Last, the system the products carry and where they lie, so that a code for the wrong zone
  // shows in the log itself.
  for (std::string& line : products_place_lines(crs, written)) sink.line(std::move(line));
  // A code taken far past its area ends the run with a warning, so that no such run ends as a
  // quiet success.
  if (auto warning = typed_code_warning(*label, written)) sink.line(std::move(*warning));
  if (auto warning = asserted_units_warning(*units, written)) sink.line(std::move(*warning));
  return OrthoResult{record, std::move(*files)};
}

}  // namespace mesh_ortho
