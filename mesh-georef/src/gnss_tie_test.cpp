/*
 * Checks the tie from end to end against synthetic jobs whose placement is known in advance. Job
 * writes a trajectory in local coordinates and a log holding the same walk projected back to
 * latitude and longitude, so the fit must return the rotation and shift that were put in. The
 * tests run tie_to_gnss on those files and compare both the numbers and the exact report lines.
 * write must run before a Job is used, because it fills in the paths, CRS and unit; tests then
 * alter single fields or files to provoke one outcome. The last test feeds trajectory lines
 * directly, without any files.
 */
#include "gnss_tie.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/crs_from_grid.h"
#include "geo/projection.h"
#include "georef_files.h"
#include "georef_test_support.h"
#include "trajectory.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using kestry::GridUnit;
using testing::RecordingSink;
using testing::TestFolder;

constexpr double DEG = 0.017453292519943295;

// Returns a reference to the registry's own row. A missing zone aborts the test program, since
// every Job depends on it.
const kestry::GridRecord& utm10() {
  for (const auto& row : kestry::GRID_REGISTRY) {
    if (kestry::grid_zone_name(row) == "UTM zone 10N") return row;
  }
  std::abort();
}

// Builds a sentence with a matching checksum. A tod of 3600 gives the time text 010000.00.
std::string gga(double tod, double lat_deg, double lon_deg, int quality, int satellites) {
  const int h = static_cast<int>(tod / 3600);
  const int m = static_cast<int>((tod - h * 3600) / 60);
  const double s = tod - h * 3600 - m * 60;
  auto ddmm = [](double deg) {
    // The sign is dropped here because the hemisphere letter carries it. Adding 100 and cutting
    // the first character pads the minutes to two whole digits: 7.038 becomes 107.038000000, then
    // 07.038000000. Degrees need no padding, as the parser splits the number by value and not by
    // width.
    const double a = std::fabs(deg);
    const double d = std::floor(a);
    return fmt::format(
        "{}{}", static_cast<int>(d), kestry::format_fixed((a - d) * 60.0 + 100.0, 9).substr(1));
  };
  const std::string body = fmt::format("{:02d}{:02d}{},{},{},{},{},{},{:02d},0.9,10.0,M,-30.0,M,,",
                                       h,
                                       m,
                                       kestry::format_fixed(s + 100.0, 2).substr(1),
                                       ddmm(lat_deg),
                                       lat_deg < 0 ? "S" : "N",
                                       ddmm(lon_deg),
                                       lon_deg < 0 ? "W" : "E",
                                       quality,
                                       satellites);
  // The sum starts after "$" and stops before "*", matching the range that parse_gga_log checks.
  unsigned sum = 0;
  for (const char c : "GPGGA," + body) sum ^= static_cast<unsigned char>(c);
  return fmt::format("$GPGGA,{}*{:02X}\r\n", body, sum);
}

// A job on UTM zone 10N whose local frame is rotated by 30 degrees and moved to the site.
struct Job {
  TestFolder folder;
  MeshJob job;
  std::filesystem::path gnss;
  // The rotation and shift below are the answers the fit has to recover.
  double theta = 30.0 * DEG;
  double e0 = 552000.0;
  double n0 = 4183000.0;

