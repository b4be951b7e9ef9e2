#pragma once

#include "geo/deprecated_reading.h"
#include "merge_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace objmerge {

// An origin written as three comma-separated numbers.
struct OriginValue {
  std::string text;  // the three trimmed pieces joined with "," (no blanks)
  double x = 0;
  double y = 0;
  double z = 0;
};

// Where the delivery says it is, and what the operator asserted over it.
struct DeliveryMetadata {
  std::filesystem::path searched_from;
  std::optional<std::filesystem::path> metadata_path;
  std::optional<std::string> metadata_srs;  // unescaped, trimmed, never empty
  std::optional<OriginValue> metadata_origin;
  std::optional<OriginValue> asserted_origin;
  // The WKT read from --wkt-file and that file's path.
  std::optional<std::pair<std::string, std::filesystem::path>> asserted_wkt;
  bool apply_origin = false;
  // The tiles' numbers, vertices plus the origin in force (the origin alone where the tiles'
  // extent is not known): read only where the WKT in force names, in its AUTHORITY, a code PROJ
  // finds another system than the text, to say whether they fit that code.
  std::optional<kestry::NumbersExtent> numbers;
};

[[nodiscard]] std::optional<OriginValue> parse_xyz(std::string_view text);

// The text between the first "<name>" and the next "</name>", verbatim; nothing when either
// tag is missing. Attributes or blanks inside the opening tag do not match.
[[nodiscard]] std::optional<std::string_view> xml_element_text(std::string_view text,
                                                               std::string_view name);

// The rectangle of the tiles' vertices (x and y), as the OBJ lines hold them; none when no
// tile holds a vertex. Asked only of a delivery whose <SRS> names a deprecated code.
using LocalExtent = std::function<std::optional<kestry::NumbersExtent>()>;

// Reads metadata.xml beside, one above or two above the tile folder (the first that is a
// regular file) and puts it together with the operator's assertions. An <SRS> that names a
// code EPSG has deprecated is held, over the tiles (`local_extent`, else the origin alone), to
// where its own definition and its replacements put them.
[[nodiscard]] std::expected<DeliveryMetadata, DeliveryError> read_delivery_metadata(
    const std::filesystem::path& tile_folder,
    const std::optional<OriginValue>& srs_origin,
    const std::optional<std::pair<std::filesystem::path, std::string>>& wkt_file,
    bool apply_origin,
    const LocalExtent& local_extent = {});

// The metadata read from the text of a metadata.xml found at `metadata_path`.
[[nodiscard]] std::expected<DeliveryMetadata, DeliveryError> parse_delivery_metadata(
    std::string_view xml, const std::filesystem::path& metadata_path, DeliveryMetadata base);

// The WKT and origin in force: an assertion, else what metadata.xml states.
[[nodiscard]] const std::string* wkt_in_force(const DeliveryMetadata& m);
[[nodiscard]] const OriginValue* origin_in_force(const DeliveryMetadata& m);

[[nodiscard]] std::optional<std::string> missing_metadata_warning(const DeliveryMetadata& m);
[[nodiscard]] std::string obj_header_comment(const DeliveryMetadata& m);
[[nodiscard]] std::string one_line_wkt(std::string_view wkt);
// The EPSG code of the outermost element's AUTHORITY, when it is a quoted EPSG code.
[[nodiscard]] std::optional<std::string> wkt_authority_code(std::string_view wkt);
[[nodiscard]] std::string georef_txt_text(const DeliveryMetadata& m);

// Writes georef.txt and, when a CRS is stated, georef.prj into `out_dir`. When no CRS is
// stated and a georef.prj from an earlier run is there, the file is left alone and the
// returned text is the warning to show.
[[nodiscard]] std::expected<std::optional<std::string>, DeliveryError> write_georef_txt(
    const std::filesystem::path& out_dir, const DeliveryMetadata& m);

}  // namespace objmerge
