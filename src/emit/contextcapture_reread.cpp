/*
 * Reads a blocks.xml back and measures how far its photos stray from the frames they should
 * describe. A single pass over the XML events collects each photo's Id, name, centre, rotation and
 * photogroup camera, and a second, short pass judges the root element. Each photo is then matched
 * to an expected frame, by name first and by Id second, and its position and rotation are compared
 * with that frame. An unreadable or malformed file returns an error, whereas wrong content is
 * gathered as failures in the CarrierCheck, so one run can report several problems. The tally sees
 * each matched frame and must be reported after the loop, before the check is finished.
 */
#include "base/utf8.h"
#include "base/xml.h"
#include "emit/carrier_csv.h"
#include "emit/contextcapture.h"
#include "emit/frame_rows.h"
#include "emit/position_space.h"
#include "emit/reread_numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "contextcapture/blocks.xml";
// Rounding in double arithmetic leaves errors of around 1e-16 in the products, so this bar admits
// entries written in full but not entries cut to a few decimals.
constexpr double ORTHONORMAL_LIMIT = 1e-14;

// What one <Photo> holds, with each value optional so that an absent or unparsable number stays
// distinct from a zero.
struct BlockPhoto {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::array<std::optional<double>, 3> centre;
  std::array<std::optional<double>, 9> rotation;
  std::optional<CameraId> photogroup_camera;

  // All three coordinates or nothing: a centre lacking one of them is reported as missing, not
  // compared with a made-up value.
  [[nodiscard]] std::optional<std::array<double, 3>> complete_centre() const {
    if (!centre[0] || !centre[1] || !centre[2]) return std::nullopt;
    return std::array<double, 3>{*centre[0], *centre[1], *centre[2]};
  }
  [[nodiscard]] std::optional<std::array<double, 9>> complete_rotation() const {
    std::array<double, 9> m{};
    for (std::size_t i = 0; i < 9; ++i) {
      if (!rotation[i]) return std::nullopt;
      m[i] = *rotation[i];
    }
    return m;
  }
};

// An unsigned decimal with an optional leading '+': digits only, no overflow.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed first. A lone "+" then leaves
  // an empty text and is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what can still fail here is overflow: 18446744073709551616,
  // one past the largest 64-bit value, gives no Id.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_value(std::string_view text) {
  auto value = parse_finite_number(text);
  return value ? std::optional<double>(*value) : std::nullopt;
}

// The photogroup names the writer gives: "ZO7 Camera1", "ZO7 Camera2".
std::optional<CameraId> photogroup_camera(std::string_view name) {
  if (name == "ZO7 Camera1") return CameraId::Camera1;
  if (name == "ZO7 Camera2") return CameraId::Camera2;
  return std::nullopt;
}

// Sorts a text by the name of its innermost element alone, without looking at the parent. Names
// not listed here are ignored, and a value that does not parse leaves its slot empty.
void take_text(BlockPhoto& photo, std::string_view element, std::string_view text) {
  if (element == "x" || element == "y" || element == "z") {
    photo.centre[static_cast<std::size_t>(element[0] - 'x')] = parse_value(text);
  } else if (element == "Id") {
    photo.id = parse_id(text);
  } else if (element == "ImagePath" || element == "Name") {
    // The first of the two elements wins, so a later <Name> does not replace the path already
    // taken.
    if (!photo.name) photo.name = std::string(text);
  } else if (element.size() == 4 && element.starts_with("M_") && element[2] >= '0' &&
             element[2] <= '2' && element[3] >= '0' && element[3] <= '2') {
    // The digits are row and column of a row-major matrix: M_21 goes to 2 * 3 + 1 = 7.
    const auto r = static_cast<std::size_t>(element[2] - '0');
    const auto c = static_cast<std::size_t>(element[3] - '0');
    photo.rotation[r * 3 + c] = parse_value(text);
  }
}