  // `count` epochs and fixes one second apart along a walk (or standing still).
  void write(int count, bool standing, std::string_view srs = "") {
    const auto exp = folder.mkdir("export");
    folder.write("export/metadata.xml", fmt::format("<SRS>{}</SRS>", srs));
    std::string posi = "GPSTime Lat Lon H ...\n";
    std::string log = "\x01\x02binary";
    const auto crs = *kestry::crs_from_grid(utm10(), kestry::LinearUnit::Metre);
    for (int i = 0; i < count; ++i) {
      const double t = 3600.0 + i;
      // The walk advances 3 m per epoch while y switches between 0 and 4, which gives the track
      // extent in both directions. Standing still puts all epochs at (5, 5), where no rotation can
      // be found.
      const double x = standing ? 5.0 : 3.0 * i;
      const double y = standing ? 5.0 : (i % 2) * 4.0;
      // The local frame is ground metres; the grid shrinks them by the point scale.
      const double k = 0.9996;
      // Rotate, shrink, then shift. For i = 1 the local point (3, 4) lands about 0.598 m east and
      // 4.962 m north of the origin.
      const double e = e0 + k * (std::cos(theta) * x - std::sin(theta) * y);
      const double n = n0 + k * (std::sin(theta) * x + std::cos(theta) * y);
      const auto geo = *kestry::geo::inverse(
          crs, {e, kestry::LinearUnit::Metre}, {n, kestry::LinearUnit::Metre});
      // Latitude and longitude are derived from x and y with the same radii the trajectory code
      // uses, so its agreement figure comes out as 0.0000 m. They are not the site's real
      // position; that appears only in the log.
      posi += fmt::format("{} {} {} 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 {} {}\n",
                          t,
                          kestry::format_shortest(y / (6335439.3272928195 * DEG)),
                          kestry::format_shortest(x / (6378137.0 * DEG)),
                          kestry::format_shortest(x),
                          kestry::format_shortest(y));
      // Only the first fix has quality 2, and satellites cycle through 7, 8 and 9. The expected
      // counts of autonomous pairs and fewest satellites follow from this.
      log += gga(t, geo.latitude_deg, geo.longitude_deg, i == 0 ? 2 : 1, 7 + i % 3);
    }
    job.mesh_export.dir = exp;
    job.mesh_export.srs = std::string(srs);
    job.mesh_export.posi = folder.write("export/job.PosI", posi);
    // The log sits several folders below raw, so passing raw as the location exercises the search
    // as well.
    gnss = folder.write("raw/GPS/Rover/job_T.gps", log);
    job.crs = crs;
    job.unit = GridUnit::Metre;
  }
};

// Gives a fixed word on success, so a refusal test that unexpectedly ties fails with a readable
// difference.
std::string tie_error(const Job& j, const std::filesystem::path& where) {
  RecordingSink sink;
  const auto result = tie_to_gnss(j.job, where, sink);
  return result ? "(tied)" : to_text(result.error());
}

TEST(TieToGnss, RecoversThePlacementAndReportsIt) {
  Job j;
  // An SRS of "unknown" counts as no CRS, so the tie goes ahead.
  j.write(12, false, "unknown");
  RecordingSink sink;
  const auto result = tie_to_gnss(j.job, j.folder.path() / "raw", sink);
  ASSERT_TRUE(result) << to_text(result.error());
  EXPECT_EQ(result->pairs, 12u);
  EXPECT_EQ(result->autonomous_pairs, 11u);
  EXPECT_EQ(result->best_quality, 2);
  EXPECT_EQ(result->gnss_log, j.gnss);
  EXPECT_NEAR(std::atan2(result->similarity.b, result->similarity.a), j.theta, 1e-6);
  // The locked scale exceeds the fixture's 0.9996 by about 3e-5 at this site. Over half of the 33
  // m walk that is roughly half a millimetre, which fits these bounds; a much longer walk would
  // not.
  EXPECT_NEAR(result->similarity.tx, j.e0, 1e-3);
  EXPECT_NEAR(result->similarity.ty, j.n0, 1e-3);
  EXPECT_LT(result->residuals.max, 1e-3);

  // Eight lines for the tie, three for the accuracy note and four for the site. The indexes used
  // below depend on this layout.
  ASSERT_EQ(sink.lines.size(), 15u);
  EXPECT_EQ(sink.lines[0], "\nTIE");
  EXPECT_EQ(sink.lines[1], "  job.PosI                 12 epochs");
  EXPECT_EQ(sink.lines[2], "  " + kestry::display_path(j.gnss) + " 12 fixes");
  EXPECT_EQ(sink.lines[3], "  .PosI local columns agree with its latitude/longitude to 0.0000 m");
  EXPECT_EQ(sink.lines[4],
            "  12 epochs paired; best GGA fix quality 2, 11 autonomous, never fewer than 7 "
            "satellites");
  EXPECT_EQ(sink.lines[5],
            "  rotation local -> grid  +30.0000 deg   (arbitrary per job: it is the IMU's "
            "alignment heading, not north)");
  // The fixture's grid scale is 0.9996; the fit is locked to the point scale at the site.
  EXPECT_EQ(sink.lines[6].substr(0, 32), "  scale                   0.9996");
  // The free fit recovers the 0.9996 used to build the fixture, while the locked value is compared
  // only by its leading digits because it is slightly larger.
  EXPECT_NE(sink.lines[6].find("(locked to the grid point scale; a free fit wanted 0.999600)"),
            std::string::npos);
  EXPECT_EQ(sink.lines[8],
            "  ACCURACY: metre-class. The only absolute input is the receiver's autonomous fixes.");
  EXPECT_EQ(sink.lines[11], "\nSITE  local (0, 0) lands at");
  EXPECT_EQ(sink.lines[13], "  E 552000.000  N 4183000.000  metre");
  EXPECT_EQ(sink.lines[14].substr(0, 19), "  grid convergence ");
}

