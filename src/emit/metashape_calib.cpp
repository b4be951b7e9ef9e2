/*
 * Writes a camera's fisheye calibration as Metashape XML and checks such a file against the
 * expected calibration. The writer looks up the camera's record, refuses unusable input, builds
 * the whole text in memory and then hands it to the package file writer. The re-read flattens the
 * XML into a map from element name to text and compares its entries with values derived again from
 * the record. Both directions share the same principal-point conversion, so a change to it moves
 * the written and the expected values together. Differences are collected as failures in the
 * check, while an unreadable or malformed file is returned as an error.
 */
#include "base/number_text.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "emit/carrier_csv.h"
#include "emit/lens_fit.h"
#include "emit/metashape.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/reread_numbers.h"
#include "georef/frame_values.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "metashape/calib_Cn.xml";

// The result points into the given vector, so it lasts only as long as that vector does and stays
// unmoved. With a repeated index the first record wins; null means the camera is absent.
const Camera* find_camera(const std::vector<Camera>& cameras, CameraId id) {
  for (const Camera& camera : cameras) {
    if (camera.index == id) return &camera;
  }
  return nullptr;
}

// Metashape keeps the principal point as an offset from the image centre, measured from the
// middle of the top-left pixel.
double metashape_offset(double c, std::uint32_t size) {
  // With c = 1999.5 and size = 4000 this gives 2000 - 2000 = 0, the exact centre. The size becomes
  // a double before halving, so an odd size keeps its half pixel.
  return (c + 0.5) - static_cast<double>(size) * 0.5;
}

// For the same c = 1999.5 and size = 4000 this gives -0.5. It serves the explanatory note in the
// file and the re-read's test for that spelling; the emitted cx and cy do not use it.
double refuted_offset(double c, std::uint32_t size) { return c - static_cast<double>(size) * 0.5; }

// Element name to the text it holds; a later text of the same element replaces an earlier one.
Result<std::map<std::string, std::string, std::less<>>> element_texts(
    std::string_view document, const std::filesystem::path& path) {
  // std::less<> lets the map be searched with a string_view, without building a string for the
  // lookup.
  std::map<std::string, std::string, std::less<>> texts;
  // Stack of elements not yet closed; its back is the element that owns the current text.
  std::vector<std::string_view> open;
  xml::XmlTokenizer tokenizer(document);
  std::string node;  // one text node: character data and the references inside it
  bool in_node = false;
  // Stores the gathered text under the innermost open element and resets the buffer. Text outside
  // the root has no owner and is dropped. If unescaping fails the raw spelling is kept, so the
  // comparison later sees what the file holds.
  auto close_node = [&] {
    if (in_node && !open.empty()) {
      auto unescaped = xml::unescape(node);
      texts[std::string(open.back())] = unescaped ? std::move(*unescaped) : node;
    }
    node.clear();
    in_node = false;
  };
  for (;;) {
    auto event = tokenizer.next();
    if (!event) {
      return fail(ToolError::Parse{path, 0, xml::format_xml_error(event.error())});
    }
    switch (event->kind) {
      case xml::XmlEventKind::Text:
        // Appended rather than assigned, because a reference in the middle splits one text into
        // several events: "a&amp;b" arrives as text, reference, text and is stored as "a&b".
        node += event->text;
        in_node = true;
        break;
      case xml::XmlEventKind::EntityRef:
      case xml::XmlEventKind::CharRef:
        // The reference's own spelling, so the node unescapes as one text.
        node += '&';
        node += event->name;
        node += ';';
        in_node = true;
        break;
      case xml::XmlEventKind::StartTag:
        // Must run before the push: the pending text stands in front of the new tag and so belongs
        // to the parent. Indentation in front of <projection> is thus stored under "calibration",
        // where no check looks.
        close_node();
        open.push_back(event->name);
        break;
      case xml::XmlEventKind::EndTag:
        // Must run before the pop, while the element that owns the text is still on the stack.
        close_node();
        if (!open.empty()) open.pop_back();
        break;
      case xml::XmlEventKind::EmptyTag:
        // An empty tag ends the parent's text but stores no entry for itself, so <k1/> later
        // counts as a missing k1.
        close_node();
        break;
      case xml::XmlEventKind::Eof:
        close_node();
        return texts;
    }
  }
}

}  // namespace

