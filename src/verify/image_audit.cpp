/*
 * Holds the EXIF and XMP tags of delivered photos against the frames they are named after and
 * merges the findings into one carrier check. audit_image_tags lists the JPEGs, audits them in
 * parallel and folds the results together in path order, so the report does not depend on which
 * worker ends first. audit_photo reads the head of a file, finds its APP1 payloads, and hands an
 * EXIF position to check_gps and XMP properties to check_xmp. Each photo fills its own PhotoAudit,
 * so the workers share only input they do not change. Wrong tags become failure lines or
 * worst-case figures, not errors.
 */
#include "verify/image_audit.h"

#include "base/desktop_files.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "emit/readback.h"
#include "emit/reread_numbers.h"
#include "geo/finite_number.h"
#include "tag/exif_reader.h"
#include "tag/jpeg_segments.h"
#include "tag/xmp_reader.h"
#include "verify/package_paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// Only this much of each photo is read. An APP1 segment that runs past it stops the walk in
// leading_app1_payloads and counts as absent.
constexpr std::size_t AUDIT_PREFIX_BYTES = 65536;
constexpr double SEMI_MAJOR_M = 6378137.0;
constexpr double E2 = 0.006694380022900787;
// SEMI_MAJOR_M * (1 - E2), the constant numerator of the meridian radius in radii_at.
constexpr double A_ONE_MINUS_E2_M = 6335439.327083875;
constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
// 2 * sqrt(2), the Frobenius distance between two rotations half a turn apart. For an angle t
// between them the distance is 2 * sqrt(2) * sin(t / 2), which check_xmp inverts.
constexpr double FROBENIUS_SCALE = 2.8284271247461903;
// Tight enough to need matrix entries written at nearly full double precision: an error of 1e-13
// in a diagonal entry of 1 already moves the squared length of its column by 2e-13.
constexpr double ORTHONORMAL_LIMIT = 1e-14;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// What one photo contributes; merged in listing order.
struct PhotoAudit {
  CarrierCheck part;  // failures, digit mismatches and the rotation angle of this photo
  bool counted = false;
  bool exif = false;
  bool xmp = false;
  // NaN stands for not measured: no position in the photo, no altitude to hold it to, or no
  // complete matrix. Zero would read as a perfect match instead.
  double geodetic_m = NaN;
  double altitude_m = NaN;
  double rotation_deg = NaN;
  bool height_not_checked = false;  // the truth has no altitude for its frame
  bool led_out = false;             // a link out of the package, refused unread
};

// Views into the bytes audit_photo read, so they hold only as long as that buffer does.
struct App1Payloads {
  std::optional<ByteSpan> exif;
  std::optional<ByteSpan> xmp;
};

// The APP1 payloads of the leading run of APPn segments, walked without fill bytes; the walk
// stops at the first byte that breaks the segment rules or at a segment that runs past the bytes.
App1Payloads leading_app1_payloads(ByteSpan b) {
  App1Payloads found;
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return found;
  std::size_t p = 2;
  while (p + 4 <= b.size()) {
    if (b[p] != 0xFF || (b[p + 1] & 0xF0) != 0xE0) break;
    // The big-endian length counts its own two bytes but not the two of the marker: a length of 16
    // puts the end at p + 18 and leaves a payload of 14 bytes from p + 4. A length below 2 could
    // not cover itself.
    const std::size_t length = (std::size_t{b[p + 2]} << 8) | b[p + 3];
    if (length < 2 || p + 2 + length > b.size()) break;
    const std::size_t end = p + 2 + length;
    if (b[p + 1] == 0xE1) {
      const ByteSpan payload = b.subspan(p + 4, end - (p + 4));
      // The first payload of each kind wins; a later one with the same identifier is ignored.
      if (!found.exif && starts_with(payload, EXIF_APP1_ID)) found.exif = payload;
      if (!found.xmp && starts_with(payload, XMP_APP1_ID)) found.xmp = payload;
    }
    p = end;
  }
  return found;
}

struct Radii {
  double meridian_m;
  double prime_vertical_m;
};

// Radii of curvature that turn small angle differences into metres: along the meridian directly,
// along the parallel once multiplied by the cosine of the latitude. At the equator w is 1, so they
// are 6335439.327 m and 6378137 m.
Radii radii_at(double latitude_deg) {
  const double s = std::sin(latitude_deg * DEG_TO_RAD);
  const double w = 1.0 - E2 * s * s;
  return {A_ONE_MINUS_E2_M / (w * std::sqrt(w)), SEMI_MAJOR_M / std::sqrt(w)};
}

