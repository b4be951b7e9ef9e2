/*
 * Builds a KML document around placemark text it is given, with a description that states the
 * datum and what the altitudes are, and reads such a document back into placemarks, description
 * and root. The description is put together from a datum part and an altitude part, both chosen
 * from the georeference, the options and the geoid choice. Reading is one pass over tokenizer
 * events with a stack of open elements; an element's text is used when its end tag arrives. Two
 * small checks then judge the parsed result: the root's namespace and the mention of a datum.
 */
#include "emit/kml.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "base/version.h"
#include "base/xml.h"
#include "emit/carrier_csv.h"
#include "georef/frame_values.h"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view KML_NAMESPACE = "http://www.opengis.net/kml/2.2";

// An asserted datum wins and returns at once, so the grid's published name is left out of it.
// Without the assertion the datum stays UNKNOWN even when a grid was identified; the grid only
// adds a note.
std::string datum_text(const Georeference& georeference, const PrepOptions& options) {
  if (options.datum_wgs84) {
    return fmt::format(
        "{}, ASSERTED by --datum wgs84 --i-know at a cost of {}",
        "WGS-84",
        "1 to 2 m in CONUS, unquantified for this capture: NAD83(2011) and WGS84(G2139) differ by "
        "that much and the realisation CoPre ties to is UNCONFIRMED, so the offset cannot be "
        "computed, only disclosed");
  }
  std::string note;
  if (georeference.crs) {
    note = fmt::format(
        " (the identified grid is conventionally published as {}, which is a property of the "
        "grid's registry entry and not a reading of this capture)",
        georeference.crs->label_code_realisation);
  }
  return fmt::format("UNKNOWN{}", note);
}

// What the altitude is, and, where the Height column beside it is not that altitude, a sentence
// of its own saying why.
struct AltitudeText {
  std::string column;
  // Empty when the Height column is itself the altitude written, as there is then nothing to
  // explain.
  std::optional<std::string> height_note;
};

AltitudeText altitude_text(const Georeference& georeference,
                           const PrepOptions& options,
                           const GeoidChoice& choice) {
  // The ellipsoidal option gives a class-A project the same H_Ell wording as class B. This choice
  // has to match the one the placemarks' altitudes were made with, or the description would
  // misstate them.
  if (georeference.georef_class == GeorefClass::B || options.alt_ellipsoidal) {
    // The geodetic writers carry an H_Ell that names the IMU point to the camera centre.
    const bool carried = georeference.geodetic_columns_are_imu && georeference.crs &&
                         !std::holds_alternative<LocalFrame>(georeference.crs->projection);
    std::string column = carried ? "the PosC H_Ell column (ellipsoidal), which on this "
                                   "export is the IMU point's height and is carried to "
                                   "each camera centre with its lever arm"
                                 : "the PosC H_Ell column (ellipsoidal)";
    // A class-B run with the raw capture's separation ships orthometric altitudes.
    if (choice.kind == GeoidChoice::Kind::Applied && choice.measurement) {
      // The earlier wording is placed inside the new one, so a carried IMU height is still named
      // after the separation is taken off. A separation of -31.25 from 12 fixes reads "less the
      // -31.250 m geoid separation" and "the median of its 12 fixes".
      column = fmt::format(
          "orthometric: {}, less the {} m geoid separation the raw capture's rtk.gga publishes "
          "(the median of its {} fixes at the photos' times)",
          column,
          format_fixed(choice.measurement->separation_m, 3),
          choice.measurement->n_fixes);
    }
    // Tested before the general note, so a project on a grid outside the table gets this
    // explanation whatever its class.
    if (georeference.grid_kind == GridKind::OutsideTable) {
      return {column,
              "The Height column beside it is on a projected grid that Kestry's table does not "
              "hold, and Kestry cannot say which height system CoPre wrote there, so it is not "
              "the altitude here"};
    }
    return {column,
            "On a class-B project the Height column is metres "
            "above the start of the walk, not a sea-level height - MEASURED 1124.9479 m of offset "
            "on the corpus class-B primary - so writing it here would claim a sea-level height "
            "that far wrong (R7b)"};
  }
  return {"the PosC Height column (orthometric, R7's single-scalar geoid separation)",
          std::nullopt};
}

