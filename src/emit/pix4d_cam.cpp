/*
 * Fits Pix4D's fisheye polynomial to a camera's Kannala-Brandt calibration and writes the result
 * as a .cam text and a table of residuals. write_pix4d_cam runs the path: it checks the project,
 * finds the camera record, checks its focal lengths, fits once, then formats and writes both files
 * from that one fit. The curve itself is in pix4d_radius_px, which the fit's error figures and the
 * table both use, so they describe the same values. The formatting functions return text and leave
 * the disk to write_package_file.
 */
#include "base/number_text.h"
#include "base/one_line_text.h"
#include "base/utf8.h"
#include "emit/lens_fit.h"
#include "emit/package_file.h"
#include "emit/pix4d.h"
#include "emit/refusals.h"
#include "manifest/calibration_section.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace kestry {

namespace {

// 400 steps and both end points. The step width in refit_pix4d_fisheye divides by 400, so the two
// numbers must change together.
constexpr std::size_t REFIT_SAMPLES = 401;
constexpr double HALF_PI = 1.5707963267948966;
constexpr double RAD_PER_DEG = 0.017453292519943295;

std::string_view camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

// Accepts ASCII alone, which is what lets pix4d_cam_file_name narrow an accepted code point to a
// char without loss.
bool file_name_character(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') ||
         cp == U'.' || cp == U'_' || cp == U'-';
}

}  // namespace

// x is 1 at 90 degrees, where the radius is therefore c * (1 + p2 + p3 + p4).
double pix4d_radius_px(double c, double p2, double p3, double p4, double theta) {
  const double x = theta / HALF_PI;
  return c * (x + p2 * x * x + p3 * x * x * x + p4 * x * x * x * x);
}

// With C multiplied out, the model is linear in C, C p2, C p3 and C p4. The fit solves for those
// four by normal equations, then divides by C to get p2 to p4. A second pass over the same angles
// measures the error of the divided form, the one that is written out.
Pix4dFisheyeRefit refit_pix4d_fisheye(const Kb4& calibration) {
  // 85 degrees in 400 steps, 0.2125 degrees each, in radians; the last sample, i = 400, lands on
  // 85.
  const double h = (85.0 * std::numbers::pi / 180.0) / 400.0;
  std::vector<std::vector<double>> a(4, std::vector<double>(4, 0.0));
  std::vector<double> b(4, 0.0);
  for (std::size_t i = 0; i < REFIT_SAMPLES; ++i) {
    const double theta = static_cast<double>(i) * h;
    const double x = theta / HALF_PI;
    const double r = kb4_radius_px(calibration, theta);
    double powers[9];
    powers[0] = 1.0;
    for (std::size_t m = 1; m < 9; ++m) powers[m] = powers[m - 1] * x;
    // The basis functions are x^(j+1), as the curve has no constant term. A product of two is
    // x^(j+k+2), at most x^8 for j = k = 3, hence nine powers.
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t k = 0; k < 4; ++k) a[j][k] += powers[j + k + 2];
      b[j] += r * powers[j + 1];
    }
  }
  const std::vector<double> coefficients = solve_normal_equations(std::move(a), std::move(b));
  Pix4dFisheyeRefit refit;
  refit.c = coefficients[0];
  // Guards the division: for a C of zero, as from a radius that is zero throughout, p2 to p4 keep
  // their 0.
  if (std::fabs(refit.c) > std::numeric_limits<double>::min()) {
    refit.p2 = coefficients[1] / refit.c;
    refit.p3 = coefficients[2] / refit.c;
    refit.p4 = coefficients[3] / refit.c;
  }
  double squares = 0.0;
  for (std::size_t i = 0; i < REFIT_SAMPLES; ++i) {
    const double theta = static_cast<double>(i) * h;
    // Fitted minus source, the same sign as the residual column of the table. The maximum is kept
    // as an absolute value.
    const double e = pix4d_radius_px(refit.c, refit.p2, refit.p3, refit.p4, theta) -
                     kb4_radius_px(calibration, theta);
    if (std::fabs(e) > refit.max_residual_px) refit.max_residual_px = std::fabs(e);
    squares += e * e;
  }
  refit.rms_residual_px = std::sqrt(squares / static_cast<double>(REFIT_SAMPLES));
  return refit;
}

std::string pix4d_unit_serial(const Project& project) {
  return project.capture_info ? project.capture_info->dev_sn : project.project_name;
}

