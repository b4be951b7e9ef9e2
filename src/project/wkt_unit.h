#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// The name of the last UNIT element of a WKT text: the text between the double quotes that
// follow the last `UNIT["` (the tail of LENGTHUNIT[" and ANGLEUNIT[" counts too). Nothing when
// there is no such element, or when the last one found has no closing quote. In a WKT 1
// projected system the geographic part's angular unit comes first, so this is the linear unit.
[[nodiscard]] std::optional<std::string> wkt_linear_unit_name(std::string_view wkt);

}  // namespace kestry