// Expects fx to have passed check_focal_lengths, since the closing note divides by it. The numbers
// go through the shared text formatters, not through fmt's own number formatting.
std::string metashape_calib_text(const Camera& camera) {
  const Kb4& k = camera.calib;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calibration>\n";
  text += "  <projection>fisheye</projection>\n";
  text += fmt::format("  <width>{}</width>\n", format_uint(camera.width));
  text += fmt::format("  <height>{}</height>\n", format_uint(camera.height));
  // The format has a single focal length, and fx fills it. fy appears in the second note only,
  // together with its relative distance from fx.
  text += fmt::format("  <f>{}</f>\n", format_float_text(k.fx));
  text += fmt::format("  <cx>{}</cx>\n", format_float_text(metashape_offset(k.cx, camera.width)));
  text += fmt::format("  <cy>{}</cy>\n", format_float_text(metashape_offset(k.cy, camera.height)));
  // Element names count from 1 and the array from 0, so k.k[0] becomes <k1>.
  for (std::size_t i = 0; i < 4; ++i) {
    text += fmt::format("  <k{0}>{1}</k{0}>\n", i + 1, format_float_text(k.k[i]));
  }
  text += fmt::format(
      "  <!-- Principal point: Metashape's image coordinate system has its origin in the middle "
      "of the top-left pixel, at (0.5, 0.5), and stores cx/cy as an offset from the image "
      "centre, so cx_ms = cx + 0.5 - w/2 (DOCUMENTED, Metashape 2.1.2 help Appendix D; MEASURED "
      "through three independent Agisoft code paths). CoPre {} gives cx = {}, cy = {}. The cx - "
      "w/2 form, which would be {} / {}, is half a pixel short and is REFUTED, not an "
      "alternative: 0.5 px is 0.0378 deg at theta 85, i.e. 2.0 mm of ground at 3 m. -->\n",
      calibration_file_name(camera.index),  // "Camera1Param.txt": nothing to escape
      format_float_text(k.cx),
      format_float_text(k.cy),
      format_float_text(refuted_offset(k.cx, camera.width)),
      format_float_text(refuted_offset(k.cy, camera.height)));
  text += fmt::format(
      "  <!-- Kannala-Brandt, CoPre DistorType=3: r(theta) = f * (theta + k1 theta^3 + k2 "
      "theta^5 + k3 theta^7 + k4 theta^9), theta in radians. fx = {}, fy = {}, |fx - fy| / fx = "
      "{}. Read from this unit's own file; no built-in profile ships with Kestry, because f, cx, "
      "cy and k1..k4 differ per unit (MEASURED, 4.2). Set this calibration BEFORE importing "
      "camera positions and fix it: an import that finds no calibration resets the sensor to "
      "Metashape's EXIF default f = 4902.903 and the project still looks complete (MEASURED, "
      "7.2). -->\n",
      format_float_text(k.fx),
      format_float_text(k.fy),
      format_float_text(std::fabs(k.fx - k.fy) / k.fx));
  text += "</calibration>\n";
  return text;
}