double metres_factor(const ExpectedFrames& expected) {
  return expected.us_survey_foot ? US_SURVEY_FOOT_M : 1.0;
}

// The altitude in metres that the GPS altitude is held to. Plain heights and H_Ell are scaled from
// the export's unit, while a geodetic altitude is taken as metres already and goes ahead of H_Ell.
// The geoid separation then comes off the ellipsoidal height. The result is NaN when the frame has
// no altitude to offer.
double expected_altitude_m(const ExpectedFrames& expected, const ExpectedFrame& frame) {
  const double f = metres_factor(expected);
  if (!expected.alt_is_ellipsoidal) return frame.height * f;
  const double h = frame.geodetic ? frame.geodetic->altitude_m : frame.h_ell * f;
  // A truth read from the package's frames.csv has no H_Ell: the altitude its alt column
  // states is the one the tags were written with.
  if (std::isnan(h)) return frame.stated_altitude_m;
  return h - frame.geoid_separation_m;
}

// The latitude rebuilt on the writer's (d,1)(m,1)(s*1e7,1e7) lattice.
double lattice_latitude(double latitude) {
  // Works on the magnitude and puts the sign back at the end. For 33.5125, d is 33, m is
  // trunc(30.75) = 30 and s7 is 0.75 * 60 * 1e7 = 450000000, so 33 + 30/60 + 45/3600 gives 33.5125
  // again.
  const double a = std::abs(latitude);
  const double d = std::trunc(a);
  const double m = std::trunc((a - d) * 60.0);
  const double s7 = std::round((((a - d) * 60.0) - m) * 60.0 * 1e7);
  const double value = (d + m / 60.0) + (s7 / 1e7) / 3600.0;
  return latitude < 0.0 ? -value : value;
}

// Measures how far the tagged position lies from the frame's, on a flat patch with the radii at
// the frame's latitude: accurate for small offsets, only a rough size for very large ones. The
// distance pushes no failure here; it reaches the check as its worst position.
void check_gps(PhotoAudit& out,
               const std::string& name,
               const ExpectedFrames& expected,
               const ExpectedFrame& frame,
               const GpsPosition& gps) {
  const double lat = frame.geodetic ? frame.geodetic->latitude_deg : frame.latitude;
  const double lon = frame.geodetic ? frame.geodetic->longitude_deg : frame.longitude;
  const Radii r = radii_at(lat);
  const double cos_lat = std::cos(lat * DEG_TO_RAD);
  out.geodetic_m =
      std::hypot((gps.latitude_deg - lat) * DEG_TO_RAD * r.meridian_m,
                 (gps.longitude_deg - lon) * DEG_TO_RAD * r.prime_vertical_m * cos_lat);
  const double altitude_m = expected_altitude_m(expected, frame);
  // Without an expected altitude the difference below is NaN as well, so the photo is counted as
  // unchecked instead of passing for a match.
  out.height_not_checked = std::isnan(altitude_m);
  out.altitude_m = std::abs(gps.altitude_m - altitude_m);

  const double drift = std::hypot(
      (lattice_latitude(gps.latitude_deg) - gps.latitude_deg) * DEG_TO_RAD * r.meridian_m,
      r.prime_vertical_m * 0.0 * cos_lat);
  if (drift > LATITUDE_QUANTUM_M) {
    push_failure(out.part,
                 fmt::format("{}: the EXIF latitude does not sit on the (d,1)(m,1)(s*1e7,1e7) "
                             "lattice; it drifts {} m, past the {} m quantum",
                             name,
                             format_shortest(drift),
                             format_shortest(LATITUDE_QUANTUM_M)));
  }
}

// Changes ASCII letters alone, so the keys built with it do not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A missing key and a text that is no finite number both give NaN. A caller that must tell them
// apart looks the key up first, as check_pose_angles does.
double parsed_or_nan(const std::map<std::string, std::string>& props, const std::string& key) {
  const auto it = props.find(key);
  if (it == props.end()) return NaN;
  auto value = parse_finite_number(it->second);
  return value ? *value : NaN;
}

