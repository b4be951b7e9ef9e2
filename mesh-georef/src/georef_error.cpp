#include "georef_error.h"

#include <fmt/format.h>

#include <type_traits>

namespace mesh_georef {
namespace {

// Paths are bytes here; shown as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string display(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(s[i++]);
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    std::uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string to_text(const ExportError& error) {
  return std::visit(
      Overload{
          [](const ExportError::Io& e) {
            return fmt::format("{}: {}", display(e.path), e.error.message());
          },
          [](const ExportError::NoMetadata& e) {
            return fmt::format(
                "{}: no Model/metadata.xml - is this a CoPre mesh export directory?",
                display(e.folder));
          },
          [](const ExportError::NoTiles& e) {
            return fmt::format("{}: no OBJ tiles with vertices under Model/OBJ/Data",
                               display(e.folder));
          },
          [](const ExportError::NoGnssLog& e) {
            return fmt::format(
                "{}: no raw GNSS log (*_T.gps) here. It lives beside the job's raw data, usually "
                "1-Raw/<job>/GPS/Rover/, not in the export.",
                display(e.searched));
          },
      },
      error.value);
}

std::string to_text(const GeorefError& error) {
  return std::visit(
      Overload{
          [](const GeorefError::Export& e) { return to_text(e.error); },
          [](const GeorefError::Crd& e) { return e.text; },
          [](const GeorefError::NoCrd& e) {
            return fmt::format(
                "{}: no .crd in the export, and none given. Without it nothing names the CRS the "
                "operator configured.",
                display(e.folder));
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
                display(e.folder));
          },
          [](const GeorefError::PosIRead& e) {
            return fmt::format("{}: {}", display(e.path), e.message);
          },
          [](const GeorefError::GnssRead& e) {
            return fmt::format("{}: {}", display(e.path), e.message);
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
