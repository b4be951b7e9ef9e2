/*
 * Spelling tables that tie enum variants to their text in the JSON. The generic enumeration reader
 * looks up a string's index in one of these arrays and casts it to the enum, so an entry's
 * position matters as much as its spelling: swapping two names would still compile and change what
 * is read. Matching is exact, including case, so "metre" is refused where "Metre" is expected.
 */
#pragma once

// The variant names the manifest writes and reads, in declared order.

#include "base/json_reader.h"

#include <array>
#include <string_view>

namespace kestry::manifest_names {

inline constexpr std::array<std::string_view, 2> LINEAR_UNITS = {"Metre", "UsSurveyFoot"};
inline constexpr std::array<std::string_view, 3> GEOREF_CLASSES = {"A", "B", "C"};
// Separate from GEOREF_CLASSES: an anchor whose class is "B" is refused, though "B" is a name for
// the georeference's own class.
inline constexpr std::array<std::string_view, 4> ANCHOR_CLASSES = {
    "ClassA", "ClassB", "ClassBDegraded", "Refused"};
// The flag tells whether the variant carries a payload. "LocalFrame" may stand as a bare string or
// with null, while a bare "TransverseMercator" is an error.
inline constexpr std::array<JsonVariant, 4> PROJECTIONS = {JsonVariant{"Lcc2sp", true},
                                                           JsonVariant{"Lcc1sp", true},
                                                           JsonVariant{"TransverseMercator", true},
                                                           JsonVariant{"LocalFrame", false}};

inline constexpr std::array<std::string_view, 2> CAMERA_IDS = {"One", "Two"};
inline constexpr std::array<std::string_view, 14> GUARDS = {"G1NullIsland",
                                                            "G2CrsIdentification",
                                                            "G3GridGeodesicPpm",
                                                            "G4ArcLengthRatio",
                                                            "G5CameraCentreRebuild",
                                                            "G6PoslEulerConvention",
                                                            "G7AttitudeLock",
                                                            "G8GeodeticColumnMeaning",
                                                            "G9BasenameCollision",
                                                            "G10LasColourDepth",
                                                            "G11Timing",
                                                            "G12RunIdentity",
                                                            "G13GeoreferencingAnchor",
                                                            "G14DatumProvenance"};
inline constexpr std::array<std::string_view, 3> STATUSES = {"Pass", "Warn", "Trip"};

}  // namespace kestry::manifest_names
