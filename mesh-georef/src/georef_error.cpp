#include "georef_error.h"

#include "base/overload.h"
#include "base/utf8.h"

#include <type_traits>

#include <fmt/format.h>

namespace mesh_georef {

std::string to_text(const ExportError& error) {
  return std::visit(
      kestry::Overload{
          [](const ExportError::Io& e) {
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
            return fmt::format(
                "{}: no .crd in the export, and none given. Without it nothing names the CRS the "
                "operator configured.",
                kestry::display_path(e.folder));
          },
          [](const GeorefError::Zone& e) { return e.text; },
          [](const GeorefError::Geodesy& e) { return e.text; },
          [](const GeorefError::ExportHasCrs& e) {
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
            return std::string("the paired track has no extent: no rotation is determined.");
          },
      },
      error.value);
}

}  // namespace mesh_georef
