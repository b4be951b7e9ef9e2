#pragma once

// The variant names the manifest writes and reads, in declared order.

#include <array>
#include <string_view>

#include "base/json_reader.h"

namespace kestry::manifest_names {

inline constexpr std::array<std::string_view, 2> LINEAR_UNITS = {"Metre", "UsSurveyFoot"};
inline constexpr std::array<std::string_view, 3> GEOREF_CLASSES = {"A", "B", "C"};
inline constexpr std::array<std::string_view, 4> ANCHOR_CLASSES = {
    "ClassA", "ClassB", "ClassBDegraded", "Refused"};
inline constexpr std::array<JsonVariant, 4> PROJECTIONS = {JsonVariant{"Lcc2sp", true},
                                                    JsonVariant{"Lcc1sp", true},
                                                    JsonVariant{"TransverseMercator", true},
                                                    JsonVariant{"LocalFrame", false}};

}  // namespace kestry::manifest_names