std::string local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

bool is_kml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Turns a missing, unreadable or infinite number into NaN, so one bad part does not discard the
// tuple and cannot pass for a real coordinate.
double coordinate_part(std::string_view part) {
  const auto value = parse_double(trim_white_space(part));
  if (!value || !std::isfinite(*value)) return std::numeric_limits<double>::quiet_NaN();
  return *value;
}

// Splits the run at white space into tuples and each tuple at its commas. "1,2,3,4" followed by a
// tab and "5,6,7" gives {1,2,3} and {5,6,7}: a fourth part is ignored, and a part that is absent
// stays NaN. Tuples are appended, so several coordinates elements in one placemark add up.
void append_coordinates(KmlPlacemark& placemark, std::string_view run) {
  std::size_t pos = 0;
  while (pos < run.size()) {
    while (pos < run.size() && is_kml_space(run[pos])) ++pos;
    std::size_t end = pos;
    while (end < run.size() && !is_kml_space(run[end])) ++end;
    if (end == pos) break;
    const std::string_view tuple = run.substr(pos, end - pos);
    pos = end;
    std::array<double, 3> xyz;
    xyz.fill(std::numeric_limits<double>::quiet_NaN());
    std::size_t start = 0;
    // After a trailing comma start equals tuple.size(), which substr still accepts and answers
    // with an empty part.
    for (std::size_t i = 0; i < 3 && start <= tuple.size(); ++i) {
      const std::size_t comma = tuple.find(',', start);
      const std::size_t stop = comma == std::string_view::npos ? tuple.size() : comma;
      xyz[i] = coordinate_part(tuple.substr(start, stop - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    placemark.coordinates.push_back(xyz);
  }
  // The first tuple of the whole placemark, so a later coordinates element does not change it.
  // Without a tuple, first keeps its initial zeros, and an empty coordinates list is what tells
  // this from a real 0,0,0.
  if (!placemark.coordinates.empty()) placemark.first = placemark.coordinates.front();
}

// The root's local name and the namespace its name is in: the default namespace for a name
// without a prefix, else the one its prefix is declared for on the root itself.
std::expected<void, std::string> read_root(std::string_view text,
                                           const xml::XmlEvent& tag,
                                           KmlDocument& document) {
  document.root = local_name(tag.name);
  const auto colon = tag.name.rfind(':');
  const std::string wanted = colon == std::string_view::npos
                                 ? std::string("xmlns")
                                 : "xmlns:" + std::string(tag.name.substr(0, colon));
  // The loop goes on after a match, so an error the reader reports in a later attribute still
  // fails the document. When no attribute matches, root_namespace stays unset, which is different
  // from a namespace declared with an empty value.
  xml::XmlAttributeReader attributes(text, tag);
  for (;;) {
    auto attribute = attributes.next();
    if (!attribute) return std::unexpected(xml::format_xml_error(attribute.error()));
    if (!*attribute) return {};
    if ((*attribute)->name != wanted) continue;
    auto value = xml::unescape((*attribute)->raw_value);
    if (!value) return std::unexpected(std::move(value.error()));
    document.root_namespace = std::move(*value);
  }
}

}  // namespace

std::string kml_disclosure(const Georeference& georeference,
                           const PrepOptions& options,
                           const GeoidChoice& choice) {
  const AltitudeText altitude = altitude_text(georeference, options, choice);
  std::string text =
      fmt::format("Kestry {}: Kestry:Datum={}", KESTRY_VERSION, datum_text(georeference, options));
  text += fmt::format(
      ". The coordinates are written as read and NOT reprojected to WGS84. OGC KML 2.3 section "
      "6.2 declares every coordinate tuple geodetic longitude/latitude with altitude measured "
      "from the WGS84 EGM96 geoid, and the format has no field to declare otherwise, so a viewer "
      "assuming WGS84 inherits the same order-1-to-2-m CONUS offset R6 discloses for EXIF. No "
      "input file of this export names a datum: the LAS CRS, where one exists, carries EPSG 6019 "
      "\"Not specified (based on GRS 1980 ellipsoid)\", and the geodetic columns are the raw RTK "
      "stream from a base station no file identifies. Altitude is {}",
      altitude.column);
  // The separation's unit is the project's: only a US-foot project's altitudes are converted.
  const bool us_feet = georeference.geoid_separation.unit == LinearUnit::UsSurveyFoot;
  // The factor makes 3937 US survey feet exactly 1200 metres. The wording only reports the
  // conversion; the placemarks arrive here with their altitudes already written.
  text += us_feet ? ", converted to metres through the exact rational 1200/3937 and written with "
                    "altitudeMode=absolute."
                  : ", in metres as this metre project's columns give it, and written with "
                    "altitudeMode=absolute.";
  if (altitude.height_note) text += " " + *altitude.height_note + ".";
  text +=
      " CoPre's own <prj>_CameraN.kml writes H_Ell in the project's native linear unit into this "
      "same metres-defined field, which overstates every altitude by 3.2808x on a us-ft project "
      "- 2565 m on the corpus class-B primary";
  text += us_feet ? " - so a customer comparing the two files should expect them to disagree, "
                    "and this is the one that converted."
                  : "; on this metre project neither file has anything to convert.";
  return text;
}

std::string kml_document(const Georeference& georeference,
                         const PrepOptions& options,
                         const GeoidChoice& choice,
                         std::string_view name,
                         std::string_view placemarks) {
  std::string out;
  // Room for the frame and the description beside the placemarks; it only saves reallocations and
  // is no limit.
  out.reserve(placemarks.size() + 2048);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<kml xmlns=\"{}\">\n", KML_NAMESPACE);
  out += "  <Document>\n";
  // Both texts are this program's own, with no control character for the escape to refuse.
  out += fmt::format("    <name>{}</name>\n", xml_escape(name).value());
  // The disclosure holds quotation marks, which become references in the XML. They split the text
  // for the reader, so the datum has to stand ahead of the first of them to fall in the first run.
  out += fmt::format("    <description>{}</description>\n",
                     xml_escape(kml_disclosure(georeference, options, choice)).value());
  // Inserted without escaping, since it is markup already; whoever builds the placemarks must have
  // escaped the names in them.
  out += placemarks;
  out += "  </Document>\n";
  out += "</kml>\n";
  return out;
}

Result<KmlDocument> read_kml_placemarks(const std::filesystem::path& path) {
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_kml_placemarks(*text, path);
}

Result<KmlDocument> parse_kml_placemarks(std::string_view text, const std::filesystem::path& path) {
  KmlDocument document;
  bool have_description = false;
  // Each open element with its own character data so far, references resolved: a name may
  // hold "&amp;" or "&apos;", and the frame it names is the whole text.
  struct Open {
    std::string name;
    std::string text;
    std::string first_run;  // the first non-empty run of text, before or between references
  };
  std::vector<Open> open;
  // Set from a Placemark's start tag to its end tag. Whether it is set decides if a name, a
  // description or coordinates belong to a placemark or to the document around it.
  std::optional<KmlPlacemark> current;
  xml::XmlTokenizer tokenizer(text);
  for (;;) {
    auto event = tokenizer.next();
    if (!event) {
      return std::unexpected(
          ToolError{ToolError::Parse{path, 0, xml::format_xml_error(event.error())}});
    }
    // Holds for the first element only, as root is filled from then on. An empty tag counts too,
    // because a document may consist of a single self-closed root.
    if (open.empty() && document.root.empty() &&
        (event->kind == xml::XmlEventKind::StartTag ||
         event->kind == xml::XmlEventKind::EmptyTag)) {
      if (auto root = read_root(text, *event, document); !root) {
        return std::unexpected(ToolError{ToolError::Parse{path, 0, std::move(root.error())}});
      }
    }
    switch (event->kind) {
      case xml::XmlEventKind::Eof:
        return document;
      case xml::XmlEventKind::StartTag:
        // Prefixes are dropped here, so k:Placemark and Placemark are treated alike; the namespace
        // is judged separately and only for the root.
        open.push_back(Open{local_name(event->name), {}});
        if (open.back().name == "Placemark") current = KmlPlacemark{};
        break;
      case xml::XmlEventKind::EndTag: {
        if (open.empty()) break;
        // Moved out before pop_back destroys the stack entry.
        const Open element = std::move(open.back());
        open.pop_back();
        // Comes before the test for empty text, because a Placemark usually has only child
        // elements and no text of its own. One without a name or coordinates is kept as well.
        if (element.name == "Placemark" && current) {
          document.placemarks.push_back(std::move(*current));
          current.reset();
          break;
        }
        const std::string_view whole = trim_white_space(element.text);
        if (whole.empty()) break;
        // The first description with a usable run wins and later ones are ignored. One made only
        // of references has an empty first_run and leaves the place open for the next.
        if (!current) {
          // The disclosure is looked for in the description's first run only, where Kestry
          // writes it.
          if (element.name == "description" && !have_description && !element.first_run.empty()) {
            document.description = element.first_run;
            have_description = true;
          }
        } else if (element.name == "name") {
          // Elements are matched by name at any depth inside the placemark, and a later non-empty
          // one replaces the value before it.
          current->name = std::string(whole);
        } else if (element.name == "coordinates") {
          append_coordinates(*current, whole);
        } else if (element.name == "altitudeMode") {
          current->altitude_mode = std::string(whole);
        }
        break;
      }
      case xml::XmlEventKind::Text:
        if (open.empty()) break;
        // Text goes to the innermost open element alone, so a parent does not collect the text of
        // its children.
        open.back().text += event->text;
        // A run of white space trims to nothing, so the next run still gets its chance to be the
        // first.
        if (open.back().first_run.empty()) {
          open.back().first_run = std::string(trim_white_space(event->text));
        }
        break;
      case xml::XmlEventKind::EntityRef:
      case xml::XmlEventKind::CharRef:
        // Resolved references join the full text but not first_run. For "A &amp; B" the text
        // becomes "A & B", while first_run stays "A".
        if (!open.empty()) open.back().text += event->resolved;
        break;
      default:
        // A self-closed Placemark therefore adds no placemark and leaves the one being read
        // untouched.
        break;  // empty tags
    }
  }
}

// The prefix plays no part: a root k:kml passes when k is declared for the expected namespace. An
// undeclared namespace is unequal to it and is shown as (none).
std::optional<std::string> kml_namespace_failure(const KmlDocument& document) {
  if (document.root == "kml" && document.root_namespace == KML_NAMESPACE) return std::nullopt;
  return fmt::format(
      "the root element is <{}> in the namespace {} where a KML reader (Google Earth, QGIS) "
      "keys on <kml> in {} and reads nothing from any other; write the package again",
      document.root,
      document.root_namespace ? quote_text(*document.root_namespace) : std::string("(none)"),
      quote_text(KML_NAMESPACE));
}

// Looks for the word in any mix of ASCII upper and lower case, so "Kestry:Datum=" counts. It does
// not ask which datum is named: UNKNOWN is a disclosure too.
bool discloses_datum(std::string_view description) {
  std::string lower(description);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("datum") != std::string::npos;
}

}  // namespace kestry
