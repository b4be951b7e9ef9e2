/*
 * Builds fixed inputs for the page builder, so that two sets of tests compare the same pages. A
 * case starts from sample_manifest(), changes some of its fields and fills a VerifyReport by hand;
 * no package is read back. The functions share no state and return by value, so a test may change
 * its copy before it builds a page. A value changed here can change the page, and the golden of
 * that name then has to follow.
 */
#pragma once

// The reports the page's goldens are made from (testdata/report_<name>.html): one that passes
// with every optional section, one that fails with none of them, both carrying outside text
// that must come out escaped and in ASCII, one that re-read nothing at all, and the package of a
// run a guard stopped.

#include "manifest/manifest_sample_test_util.h"
#include "verify/report_html.h"

#include <limits>
#include <string>

namespace kestry::report_testing {

// The three arguments of write_verify_report_html under one name. The name also becomes the suffix
// of a parameterized test, so it has to be unique and made of letters, digits and underscores.
struct ReportCase {
  std::string name;  // the golden is testdata/report_<name>.html
  VerifyReport report;
  Manifest manifest;
  std::string roundtrip;
};

inline ReportCase passing_case() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ReportCase c;
  c.name = "pass";
  c.manifest = sample_manifest();
  // The literal is split after \xBC because a hex escape takes in all the hex digits that follow:
  // the d of the next piece would be read as part of the escape.
  c.manifest.export_.absolute_path =
      "/data/Baustelle S\xC3\xBC"
      "d & Co/AUTOSOLVE";
  c.manifest.tool.run.invocation =
      "kestry prep '/data/Baustelle S\xC3\xBC"
      "d & Co/AUTOSOLVE' --out pkg";
  c.manifest.images->mode = "copy";
  c.manifest.images->tagged = true;
  c.manifest.images->already_tagged = 1;
  c.manifest.images->fell_back = 2;
  c.manifest.masks->per_frame_written = 46;
  c.manifest.height.geoid_applied.reset();
  c.manifest.warnings.clear();
  VerifyReport& r = c.report;
  r.truth_origin = "the project parsed by this run";
  // Two Warn rows sit among the Pass rows and the page still says PASS. The values try the number
  // formatting at its ends: 1e16, a tiny negative threshold, and a NaN, which the page shows as
  // n/a. The G3 message holds all five characters that HTML escapes, plus a non-ASCII arrow.
  r.guards = {{Guard::G1NullIsland, GuardStatus::Pass, 4321.5, 1000.0, "km", "far from (0, 0)"},
              {Guard::G3GridGeodesicPpm,
               GuardStatus::Warn,
               1e16,
               -1e-300,
               "ppm",
               "scale <ok> & \"quoted\" 'single' \xE2\x86\x92 done"},
              {Guard::G7AttitudeLock, GuardStatus::Pass, nan, 1.0, "deg", "nothing to measure"},
              {Guard::G14DatumProvenance, GuardStatus::Warn, 2.0, 0.0, "m", "DATUM_UNKNOWN"}};
  CarrierCheck a;
  a.carrier = "frames.csv";
  a.records_checked = 46;
  a.worst_position_m = 1.615e-6;
  a.worst_altitude_m = 0.0;
  a.worst_angle_deg = 1.727e-14;
  CarrierCheck b;
  b.carrier = "packages/pix4d/geoloc_opk_C1.csv <C1>";
  b.records_checked = 23;
  b.non_bit_exact_fields = 1;
  b.worst_position_m = 2.5e-5;
  b.worst_altitude_m = 1e-5;
  b.worst_angle_deg = 5e-10;
  r.carriers = {a, b};
  // The totals agree with the two carriers: 46 + 23 = 69 records, and the larger of the two worst
  // values, such as 2.5e-5 m over 1.615e-6 m. The roundtrip text below gives the same position as
  // 2.500e-02 mm.
  r.records_checked = 69;
  r.non_bit_exact_fields = 1;
  r.worst_position_m = 2.5e-5;
  r.worst_altitude_m = 1e-5;
  r.worst_angle_deg = 5e-10;
  r.metashape_txt = {true, true, 46};
  r.images_checked = 46;
  r.images_bit_identical = true;
  r.audit = ImageAudit{46, 46, 45, 3.2e-7, 0.0004, 1.5e-9, LATITUDE_QUANTUM_M};
  LasSummary las;
  las.path = "surface/site.las";
  las.point_count = 4000;
  las.minimum = {612345.25, 0, 0};
  las.maximum = {612389.5, 0, 0};
  las.point_format = 7;
  las.linear_unit_claimed = "US survey foot";
  // 255 is the largest value 8 bits hold, so the page calls the colours 8-bit; failing_case sits
  // one step over the limit with 256.
  las.rgb_maximum = 255;
  las.points_sampled = 4000;
  r.las = las;
  PhotometricLock lock;
  lock.peak_deg = {0.0, 1.0, -0.5};
  lock.peak_correlation = 0.8632998794830647;
  lock.baseline_correlation = 0.19370653080967415;
  lock.null_correlation = -0.01158906535609197;
  lock.frames_locked = 8;
  lock.frames_won = 8;
  lock.best_wrong_convention = "phi_sign";
  lock.best_wrong_correlation = 0.087;
  lock.frames_tested = 8;
  lock.z_buffer_cell_px = 4;
  lock.points_scored = 497;
  r.photometric_lock = lock;
  r.check_points = "verify/las_check_points.csv";
  c.roundtrip =
      "TRANSPORT: worst round-trip residual across all emitted files: 2.500e-02 mm position, "
      "5.000e-10 deg angle.\nACCURACY:  NOT STATED.\n";
  return c;
}

