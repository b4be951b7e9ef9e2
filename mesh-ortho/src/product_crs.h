#pragma once

#include "geo/authority_code.h"
#include "geo/core_types.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "raster.h"
#include "tiff_writer.h"
#include "unit_choice.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mesh_ortho {

// The WKT the .prj files carry when no georeference places the mesh: the system of the mesh's
// easting and northing in `mesh_unit`, the unit the numbers are in. That is the export's own
// <SRS> WKT; the grid alone of a compound or bound one (a compound "EPSG:n" as well); PROJ's
// definition of n for an <SRS> of "EPSG:n"; and any of these restated in `mesh_unit` when an
// operator's --units says the numbers are in another unit than the system's. None for a local
// frame, or a WKT PROJ cannot read whose unit is not `mesh_unit`.
[[nodiscard]] std::optional<std::string> export_products_wkt(const std::optional<std::string>& srs,
                                                             kestry::GridUnit mesh_unit);

// The code the GeoTIFF keys carry when the operator gives none: the export's own "EPSG:n" when
// it fits a GeoKey and is a grid in `mesh_unit`; none for a WKT and a compound code (whose grid's
// code, where PROJ finds one, the run looks up) and a local frame.
[[nodiscard]] std::optional<std::uint16_t> export_products_code(
    const std::optional<std::string>& srs, kestry::GridUnit mesh_unit);

}  // namespace mesh_ortho

namespace mesh_ortho {

// What the products' system is, for holding a code against it.
struct ProductsSystem {
  kestry::GridUnit unit = kestry::GridUnit::Metre;  // the products' unit
  bool placed = false;             // a georeference carries the mesh onto a grid in `unit`
  std::optional<std::string> wkt;  // the system the numbers are in; none for a local frame
  // For a mesh with no system of its own, where its numbers lie before its tiles are read (its
  // origin): a code a refusal offers is held there, as the next run holds it.
  std::optional<kestry::NumbersExtent> numbers;
};

// How far past a code's area of use the numbers of a mesh with no system of its own may lie and
// still be taken on it, as metadata.xml declaring the code would have them.
using kestry::TYPED_CODE_REACH_M;

// The way a refusal of a code typed for a mesh with no system of its own gives to keep that
// code all the same: the code's own grid, given as the one the mesh stays on, which puts the
// products wherever the code puts the numbers, with the code in the keys. " If the site was
// surveyed on EPSG n all the same, give it as the grid the mesh stays on: --units U --georef 1 0
// 0 0 --georef-unit U --georef-wkt '<n's WKT>' --epsg n."; empty for a code no product carries.
// Numbers in `numbers_unit`, another unit than the grid's, keep it: the way says so, and its
// --georef carries them into the grid's unit by the factor between the two.
[[nodiscard]] std::string keep_code_way(
    std::uint32_t code, std::optional<kestry::GridUnit> numbers_unit = std::nullopt);

// A code for the GeoTIFF keys held against the products' system through PROJ's database: the
// refusal, naming both, of a code that is no projected grid, is in another unit, or is not
// the system `wkt` describes (method, parameters, datum, unit); none when PROJ finds the two
// the same, or when the code is the same grid of the grid table on another datum realisation
// (an operator's correction of the realisation declared); or, for a local frame, when the
// code is a grid in the products' unit (its area is checked once the extent is known).
[[nodiscard]] std::optional<std::string> check_products_code(std::uint32_t code,
                                                             const ProductsSystem& system);

// For products without a system of their own: the refusal of a code the products' extent
// (easting and northing in the code's unit) cannot be on. Either it is the scanner's own frame
// read as that grid's: PROJ places it nowhere, it lies on Null Island or, on a world-wide grid,
// in the sea off it, or its numbers are a scanner's few kilometres round a false origin that
// lies off the code's area. Or it lies further past the code's area than a country carries its
// grid (`TYPED_CODE_REACH_M`): the refusal names the grids that put it inside their own areas
// and inside the code's, each as the --epsg that takes it, and the way to keep the code all the
// same (`keep_code_way`). Nearer, the code is taken as the code metadata.xml declares is. The
// run and the window's code box both ask this; it is safe to ask from any thread (PROJ's
// answers are kept per process, under a lock), and the first far refusal of a code near many
// grids reads each of them once.
[[nodiscard]] std::optional<std::string> check_code_area(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n);

// `check_code_area` for a code typed alone over a mesh whose metadata.xml names no system, so
// that nothing says the unit of its numbers either: they are read in the code's own unit, the
// one it takes them in, and each way the refusal gives carries what the next run needs to take
// it as printed: the --units of each code it offers, and, for a scanner's frame, the choice of
// --units. None where the code takes the numbers so read.
[[nodiscard]] std::optional<std::string> check_code_area_unit_unsaid(
    std::uint32_t code, const kestry::NumbersExtent& x);

// For products without a system of their own taken on `code` though their furthest corner lies
// further past its area of use than a zone is carried past its edge (`kestry::FAR_AREA_M`, and
// up to `TYPED_CODE_REACH_M`): the warning line that ends the run, giving how far, and the codes
// that put the mesh inside their own area and inside `code`'s, where any does, as a refusal
// offers them. The run asks it of the products' extent, the window of the mesh's origin.
[[nodiscard]] std::optional<std::string> typed_code_warning(std::uint32_t code,
                                                            const kestry::NumbersExtent& x);

}  // namespace mesh_ortho

