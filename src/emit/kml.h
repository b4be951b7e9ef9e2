#pragma once

// The KML document frame shared by gis/cameras.kml and footprints.kml, with its datum and
// altitude disclosure, and the small reader both re-reads use.

#include "geo/tool_error.h"
#include "georef/frame_values.h"
#include "georef/georeference.h"
#include "job/prep_options.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The document text: XML declaration, <kml> in the KML 2.2 namespace, the document's name and
// description (both escaped), the placemark text as given, the closing tags. `choice` is the
// run's resolve_geoid_separation, which the placemarks' altitudes were made with.
[[nodiscard]] std::string kml_document(const Georeference& georeference,
                                       const PrepOptions& options,
                                       const GeoidChoice& choice,
                                       std::string_view name,
                                       std::string_view placemarks);

// The description before escaping: the version, the datum text and the altitude text.
[[nodiscard]] std::string kml_disclosure(const Georeference& georeference,
                                         const PrepOptions& options,
                                         const GeoidChoice& choice);

struct KmlPlacemark {
  std::string name;  // the text of the last non-empty <name>, trimmed, references resolved
  std::vector<std::array<double, 3>> coordinates;
  std::string altitude_mode;  // the last non-empty <altitudeMode>, as the name
  std::array<double, 3> first{};
};

struct KmlDocument {
  std::string description;  // the first non-empty run of a <description> outside a placemark
  std::vector<KmlPlacemark> placemarks;
  std::string root;                           // the root element's local name
  std::optional<std::string> root_namespace;  // the namespace its name is in, when declared
};

// Io when the file cannot be read; Parse (line 0, the tokenizer's message) when it is not
// well-formed XML.
[[nodiscard]] Result<KmlDocument> read_kml_placemarks(const std::filesystem::path& path);
[[nodiscard]] Result<KmlDocument> parse_kml_placemarks(std::string_view text,
                                                       const std::filesystem::path& path);

// The re-read's failure when the root is not <kml> in the KML 2.2 namespace, the one Google
// Earth and the GIS readers key on: in any other namespace they read no placemark at all.
[[nodiscard]] std::optional<std::string> kml_namespace_failure(const KmlDocument& document);

// The re-read's failure when a document does not name its datum.
[[nodiscard]] bool discloses_datum(std::string_view description);
inline constexpr std::string_view NO_DATUM_DISCLOSURE =
    "the <Document><description> carries no datum disclosure; a KML coordinate tuple is WGS84 "
    "by the format's own definition and an undeclared NAD83 value inherits the order-1-to-2-m "
    "CONUS offset R6 exists to forbid (6.6)";

}  // namespace kestry
