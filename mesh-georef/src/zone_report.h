#pragma once

#include "base/engine_sink.h"
#include "crd_reader.h"
#include "zone_identify.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mesh_georef {

// What the CRS block published, kept by the caller.
struct CrsReport {
  std::string label;
  std::optional<std::uint32_t> code;  // the asserted number when one was asserted
  std::string wkt;
};

// The CRD block: what the .crd says.
void report_crd(const CrdSystem& crd, kestry::EngineSink& sink);

// The CRS block: the identified grid, its code and WKT in the delivery unit. The error is the
// text shown to the operator; nothing is written then.
[[nodiscard]] std::expected<CrsReport, std::string> report_crs(
    const ZoneMatch& match,
    kestry::GridUnit delivery,
    std::optional<std::uint32_t> asserted_code,
    std::string_view geoid_file,
    kestry::EngineSink& sink,
    bool mesh_declares = false);

}  // namespace mesh_georef