std::string pix4d_cam_file_name(std::string_view serial, CameraId camera) {
  std::string safe;
  std::size_t pos = 0;
  // next_code_point moves pos forward, which ends the loop. The step is a code point and not a
  // byte, so "AB 12/é" becomes "AB_12__", with one '_' for the accented letter.
  while (pos < serial.size()) {
    const char32_t cp = next_code_point(serial, pos);
    safe += file_name_character(cp) ? static_cast<char>(cp) : '_';
  }
  // Names that are empty or mean a folder are replaced at their own length, but at least one
  // character: "" and "." give "_", ".." gives "__".
  if (safe.empty() || safe == "." || safe == "..")
    safe.assign(std::max<std::size_t>(safe.size(), 1), '_');
  return fmt::format("ZO7_{}_{}.cam", safe, camera_short(camera));
}

// Builds a block of '#' lines that explain the source and the fit, then the key=value lines. The
// numbers in the explanation come from the same calibration and refit as the values, so both parts
// stay in step.
std::string pix4d_cam_text(const Camera& camera,
                           const Pix4dFisheyeRefit& refit,
                           std::string_view serial,
                           std::string_view tool_version) {
  const Kb4& k = camera.calib;
  const std::string_view short_name = camera_short(camera.index);
  std::string text;
  auto line = [&](std::string_view content) {
    text += content;
    text += '\n';
  };
  line(fmt::format("# Kestry {}: a REFIT of this unit's own Kannala-Brandt calibration into",
                   tool_version));
  line("# Pix4D's fisheye parameter set. Not a conversion - no closed-form mapping exists.");
  line("#");
  line("# THE VALUES BELOW ARE FITTED AND LABELLED; THE FILE SYNTAX IS NOT A PIX4D FORMAT.");
  line("# Pix4D publishes no schema for .cam, so this file is a self-describing key-value");
  line("# block, not a guess at their bytes. Enter these values by hand in");
  line("#   Project > Image Properties Editor > Selected Camera Model > Edit Camera Model");
  line("# with lens model 'Fisheye Lens', Polynomial Coefficients '0-1-x-x-x' and the");
  line("# symmetric-affine option enabled. Name the entry per serial: MEASURED, f, cx, cy");
  line("# and k1..k4 differ between units, and no built-in profile ships with Kestry.");
  line("#");
  line(fmt::format("# Source model (exact, DOCUMENTED, CoPre {} DistorType=3):",
                   calibration_file_name(camera.index)));
  line("#   r(theta) = fx * (theta + k1 theta^3 + k2 theta^5 + k3 theta^7 + k4 theta^9)");
  line(fmt::format("#   fx = {}   fy = {}   cx = {}   cy = {}",
                   format_float_text(k.fx),
                   format_float_text(k.fy),
                   format_float_text(k.cx),
                   format_float_text(k.cy)));
  // The array counts from 0 and the printed names from 1, so k[0] appears as k1.
  for (std::size_t i = 0; i < 4; ++i) {
    line(fmt::format("#   k{} = {}", i + 1, format_float_text(k.k[i])));
  }
  line("#");
  line("# Fitted model (INFERRED; the equations are published only as images):");
  line("#   r(theta) = C * (x + p2 x^2 + p3 x^3 + p4 x^4),  x = theta / (pi/2)");
  line("#   p1 is normalised to 1, so C carries the scale and p2..p4 the shape. C is");
  line("#   therefore NOT the focal length: it comes out near 1288 on a lens whose fx is");
  line("#   817, which is the same relation the corpus reference refit has (C = F =");
  line("#   1287.648 against fx = 816.803).");
  line(fmt::format("#   Fitted over 0..{} deg: max residual {} px, RMS {} px.",
                   format_float_text(85.0),
                   format_fixed(refit.max_residual_px, 4),
                   format_fixed(refit.rms_residual_px, 4)));
  line(fmt::format("#   The curve out to {} deg, including the extrapolation past the fit,",
                   format_float_text(95.0)));
  line(fmt::format("#   is in refit_residual_{}.csv beside this file, so the degradation is",
                   short_name));
  line("#   visible rather than asserted.");
  line("#");
  line("# UNCONFIRMED, and recorded rather than resolved: two Pix4D pages disagree on");
  line("# whether C is the image width or the radius of the image circle. Here they are");
  // The long literal is 95 degrees in radians and has to match the 95.0 printed as its label. The
  // radius comes from the source calibration, not from the fitted curve.
  line(fmt::format("# both: image width = {}, circle radius r({} deg) = {}.",
                   format_uint(camera.width),
                   format_float_text(95.0),
                   format_fixed(kb4_radius_px(k, 1.6580627893946132), 3)));
  line("# The value written below is the fitted C, which is what reproduces the curve.");
  line("#");

  // Formatted once because C and F must show the same text; with D and E at 0 the two axes get the
  // same scale.
  const std::string c = format_float_text(refit.c);
  // The serial is outside text: a line break in it would start a line of its own.
  line(fmt::format("cameraModelName=ZO7_{}_{}", one_line_text(serial), short_name));
  line("lensModel=fisheye");
  line(fmt::format("imageWidth={}", format_uint(camera.width)));
  line(fmt::format("imageHeight={}", format_uint(camera.height)));
  line(fmt::format("principalPointX={}", format_float_text(k.cx)));
  line(fmt::format("principalPointY={}", format_float_text(k.cy)));
  line("symmetricAffine=true");
  line(fmt::format("C={}", c));
  line("D=0");
  line("E=0");
  line(fmt::format("F={}", c));
  line("polynomialCoefficients=0-1-x-x-x");
  // Fixed at 1 because the refit has already divided the other coefficients by C.
  line("p1=1");
  line(fmt::format("p2={}", format_float_text(refit.p2)));
  line(fmt::format("p3={}", format_float_text(refit.p3)));
  line(fmt::format("p4={}", format_float_text(refit.p4)));
  return text;
}