TEST(TieToGnss, UsSurveyFeetInTheSiteBlock) {
  Job j;
  j.write(10, false);
  j.job.unit = GridUnit::UsSurveyFoot;
  RecordingSink sink;
  const auto result = tie_to_gnss(j.job, j.gnss, sink);
  ASSERT_TRUE(result);
  // The similarity itself stays in metres; only the printed easting and northing are divided.
  EXPECT_EQ(sink.lines[13],
            fmt::format("  E {}  N {}  US survey foot",
                        kestry::format_fixed(result->similarity.tx / 0.3048006096012192, 3),
                        kestry::format_fixed(result->similarity.ty / 0.3048006096012192, 3)));
}

TEST(TieToGnss, GeoreferenceForTheRenderer) {
  Job j;
  j.write(10, false);
  j.job.unit = GridUnit::UsSurveyFoot;
  j.job.wkt = "PROJCS[\"x\"]";
  j.job.code = 6420;
  RecordingSink sink;
  const auto tie = tie_to_gnss(j.job, j.gnss, sink);
  ASSERT_TRUE(tie);
  const MeshGeoreference g = georeference_of_tie(*tie, j.job);
  // All four coefficients are scaled, because both the rotation part and the shift must yield
  // feet. The comparison is exact, so replacing the multiplication by a division could fail in the
  // last bit.
  EXPECT_EQ(g.a, tie->similarity.a * 3.2808333333333337);
  EXPECT_EQ(g.b, tie->similarity.b * 3.2808333333333337);
  EXPECT_EQ(g.tx, tie->similarity.tx * 3.2808333333333337);
  EXPECT_EQ(g.ty, tie->similarity.ty * 3.2808333333333337);
  // The residual stays in metres even though the delivery unit is feet.
  EXPECT_EQ(g.residual_rms_m, tie->residuals.rms);
  EXPECT_EQ(g.wkt, j.job.wkt);
  EXPECT_EQ(g.epsg, 6420);
  EXPECT_EQ(g.unit, GridUnit::UsSurveyFoot);
  EXPECT_EQ(g.source,
            fmt::format("recovered by mesh-georef from 10 paired GNSS epochs (best fix quality 2), "
                        "residual rms {} m: metre-class, not survey grade",
                        kestry::format_fixed(tie->residuals.rms, 3)));
  // The tie is reused and only the job's code changes: 6420 is passed through, while 102700 leaves
  // epsg empty.
  j.job.code = 102700;
  EXPECT_FALSE(georeference_of_tie(*tie, j.job).epsg);
}

