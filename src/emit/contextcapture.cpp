/*
 * Builds blocks.xml, which holds one photogroup per selected camera and one photo per frame of
 * that camera, and connects its writing and re-reading to the Carrier interface. A write runs the
 * guards, builds the whole document in memory with blocks_exchange_text and only then hands it to
 * write_package_file, so an error on the way ends the run before this file is touched. Names and
 * paths from outside pass through xml_text before they enter the document. The lens polynomial
 * comes from fit_theta_polynomial, which samples the calibrated curve and fits it by least
 * squares.
 */
#include "emit/contextcapture.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "emit/frame_rows.h"
#include "emit/lens_fit.h"
#include "emit/package_file.h"
#include "emit/package_wkt.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "georef/frame_values.h"

#include <cmath>
#include <numbers>
#include <span>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "contextcapture/blocks.xml";
// The fit's step divides its range by 399, one less than this count, so that the last sample falls
// on the end of the range. The two numbers must change together.
constexpr std::size_t FIT_SAMPLES = 400;

// An outside text escaped for the file, or the refusal that names it: the document must be
// UTF-8 as its declaration says, and hold no control character but tab, CR and LF; anything
// else would make the whole file unreadable.
Result<std::string> xml_text(std::string_view what, std::string_view text) {
  if (!is_valid_utf8(text)) {
    return fail(ToolError::Refused{fmt::format(
        "{}: the {} {} is not valid UTF-8, which this XML file cannot carry, so the file is not "
        "written",
        LABEL,
        what,
        quote_text(text))});
  }
  auto escaped = xml_escape(text);
  // Only a refusal is reworded, with the file and the offending item named in front of its
  // message; another kind of error passes through unchanged.
  if (!escaped && std::holds_alternative<ToolError::Refused>(escaped.error().value)) {
    return fail(ToolError::Refused{
        fmt::format("{}: the {} {}, so the file is not written",
                    LABEL,
                    what,
                    std::get<ToolError::Refused>(escaped.error().value).message)});
  }
  return escaped;
}

// The path's components after those of `root` (which it starts with).
std::filesystem::path below(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Steps past one component of path for each component of root and joins what is left:
  // /data/job/images/x.jpg below /data/job gives images/x.jpg. The result holds only if path
  // starts with root, because the components are not compared here.
  auto it = path.begin();
  for (const auto& part : root) {
    // A root with a trailing separator iterates with an empty last component; counting it would
    // swallow a real component of path.
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    if (it != path.end()) ++it;
  }
  std::filesystem::path rest;
  for (; it != path.end(); ++it) {
    // Appending an empty component would leave a trailing separator on the result.
    if (!it->empty()) rest /= *it;
  }
  return rest;
}

Result<std::string> image_path_text(const EmitContext& context,
                                    const std::filesystem::path& package_root,
                                    const Frame& frame) {
  // Both absolute, so that an export typed as a relative path is named from anywhere and one
  // inside the package root is still seen to be there.
  const std::filesystem::path root = absolute_path(package_root);
  std::filesystem::path image;
  // Without packaged images the photo points at the frame's image in the export folder; otherwise
  // it points at the package's own image, named with the camera prefix, such as images/C1_
  // followed by the frame name and .jpg.
  if (context.options.images == ImagesMode::None) {
    image = frame_image_path(absolute_path(context.project.export_dir), frame);
  } else {
    const std::string_view camera = frame.camera == CameraId::Camera1 ? "C1" : "C2";
    image = root / "images" / fmt::format("{}_{}.jpg", camera, frame.name());
  }
  // blocks.xml lies two folders below the package root: packages/contextcapture.
  if (path_starts_with(image, root)) {
    // Two steps up lead from packages/contextcapture to the package root, giving for example
    // ../../images/x.jpg. Such a path still holds when the whole package is moved; an image
    // outside the root keeps its absolute path.
    image = std::filesystem::path("..") / ".." / below(image, root);
  }
  auto text = check_package_path(image);
  if (!text) return std::unexpected(std::move(text.error()));
  return xml_text("image path", *text);
}