// One row per whole degree from 0 to 95, 96 in all. The rows from 86 on lie past the 85 degrees of
// the fit and show how the curve departs from the source there.
std::string pix4d_refit_table(const Camera& camera, const Pix4dFisheyeRefit& refit) {
  std::string text = "theta_deg,r_kb4_px,r_refit_px,residual_px\n";
  for (int d = 0; d <= 95; ++d) {
    const double degrees = static_cast<double>(d);
    const double theta = degrees * RAD_PER_DEG;
    const double source = kb4_radius_px(camera.calib, theta);
    const double fitted = pix4d_radius_px(refit.c, refit.p2, refit.p3, refit.p4, theta);
    text += fmt::format("{},{},{},{}\n",
                        format_float_text(degrees),
                        format_float_text(source),
                        format_float_text(fitted),
                        format_float_text(fitted - source));
  }
  return text;
}

// The checks come before the first write, so a refusal leaves no file behind from this call. The
// .cam is written first: if the table then fails, its error is returned and the .cam stays on
// disk.
Result<std::vector<std::filesystem::path>> write_pix4d_cam(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root) {
  const Project& project = context.project;
  if (auto ok = check_guards(project); !ok) return std::unexpected(std::move(ok.error()));
  // Points into the project's own camera list, so nothing is copied; it stays null when the camera
  // is absent, which is refused below. The first match is taken.
  const Camera* record = nullptr;
  for (const Camera& c : project.cameras) {
    if (c.index == camera) {
      record = &c;
      break;
    }
  }
  if (record == nullptr) {
    return fail(ToolError::Refused{
        fmt::format("{}: the export carries no {}, so no calibration exists to write",
                    format_camera_id(camera),
                    calibration_file_name(camera))});
  }
  if (auto ok = check_focal_lengths("pix4d/ZO7_sn_Cn.cam", *record); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Fitted once and passed to both texts, so the table shows the residuals of exactly the values
  // in the .cam.
  const Pix4dFisheyeRefit refit = refit_pix4d_fisheye(record->calib);
  const std::string serial = pix4d_unit_serial(project);
  const std::filesystem::path folder = package_root / "packages" / "pix4d";
  auto cam = write_package_file(folder / pix4d_cam_file_name(serial, camera),
                                pix4d_cam_text(*record, refit, serial, context.run.tool_version));
  if (!cam) return std::unexpected(std::move(cam.error()));
  auto table =
      write_package_file(folder / fmt::format("refit_residual_{}.csv", camera_short(camera)),
                         pix4d_refit_table(*record, refit));
  if (!table) return std::unexpected(std::move(table.error()));
  return std::vector<std::filesystem::path>{std::move(*cam), std::move(*table)};
}

}  // namespace kestry