Result<std::vector<std::filesystem::path>> write_metashape_calib(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root) {
  const Project& project = context.project;
  // The guards, the camera lookup and the focal-length check come before the file is written, so a
  // refusal from any of them leaves no calibration file behind from this call.
  if (auto ok = check_guards(project); !ok) return std::unexpected(std::move(ok.error()));
  const Camera* record = find_camera(project.cameras, camera);
  if (record == nullptr) {
    return fail(ToolError::Refused{
        fmt::format("{}: the export carries no {}, so no calibration exists to write",
                    format_camera_id(camera),
                    calibration_file_name(camera))});
  }
  if (auto ok = check_focal_lengths(LABEL, *record); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::string name = camera == CameraId::Camera1 ? "calib_C1.xml" : "calib_C2.xml";
  auto path = write_package_file(package_root / "packages" / "metashape" / name,
                                 metashape_calib_text(*record));
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<std::filesystem::path>{std::move(*path)};
}

Result<CarrierCheck> reread_metashape_calib(const ExpectedFrames& expected,
                                            const std::filesystem::path& path,
                                            CameraId camera) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  // The expected calibration comes from the record, not from the file. Without one there is
  // nothing to compare, so the check ends with a failure before the file is opened.
  const Camera* record = find_camera(expected.cameras, camera);
  if (record == nullptr) {
    push_failure(check,
                 fmt::format("this package carries no {} calibration to check {} against, so the "
                             "file is unverified rather than verified",
                             format_camera_id(camera),
                             display_path(path)));
    finish_check(check);
    return check;
  }
  auto document = read_text_strip_bom(path);
  if (!document) return std::unexpected(std::move(document.error()));
  auto texts = element_texts(*document, path);
  if (!texts) return std::unexpected(std::move(texts.error()));

  // Null means the element had no stored text. The pointer leads into texts, which outlives its
  // uses here.
  auto text_of = [&](std::string_view name) -> const std::string* {
    auto it = texts->find(name);
    return it == texts->end() ? nullptr : &it->second;
  };
  const std::string* projection = text_of("projection");
  if (projection == nullptr || *projection != "fisheye") {
    push_failure(check,
                 fmt::format("<projection> is {} where CoPre DistorType=3 is Kannala-Brandt and "
                             "Metashape's name for it is 'fisheye'; any other value silently "
                             "re-parameterises the lens",
                             quote_text(projection == nullptr ? std::string_view() : *projection)));
  }

  const Kb4& k = record->calib;
  // The expected numbers, in the file's order. "f" is compared with fx and the offsets use the
  // writer's own conversion, so this table and metashape_calib_text must change together.
  const std::pair<std::string_view, double> values[] = {
      {"width", static_cast<double>(record->width)},
      {"height", static_cast<double>(record->height)},
      {"f", k.fx},
      {"cx", metashape_offset(k.cx, record->width)},
      {"cy", metashape_offset(k.cy, record->height)},
      {"k1", k.k[0]},
      {"k2", k.k[1]},
      {"k3", k.k[2]},
      {"k4", k.k[3]},
  };
  for (const auto& [name, value] : values) {
    const std::string* text = text_of(name);
    if (text == nullptr) {
      push_failure(check,
                   fmt::format("<{}> is missing; an import that finds no calibration resets the "
                               "sensor to Metashape's EXIF default f = 4902.903 and the project "
                               "still looks complete (MEASURED, 7.2)",
                               name));
      // A missing element is not counted in records_checked; a complete file counts nine, since
      // <projection> is checked apart.
      continue;
    }
    ++check.records_checked;
    check_json_number(check, fmt::format("<{}>", name), *text, value);
  }

  // A second look at cx and cy that tells why a value is off. The comparison above would report a
  // number; this one recognises the half-pixel mistake.
  const struct {
    std::string_view name;
    double c;
    std::uint32_t size;
  } offsets[] = {{"cx", k.cx, record->width}, {"cy", k.cy, record->height}};
  for (const auto& o : offsets) {
    const std::string* text = text_of(o.name);
    if (text == nullptr) continue;
    auto v = parse_finite_number(*text);
    // Missing or unparsable text is passed over here because the loop above has already handled
    // it.
    if (!v) continue;
    const double to_refuted = std::fabs(*v - refuted_offset(o.c, o.size));
    const double to_written = std::fabs(*v - metashape_offset(o.c, o.size));
    // Nearest form wins. With c = 2010 and size = 4000 the emitted offset is 10.5 and the other is
    // 10: a file value of 10.2 is 0.2 from the latter and 0.3 from the former, so it fails. A tie
    // at 10.25 does not fail here.
    if (to_refuted < to_written) {
      push_failure(check,
                   fmt::format("<{}> is {}, which is the REFUTED cx - w/2 spelling rather than "
                               "the emitted cx + 0.5 - w/2; half a pixel is 2.0 mm of ground at 3 "
                               "m (4.2)",
                               o.name,
                               failure_number(*v)));
    }
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