// The largest entry of R^T R - I of a row-major matrix.
double orthonormal_deviation(const std::array<double, 9>& r) {
  // R^T R is symmetric, so pairs with b >= a are enough. With R00 = 1.001 in an otherwise exact
  // matrix, the first column gives 1.002001 - 1 = 0.002001. Entries must be finite:
  // std::max(worst, NaN) keeps worst, so the caller sorts out NaN beforehand.
  double worst = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int b = a; b < 3; ++b) {
      double dot = 0.0;
      for (int row = 0; row < 3; ++row) dot += r[3 * row + a] * r[3 * row + b];
      worst = std::max(worst, std::abs(a == b ? dot - 1.0 : dot));
    }
  }
  return worst;
}

// The pose as photogrammetry tools read it from the XMP: yaw, pitch and roll of the camera, and
// omega, phi and kappa; each against the frame's own value. A property the packet does not
// carry is passed over, as the copies of the .PosC columns are.
void check_pose_angles(PhotoAudit& out,
                       const std::string& name,
                       const ExpectedFrame& frame,
                       const std::map<std::string, std::string>& props) {
  // R(row, column) of the camera-to-ENU matrix; the frame keeps it column by column.
  const auto r = [&](int row, int column) { return frame.rotation[column][row]; };
  // Yaw is the bearing, from north towards east, of the negated second column. For the columns
  // (1,0,0), (0,-1,0), (0,0,-1) that vector points north, and yaw, pitch and roll all come out as
  // zero.
  const double yaw = std::atan2(-r(0, 1), -r(1, 1)) * RAD_TO_DEG;
  // Rounding can leave an entry a hair past 1, where asin would give NaN; the clamp keeps it in
  // range.
  const double pitch = std::asin(-std::clamp(r(2, 1), -1.0, 1.0)) * RAD_TO_DEG;
  const double roll = std::atan2(-r(2, 0), -r(2, 2)) * RAD_TO_DEG;
  const std::pair<const char*, double> angles[] = {
      {"yaw", yaw},
      {"pitch", pitch},
      {"roll", roll},
      {"omega", frame.omega},
      {"phi", frame.phi},
      {"kappa", frame.kappa},
  };
  for (const auto& [key, expected] : angles) {
    // Only an absent property is passed over. One that is there but cannot be parsed reaches
    // check_angle as NaN and fails as not finite.
    if (!props.contains(key)) continue;
    check_angle(out.part, fmt::format("{} XMP {}", name, key), parsed_or_nan(props, key), expected);
  }
}

void check_xmp(PhotoAudit& out,
               const std::string& name,
               const ExpectedFrame& frame,
               const XmpProperties& properties) {
  std::map<std::string, std::string> props;
  // Keys are local names in lower case, so neither the prefix nor the case of a property matters.
  // Where two properties share a local name, the later overwrites the earlier.
  for (const XmpProperty& p : properties) {
    const std::size_t colon = p.name.rfind(':');
    props[ascii_lower(colon == std::string::npos ? p.name : p.name.substr(colon + 1))] = p.value;
  }
  const std::pair<const char*, PoscText> copies[] = {
      {"easting", TEXT_EASTING}, {"northing", TEXT_NORTHING}, {"height", TEXT_HEIGHT}};
  // These are held as text, not as numbers: 500.1250 against 500.125 is the same double but still
  // a digit mismatch.
  for (const auto& [key, column] : copies) {
    const auto it = props.find(key);
    if (it == props.end()) continue;
    note_digit_mismatch(
        out.part, fmt::format("{} XMP {}", name, key), it->second, frame.texts[column]);
  }
  check_pose_angles(out, name, frame, props);
  // A frame without row text has nothing to hold the copy to. White space round the row is trimmed
  // on both sides, so padding makes no difference.
  if (const auto it = props.find("poscrow");
      it != props.end() && !frame.texts[TEXT_ROW].empty() &&
      trim_white_space(it->second) != trim_white_space(frame.texts[TEXT_ROW])) {
    push_failure(
        out.part,
        fmt::format("{}: the XMP copy of the .PosC row is not the row that was read", name));
  }

  std::array<double, 9> r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[3 * i + j] = parsed_or_nan(props, fmt::format("r{}{}", i, j));
  }
  // One absent or unparsable entry drops the whole matrix comparison without a failure, and
  // rotation_deg stays NaN. Because of this return, checks that do not need the matrix must stand
  // above it.
  for (double x : r) {
    if (!std::isfinite(x)) return;
  }
  const double deviation = orthonormal_deviation(r);
  // The XMP names R(row, column) of the camera-to-ENU matrix; the frame keeps its columns.
  std::array<double, 9> truth{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) truth[3 * i + j] = frame.rotation[j][i];
  }
  if (deviation > ORTHONORMAL_LIMIT) {
    push_failure(
        out.part,
        fmt::format(
            "{}: the XMP matrix is not a rotation: {}",
            name,
            format_tool_error(ToolError{ToolError::NotOrthonormal{deviation, ORTHONORMAL_LIMIT}})));
  } else {
    check_rotation(out.part, name + " XMP matrix", r, truth);
  }
  // The angle between the two matrices, taken even for one refused above. If R00, R01, R10, R11
  // are 0.8, 0.6, 0.6, -0.8 and the truth has 1, 0, 0, -1, the squares sum to 0.8, the ratio is
  // 0.3162 and the angle 36.87 degrees. The min keeps rounding from pushing asin out of its
  // domain.
  double sum = 0.0;
  for (std::size_t k = 0; k < 9; ++k) sum += (r[k] - truth[k]) * (r[k] - truth[k]);
  out.rotation_deg = 2.0 * std::asin(std::min(std::sqrt(sum) / FROBENIUS_SCALE, 1.0)) * RAD_TO_DEG;
}