void append_pose(std::string& text, const Frame& frame) {
  text += "     <Pose><Rotation>";
  // Row r of the world-to-camera matrix is the frame's stored triple r (camera axis r in
  // east, north, up).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The element name carries row and column counted from 0, so r = 0 and c = 2 writes M_02.
      text +=
          fmt::format("<M_{0}{1}>{2}</M_{0}{1}>", r, c, format_float_text(frame.cam_to_enu[r][c]));
    }
  }
  text += fmt::format("</Rotation><Center><x>{}</x><y>{}</y><z>{}</z></Center></Pose>\n",
                      frame.columns[2],
                      frame.columns[3],
                      frame.columns[4]);
}

Result<void> append_exif(std::string& text,
                         const EmitContext& context,
                         const Camera& camera,
                         std::string_view camera_name,
                         const Frame& frame) {
  text += fmt::format(
      "     <ExifData><ImageDimensions><Width>{}</Width><Height>{}</Height></ImageDimensions>",
      format_uint(camera.width),
      format_uint(camera.height));
  // Class C gets no GPS element. For the other classes a refused position leaves out just this
  // element and the photo is still written, while any other error ends the document.
  if (context.georeference.georef_class != GeorefClass::C) {
    auto position = frame_geodetic_position(
        context.project, context.georeference, context.options.alt_ellipsoidal, frame);
    if (position) {
      text += fmt::format(
          "<GPS><Latitude>{}</Latitude><Longitude>{}</Longitude><Altitude>{}"
          "</Altitude></GPS>",
          position->latitude_text,
          position->longitude_text,
          position->altitude_text);
    } else if (!std::holds_alternative<ToolError::Refused>(position.error().value)) {
      return std::unexpected(std::move(position.error()));
    }
  }
  // The camera name and the time stamp are this program's own texts, with nothing to escape.
  text += fmt::format("<Make>CHCNAV</Make><Model>ZO7 {}</Model>", camera_name);
  // A GPS time that gives no stamp leaves the element out; it is not an error.
  if (auto stamps = format_utc_stamps(frame.gps_time)) {
    text += fmt::format("<DateTimeOriginal>{}</DateTimeOriginal>", stamps->time);
  }
  text += "</ExifData>\n";
  return {};
}

void append_photogroup_head(std::string& text, const Camera& camera, std::string_view name) {
  const Kb4& k = camera.calib;
  // Fitted once for the group: the residual goes into the XML comment and the coefficients into P0
  // to P4.
  const ThetaPolynomialFit fit = fit_theta_polynomial(k);
  text += "   <Photogroup>\n";
  text += fmt::format("    <Name>ZO7 {}</Name>\n", name);
  text +=
      fmt::format("    <ImageDimensions><Width>{}</Width><Height>{}</Height></ImageDimensions>\n",
                  format_uint(camera.width),
                  format_uint(camera.height));
  text += "    <CameraModelType>Fisheye</CameraModelType>\n";
  text += "    <CameraOrientation>XRightYDown</CameraOrientation>\n";
  text += fmt::format(
      "    <FisheyeFocalMatrix><M_00>{}</M_00><M_01>0</M_01><M_10>0</M_10><M_11>{}</M_11>"
      "</FisheyeFocalMatrix>\n",
      format_float_text(k.fx),
      format_float_text(k.fy));
  text += fmt::format("    <PrincipalPoint><x>{}</x><y>{}</y></PrincipalPoint>\n",
                      format_float_text(k.cx),
                      format_float_text(k.cy));
  // XML forbids a double hyphen inside a comment, so this wording must keep to single ones. The 95
  // degrees printed here must agree with the range used in fit_theta_polynomial.
  text += fmt::format(
      "    <!-- The lens, losslessly. CoPre {} DistorType=3 (Kannala-Brandt): r(theta) = fx * "
      "(theta + k1 theta^3 + k2 theta^5 + k3 theta^7 + k4 theta^9), theta in radians, k1={} "
      "k2={} k3={} k4={}. P0..P4 below are a degree-4-in-theta least-squares image of that curve "
      "over 0..{} deg, max residual {} px. The FisheyeDistortion convention is UNCONFIRMED - "
      "Bentley defers it to an unpublished camera-model document - and MEASURED not to transfer "
      "into Metashape, which reads the file back as f = 523.855 against {}. Treat P0..P4 as "
      "UNVERIFIED and this comment as the truth. -->\n",
      calibration_file_name(camera.index),
      format_float_text(k.k[0]),
      format_float_text(k.k[1]),
      format_float_text(k.k[2]),
      format_float_text(k.k[3]),
      format_float_text(95.0),
      format_fixed(fit.max_residual_px, 4),
      format_float_text(k.fx));
  text += "    <FisheyeDistortion>";
  for (std::size_t j = 0; j < 5; ++j) {
    text += fmt::format("<P{0}>{1}</P{0}>", j, format_float_text(fit.p[j]));
  }
  text += "</FisheyeDistortion>\n";
}