// Walks the document once with a stack of open element names. A tokenizer error discards the
// photos read so far, so callers never see a partial list.
Result<std::vector<BlockPhoto>> read_photos(std::string_view document,
                                            const std::filesystem::path& path) {
  std::vector<BlockPhoto> photos;
  std::optional<BlockPhoto> open_photo;
  std::optional<CameraId> group_camera;
  std::vector<std::string_view> open;
  xml::XmlTokenizer tokenizer(document);
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(ToolError::Parse{path, 0, xml::format_xml_error(event.error())});
    switch (event->kind) {
      case xml::XmlEventKind::StartTag:
        open.push_back(event->name);
        if (event->name == "Photo") {
          open_photo.emplace();
        } else if (event->name == "Photogroup") {
          // Forgetting the previous group's camera keeps a photogroup without a known name from
          // inheriting it.
          group_camera.reset();
        }
        break;
      case xml::XmlEventKind::EndTag:
        if (!open.empty()) open.pop_back();
        if (event->name == "Photo" && open_photo) {
          // The camera is stamped when the photo closes, so the group's <Name> has to come before
          // its photos, or they are left without a camera and cannot be matched by Id.
          open_photo->photogroup_camera = group_camera;
          photos.push_back(std::move(*open_photo));
          open_photo.reset();
        }
        break;
      case xml::XmlEventKind::Text: {
        const std::string_view text = trim_white_space(event->text);
        // While a photo is open its texts go to that photo, so a <Name> inside it is never taken
        // for the photogroup's. Outside a photo, coordinates such as those of <PrincipalPoint> are
        // ignored.
        if (open_photo) {
          if (!open.empty()) take_text(*open_photo, open.back(), text);
        } else if (open.size() >= 2 && open.back() == "Name" &&
                   open[open.size() - 2] == "Photogroup") {
          group_camera = photogroup_camera(text);
        }
        break;
      }
      case xml::XmlEventKind::Eof:
        return photos;
      // Self-closing elements end up here: they have no text and no end tag, so pushing them would
      // unbalance the stack.
      default:
        break;
    }
  }
}

// The largest entry of M^T M - I, from the columns of the row-major M.
double orthonormality_error(const std::array<double, 9>& m) {
  // The dot product of columns a and b. The product matrix is symmetric, so the six pairs with a
  // <= b cover all nine entries.
  auto dot = [&](std::size_t a, std::size_t b) {
    return m[a] * m[b] + m[3 + a] * m[3 + b] + m[6 + a] * m[6 + b];
  };
  const double parts[] = {std::fabs(dot(0, 0) - 1.0),
                          std::fabs(dot(0, 1)),
                          std::fabs(dot(0, 2)),
                          std::fabs(dot(1, 1) - 1.0),
                          std::fabs(dot(1, 2)),
                          std::fabs(dot(2, 2) - 1.0)};
  double e = 0.0;
  for (double part : parts) raise_worst(e, part);
  return e;
}

// The shortest digits in exponent form without '+' or leading exponent zeros: 1e-14,
// 2.220446049250313e-16.
std::string shortest_exponent(double x) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  std::string text(buffer, end);
  const std::size_t e = text.find('e');
  // Infinity and NaN are printed without an exponent and are returned as they are.
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // std::to_chars writes at least two exponent digits, so 2e-07 becomes 2e-7. An exponent of only
  // zeros becomes a single 0.
  const std::size_t digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return mantissa + "e" + sign + exponent;
}

// What ContextCapture keys on before it reads a photo: a <BlocksExchange> root whose version
// it knows. None when the root is right; a document that is not well-formed is left to the
// photo reader, which names the error.
std::optional<std::string> root_failure(std::string_view document) {
  xml::XmlTokenizer tokenizer(document);
  for (;;) {
    auto event = tokenizer.next();
    if (!event || event->kind == xml::XmlEventKind::Eof) return std::nullopt;
    // The declaration, comments and white space before the root are passed over. A self-closing
    // root still counts as the root.
    if (event->kind != xml::XmlEventKind::StartTag && event->kind != xml::XmlEventKind::EmptyTag) {
      continue;
    }
    if (event->name != "BlocksExchange") {
      return fmt::format("the root element is <{}>, not the <BlocksExchange> ContextCapture reads",
                         event->name);
    }
    std::optional<std::string> version;
    xml::XmlAttributeReader attributes(document, *event);
    for (;;) {
      auto attribute = attributes.next();
      if (!attribute || !*attribute) break;
      if ((*attribute)->name == "version") version = std::string((*attribute)->raw_value);
    }
    // An absent version never equals the constant, so it falls through to the message, where it is
    // shown as none.
    if (version == BLOCKS_EXCHANGE_VERSION) return std::nullopt;
    return fmt::format(
        "<BlocksExchange> carries version {} where the package writes {}, the version "
        "ContextCapture reads this layout as; write the package again",
        version ? quote_text(*version) : std::string("none"),
        quote_text(BLOCKS_EXCHANGE_VERSION));
  }
}

}  // namespace

