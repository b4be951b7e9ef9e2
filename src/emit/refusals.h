#pragma once

// The checks every carrier writer starts with, and the refusal texts the carriers share.

#include "geo/tool_error.h"
#include "georef/georeference.h"
#include "project/project.h"

#include <span>
#include <string>
#include <string_view>

namespace kestry {

// The first Trip verdict of a guard other than G1NullIsland, as GuardTrip; nothing written.
// A Trip of G1NullIsland alone stops nothing: such a project is class C.
[[nodiscard]] Result<void> check_guards(const Project& project);

// "{label}: this project is class C - ..." (G1).
[[nodiscard]] std::string class_c_refusal(std::string_view label);
// "{label}: this project is class B - ... within {residual_m:.3} m (G2). ...", in the words of
// what the Easting/Northing are: a local frame, or a projected grid the table does not hold.
[[nodiscard]] std::string class_b_refusal(std::string_view label, const Georeference& georeference);

// Refused naming the first frame whose Name holds a character this file cannot carry: one of
// `separators`, a double quote, '/', '\', or a control character (CR, LF, tab and the rest of
// C0, DEL, C1). A row with such a name would break the file or read back as another frame, so
// the carrier writes nothing instead.
[[nodiscard]] Result<void> check_frame_names(std::span<const Frame> frames,
                                             std::string_view label,
                                             std::string_view separators);

// As check_frame_names with no separator, for XML and KML: there a double quote is written as
// &quot; and reads back as itself, so it is no reason to refuse.
[[nodiscard]] Result<void> check_markup_frame_names(std::span<const Frame> frames,
                                                    std::string_view label);

// Refused naming the first frame whose Name is not valid UTF-8. A JSON string escapes every
// control character, so this is the one name a JSON carrier cannot carry.
[[nodiscard]] Result<void> check_frame_names_utf8(std::span<const Frame> frames,
                                                  std::string_view label);

// Refused when the project has no frame of `camera` (an export with one camera folder): that
// camera's file would hold no row, which no tool can use and which reads back as naming no frame.
// `what` names the file kind in the text ("reference file").
[[nodiscard]] Result<void> check_camera_has_frames(const Project& project,
                                                   CameraId camera,
                                                   std::string_view what);

}  // namespace kestry
