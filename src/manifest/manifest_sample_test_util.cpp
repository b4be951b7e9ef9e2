/*
 * Builds one fixed manifest in memory for tests that store it, read it back or damage one field of
 * it. sample_camera feeds sample_calibration, which sample_manifest calls once for each of the two
 * cameras; the other sections are filled in place. It reads no file, clock or shared state, so
 * repeated calls give the same content. It returns by value, so a test may change its own manifest
 * freely.
 */
#include "manifest/manifest_sample_test_util.h"

#include <cmath>
#include <limits>

namespace kestry {

namespace {

Camera sample_camera(CameraId id, double fx) {
  Camera c;
  c.index = id;
  // The second figure is fx + 0.25, so 1000 gives 1000 and 1000.25 and a swap of the two would
  // show. The closing -0.0 equals 0.0 in a comparison; only its sign in the text tells them apart.
  c.calib = {fx, fx + 0.25, 1503.7, 1498.2, {0.0123, -0.00045, 1.5e-7, -0.0}};
  // About 0.7071, both the sine and the cosine of 45 degrees, so each turned row keeps unit
  // length: 0.5 + 0.5 = 1.
  const double s = std::sqrt(0.5);
  // Columns: Camera1 turned 45 degrees about z, Camera2 the identity.
  c.cam_imu_rotation = id == CameraId::Camera1
                           ? Mat3{{{s, s, 0.0}, {-s, s, 0.0}, {0.0, 0.0, 1.0}}}
                           : Mat3{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  c.cam_imu_trans_m = {Length{0.0123, LinearUnit::Metre},
                       Length{-0.5, LinearUnit::Metre},
                       Length{1e-6, LinearUnit::Metre}};
  c.width = 3000;
  c.height = 3000;
  c.untrusted = {7.5, 6.4, 4.8};
  // The smallest 32-bit int is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  c.distortion_type = id == CameraId::Camera1 ? 3 : -2147483647 - 1;
  // These texts are fixed and do not follow the fx argument: Camera2 is built with 1234.5 and
  // still carries "1000" here.
  c.raw_fields = {{"fx", "1000"}, {"DistorType", "3"}, {"cx", "1500"}};
  return c;
}

CalibrationSection sample_calibration(CameraId id, double fx) {
  CalibrationSection s;
  s.as_read = sample_camera(id, fx);
  s.untrusted_fields = {"focalLength", "sensorWidth", "sensorHeight"};
  for (int theta = 0; theta <= 3; ++theta) {
    // The factor turns degrees into radians, so the radius is fx times the angle: fx 1000 gives 0
    // at 0 degrees, about 17.45 at 1 and about 52.36 at 3.
    s.r_of_theta_table.push_back({static_cast<double>(theta), fx * theta * 0.017453292519943295});
  }
  // The two factors are 89 and 88 times the degree factor used in the table, so fx 1000 gives
  // about 1553.3 and 1535.9.
  s.mask_radii_px = {fx * 1.5533430342749532, fx * 1.53588974175501};
  s.principal_point_emitted = {0.5, -0.0};
  // 1e16 lies above 2^53, past which a double can no longer hold every whole number.
  s.principal_point_alternative = {0.0, 1e16};
  // Camera1 is left without an entry, so the two calibration sections differ in shape as well as
  // in figures.
  if (id == CameraId::Camera2) s.derived_parameterisations = {{"b1", 0.000012}};
  return s;
}

}  // namespace

Manifest sample_manifest() {
  // Not-a-number is unequal even to itself, so two samples cannot be matched field by field;
  // compare their JSON text instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Manifest m;
  m.tool = {"kestry",
            "0.1.0",
            "abc123",
            {"0.1.0",
             "2026-12-12T14:00:00Z",
             "kestry prep '/data/my export' --out /data/pkg",
             std::string(64, 'a')}};
  m.export_.absolute_path = "/data/my export";
  // The bytes C3 A9 are one UTF-8 letter, and the quotes inside the name have to be escaped in
  // JSON.
  m.export_.project_name = "Proj\xC3\xA9 \"north\"";
  m.export_.frame_counts = {12, 11};
  // Sixty-four characters is the length of a SHA-256 in hex: 32 bytes at two digits each.
  m.export_.sha256_of_every_file_read = {{"/data/my export/Camera1/a.PosC", std::string(64, 'b')},
                                         {"/data/my export/Scanner1/c.las", std::string(64, 'c')}};
  m.export_.copre_kml_altitude_note = "the KML altitudes are\tellipsoidal";
  m.unit = {LinearUnit::UsSurveyFoot, "a.PosC header token \"US survey foot\"", std::nullopt};

  Georeference g;
  g.georef_class = GeorefClass::A;
  Crs crs;
  crs.epsg = 2230;
  crs.name = "NAD83 / California zone 6 (ftUS)";
  crs.unit = LinearUnit::UsSurveyFoot;
  crs.label_code_realisation = "NAD83";
  crs.geodetic_epsg = std::nullopt;
  Lcc2spParams p;
  // Whole minutes of arc as decimal degrees: 32 degrees 10 minutes here, 33 degrees 53 and 32
  // degrees 47 for the two parallels.
  p.latitude_of_origin_deg = 32.16666666666666;
  p.central_meridian_deg = -116.25;
  p.standard_parallel_1_deg = 33.88333333333333;
  p.standard_parallel_2_deg = 32.78333333333333;
  // At 1200/3937 metre to the US survey foot, these are 2000000 m east and 500000 m north, to the
  // rounding of the third decimal.
  p.false_easting = {6561666.667, LinearUnit::UsSurveyFoot};
  p.false_northing = {1640416.667, LinearUnit::UsSurveyFoot};
  p.ellipsoid = {6378137.0, 298.257222101};
  crs.projection = p;
  g.crs = crs;
  CrsIdentification id;
  id.identified_grid = {"CA6", "California zone 6"};
  id.identified_epsg_label = "EPSG:2230 NAD83 / California zone 6 (ftUS)";
  id.identified_epsg_candidates = {{2230, "US survey foot", "NAD83"}, {26946, "metre", "NAD83"}};
  id.identified_from = "zone_table";
  // The same residual as residual_m below in another unit: 0.00012 mm is 1.2e-7 m. Change both
  // together.
  id.identification_residual_mm = 0.00012;
  id.n_candidates_executed = 37;
  id.nearest_rejected = NamedResidual{"CA5", 1234.5};
  id.table_snapshot = "registry snapshot";
  id.parameters_from = "the metre definition";
  id.caveat = "identified by geometry";
  g.identification = id;
  g.residual_m = 1.2e-7;
  g.runner_up = NamedResidual{"CA5", 1234.5};
  g.convergence_deg = -0.3725;
  g.point_scale = 0.9999541;
  g.geodetic_columns_are_imu = true;
  g.geoid_separation = {-105.25, LinearUnit::UsSurveyFoot};
  g.geoid_separation_sd_m = 0.0021;
  Anchor a;
  a.model = "ENU_TANGENT_TRANSLATION";
  a.ellipsoid = "GRS80";
  a.anchor_class = AnchorClass::ClassA;
  a.tangent_lat_deg = 33.1;
  a.tangent_lon_deg = -117.2;
  a.tangent_h_ell_m = -30.5;
  a.translation_m = {1.5e-6, -2000000.25, 0.0};
  a.residual_max_mm = 812.5;
  a.residual_rms_mm = 400.0;
  a.scale_ppm = -95.5;
  a.rotation_from_identity_deg = 0.37;
  a.n_rows = 23;
  a.lever_applied = false;
  g.anchor = a;
  m.georeference = g;

  // The separation and its deviation repeat those in the georeference, so the two sections agree;
  // -105.25 US survey feet is about -32.08 m.
  m.height = {"Height",
              {-105.25, LinearUnit::UsSurveyFoot},
              0.0021,
              "ORTHOMETRIC",
              GeoidSeparation{"rtk.gga field 11", -32.1, 0.4, 120},
              false};
  JsonValue lock;
  lock.set("peak_deg",
           JsonValue(JsonValue::Array{JsonValue(0.5), JsonValue::number(inf), JsonValue(-1.25)}));
  lock.set("peak_correlation", JsonValue(0.8125));
  lock.set("null_correlation", JsonValue::number(nan));
  // The braces fix the type as unsigned 64-bit; a bare 21 would be an int.
  lock.set("frames_locked", JsonValue(std::uint64_t{21}));
  lock.set("best_wrong_convention", JsonValue("Rz(+heading) Ry(pitch) Rx(roll)"));
  // lock is passed on without a move because the verification object below uses it again.
  m.attitude = {"Rx(omega) Ry(phi) Rz(kappa) = R_cam_to_ENU * diag(1,-1,-1)",
                "Rz(-heading) Rx(pitch) Ry(roll)",
                0.0123,
                nan,
                true,
                0.000004,
                lock};
  m.calibration = {sample_calibration(CameraId::Camera1, 1000.0),
                   sample_calibration(CameraId::Camera2, 1234.5)};

  MaskSection masks;
  masks.policy = "ground";
  masks.cut = "cut at 89 degrees";
  // The counts agree with each other: 7000000 - 12000 = 6988000, and 12000 / 7000000 is the share
  // 0.001714..., the 0.17 percent in the text.
  masks.cameras = {{"C1",
                    89.0,
                    1520.25,
                    1500.5,
                    7000000,
                    12000,
                    0.0017142857142857142,
                    11000,
                    6988000,
                    0.776,
                    "detected: 2 component(s), 0.17 percent of the disc, from 12 frames"}};
  masks.per_frame_written = 0;
  masks.ground = GroundMaskSection{15.0, -10.0, 23, 0.61, 0.5, 0.7, "ground masks trade"};
  masks.warnings = {"a warning"};
  m.masks = masks;
  ImagesSection images;
  images.mode = "link->copy";
  images.requested = "link";
  images.tagged = false;
  images.in_place = false;
  // The counters match the two records below: one hardlink and one copy.
  images.hardlinked = 1;
  images.copied = 1;
  images.fell_back = 1;
  images.images = {{"C1_0001.jpg",
                    "Camera1/0001.jpg",
                    std::string(64, 'd'),
                    std::string(64, 'e'),
                    "hardlink",
                    false,
                    false},
                   {"C2_0001.jpg",
                    "Camera2/0001.jpg",
                    std::string(64, 'f'),
                    std::string(64, '0'),
                    "copy",
                    true,
                    false}};
  m.images = images;
  // The values are matched to fields by position alone. Many neighbours are strings, so a field
  // added or moved in the struct can shift them and still compile.
  m.run_options = {"link",
                   "ground",
                   "package",
                   {"metashape", "odm"},
                   "auto",
                   "auto",
                   30.0,
                   "none",
                   "as-written",
                   "orthometric",
                   std::nullopt,
                   std::filesystem::path("/data/raw"),
                   false};
  // The total is the sum of the next two, 20 + 3 = 23, and the counts by reason add up to the 3
  // disabled.
  m.frames.total = 23;
  m.frames.enabled = 20;
  m.frames.disabled = 3;
  m.frames.disabled_by_reason = {{"usable_radius_below_floor", 3}, {"Alpha", 0}};
  // The last count is 2^64 - 1, the largest unsigned 64-bit value; read through a double it would
  // not survive.
  m.frames.collisions_by_class = {0, 1, 2, 18446744073709551615u};
  // One verdict for each of three statuses, in guard order. In the last text the space after \x01
  // is needed: a hex escape takes every hex digit that follows, and the c of "char" is one.
  m.guards = {
      GuardVerdict{Guard::G2CrsIdentification,
                   GuardStatus::Pass,
                   0.00012,
                   0.05,
                   "m",
                   "identified\twith \"quotes\""},
      GuardVerdict{Guard::G7AttitudeLock, GuardStatus::Warn, nan, inf, "", "no figure"},
      GuardVerdict{
          Guard::G14DatumProvenance, GuardStatus::Trip, 1e16, -1e-300, "ppm", "control \x01 char"}};
  // The first carrier fills its optional texts and lists; the second leaves them empty, so both
  // forms get written.
  m.carriers = {CarrierRecord{"metashape",
                              {"packages/metashape/cameras_C1.csv"},
                              "cut at 89 degrees",
                              "as_written",
                              "MEASURED",
                              {"refused: one carrier"}},
                CarrierRecord{"package root", {}, std::nullopt, std::nullopt, "MEASURED", {}}};
  JsonValue verification;
  verification.set("passes", JsonValue(true));
  verification.set("files_written", JsonValue(std::uint64_t{57}));
  verification.set("worst_position_mm", JsonValue(0.12));
  verification.set("photometric_lock", lock);
  verification.set("failures", JsonValue(JsonValue::Array{}));
  m.verification = verification;
  m.warnings = {"first warning", "second \xE2\x80\x94 warning"};
  return m;
}

}  // namespace kestry