// Holds no state: writing and re-reading both work from the context and package root they are
// given.
class ContextCaptureBlocksXml final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_blocks_exchange(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    // The expected values are built afresh from the project, not taken from the file, so the
    // re-read compares two separate sources.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_contextcapture_blocks(
        expected, package_root / "packages" / "contextcapture" / "blocks.xml");
  }
};

}  // namespace

// Fits r = p0 + p1 theta + ... + p4 theta^4 to the calibrated curve by least squares, with 400
// evenly spaced angles of equal weight. The coefficients are for a focal length of 1; only the
// residual is in pixels. With all four k at zero the curve is theta itself, so the exact answer is
// p1 = 1 and the rest 0.
ThetaPolynomialFit fit_theta_polynomial(const Kb4& calibration) {
  // The range in radians over 399 steps: about 0.238 degrees each, so sample 0 lies at 0 and
  // sample 399 at 95 degrees.
  const double h = (95.0 * std::numbers::pi / 180.0) / 399.0;
  const auto& k = calibration.k;
  auto rho = [&](double theta) {
    const double t = theta * theta;
    // Nested form of theta + k0 theta^3 + k1 theta^5 + k2 theta^7 + k3 theta^9, with t as theta
    // squared.
    return theta * (1.0 + t * (k[0] + t * (k[1] + t * (k[2] + t * k[3]))));
  };
  std::vector<std::vector<double>> a(5, std::vector<double>(5, 0.0));
  std::vector<double> b(5, 0.0);
  for (std::size_t i = 0; i < FIT_SAMPLES; ++i) {
    const double theta = static_cast<double>(i) * h;
    const double r = rho(theta);
    // The matrix needs powers up to j + c = 4 + 4 = 8, hence nine entries.
    double powers[9];
    powers[0] = 1.0;
    for (std::size_t m = 1; m < 9; ++m) powers[m] = powers[m - 1] * theta;
    for (std::size_t j = 0; j < 5; ++j) {
      // Sums for the normal equations: cell (j, c) adds theta^(j + c), and the right side adds r
      // times theta^j.
      for (std::size_t c = 0; c < 5; ++c) a[j][c] += powers[j + c];
      b[j] += r * powers[j];
    }
  }
  const std::vector<double> x = solve_normal_equations(std::move(a), std::move(b));
  ThetaPolynomialFit fit;
  for (std::size_t j = 0; j < 5; ++j) fit.p[j] = x[j];
  for (std::size_t i = 0; i < FIT_SAMPLES; ++i) {
    const double theta = static_cast<double>(i) * h;
    const double p =
        fit.p[0] + theta * (fit.p[1] + theta * (fit.p[2] + theta * (fit.p[3] + theta * fit.p[4])));
    // Multiplying by fx turns the error of the unit-focal curve into pixels along the image's x
    // axis.
    const double e = std::fabs(p - rho(theta)) * calibration.fx;
    if (e > fit.max_residual_px) fit.max_residual_px = e;  // a NaN sample never raises it
  }
  return fit;
}

