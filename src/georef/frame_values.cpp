#include "georef/frame_values.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "geo/finite_number.h"
#include "geo/geoid.h"
#include "georef/geodetic.h"
#include "project/imu_point.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <fmt/format.h>

namespace kestry {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::size_t MAX_FRACTION_DIGITS = 30;

std::string padded(std::int64_t v, std::size_t width) {
  std::string digits = format_uint(static_cast<std::uint64_t>(v < 0 ? -v : v));
  // The sign counts towards the width, as in "{:04}".
  const std::size_t want = v < 0 ? (width > 0 ? width - 1 : 0) : width;
  if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

std::string int128_text(Int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

ToolError not_fixed_point(std::string_view omega_text) {
  return ToolError{ToolError::Refused{fmt::format(
      "{} is not a fixed-point decimal this tool can transform exactly; a PosC angle column is "
      "plain digits with at most {} decimal places",
      quote_text(omega_text),
      MAX_FRACTION_DIGITS)}};
}

// omega from the .PosC Omega text, on its digits.
Result<std::string> exact_omega(std::string_view raw) {
  std::string_view s = trim_white_space(raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::size_t point = s.find('.');
  const std::string_view integer = s.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  if ((integer.empty() && fraction.empty()) || fraction.size() > MAX_FRACTION_DIGITS) {
    return std::unexpected(not_fixed_point(raw));
  }
  constexpr Int128 LIMIT = (Int128{1} << 126) - 1 + (Int128{1} << 126);
  Int128 v = 0;
  for (std::string_view part : {integer, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::unexpected(not_fixed_point(raw));
      const int digit = c - '0';
      if (v > (LIMIT - digit) / 10) return std::unexpected(not_fixed_point(raw));
      v = v * 10 + digit;
    }
  }
  Int128 scale = 1;
  for (std::size_t k = 0; k < fraction.size(); ++k) scale *= 10;
  if (Int128{180} > LIMIT / scale) return std::unexpected(not_fixed_point(raw));
  const Int128 half_turn = 180 * scale;
  const Int128 r = negative ? half_turn - v : v - half_turn;
  const Int128 magnitude = r < 0 ? -r : r;
  std::string text = r < 0 ? "-" : "";
  text += int128_text(magnitude / scale);
  if (!fraction.empty()) {
    std::string digits = int128_text(magnitude % scale);
    text += "." + std::string(fraction.size() - digits.size(), '0') + digits;
  }
  return text;
}

std::string no_lever_text(const Frame& frame) {
  return fmt::format(
      "G8 says this project's PosC geodetic columns, H_Ell with them, are the IMU point, and "
      "{} publishes no lever arm to carry frame {}'s ellipsoidal height to its camera centre, "
      "so no altitude is written for it",
      format_camera_id(frame.camera),
      frame.name());
}

// -x on the digits: a leading '-' comes off, anything else gains one.
std::string negated(std::string_view raw) {
  std::string_view s = trim_white_space(raw);
  if (!s.empty() && s.front() == '-') return std::string(s.substr(1));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return "-" + std::string(s);
}

}  // namespace

GeoidChoice resolve_geoid_separation(const Project& project,
                                     GeorefClass georef_class,
                                     bool alt_ellipsoidal) {
  GeoidChoice choice;
  choice.use_h_ell = alt_ellipsoidal || georef_class == GeorefClass::B;
  if (georef_class != GeorefClass::B || !project.rtk_fixes) return choice;
  choice.measurement = geoid_separation_from_gga(*project.rtk_fixes);
  if (!choice.measurement) return choice;
  if (choice.measurement->separation_m == 0.0 && choice.measurement->spread_m == 0.0) {
    choice.kind = GeoidChoice::Kind::MeasuredZero;
  } else if (alt_ellipsoidal) {
    choice.kind = GeoidChoice::Kind::MeasuredNotApplied;
  } else {
    choice.kind = GeoidChoice::Kind::Applied;
    choice.applied = choice.measurement->separation_m;
  }
  return choice;
}

Result<GeodeticPosition> frame_geodetic_position(const Project& project,
                                                 const Georeference& georeference,
                                                 bool alt_ellipsoidal,
                                                 const Frame& frame) {
  const GeoidChoice choice =
      resolve_geoid_separation(project, georeference.georef_class, alt_ellipsoidal);
  const Length& column = choice.use_h_ell ? frame.h_ell : frame.height;
  const double h = to_metres(column);
  GeodeticPosition position;
  position.latitude_text = frame.columns[5];
  position.longitude_text = frame.columns[6];
  position.latitude = frame.latitude;
  position.longitude = frame.longitude;
  position.altitude = h;
  position.verbatim = true;
  if (georeference.geodetic_columns_are_imu) {
    auto derived = geodetic_from_grid(georeference, frame.easting, frame.northing, frame.height);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (const auto* crs = std::get_if<grid_geodetic::ViaCrs>(&*derived)) {
      position.latitude = crs->latitude_deg;
      position.longitude = crs->longitude_deg;
      position.verbatim = false;
      // H_Ell sits in the same row as the geodetic columns and names the same IMU point: the
      // camera is R t below it, a few centimetres that turn with the attitude.
      if (choice.use_h_ell) {
        const auto lever = camera_lever_m(project, frame.camera);
        if (!lever) return fail(ToolError::Refused{no_lever_text(frame)});
        position.altitude = h - imu_point_rise_m(frame.cam_to_enu, *lever);
      }
    } else if (const auto* anchor = std::get_if<grid_geodetic::ViaAnchor>(&*derived)) {
      position.latitude = anchor->latitude_deg;
      position.longitude = anchor->longitude_deg;
      position.altitude = anchor->h_ell_m;
      position.verbatim = false;
    }
    if (!position.verbatim) {
      position.latitude_text = format_float_text(position.latitude);
      position.longitude_text = format_float_text(position.longitude);
    }
  }
  if (choice.applied && position.verbatim && column.unit == LinearUnit::Metre) {
    // H_Ell and the separation are both decimal texts, the .PosC's and the receiver's: their
    // difference is taken on the digits, so that it carries their decimals and no more, where
    // the doubles' difference can end in ...00000000003.
    position.altitude_text = format_shortest_difference(*choice.applied, h);
    if (position.altitude_text.find('.') == std::string::npos) position.altitude_text += ".0";
    position.altitude = *parse_double(position.altitude_text);
  } else {
    if (choice.applied) position.altitude -= *choice.applied;
    position.altitude_text = format_float_text(position.altitude);
  }
  position.altitude_is_ellipsoidal = choice.use_h_ell && !choice.applied;
  return position;
}

Result<AngleTexts> exact_angle_text(const Frame& frame) {
  const std::string& omega_raw = frame.columns[12];
  auto omega = exact_omega(omega_raw);
  if (!omega) return std::unexpected(std::move(omega.error()));
  AngleTexts texts{*omega, negated(frame.columns[11]), negated(frame.columns[13])};

  auto phi_in = parse_finite_number(frame.columns[11]);
  if (!phi_in) return std::unexpected(std::move(phi_in.error()));
  auto omega_in = parse_finite_number(omega_raw);
  if (!omega_in) return std::unexpected(std::move(omega_in.error()));
  auto kappa_in = parse_finite_number(frame.columns[13]);
  if (!kappa_in) return std::unexpected(std::move(kappa_in.error()));
  const struct {
    const char* name;
    const std::string& text;
    double expected;
  } checks[] = {
      {"omega", texts.omega, *omega_in >= 0.0 ? *omega_in - 180.0 : *omega_in + 180.0},
      {"phi", texts.phi, -*phi_in},
      {"kappa", texts.kappa, -*kappa_in},
  };
  for (const auto& check : checks) {
    auto value = parse_finite_number(check.text);
    if (!value) return std::unexpected(std::move(value.error()));
    // Compared modulo 360: "-0" maps to 180 on its digits and to -180 numerically, and both
    // are the same angle.
    double difference = std::fmod(std::fabs(*value - check.expected), 360.0);
    difference = std::min(difference, 360.0 - difference);
    if (!(difference <= 1e-9)) {
      return fail(ToolError::VerificationFailed{fmt::format(
          "frame {}: the exact-decimal {} {} disagrees with the numeric mapping {} by {} deg",
          frame.name(),
          check.name,
          quote_text(check.text),
          format_shortest(check.expected),
          format_fixed(difference, 3))});
    }
  }
  return texts;
}

std::filesystem::path frame_image_path(const std::filesystem::path& export_dir,
                                       const Frame& frame) {
  return export_dir / (frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2") /
         (frame.name() + ".jpg");
}

std::optional<UtcStamps> format_utc_stamps(double t) {
  if (!std::isfinite(t) || std::fabs(t) > 3.2e12) return std::nullopt;
  const double day_number = std::floor(t / 86400.0);
  // Civil date of a day count, with 400-year eras starting on 0000-03-01.
  const auto days = static_cast<std::int64_t>(day_number) + 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  UtcStamps stamps;
  stamps.seconds_of_day = t - 86400.0 * day_number;
  const auto s = static_cast<std::int64_t>(std::floor(stamps.seconds_of_day));
  const std::string y = padded(year, 4);
  const std::string m = padded(month, 2);
  const std::string d = padded(day, 2);
  stamps.date = y + ":" + m + ":" + d;
  stamps.time = y + "-" + m + "-" + d + "T" + padded(s / 3600, 2) + ":" +
                padded((s % 3600) / 60, 2) + ":" + padded(s % 60, 2) + "Z";
  return stamps;
}

Result<std::string> xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    // C0 but tab, LF and CR, DEL, and C1 (U+0080 to U+009F, bytes C2 80 to C2 9F).
    std::optional<unsigned> control;
    if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) control = b;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) control = next;
    }
    if (control) {
      return fail(ToolError::Refused{
          fmt::format("{} holds the control character U+{:04X}, which an XML file cannot carry",
                      quote_text(text),
                      *control)});
    }
    const std::string_view entity = xml::predefined_entity(b);
    if (entity.empty()) {
      out += c;
    } else {
      out += entity;
    }
  }
  return out;
}

std::string json_escape(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += HEX[b >> 4];
          out += HEX[b & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace kestry