Result<CarrierCheck> reread_contextcapture_blocks(const ExpectedFrames& expected,
                                                  const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto document = read_text_strip_bom(path);
  if (!document) return std::unexpected(std::move(document.error()));
  auto photos = read_photos(*document, path);
  if (!photos) return std::unexpected(std::move(photos.error()));
  // A wrong root is recorded without stopping, so the photos are still checked and the counts stay
  // meaningful.
  if (auto failure = root_failure(*document)) push_failure(check, std::move(*failure));

  // The writer poses each photo at the .PosC Easting, Northing and Height as they are: a centre
  // in metres on a US-survey-foot project, or at a latitude and longitude, puts the photo
  // elsewhere in the block's SRS, whichever reading its numbers would fit.
  const PositionSpace space{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit};

  FrameRowTally tally(expected, calibrated_camera_frames(expected.cameras));
  for (const BlockPhoto& photo : *photos) {
    const std::string name =
        quote_text(photo.name ? std::string_view(*photo.name) : std::string_view());
    const ExpectedFrame* frame = photo.name ? find_expected_frame(expected, *photo.name) : nullptr;
    // The Id counts photos over the whole file, so it is a frame's index only within the
    // frames of the photogroup's own camera.
    if (frame == nullptr && photo.id && *photo.id < expected.frames.size()) {
      // The fallback lets a photo with a changed path keep its frame. Id 0 inside Camera2's group
      // points at a Camera1 frame, for example, and is turned down instead of being compared with
      // the wrong pose.
      const ExpectedFrame& by_id = expected.frames[static_cast<std::size_t>(*photo.id)];
      if (photo.photogroup_camera && by_id.camera == *photo.photogroup_camera) frame = &by_id;
    }
    if (frame == nullptr) {
      push_failure(check, fmt::format("photo {} names no frame", name));
      // An unmatched photo is neither tallied nor counted as checked, so the frame it should have
      // stood for is reported missing as well.
      continue;
    }
    tally.count(frame);
    ++check.records_checked;
    if (const auto centre = photo.complete_centre()) {
      check_position(check, "centre", space, *frame, *centre);
    } else {
      push_failure(check, fmt::format("photo {} carries no <Center>", name));
    }
    const auto rotation = photo.complete_rotation();
    if (!rotation) {
      push_failure(check, fmt::format("photo {} carries no <Rotation>", name));
      continue;
    }
    const double e = orthonormality_error(*rotation);
    if (e > ORTHONORMAL_LIMIT) {
      // The photo goes on to the angle comparison, so the report also shows how far the flawed
      // matrix is from the true one.
      ++check.non_bit_exact_fields;
      push_failure(check,
                   fmt::format("photo {}: |M^T M - I| is {}, past the {} a rotation is held to "
                               "(R10)",
                               name,
                               shortest_exponent(e),
                               shortest_exponent(ORTHONORMAL_LIMIT)));
    }
    const std::array<double, 9> truth = flatten(frame->rotation);
    double sum = 0.0;
    for (std::size_t i = 0; i < 9; ++i) {
      const double d = (*rotation)[i] - truth[i];
      sum += d * d;
    }
    const double d = std::sqrt(sum);
    // A NaN in one entry survives the sum and the root, so this single test covers all nine. It
    // must come before the worst-angle update, as comparisons with NaN are false.
    if (std::isnan(d)) {
      push_failure(check, fmt::format("photo {}: the rotation is not finite", name));
      continue;
    }
    // For two rotations an angle t apart, the root of the summed squares is 2 * sqrt(2) * sin(t /
    // 2). At 90 degrees d is 2, 2 / 2.828 is 0.7071, its arcsine is 45 degrees, and doubling gives
    // 90. The minimum keeps rounding near 180 degrees from pushing the argument past 1, where asin
    // gives NaN.
    const double angle = 2.0 * std::asin(std::min(d / 2.8284271247461903, 1.0)) * 57.29577951308232;
    raise_worst_at(check.worst_angle_deg, check.worst_angle_at, angle, frame->key);
  }
  tally.report(check, path, "<Photo>");
  // This covers a file whose photos all failed to match as well as one without photos, so a check
  // that compared nothing cannot pass.
  if (check.records_checked == 0) {
    push_failure(check, "blocks.xml holds no <Photo> this package's frames can be matched to");
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