namespace mesh_ortho {

// What names the products' system: the .prj's WKT and the GeoTIFFs' code.
struct ProductsLabel {
  std::optional<std::string> wkt;     // the system of the numbers; none for a local frame
  std::optional<std::uint16_t> code;  // its EPSG code, typed or found; none when none is known
  // The sentence saying that the code typed names another realisation of the datum than the
  // system it labels declares, and replaces it; none when the code is that very system.
  std::optional<std::string> realisation_replaced;
  // The sentence saying that metadata.xml names the system by a code EPSG has deprecated, what
  // replaces it, and what names the products instead; none for any other export.
  std::optional<std::string> deprecated_declared;
  // That code, and the unit the run takes the numbers in: once the extent is known, the run
  // holds the products to where the code's own definition and its replacements put them.
  std::optional<std::uint32_t> deprecated_code;
  kestry::GridUnit numbers_unit = kestry::GridUnit::Metre;
  // The code the export's WKT names in its AUTHORITY where PROJ finds it another system than
  // the text (PROJ's WKT 1 of a grid running south and west has no axes): no product carries
  // it unless --epsg types it, and then only where the numbers fit it.
  std::optional<kestry::OtherSystemCode> other_code;
  bool other_code_typed = false;
};

// The label of a run's products: the placement's system, else the export's own in the numbers'
// unit; the code typed, the placement's, the export's "EPSG:n", else the one PROJ finds for the
// grid, with the sentence saying so when that code replaces the declared realisation. The
// refusal, naming both, of a placement that keeps the numbers under another system, or of a
// code that is not the products' system.
[[nodiscard]] std::expected<ProductsLabel, std::string> decide_products_label(
    const OrthoOptions& options, const OrthoExport& mesh, const UnitChoice& units);

// Once the extent is known, for a mesh whose --units says its numbers are in another unit than
// the grid metadata.xml declares: the refusal, naming both readings, where the numbers fit
// that grid in the declared unit and not in the unit asserted, or in both (with the way for
// each); else the line saying where each reading puts them. None without such a --units.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> asserted_units_place(
    const UnitChoice& units, const OrthoGrid& grid);

// Once the extent is known, for a --units the run takes over a declared grid whose reading in
// the declared unit lies further past the grid's area than a zone is carried (FAR_AREA_M) but
// within `TYPED_CODE_REACH_M`: the warning line that ends the run, as a typed code's does, since
// only the survey says which unit is right; none otherwise.
[[nodiscard]] std::optional<std::string> asserted_units_warning(const UnitChoice& units,
                                                                const OrthoGrid& grid);

// Once the extent is known, for a mesh without a system of its own labelled with a code it lies
// outside the area of use of: the line saying how far past it lies.
[[nodiscard]] std::optional<std::string> code_area_line(const ProductsLabel& label,
                                                        const OrthoGrid& grid);

// `typed_code_warning` over the products' extent, for a mesh without a system of its own
// labelled with a code; none for any other products.
[[nodiscard]] std::optional<std::string> typed_code_warning(const ProductsLabel& label,
                                                            const OrthoGrid& grid);

// Once the extent is known: the refusal of a code a mesh without a system of its own is not
// in, or of one that puts the products on Null Island.
[[nodiscard]] std::optional<std::string> check_label_place(const ProductsLabel& label,
                                                           const OrthoGrid& grid);

// Once the extent is known, for an export whose WKT names another system's code: the refusal
// of products on the text where the numbers fit that code and, read on the text, lie outside
// the code's area of use, with the way for either reading; none otherwise, or with that code
// typed.
[[nodiscard]] std::optional<std::string> other_code_refusal(const ProductsLabel& label,
                                                            const OrthoGrid& grid);

// Once the extent is known, for an export whose WKT names another system's code: the line
// saying so, with where the numbers lie read on that code and, where they fit it, the --epsg
// that takes it; none for any other export.
[[nodiscard]] std::optional<std::string> other_code_line(const ProductsLabel& label,
                                                         const OrthoGrid& grid);

// The products' system as the writer takes it. Where a code is known, the .prj is PROJ's own
// definition of it, the text GIS programs identify by that code; without one, the system as
// the export or the placement gives it, and the GeoTIFF keys spell it out.
[[nodiscard]] ProductCrs products_crs(const ProductsLabel& label, const UnitChoice& units);

// The closing note of products whose GeoTIFF keys name no system, saying how to name it; none
// when the keys name one.
[[nodiscard]] std::optional<std::string> unnamed_system_note(
    const ProductCrs& crs,
    const std::filesystem::path& prefix,
    const std::optional<kestry::OtherSystemCode>& other_code = std::nullopt);

}  // namespace mesh_ortho