TEST(TieToGnss, Refusals) {
  Job j;
  // Eight epochs are the smallest job that ties, the counterpart of the seven refused below.
  j.write(8, false);
  EXPECT_EQ(tie_error(j, j.gnss), "(tied)");

  // "local" names the scanner's own frame, not a projected CRS.
  Job local;
  local.write(8, false, "Local");
  EXPECT_EQ(tie_error(local, local.gnss), "(tied)");

  Job seven;
  seven.write(7, false);
  EXPECT_EQ(tie_error(seven, seven.gnss),
            "only 7 epochs are common to the trajectory and the GNSS log. Is this log from the "
            "same job?");

  Job standing;
  standing.write(8, true);
  EXPECT_EQ(tie_error(standing, standing.gnss),
            "the paired track has no extent: no rotation is determined.");

  Job projected;
  // The files are otherwise good enough to tie, so the declared CRS alone causes the refusal.
  projected.write(8, false, "PROJCS[\"x\"]");
  EXPECT_EQ(tie_error(projected, projected.gnss),
            "this export declares a CRS (<PROJCS[\"x\"]>). Its coordinates are already projected "
            "and there is nothing to recover.");

  // Reuses the job that tied above, so the empty folder is the only thing that can fail.
  const auto empty = j.folder.mkdir("empty");
  EXPECT_EQ(tie_error(j, empty),
            kestry::display_path(empty) +
                ": no raw GNSS log (*_T.gps) here. It lives beside the job's raw data, usually "
                "1-Raw/<job>/GPS/Rover/, not in the export.");

  Job no_posi;
  no_posi.write(8, false);
  // Only the job's path is cleared; the file remains on disk, which shows that the tie relies on
  // the field and does not look for the file.
  no_posi.job.mesh_export.posi.reset();
  EXPECT_EQ(tie_error(no_posi, no_posi.gnss),
            kestry::display_path(no_posi.job.mesh_export.dir) +
                ": no .PosI trajectory, so the local frame cannot be tied to anything.");

  Job bad_posi;
  bad_posi.write(8, false);
  // Overwrites the trajectory at the path the job already holds. The 0xFF byte can never occur in
  // UTF-8, so reading fails before any epoch is paired.
  bad_posi.folder.write("export/job.PosI", "1 2 3\n\xff\n");
  EXPECT_EQ(tie_error(bad_posi, bad_posi.gnss),
            kestry::display_path(*bad_posi.job.mesh_export.posi) +
                ": stream did not contain valid UTF-8");
}

TEST(TieToGnss, ChecksumMismatchesAreCounted) {
  Job j;
  // Nine epochs leave eight after one is lost, just enough for the tie to succeed.
  j.write(9, false);
  auto log = mesh_georef::read_file_bytes(j.gnss);
  ASSERT_TRUE(log);
  // Damage one digit of the first sentence's time.
  (*log)[log->find("$GPGGA,") + 12] ^= 1;
  // The marker is seven characters long, so the damaged byte is the last digit of the whole
  // seconds: 010000.00 becomes 010001.00. That is still a valid time, so only the checksum can
  // reveal it.
  j.folder.write("raw/GPS/Rover/job_T.gps", *log);
  RecordingSink sink;
  ASSERT_TRUE(tie_to_gnss(j.job, j.gnss, sink));
  EXPECT_EQ(sink.lines[2],
            "  " + kestry::display_path(j.gnss) +
                " 8 fixes; 1 $GPGGA sentence skipped for a wrong checksum");
}

TEST(Trajectory, HeaderAndShortLines) {
  Trajectory trajectory;
  // The header yields no epoch, which is why two are expected after three lines.
  add_posi_line("GPSTime Latitude Longitude Height", trajectory);
  // The trailing blanks add no columns. Without local columns, x and y are computed from longitude
  // and latitude, and the agreement figure stays at zero.
  add_posi_line("10.5 0.001 0.002 " + std::string(15 * 2, ' '), trajectory);
  add_posi_line("11 0.001 0.002 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", trajectory);  // 18 columns
  ASSERT_EQ(trajectory.epochs.size(), 2u);
  EXPECT_EQ(trajectory.agreement_m, 0.0);
  EXPECT_EQ(trajectory.epochs[0].x, 6378137.0 * 0.002 * DEG);
  EXPECT_EQ(trajectory.epochs[0].y, 6335439.3272928195 * 0.001 * DEG);
  // Zero latitude and longitude compute to (0, 0), so the differences are 0.25 and 0.5. The larger
  // one is kept, not their combined length of about 0.559.
  add_posi_line("12 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.25 -0.5", trajectory);
  add_posi_line("13 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 nan 0.1", trajectory);  // NaN keeps 0.5
  EXPECT_EQ(trajectory.agreement_m, 0.5);
}

}  // namespace
}  // namespace mesh_georef
