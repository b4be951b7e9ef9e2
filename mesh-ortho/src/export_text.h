#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geo/core_types.h"

namespace mesh_ortho {

// The text between the first "<name>" (written without attributes) and the next "</name>",
// verbatim; absent when either tag is missing.
[[nodiscard]] std::optional<std::string_view> xml_element_text(std::string_view text,
                                                                std::string_view name);

// The quoted name of the last UNIT[" element of a WKT text (WKT 1 UNIT and WKT 2
// LENGTHUNIT alike); absent when there is none or the last one has no closing quote.
[[nodiscard]] std::optional<std::string> wkt_linear_unit(const std::optional<std::string>& wkt);

// The quoted name that opens a WKT text, such as "NAD83 / UTM zone 10N" of PROJCS["NAD83 / UTM
// zone 10N",...; absent when the text does not open with an element and its quoted name.
[[nodiscard]] std::optional<std::string> wkt_crs_name(std::string_view wkt);

// The code of an <SRS> that names a registered system as "EPSG:n" rather than as WKT, as
// CoPre writes one (the prefix in any letter case, blanks around it allowed); none otherwise.
[[nodiscard]] std::optional<std::uint32_t> srs_epsg_code(const std::optional<std::string>& srs);

// A unit name such as "metre", "US_survey_foot" or "International Feet".
[[nodiscard]] std::optional<kestry::GridUnit> parse_linear_unit_name(std::string_view name);

}  // namespace mesh_ortho
