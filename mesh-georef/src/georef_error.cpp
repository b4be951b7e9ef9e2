/*
 * Puts the discovery and georeferencing errors into words. Each to_text visits the error's variant
 * with one lambda per alternative, so a new alternative without a matching lambda does not
 * compile. Some alternatives already carry their sentence and return it unchanged; the others
 * build it from a path, a count or the SRS text. The two helpers above them serve only the case of
 * a missing .crd, where the message has to describe the system that the metadata names.
 */
#include "georef_error.h"

#include "base/overload.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "export_discovery.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"

#include <type_traits>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

// The system an <SRS> names, short enough for a sentence: its code, or the name PROJ reads from
// its WKT.
std::string declared_system_text(std::string_view srs) {
  const std::string_view trimmed = kestry::trim_white_space(srs);
  // Needs at least one character after the prefix, so a bare "EPSG:" is not quoted as if it were a
  // code.
  if (trimmed.size() > 5 && trimmed.substr(0, 5) == "EPSG:") return std::string(trimmed);
  // The SRS text is raw XML, in which the quotes of a WKT may stand as &quot;, so it is unescaped
  // before the name is read from it. If either step fails, the general wording below is used.
  const auto text = kestry::xml::unescape(trimmed);
  const auto name = text ? kestry::wkt_system_name(*text) : std::nullopt;
  if (name) return "\"" + *name + "\"";
  return "given as WKT";
}

// What As scanned labels the products with: the system metadata.xml names, by the code it
// names it with. A code EPSG has deprecated is never written, and its definition only where a
// replacement puts the mesh in the same place: often its numbers are the replacement's.
std::string as_scanned_label_text(std::string_view srs) {
  const std::string_view trimmed = kestry::trim_white_space(srs);
  // Only a text with the EPSG: prefix is checked for deprecation. WKT, or a code that does not
  // parse, leaves this empty and gets the plain sentence at the end.
  const auto code = trimmed.starts_with("EPSG:") ? kestry::parse_epsg_text(trimmed) : std::nullopt;
  if (code && kestry::epsg_deprecation(*code)) {
    return "EPSG has deprecated that code, so As scanned keeps its definition only where a code "
           "that replaces it puts the mesh in the same place, and otherwise says which the "
           "numbers fit";
  }
  return "As scanned labels the products with it";
}

}  // namespace

std::string to_text(const ExportError& error) {
  return std::visit(
      kestry::Overload{
          [](const ExportError::Io& e) {
            // For a file that is not UTF-8 the message comes from the category behind
            // invalid_utf8_error, so it reads like any system error.
            return fmt::format("{}: {}", kestry::display_path(e.path), e.error.message());
          },
          [](const ExportError::NoMetadata& e) {
            return fmt::format(
                "{}: no Model/metadata.xml - is this a CoPre mesh export directory?",
                kestry::display_path(e.folder));
          },
          [](const ExportError::NoTiles& e) {
            return fmt::format("{}: no OBJ tiles with vertices under Model/OBJ/Data",
                               kestry::display_path(e.folder));
          },
          [](const ExportError::NoGnssLog& e) {
            return fmt::format(
                "{}: no raw GNSS log (*_T.gps) here. It lives beside the job's raw data, usually "
                "1-Raw/<job>/GPS/Rover/, not in the export.",
                kestry::display_path(e.searched));
          },
      },
      error.value);
}

std::string to_text(const GeorefError& error) {
  return std::visit(
      kestry::Overload{
          [](const GeorefError::Export& e) { return to_text(e.error); },
          [](const GeorefError::Crd& e) { return e.text; },
          [](const GeorefError::NoCrd& e) {
            // Has to be decided first: the longer message below names the mesh's own system, and
            // an SRS that is empty, "unknown" or "local" has none to name.
            if (names_no_crs(e.srs)) {
              return fmt::format(
                  "{}: no .crd in the export, and none given. Without it nothing names the CRS "
                  "the operator configured.",
                  kestry::display_path(e.folder));
            }
            // The clause from as_scanned_label_text is set into the middle of this sentence, which
            // is why both of its results start so that they can follow "and" and end without a
            // full stop.
            return fmt::format(
                "{}: no .crd in the export or the folder above it, and none given. metadata.xml "
                "names the mesh's own system, {}, and {}; putting the mesh on the ground also "
                "reads the zone the operator configured in CoPre, which only the job's .crd "
                "holds.",
                kestry::display_path(e.folder),
                declared_system_text(e.srs),
                as_scanned_label_text(e.srs));
          },
          [](const GeorefError::Zone& e) { return e.text; },
          [](const GeorefError::Geodesy& e) { return e.text; },
          [](const GeorefError::ExportHasCrs& e) {
            // Quotes the SRS text as it was found, unlike the missing .crd case, which shortens it
            // to a code or a name.
            return fmt::format(
                "this export declares a CRS (<{}>). Its coordinates are already projected and "
                "there is nothing to recover.",
                e.srs);
          },
          [](const GeorefError::NoPosI& e) {
            return fmt::format(
                "{}: no .PosI trajectory, so the local frame cannot be tied to anything.",
                kestry::display_path(e.folder));
          },
          [](const GeorefError::PosIRead& e) {
            return fmt::format("{}: {}", kestry::display_path(e.path), e.message);
          },
          [](const GeorefError::GnssRead& e) {
            return fmt::format("{}: {}", kestry::display_path(e.path), e.message);
          },
          [](const GeorefError::TooFewEpochs& e) {
            return fmt::format(
                "only {} epochs are common to the trajectory and the GNSS log. Is this log from "
                "the same job?",
                e.count);
          },
          [](const GeorefError::NoExtent&) {
            // The explicit std::string is needed because std::visit requires the same return type
            // from every lambda, and a bare literal would give const char*.
            return std::string("the paired track has no extent: no rotation is determined.");
          },
      },
      error.value);
}

}  // namespace mesh_georef
