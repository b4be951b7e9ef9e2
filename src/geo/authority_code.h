#pragma once

// A WKT text that names its system by an EPSG code PROJ finds another system than the text.
// PROJ's own WKT 1 of a grid whose axes are not east and north (S-JTSK / Krovak's southing and
// westing, Gusterberg's Cassini grid) leaves the AXIS elements out and keeps the AUTHORITY:
// GDAL and PROJ read the text as a grid running east and north, and the code as the grid EPSG
// defines, hundreds of kilometres apart. A product, .prj or georef file that carries the code
// has a GIS read the one where the numbers are on the other. The renderer and the tile merger
// both take this one answer, in these words, and add the ways on in their own options.

#include "geo/core_types.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

struct OtherSystemCode {
  std::uint32_t code = 0;
  std::string name;  // PROJ's name of the code, e.g. "S-JTSK / Krovak"
  // What sets the code's grid apart from the text's, the code's first.
  std::vector<SystemDifference> differences;
  bool axisless = false;  // the text writes no AXIS element
};

// The EPSG code the AUTHORITY or ID of a text's grid (a compound system's horizontal part, a
// bound system's base) or of the whole system names, where PROJ finds that code another
// system than the element that carries it; none where PROJ finds them one, the text names no
// code or a deprecated one (read as its replacement, which has its own road), or PROJ cannot
// read the text.
[[nodiscard]] std::optional<OtherSystemCode> wkt_names_other_code(std::string_view wkt);

// Every code the text's grid and whole system name that PROJ finds another system than the
// element carrying it, the grid's first.
[[nodiscard]] std::vector<std::uint32_t> wkt_other_system_codes(std::string_view wkt);

// Whether a text writes any AXIS element: PROJ's WKT 1 of a grid with an EPSG code leaves them
// all out.
[[nodiscard]] bool wkt_has_axis(std::string_view wkt);

// `wkt` without the identifiers that would have a GIS read another system than the text: those
// carrying a code EPSG has deprecated, at any depth (`wkt_without_deprecated_ids`), and those of
// a system element naming a code `wkt_other_system_codes` finds. The rest stays as written, but
// for a text without axes that named another system's code: PROJ and GDAL match a grid without
// axes to a code as if its axes were the code's, so PROJ writes it out again as WKT 1 with the
// axes it is read with, as it writes a grid it knows no code for.
[[nodiscard]] std::string wkt_without_misleading_ids(std::string_view wkt);

// The code in force that is the very system of the grid a text describes, once the identifiers
// that would have a GIS read another system are set aside (`wkt_without_misleading_ids`):
// PROJ's WKT 1 of 5513 without axes is 5514's system. PROJ proposes codes by the text's name
// first, and a text bearing another code's name finds that code alone, so each code in force
// of the text's projection method is held to it in turn. None where no code is that system.
[[nodiscard]] std::optional<std::uint32_t> text_system_code(std::string_view wkt);

// The text as the way for numbers truly on it gives it: `wkt_without_misleading_ids`, its axes
// written out, under its name followed by " (easting, northing)" where it had none. Under the
// code's own name PROJ would find only that code for it; under this one, the code in force that
// is its very system (5514 for PROJ's WKT 1 of 5513). None where PROJ writes no axes for it.
[[nodiscard]] std::optional<std::string> text_with_axes_written_out(std::string_view wkt);

// "its axes run easting, northing, where EPSG 5513's run southing, westing (...)": what sets
// the text apart from the code, each difference the text's first, `whose` naming the code's
// ("EPSG 5513's", "the code's").
[[nodiscard]] std::string other_code_differences_text(const OtherSystemCode& other,
                                                      std::string_view whose);

// "The WKT names its system EPSG 5513 (S-JTSK / Krovak) in its AUTHORITY, but PROJ finds the
// text another system: its axes run easting, northing, where EPSG 5513's run southing, westing
// ...": why no file names the system by that code. `text` names the WKT in the sentence ("the
// export's WKT", "this delivery's WKT").
[[nodiscard]] std::string other_code_text(const OtherSystemCode& other, std::string_view text);

// The mesh's numbers read on the code named: whether they fit its area of use (as a zone is
// carried past its edge) and where they land, in words to follow "Read on EPSG n, the mesh".
// `unit` is the unit the numbers are in.
[[nodiscard]] DeprecatedReading numbers_on_named_code(const OtherSystemCode& other,
                                                      GridUnit unit,
                                                      const NumbersExtent& extent);

}  // namespace kestry