// Audits one photo. One that cannot be opened or names no frame returns early with `counted`
// false, so it adds a failure but no checked image. `tagged` decides only whether missing tags
// fail; tags that are there are checked either way.
PhotoAudit audit_photo(const ExpectedFrames& expected,
                       const std::filesystem::path& path,
                       bool tagged) {
  PhotoAudit out;
  const std::string name = display_path(path.filename());
  auto bytes = read_file_prefix(path, AUDIT_PREFIX_BYTES);
  if (!bytes) {
    push_failure(out.part,
                 fmt::format("{}: could not be opened: {}",
                             name,
                             format_tool_error(ToolError{ToolError::Io{path, bytes.error()}})));
    return out;
  }
  const ExpectedFrame* frame = find_expected_frame(expected, name);
  if (frame == nullptr) {
    push_failure(out.part, fmt::format("{}: names no frame", name));
    return out;
  }
  out.counted = true;
  const App1Payloads payloads = leading_app1_payloads(*bytes);

  if (!payloads.exif) {
    if (tagged) {
      push_failure(out.part,
                   fmt::format("{}: no EXIF APP1 segment, though the manifest records the "
                               "photos as tagged: Kestry writes one into every photo it tags "
                               "(without a position when the export has none), so this photo's "
                               "tags were removed after the run, as a tool that strips tags or a "
                               "photo manager's export without location does, so the photo is "
                               "not the one the run wrote: the line on its digest gives the way "
                               "on",
                               name));
    }
  } else {
    // Set before parsing: a packet that is there but cannot be re-read counts as present and fails
    // with its own line.
    out.exif = true;
    auto tags = read_exif_tags(*payloads.exif);
    if (!tags) {
      push_failure(out.part,
                   fmt::format("{}: the EXIF packet could not be re-read: {}", name, tags.error()));
    } else if (tags->gps_position) {
      // A packet without a position is no failure, since a photo is tagged without one when the
      // export has none.
      check_gps(out, name, expected, *frame, *tags->gps_position);
    }
  }

  if (!payloads.xmp) {
    if (tagged) {
      push_failure(out.part,
                   fmt::format("{}: no XMP APP1 segment; a tagged image is a claim and the "
                               "inputs to that claim travel inside it (6.3)",
                               name));
    }
  } else {
    out.xmp = true;
    auto properties = read_xmp_properties(*payloads.xmp);
    if (!properties) {
      push_failure(
          out.part,
          fmt::format("{}: the XMP packet could not be re-read: {}", name, properties.error()));
    } else {
      check_xmp(out, name, *frame, *properties);
    }
  }
  return out;
}

// A photo of images/ to audit, or the failure that refuses it unread.
struct Listed {
  std::filesystem::path path;
  std::optional<std::string> refused;
};

