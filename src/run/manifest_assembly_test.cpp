/*
 * Exercises the manifest assembly on small projects built in memory, with a real file only where a
 * LAS header has to be read. The helpers supply frames, a two-frame project and a minimal LAS
 * file, and each test then sets just the fields its case depends on. What a project leaves out
 * also shows in the result: no cloud and no Metashape.txt each add a warning, so tests that look
 * up warnings by position depend on the order in which build_manifest appends them.
 */
#include "run/manifest_assembly.h"

#include "manifest/manifest_store.h"
#include "project/rotation.h"
#include "project/test_folder.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <gtest/gtest.h>

namespace kestry {
namespace {

Frame frame_named(std::string name, CameraId camera) {
  Frame f;
  f.columns[0] = std::move(name);
  f.camera = camera;
  // diag(1,-1,-1) equals its own transpose, so it reads the same by rows and by columns.
  f.cam_to_enu = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  return f;
}

// Has no cloud, Metashape rows, trajectory or guards. Both frames belong to the second camera,
// which makes a swap of the two frame counts visible.
Project small_project() {
  Project p;
  p.export_dir = "export";
  p.project_name = "SITE";
  p.frames.push_back(frame_named("0001", CameraId::Camera2));
  p.frames.push_back(frame_named("0002", CameraId::Camera2));
  return p;
}

TEST(ManifestAssembly, CollisionClasses) {
  struct Row {
    std::vector<std::string> names;
    std::array<std::uint64_t, 4> expected;
  };
  // In the first row three names leave two distinct exact keys, hence 1, but one key in lower
  // case, hence 2. "A.JPEG" and "A.JPG" are cut to "A.JPE" and "A.JPG", so they collide only once
  // the suffix is gone.
  const std::vector<Row> rows = {
      {{"IMG_1", "img_1", "IMG_1"}, {1, 2, 1, 1}},
      {{"A.JPEG", "A.JPG"}, {0, 0, 0, 1}},
      {{"P.JPG", "P.JPGX"}, {0, 0, 1, 0}},
      {{}, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.names.empty() ? std::string("none") : row.names[0]);
    EXPECT_EQ(manifest_assembly::collision_counts(row.names), row.expected);
  }
}

TEST(ManifestAssembly, AttitudeCopyGap) {
  // Heading, pitch and roll 0 against diag(1,-1,-1): the 180-degree identity.
  Frame f = frame_named("a", CameraId::Camera1);
  // The columns give the identity, so the difference is diag(0,-2,-2): its squares sum to 8, the
  // root over 2 * sqrt(2) is 1, and twice asin(1) is 180 degrees.
  EXPECT_NEAR(manifest_assembly::attitude_copy_gap_deg({f}), 180.0, 1e-9);
  // A frame whose cam_to_enu equals the rotation of its own columns gives 0.
  Frame g = frame_named("b", CameraId::Camera1);
  g.heading = 30.0;
  g.pitch = 5.0;
  g.roll = -2.0;
  const double h = g.heading * 0.017453292519943295;
  const double p = g.pitch * 0.017453292519943295;
  const double r = g.roll * 0.017453292519943295;
  // B = Rz(-h) Rx(p) Ry(r), stored by columns.
  const double ch = std::cos(-h), sh = std::sin(-h), cp = std::cos(p), sp = std::sin(p),
               cr = std::cos(r), sr = std::sin(r);
  const double rz[3][3] = {{ch, -sh, 0}, {sh, ch, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
  const double ry[3][3] = {{cr, 0, sr}, {0, 1, 0}, {-sr, 0, cr}};
  // The product is multiplied out here, so the expected rotation does not rest on the matrix
  // helpers under test.
  double zx[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) zx[i][j] += rz[i][k] * rx[k][j];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += zx[i][k] * ry[k][j];
      // The indices are swapped because cam_to_enu holds columns. Stored the other way it would be
      // the inverse rotation, and the gap would not be 0.
      g.cam_to_enu[j][i] = s;
    }
  }
  EXPECT_NEAR(manifest_assembly::attitude_copy_gap_deg({g}), 0.0, 1e-6);
  // A NaN heading makes this frame's angle NaN, which must neither raise the gap nor wipe out what
  // the frame before it gave.
  Frame nan_frame = g;
  nan_frame.heading = std::nan("");
  EXPECT_NEAR(manifest_assembly::attitude_copy_gap_deg({g, nan_frame}), 0.0, 1e-6);
}

TEST(ManifestAssembly, StripJpegSuffix) {
  EXPECT_EQ(manifest_assembly::strip_jpeg_suffix("0001.JPG"), "0001");
  EXPECT_EQ(manifest_assembly::strip_jpeg_suffix("0001.jpeg"), "0001");
  // Mixed case is not among the accepted suffixes, and "jpg" without a full stop is shorter than
  // any of them, so both come back unchanged.
  EXPECT_EQ(manifest_assembly::strip_jpeg_suffix("0001.Jpg"), "0001.Jpg");
  EXPECT_EQ(manifest_assembly::strip_jpeg_suffix("jpg"), "jpg");
}

TEST(ManifestAssembly, RefusesAProjectWithoutFrames) {
  Project p;
  auto m = build_manifest(p, Georeference{}, RunStamp{});
  ASSERT_FALSE(m);
  const auto* refused = std::get_if<ToolError::Refused>(&m.error().value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->message, "a manifest describes frames; this project has none");
}

TEST(ManifestAssembly, SectionsAndWarningsInOrder) {
  Project p = small_project();
  p.unit = LinearUnit::UsSurveyFoot;
  // The passing verdict sits between two warnings, which shows that it is skipped and that the
  // others keep their order. The NaN value brings out the suffix without numbers.
  GuardVerdict warn{Guard::G4ArcLengthRatio, GuardStatus::Warn, std::nan(""), 1.0, "ratio", "m1"};
  GuardVerdict warn2{Guard::G11Timing, GuardStatus::Warn, 0.5, 0.25, "s", "m2"};
  GuardVerdict pass{Guard::G5CameraCentreRebuild, GuardStatus::Pass, 0.0, 1.0, "m", "ok"};
  p.guards = {warn, pass, warn2};
  // The lower-case extension shows that the .PosC file is found in any letter case while its name
  // is quoted as it stands.
  p.files_read.emplace("export/Camera1/SITE_Camera1.posc", std::string(64, 'a'));
  Georeference g;
  g.georef_class = GeorefClass::B;
  // Given in metres for a project in feet, so the conversion has to run: -30 * 3937 / 1200 =
  // -98.425.
  g.geoid_separation = {-30.0, LinearUnit::Metre};
  g.geoid_separation_sd_m = 0.0125;
  RunStamp stamp{"v", "2026-01-01T00:00:00Z", "kestry prep", std::string(64, '0')};
  auto m = build_manifest(p, g, stamp);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->export_.frame_counts, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(m->export_.absolute_path.is_absolute());
  EXPECT_EQ(m->height.geoid_separation.unit, LinearUnit::UsSurveyFoot);
  EXPECT_DOUBLE_EQ(m->height.geoid_separation.value, -30.0 * 3937.0 / 1200.0);
  EXPECT_EQ(m->unit.read_from,
            "SITE_Camera1.posc header token \"us-ft\" (R3: the linear unit comes from the .PosC "
            "header, never the LAS WKT)");
  // One for class B, one for the cloud that cannot be opened, two from the guards and one for the
  // absent Metashape.txt.
  ASSERT_EQ(m->warnings.size(), 5u);
  EXPECT_TRUE(m->warnings[0].starts_with(
      "height.geoid_separation is NOT a geoid separation on this class-B project (R7b): Height - "
      "H_Ell is the height of the local vertical origin, -98.42"));
  EXPECT_TRUE(m->warnings[0].ends_with(
      " us-ft, and its scatter of 0.0125 m is the camera lever rather than a geoid model's "
      "error."));
  // The two spaces in a row are where the path would stand; this project's cloud path is empty.
  EXPECT_TRUE(m->warnings[1].starts_with("the LiDAR file  could not be read for its WKT: "));
  EXPECT_EQ(m->warnings[2],
            "G4 (arc-length ratio): m1 (no measurable value, so the threshold does not apply)");
  EXPECT_EQ(m->warnings[3], "G11 (timing): m2 (0.5 s against 0.25 s)");
  EXPECT_TRUE(m->warnings[4].starts_with("no Metashape.txt was read from the export"));
  EXPECT_FALSE(m->attitude.metashape_txt_bit_exact);
  EXPECT_EQ(m->frames.total, 2u);
  EXPECT_EQ(m->frames.enabled, 2u);  // no trajectory: no radius, so enabled
  EXPECT_EQ(m->guards.size(), 3u);
  // 12 digits, 5 characters of " src:" and 16 digits.
  EXPECT_EQ(m->tool.git_commit.size(), 33u);
}

// A LAS 1.2 file without points whose one VLR is the LASF_Projection WKT `wkt`.
std::string las_with_wkt(const std::string& wkt) {
  // LAS stores its numbers with the low byte first.
  auto put16 = [](std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  std::string b(227, '\0');
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = 2;
  put16(b, 94, 227);
  // Header, record header, text and the closing zero byte. The 27-byte WKT used below gives 227 +
  // 54 + 27 + 1 = 309. The zero byte is counted in the record length too, so the two must change
  // together.
  const std::uint32_t data_offset = 227 + 54 + static_cast<std::uint32_t>(wkt.size()) + 1;
  std::memcpy(b.data() + 96, &data_offset, 4);
  b[100] = 1;  // one VLR
  b[104] = 0;  // point format 0, 20 bytes a point
  put16(b, 105, 20);
  const double scale = 0.001;
  for (int i = 0; i < 3; ++i) std::memcpy(b.data() + 131 + 8 * i, &scale, 8);
  std::string vlr(54, '\0');
  // 15 bytes in a 16-byte field, so the last one stays zero and ends the name.
  std::memcpy(vlr.data() + 2, "LASF_Projection", 15);
  put16(vlr, 18, 2112);
  put16(vlr, 20, static_cast<std::uint16_t>(wkt.size() + 1));
  return b + vlr + wkt + std::string(1, '\0');
}

TEST(ManifestAssembly, AWktThatIsNotUtf8IsCarriedWithReplacements) {
  testing::TestFolder dir;
  Project p = small_project();
  // A lone E9 byte followed by "t" is not valid UTF-8, so decoding replaces that one byte and
  // leaves the rest of the word.
  p.cloud = dir.write("SITE.las", las_with_wkt("PROJCS[\"x\",UNIT[\"m\xE9tre\",1]]"));
  auto m = build_manifest(p, Georeference{}, RunStamp{});
  ASSERT_TRUE(m) << format_tool_error(m.error());
  EXPECT_EQ(m->unit.las_wkt_claimed, std::optional<std::string>("m\uFFFDtre"));
  ASSERT_FALSE(m->warnings.empty());
  // First in the list because the default georeference adds no height warning. The damaged word no
  // longer contains the unit's name, so it counts as a mismatch.
  EXPECT_EQ(m->warnings[0],
            "the LAS WKT claims m\uFFFDtre while the .PosC header says m; R3 says the .PosC "
            "header wins and the LAS WKT is never believed");
  // What the guards already show, the manifest now carries: it reads back and can be stored.
  auto text = checked_manifest_text(*m, dir.path());
  EXPECT_TRUE(text) << format_tool_error(text.error());
}

TEST(ManifestAssembly, MetashapeProof) {
  Project p = small_project();
  Frame& f = p.frames[0];
  f.columns[2] = "100.125";
  f.columns[3] = "200.5";
  f.columns[4] = "10.25";
  f.columns[11] = "1.25";    // Phi
  f.columns[12] = "170.5";   // Omega
  f.columns[13] = "-90.5";
  // Fits the first frame: Omega 170.5 - 180 = -9.5, while Phi and Kappa change sign.
  MetashapeTxtRow row{"0001.JPG", "100.125", "200.5", "10.25", "-9.5", "-1.25", "90.5"};
  p.metashape_rows = {row};
  auto m = build_manifest(p, Georeference{}, RunStamp{});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->attitude.metashape_txt_bit_exact);

  MetashapeTxtRow off = row;
  off.kappa = "90.6";
  MetashapeTxtRow unknown = row;
  // ".Jpg" is not stripped, so the row looks for a frame called "0001.Jpg" and counts as unknown,
  // while the changed kappa counts as a disagreement.
  unknown.image_name = "0001.Jpg";
  p.metashape_rows = {off, unknown};
  m = build_manifest(p, Georeference{}, RunStamp{});
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->attitude.metashape_txt_bit_exact);
  EXPECT_EQ(m->warnings.back(),
            "CoPre's own Metashape.txt disagrees with the .PosC on 1 row(s) and names 1 image(s) "
            "no .PosC row carries; the derived file is not bit-equal and the attitude convention "
            "is not proved by it (6.5)");
}

TEST(ManifestAssembly, UsableRadiusBelowFloor) {
  Project p = small_project();
  // 240 deg/s of heading change around the first frame only.
  for (int k = 0; k < 5; ++k) {
    // Five samples from 0.98 to 1.02 s on a straight line, so the slope at 1.0 s is 240 deg/s.
    PoslSample s;
    s.gps_time = 0.98 + 0.01 * k;
    s.heading = 240.0 * s.gps_time;
    p.trajectory.samples.push_back(s);
  }
  p.frames[0].gps_time = 1.0;
  // Far outside the samples, so this frame must not be counted as below the floor.
  p.frames[1].gps_time = 50.0;
  auto m = build_manifest(p, Georeference{}, RunStamp{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->frames.enabled, 1u);
  // 240 deg/s is 4.189 rad/s, and 0.02 / (4.189 * 0.0099) is about 0.482 m, just under the floor
  // of 0.5 m.
  EXPECT_EQ(m->frames.disabled, 1u);
  EXPECT_EQ(m->frames.disabled_by_reason.at("usable_radius_below_floor"), 1u);
}

}  // namespace
}  // namespace kestry