Result<std::string> blocks_exchange_text(const EmitContext& context,
                                         const std::filesystem::path& package_root) {
  const Project& project = context.project;
  const Georeference& georeference = context.georeference;
  // The four outside texts are escaped before the document is begun, so one that cannot be carried
  // is refused at once. A georeference without a coordinate system gets the fixed local grid name.
  auto srs_name = xml_text("coordinate system name",
                           georeference.crs ? std::string_view(georeference.crs->name)
                                            : std::string_view("Kestry local grid"));
  if (!srs_name) return std::unexpected(std::move(srs_name.error()));
  auto definition = xml_text("coordinate system definition", srs_wkt(project, georeference));
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto block_name = xml_text("project name", project.project_name);
  if (!block_name) return std::unexpected(std::move(block_name.error()));
  auto version = xml_text("tool version", context.run.tool_version);
  if (!version) return std::unexpected(std::move(version.error()));

  std::string text;
  // An estimate to save reallocations, not a limit: 1000 frames reserve 513024 bytes.
  text.reserve(project.frames.size() * 512 + 1024);
  text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  text += fmt::format("<BlocksExchange version=\"{}\">\n", BLOCKS_EXCHANGE_VERSION);
  text += " <SpatialReferenceSystems>\n";
  text += fmt::format("  <SRS><Id>1</Id><Name>{}</Name><Definition>{}</Definition></SRS>\n",
                      *srs_name,
                      *definition);
  text += " </SpatialReferenceSystems>\n";
  text += " <Block>\n";
  text += fmt::format("  <Name>{}</Name>\n", *block_name);
  text += fmt::format(
      "  <Description>CHCNAV ZO7, poses from a CoPre2 .PosC, written by kestry {}. Rotation is "
      "world-to-camera in the SRS axes, which is what the BlocksExchange format requires and, "
      "MEASURED in the frame experiment, also what Metashape resolves an imported rotation "
      "against, so this one frame serves both carriers. "
      "packages/metashape/cameras_Cn_msframe.csv holds a convergence-rotated copy for a "
      "consumer that really does use a geodetic local frame; nothing here needs it. The "
      "intrinsics here are UNVERIFIED and are ignored by the runbook, which sets the calibration "
      "from calib_Cn.xml first and fixes it.</Description>\n",
      *version);
  text += "  <SRSId>1</SRSId>\n";
  text += "  <Photogroups>\n";

  // Runs on across both cameras so that ids stay unique in the block: if the first camera has
  // three photos with ids 0 to 2, the second starts at 3.
  std::uint32_t photo_id = 0;
  // The re-read holds the file to the same selection.
  const FrameSelection photographed = calibrated_camera_frames(project.cameras);
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    if (!selects(photographed, id)) continue;
    // A selected id must have an entry in project.cameras, since the pointer is used right after
    // this search.
    const Camera* camera = nullptr;
    for (const Camera& c : project.cameras) {
      if (c.index == id) {
        camera = &c;
        break;
      }
    }
    // Comes before the photogroup head, which writes both focal lengths and scales the fit
    // residual by fx.
    if (auto ok = check_focal_lengths(LABEL, *camera); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    const std::string_view name = format_camera_id(id);
    append_photogroup_head(text, *camera, name);
    for (const Frame& frame : project.frames) {
      if (frame.camera != id) continue;
      // The span of one frame applies the shared name check to just the frames that are written,
      // before the name is used in an image path.
      if (auto ok = check_markup_frame_names(std::span(&frame, 1), LABEL); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto image = image_path_text(context, package_root, frame);
      if (!image) return std::unexpected(std::move(image.error()));
      text += "    <Photo>\n";
      text += fmt::format("     <Id>{}</Id>\n", format_uint(photo_id));
      text += fmt::format("     <ImagePath>{}</ImagePath>\n", *image);
      text += "     <Component>1</Component>\n";
      append_pose(text, frame);
      if (auto ok = append_exif(text, context, *camera, name, frame); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      text += "    </Photo>\n";
      ++photo_id;
    }
    text += "   </Photogroup>\n";
  }
  text += "  </Photogroups>\n";
  text += " </Block>\n";
  text += "</BlocksExchange>\n";
  // The count is known only after both cameras are done. Refusing here drops the finished text,
  // and nothing has reached the disk yet.
  if (photo_id == 0) {
    return fail(ToolError::Refused{
        "blocks.xml: the project holds no frames, and a block with no photo places nothing"});
  }
  return text;
}

Result<std::vector<std::filesystem::path>> write_blocks_exchange(
    const EmitContext& context, const std::filesystem::path& package_root) {
  // The guards come first, as the Carrier contract asks of each write.
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  auto text = blocks_exchange_text(context, package_root);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path =
      write_package_file(package_root / "packages" / "contextcapture" / "blocks.xml", *text);
  if (!path) return std::unexpected(std::move(path.error()));
  // Reports the path that write_package_file returned, not the one passed to it.
  return std::vector<std::filesystem::path>{std::move(*path)};
}

std::unique_ptr<Carrier> make_contextcapture_blocks_carrier() {
  return std::make_unique<ContextCaptureBlocksXml>();
}

CarrierList contextcapture_carriers() {
  CarrierList carriers;
  // A unique_ptr cannot be copied out of an initializer list, so the list is filled by push_back.
  carriers.push_back(make_contextcapture_blocks_carrier());
  return carriers;
}

}  // namespace kestry