inline ReportCase failing_case() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ReportCase c;
  c.name = "fail";
  c.manifest = sample_manifest();
  c.manifest.images.reset();
  c.manifest.masks.reset();
  c.manifest.height.exif_altituderef_is_nominal = true;
  c.manifest.height.datum = "ELLIPSOIDAL <NAD83(2011)>";
  // The altitudes of an export whose H_Ell names the IMU point (G8), carried to each camera.
  c.manifest.height.column_used = "H_Ell";
  c.manifest.height.carried =
      "each camera centre's own, carried from the PosC H_Ell column (the IMU point's height, G8)";
  // A script tag, an em dash of three UTF-8 bytes and an emoji of four: the first has to come out
  // as entities, the others as numeric references.
  c.manifest.warnings = {"<script>alert('x')</script> & more",
                         "second \xE2\x80\x94 warning \xF0\x9F\x93\xB7"};
  VerifyReport& r = c.report;
  r.truth_origin =
      "CoPre's own .PosC, re-read from /data/Baustelle S\xC3\xBC"
      "d";
  r.failures = {"odm: the manifest claims packages/odm/geo.txt and the package does not hold it",
                "<script>alert(\"injected\")</script> & <b>bold</b>"};
  r.metashape_txt = {false, false, 0};
  r.images_bit_identical = false;
  r.images_checked = 3;
  r.worst_position_m = nan;
  LasSummary las;
  las.point_count = 12;
  las.minimum = {-1.5, 0, 0};
  las.maximum = {1e-7, 0, 0};
  las.point_format = 3;
  las.rgb_maximum = 256;
  las.points_sampled = 12;
  r.las = las;
  c.roundtrip = "TRANSPORT: nothing < everything & more\n";
  return c;
}

// A package that held nothing to re-read: no failure, every worst value 0, and still no pass.
inline ReportCase nothing_case() {
  ReportCase c;
  c.name = "nothing";
  c.manifest = sample_manifest();
  c.manifest.images.reset();
  c.manifest.masks.reset();
  c.manifest.warnings.clear();
  // The origin is the one report field set here; counts, worst values and lists stay as
  // VerifyReport starts them, so a changed default can show up in this golden.
  c.report.truth_origin = "the project parsed by this run";
  c.roundtrip =
      "TRANSPORT: worst round-trip residual across all emitted files: 0.000e+00 mm position, "
      "0.000e+00 deg angle.\n";
  return c;
}

// The package a guard trip leaves: the manifest and the report alone, the trip among the
// export's verdicts and restated as the one failure.
inline ReportCase trip_case() {
  ReportCase c;
  c.name = "trip";
  c.manifest = sample_manifest();
  c.manifest.images.reset();
  c.manifest.masks.reset();
  // One string feeds the warning, the guard row and the failure, so the three places cannot drift
  // apart.
  const std::string message =
      "Camera1 3443.900 mm median; the camera centres sit a constant distance <3.4 m> & more";
  c.manifest.warnings = {
      "G5 (camera-centre rebuild) TRIPPED at 3.4439 m against a threshold of "
      "0.05 m. A TRIP stops the write. " +
      message};
  VerifyReport& r = c.report;
  r.truth_origin =
      "the export's own files, which the guards read: G5 (camera-centre rebuild) tripped and a "
      "TRIP stops the write, so nothing was written to read back";
  // Two guards trip. G5 stands before G13 in the list and is the one the verdict names; G13 must
  // not take its place.
  r.guards = {{Guard::G1NullIsland, GuardStatus::Pass, 4321.5, 60.0, "arcsec", "far from (0, 0)"},
              {Guard::G5CameraCentreRebuild, GuardStatus::Trip, 3.4439, 0.05, "m", message},
              {Guard::G13GeoreferencingAnchor, GuardStatus::Trip, 2.0, 0.01, "mm", "no anchor"}};
  r.failures = {"G5 (camera-centre rebuild): " + message};
  c.roundtrip =
      "TRANSPORT: worst round-trip residual across all emitted files: 0.000e+00 mm position, "
      "0.000e+00 deg angle.\n";
  return c;
}

}  // namespace kestry::report_testing