// The JPEGs of images/: the regular files, and the links, each one that leads out of the
// package refused; a link that stays inside (or reaches `links_may_reach`) is audited as the
// file it leads to. In path order.
Result<std::vector<Listed>> list_photos(const std::filesystem::path& images,
                                        const std::filesystem::path* links_may_reach) {
  namespace fs = std::filesystem;
  auto files = list_dir_sorted(images);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<Listed> listed;
  for (fs::path& file : *files) listed.push_back(Listed{std::move(file), std::nullopt});
  std::error_code ec;
  fs::directory_iterator it(images, ec);
  if (ec) return fail(ToolError::Io{images, ec});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ToolError::Io{images, ec});
    std::error_code link_ec;
    if (!it->is_symlink(link_ec) || link_ec) continue;
    std::string name = it->path().filename().string();
    if (is_desktop_file(name)) continue;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!name.ends_with(".jpg") && !name.ends_with(".jpeg")) continue;
    // The parent of images/ is the package, the boundary a link is tested against. A refusal is
    // kept as text for the merge, and audit_photo is not called for that path.
    if (auto out = photo_link_out(images.parent_path(), it->path(), links_may_reach)) {
      listed.push_back(
          Listed{it->path(), fmt::format("{}: {}", display_path(it->path().filename()), *out)});
    } else if (fs::is_regular_file(fs::status(it->path(), link_ec))) {
      // A link named like a photo that leads to a folder fails this test and is passed over.
      listed.push_back(Listed{it->path(), std::nullopt});
    }
  }
  // Puts the files and the links, gathered in two passes, into one order, which is also the order
  // failures are reported in.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return PathLess{}(a.path, b.path);
  });
  return listed;
}

}  // namespace

Result<ImageAuditResult> audit_image_tags(const ExpectedFrames& expected,
                                          const std::filesystem::path& images,
                                          bool tagged,
                                          const std::filesystem::path* links_may_reach) {
  ImageAuditResult result;
  result.check.carrier = std::string(IMAGE_AUDIT_LABEL);
  result.check.us_survey_foot = expected.us_survey_foot;
  std::error_code ec;
  // A missing images/ is no error: the check comes back with zero counts and an empty `files`,
  // which tells it apart from a folder without photos.
  if (!std::filesystem::is_directory(images, ec)) return result;
  result.check.files.push_back(images);

  auto listed = list_photos(images, links_may_reach);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // A refused link takes a slot like any other photo, so its failure keeps its place in path
  // order.
  std::vector<PhotoAudit> photos = parallel_map(listed->size(), [&](std::size_t i) {
    const Listed& photo = (*listed)[i];
    if (!photo.refused) return audit_photo(expected, photo.path, tagged);
    PhotoAudit refused;
    push_failure(refused.part, *photo.refused);
    refused.led_out = true;
    return refused;
  });

  ImageAudit& audit = result.audit;
  CarrierCheck& check = result.check;
  for (PhotoAudit& photo : photos) {
    for (std::string& failure : photo.part.failures) {
      if (!photo.led_out) {
        push_failure(check, std::move(failure));
        continue;
      }
      // Said whole without its run, which only a re-check can fill in.
      const std::size_t at = check.failures.size();
      push_failure(check, link_out_refusal(failure));
      // push_failure may only count a failure once its limit is reached. The way on is added only
      // when the list grew, so that `at` names the line just pushed. The text is moved here, after
      // link_out_refusal has read it.
      if (check.failures.size() > at) {
        result.ways.push_back(FailureWayOn{at, std::move(failure), link_out_way_on()});
      }
    }
    check.failures_beyond_limit += photo.part.failures_beyond_limit;
    check.non_bit_exact_fields += photo.part.non_bit_exact_fields;
    raise_worst_at(check.worst_angle_deg,
                   check.worst_angle_at,
                   photo.part.worst_angle_deg,
                   photo.part.worst_angle_at);
    // Photos that could not be read, named no frame or were refused stop here: their failures are
    // merged, but they count neither as checked nor towards the figures below.
    if (!photo.counted) continue;
    ++audit.images_checked;
    if (photo.exif) ++audit.images_with_exif;
    if (photo.xmp) ++audit.images_with_xmp;
    raise_worst(audit.worst_geodetic_m, photo.geodetic_m);
    raise_worst(audit.worst_altitude_m, photo.altitude_m);
    if (photo.height_not_checked) ++check.heights_not_checked;
    raise_worst(audit.worst_rotation_deg, photo.rotation_deg);
  }
  check.records_checked = audit.images_checked;
  check.worst_altitude_m = audit.worst_altitude_m;
  // A photo tagged away from its frame must fail the position bar, not only show in the audit.
  check.worst_position_m = audit.worst_geodetic_m;
  // Comes last, once the failures are merged and the worst figures are set.
  finish_check(check);
  return result;
}

}  // namespace kestry
