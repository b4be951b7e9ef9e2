/*
 * Turns the renderer's error values into one-line messages. The errors nest two deep:
 * ortho_error_message opens the outer variant, hands mesh, atlas, grid and write errors to the
 * to_text overload for their type, and words the remaining cases itself. Each visit lists its
 * alternatives one by one with no catch-all, so an alternative added to a variant stops the build
 * until it is given a text. The functions only read their argument and keep no state.
 */
#include "ortho_error.h"

#include "base/number_text.h"
#include "base/overload.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

// Shared by WriteError::Stopped and OrthoError::Stopped with while_writing set, so a stop during
// writing reads the same whichever type carries it.
constexpr const char* STOPPED_WHILE_WRITING =
    "the run was stopped while it wrote its products; the files it had written were removed, so "
    "none is left half-made";

}  // namespace

std::string bounds_debug_text(const Bounds& b) {
  // Doubled braces are fmt's escape for literal ones. The debug float form keeps a decimal on
  // whole numbers, 10.0 rather than the 10 that format_shortest gives elsewhere.
  return fmt::format("Bounds {{ min_x: {}, min_y: {}, max_x: {}, max_y: {} }}",
                     kestry::format_debug_float(b.min_x),
                     kestry::format_debug_float(b.min_y),
                     kestry::format_debug_float(b.max_x),
                     kestry::format_debug_float(b.max_y));
}

std::string to_text(const AtlasError& error) {
  return std::visit(
      kestry::Overload{
          [](const AtlasError::AtlasRead& e) {
            return fmt::format("cannot read {}: {}", kestry::display_path(e.path), e.error);
          },
          [](const AtlasError::AtlasDecode& e) {
            return fmt::format("{}: JPEG decode failed: {}", kestry::display_path(e.path), e.message);
          },
          [](const AtlasError::AtlasSize& e) {
            // Both byte counts come from the error and are not worked out here; at three bytes a
            // pixel, 4 x 2 px needs 24.
            return fmt::format(
                "atlas of {} x {} px needs {} RGB bytes, got {}", e.width, e.height, e.needed, e.got);
          },
      },
      error.value);
}

std::string to_text(const GridError& error) {
  return std::visit(
      kestry::Overload{
          [](const GridError::BadGsd& e) {
            return fmt::format("the GSD must be a positive finite number of metres, got {}",
                               kestry::format_shortest(e.gsd_m));
          },
          [](const GridError::BadBounds& e) {
            return fmt::format("the bounding box {} is empty, inverted or not finite",
                               bounds_debug_text(e.bounds));
          },
          [](const GridError::GridSize& e) {
            // Width and height are doubles because a refused grid may be too large for the integer
            // fields of OrthoGrid. The limit applies to their product, not to either side.
            return fmt::format("a grid of {} x {} px is outside 1..={} pixels; tile the site",
                               kestry::format_shortest(e.width),
                               kestry::format_shortest(e.height),
                               e.limit);
          },
          [](const GridError::RasterAlloc& e) {
            return fmt::format("the raster needs {} bytes, which could not be allocated", e.bytes);
          },
      },
      error.value);
}

std::string to_text(const WriteError& error) {
  return std::visit(
      kestry::Overload{
          [](const WriteError::Write& e) {
            return fmt::format("cannot write {}: {}", kestry::display_path(e.path), e.error);
          },
          [](const WriteError::TiffEncode& e) {
            return fmt::format("{}: TIFF encode failed: {}", kestry::display_path(e.path), e.message);
          },
          [](const WriteError::JsonEncode& e) {
            return fmt::format("{}: JSON encode failed: {}", kestry::display_path(e.path), e.message);
          },
          [](const WriteError::Stopped&) { return std::string(STOPPED_WHILE_WRITING); },
      },
      error.value);
}

std::string ortho_error_message(const OrthoError& error) {
  return std::visit(
      kestry::Overload{
          [](const MeshReadError& e) { return to_text(e); },
          [](const AtlasError& e) { return to_text(e); },
          [](const GridError& e) { return to_text(e); },
          [](const WriteError& e) { return to_text(e); },
          [](const OrthoError::NoVertices&) {
            // mesh_bounds gives this error only when no --bbox was passed, which is why passing
            // one is offered as a way on.
            return std::string("the export has no vertices; pass --bbox or check the tiles");
          },
          [](const OrthoError::Stopped& e) {
            // The lambdas of one visit must all return the same type, so the literals are wrapped
            // in std::string to match the to_text results.
            return std::string(e.while_writing ? STOPPED_WHILE_WRITING
                                               : "the run was stopped before it wrote anything");
          },
          [](const OrthoError::Refusal& e) { return e.text; },
      },
      error.value);
}

bool is_unit_refusal(const OrthoError& error) {
  // get_if yields null when another alternative is held, so errors other than a Refusal answer
  // false without throwing, as does a Refusal whose unknown_unit is unset.
  const auto* refusal = std::get_if<OrthoError::Refusal>(&error.value);
  return refusal != nullptr && refusal->unknown_unit;
}

}  // namespace mesh_ortho
