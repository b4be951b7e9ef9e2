/*
 * Turns a run's records and one frame into the EXIF and XMP payloads of its photo, and joins them
 * with the source JPEG. For each payload a gather function collects plain facts, and a writer
 * turns those facts into bytes. Errors travel up unchanged through `Result`, and the first one
 * ends the work. Nothing is kept between calls. `run.project` and `run.georeference` are
 * dereferenced without a check, so both must be set and must outlive the call.
 */
#include "tag/photo_tags.h"

#include "base/number_text.h"
#include "project/raw_capture.h"
#include "project/rotation.h"
#include "tag/tagged_jpeg.h"

#include <variant>

namespace kestry {
namespace {

// Any camera other than Camera1 comes out as C2. The view points at a literal, so it stays valid
// after the return.
std::string_view short_camera(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

}  // namespace

std::string exif_model_text(const Project& project, CameraId camera) {
  // The project name stands in only when there is no capture info at all. Capture info with an
  // empty serial still wins and leaves two spaces in a row: "ZO7  C2".
  const std::string& serial =
      project.capture_info ? project.capture_info->dev_sn : project.project_name;
  return "ZO7 " + serial + " " + std::string(short_camera(camera));
}

// Facts the run cannot supply are left at their defaults instead of failing the call; the one
// error returned comes from deriving the position.
Result<ExifFacts> gather_exif_facts(const TagRun& run, const Frame& frame) {
  const Project& project = *run.project;
  const Georeference& georeference = *run.georeference;
  ExifFacts facts;
  // A class C frame is local coordinates written as pseudo-geodetic: no EXIF position.
  if (georeference.georef_class != GeorefClass::C) {
    auto position = frame_geodetic_position(project, georeference, run.alt_ellipsoidal, frame);
    if (position) {
      facts.position = ExifPosition{position->latitude, position->longitude, position->altitude};
    } else if (!std::holds_alternative<ToolError::Refused>(position.error().value)) {
      // A refusal means that this frame has no position to give, so the photo goes on without one.
      // Other kinds of error stop the tagging.
      return std::unexpected(std::move(position.error()));
    }
  }
  if (run.datum_wgs84) facts.map_datum = "WGS-84";
  if (project.rtk_fixes) {
    if (auto fix = nearest_gga_fix(*project.rtk_fixes, frame.gps_time)) {
      facts.nearest_fix = ExifFix{fix->hdop, fix->quality, fix->satellites};
    }
  }
  facts.model = exif_model_text(project, frame.camera);
  facts.software = exif_software_text();
  // For a `gps_time` of 1709597289.25 the date is 2024:03:05 and the seconds of the day are
  // 489.25, that is 00:08:09.25.
  if (auto stamps = format_utc_stamps(frame.gps_time)) {
    facts.date_stamp = stamps->date;
    facts.seconds_of_day = stamps->seconds_of_day;
  }
  // When no camera matches, width and height keep their defaults, and
  // `build_exif_payload_from_facts` refuses dimensions of zero.
  for (const Camera& camera : project.cameras) {
    if (camera.index == frame.camera) {
      facts.width = camera.width;
      facts.height = camera.height;
      break;
    }
  }
  return facts;
}

// No step here returns an error. The columns are handed on as text, so one that is not a number
// comes to light when the packet is built.
Result<XmpFacts> gather_xmp_facts(const TagRun& run,
                                  const Frame& frame,
                                  std::string_view source_pixels_sha256) {
  const Project& project = *run.project;
  const Georeference& georeference = *run.georeference;
  XmpFacts facts;
  for (int row = 0; row < 3; ++row) {
    // Swapping the indices transposes the matrix, which for a rotation is its inverse: `facts.r`
    // turns ENU into camera axes. `r[0][1]` is `cam_to_enu[1][0]`.
    for (int col = 0; col < 3; ++col) facts.r[row][col] = frame.cam_to_enu[col][row];
  }
  facts.tool_version = run.tool_version;
  facts.run_input_digest = run.input_digest;
  facts.camera = std::string(short_camera(frame.camera));
  facts.source_pixels_sha256 = std::string(source_pixels_sha256);
  if (!georeference.crs) {
    facts.crs = "local";
    facts.crs_name = "local frame";
    facts.epsg = "local";
  } else {
    const Crs& crs = *georeference.crs;
    facts.crs_name = crs.name;
    facts.epsg = crs.epsg ? format_uint(*crs.epsg) : "local";
    // Needs `facts.epsg` from the line before: 6440 gives "EPSG:6440". A CRS without a code keeps
    // its own name but counts as local in both other fields.
    facts.crs = crs.epsg ? "EPSG:" + facts.epsg : "local";
  }
  facts.datum_asserted_wgs84 = run.datum_wgs84;
  facts.georeference_class = std::string(format_georef_class(georeference.georef_class));
  facts.linear_unit = std::string(format_length_unit(project.unit));
  const GeoidChoice choice =
      resolve_geoid_separation(project, georeference.georef_class, run.alt_ellipsoidal);
  // Once a geoid separation is applied the altitude is no longer ellipsoidal, even though it
  // started from the ellipsoidal height.
  facts.altitude_is_ellipsoidal = !choice.applied && choice.use_h_ell;
  facts.posc = frame.columns;
  facts.posc_row = frame.row_text;
  // The fix class is judged over all of the project's fixes, not the one nearest this frame.
  // Without fixes the list is empty and the class is "unknown".
  std::vector<std::uint8_t> qualities;
  if (project.rtk_fixes) {
    for (const RtkFix& fix : *project.rtk_fixes) qualities.push_back(fix.quality);
  }
  facts.gnss_fix_class = std::string(dominant_gnss_fix_class(qualities));
  facts.turn_rate_deg_per_s = heading_rate_at(project.trajectory.samples, frame.gps_time);
  // Value and source are set together, and only for a separation that was really applied, so the
  // packet never names one that the altitude does not contain.
  if (choice.applied && choice.measurement) {
    facts.geoid_separation_m = choice.measurement->separation_m;
    facts.geoid_source = choice.measurement->source;
  }
  return facts;
}

Result<std::vector<std::uint8_t>> build_exif_payload(const TagRun& run, const Frame& frame) {
  auto facts = gather_exif_facts(run, frame);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return build_exif_payload_from_facts(*facts);
}

Result<std::vector<std::uint8_t>> build_xmp_packet(const TagRun& run,
                                                   const Frame& frame,
                                                   std::string_view source_pixels_sha256) {
  auto facts = gather_xmp_facts(run, frame, source_pixels_sha256);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return build_xmp_payload_from_facts(*facts);
}

Result<void> build_tagged_jpeg_into(const TagRun& run,
                                    const Frame& frame,
                                    ByteSpan source,
                                    std::string_view source_digest,
                                    TaggedPhotoBytes& out) {
  // `out` is not touched until both payloads exist, so a failure in either leaves its contents as
  // they were.
  auto exif = build_exif_payload(run, frame);
  if (!exif) return std::unexpected(std::move(exif.error()));
  auto xmp = build_xmp_packet(run, frame, source_digest);
  if (!xmp) return std::unexpected(std::move(xmp.error()));
  return assemble_tagged_jpeg_into(source, *exif, *xmp, out);
}

Result<std::vector<std::uint8_t>> build_tagged_jpeg(const TagRun& run,
                                                    const Frame& frame,
                                                    ByteSpan source,
                                                    std::string_view source_digest) {
  TaggedPhotoBytes out;
  if (auto made = build_tagged_jpeg_into(run, frame, source, source_digest, out); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // Copies the whole photo once more. A caller with many photos can avoid that by passing one
  // buffer to `build_tagged_jpeg_into` again and again.
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace kestry
