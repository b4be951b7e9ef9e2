// Reads exports written by tools/gen_export.py with every reader of the export and checks the
// result against the generator's construction and against outside tools (sha256sum, Python).

#include "base/utf8.h"
#include "project/auxiliary.h"
#include "project/calibration.h"
#include "project/export_files.h"
#include "project/finite_number.h"
#include "project/input_digest.h"
#include "project/posc.h"
#include "project/raw_capture.h"
#include "project/rotation.h"
#include "project/test_folder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;
using testing::TestFolder;

// Runs the generator and shows the whole command if it exits with anything but 0. ASSERT_EQ needs
// a function returning void, and it leaves only this function, not the test that called it.
void generate(const fs::path& out, const std::string& args) {
  const std::string command = testing::gen_export_command(out, args);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What the readers made of one camera folder, kept together so that the tests can compare one
// file's values with another's.
struct CameraRead {
  PoscFile posc;
  CameraPhotoSize photo;
  Camera camera;
  CameraAuxiliary aux;
};

// Reads one camera folder the way the loader does, recording every file it reads.
CameraRead read_camera(const fs::path& folder,
                       const std::string& name,
                       CameraId id,
                       FilesRead& files) {
  // The checks here are EXPECT and not ASSERT because ASSERT can't be used in a function that
  // returns a value.
  CameraRead r;
  auto posc_path = find_one_file_ending_in(folder, "_" + name + ".PosC");
  EXPECT_TRUE(posc_path.has_value());
  auto posc = read_posc(*posc_path, id);
  EXPECT_TRUE(posc.has_value()) << format_tool_error(posc.error());
  r.posc = *posc;
  EXPECT_TRUE(record_input_file(files, *posc_path).has_value());
  auto photo = read_camera_photo_size(folder);
  EXPECT_TRUE(photo.has_value());
  r.photo = *photo;
  // An export made without photos still has a photo size but no photo path, so nothing is recorded
  // for it.
  if (photo->photo) {
    EXPECT_TRUE(record_input_file(files, *photo->photo).has_value());
  }
  const fs::path param = folder / (name + "Param.txt");
  // The calibration reader takes the photo's width and height, so the photo size must be read
  // before it.
  auto camera = read_calibration(param, id, photo->size.width, photo->size.height);
  EXPECT_TRUE(camera.has_value()) << format_tool_error(camera.error());
  r.camera = *camera;
  EXPECT_TRUE(record_input_file(files, param).has_value());
  auto aux = read_camera_auxiliary(folder, name);
  EXPECT_TRUE(aux.has_value()) << format_tool_error(aux.error());
  r.aux = *aux;
  // These three tables bring the files recorded for a camera with photos to six, beside the .PosC,
  // the one photo and the parameter file. The file count in EveryReaderReadsItBack rests on this.
  for (const char* table : {"Metashape.txt", "ImgNameMap.csv", "INSPose.dd"}) {
    EXPECT_TRUE(record_input_file(files, folder / table).has_value());
  }
  return r;
}

// One trajectory sample: GPS time, then easting, northing and height, from the first four columns
// of the .PosL.
struct PoslRow {
  double t;
  double e, n, h;
};

std::vector<PoslRow> read_posl_rows(const fs::path& scanner) {
  auto path = find_one_file_ending_in(scanner, "_Scanner1.PosL");
  EXPECT_TRUE(path.has_value());
  auto text = read_text_file(*path);
  std::vector<PoslRow> rows;
  LineReader lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  // The first line is the header and is dropped; parsing it as numbers would fail.
  lines.next(line);
  while (lines.next(line)) {
    split_fields(line, f);
    // The fields are views into the text and f is filled anew for each line, so the numbers are
    // taken out before the next line is read.
    rows.push_back({*parse_finite_number(f[0]),
                    *parse_finite_number(f[1]),
                    *parse_finite_number(f[2]),
                    *parse_finite_number(f[3])});
  }
  return rows;
}

TEST(GeneratedExport, EveryReaderReadsItBack) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  const fs::path raw = dir.path() / "raw";
  generate(exp, "--frames 12 --photo-size 96 --raw " + shell_quote(raw.string()));

  // Both cameras add to the same record, and the raw capture's two files join it later, so the
  // digests at the end cover the files of all three.
  FilesRead files;
  std::vector<CameraRead> cams;
  cams.push_back(read_camera(exp / "Camera1", "Camera1", CameraId::Camera1, files));
  cams.push_back(read_camera(exp / "Camera2", "Camera2", CameraId::Camera2, files));
  for (const auto& c : cams) {
    EXPECT_EQ(c.posc.frames.size(), 12u);
    EXPECT_EQ(c.posc.unit, LinearUnit::Metre);
    EXPECT_EQ(c.photo.size.width, 96u);  // baseline for Camera1, progressive for Camera2
    EXPECT_EQ(c.photo.size.height, 96u);
    EXPECT_EQ(c.camera.raw_fields.size(), 22u);
    EXPECT_EQ(c.aux.metashape_rows.size(), 12u);
    EXPECT_EQ(c.aux.orbit_rows.size(), 12u);
    EXPECT_EQ(c.aux.img_name_map.size(), 12u);
    EXPECT_EQ(c.aux.inspose_rows, 12u);
    EXPECT_EQ(c.aux.kml_files.size(), 1u);
    EXPECT_EQ(c.aux.db_files.size(), 1u);
  }

  // Metashape.txt carries the .PosC's digits through: positions as written, Omega - or + 180,
  // Phi and Kappa negated, each digit-exact.
  for (const auto& c : cams) {
    // Rows are paired by position, so the table must list the frames in the .PosC's order; the
    // image name check would show a shift.
    for (std::size_t i = 0; i < c.posc.frames.size(); ++i) {
      const Frame& f = c.posc.frames[i];
      const MetashapeTxtRow& m = c.aux.metashape_rows[i];
      SCOPED_TRACE(f.row_text);
      EXPECT_EQ(m.image_name, f.name() + ".jpg");
      // Compared as text: the digits must be carried over unchanged, not just give an equal
      // number.
      EXPECT_EQ(m.x, f.columns[2]);
      // Turning by 180 towards zero keeps the angle in range: 170.5 becomes -9.5 and -170.5
      // becomes 9.5. The result is a computed double, so digits_match_value rounds it to as many
      // fraction digits as the table shows before comparing. It also lets -0.000 stand for 0.000,
      // which a negated zero needs.
      const double omega = *parse_finite_number(f.columns[12]);
      EXPECT_TRUE(digits_match_value(m.omega, omega >= 0 ? omega - 180.0 : omega + 180.0));
      EXPECT_TRUE(digits_match_value(m.phi, -*parse_finite_number(f.columns[11])));
      EXPECT_TRUE(digits_match_value(m.kappa, -*parse_finite_number(f.columns[13])));
      EXPECT_TRUE(find_frame_photo(
                      exp / (c.camera.index == CameraId::Camera1 ? "Camera1" : "Camera2"), f.name())
                      .has_value());
    }
  }

  // The camera centres rebuild from the trajectory through the rotation and the published
  // lever: C_cam = C_PosL - R t_ci, to well under a millimetre.
  const auto posl = read_posl_rows(exp / "Scanner1");
  // Guards the search below against an empty or very short trajectory, since that search indexes
  // the samples without checking their number.
  ASSERT_GT(posl.size(), 100u);
  for (const auto& c : cams) {
    for (const Frame& f : c.posc.frames) {
      // Finds the first sample not earlier than the photo. Starting at 1 keeps k - 1 valid, and
      // the loop counts on ascending times and on a trajectory that reaches at least to the last
      // photo.
      std::size_t k = 1;
      while (posl[k].t < f.gps_time) ++k;
      // The photo's place between its two samples, from 0 to 1. With samples at 10.00 and 10.01 s
      // and a photo at 10.004 s it is 0.4, and the position is taken 0.4 of the way along.
      const double a = (f.gps_time - posl[k - 1].t) / (posl[k].t - posl[k - 1].t);
      const double p[3] = {posl[k - 1].e + a * (posl[k].e - posl[k - 1].e),
                           posl[k - 1].n + a * (posl[k].n - posl[k - 1].n),
                           posl[k - 1].h + a * (posl[k].h - posl[k - 1].h)};
      const double frame_c[3] = {f.easting.value, f.northing.value, f.height.value};
      double d2 = 0;
      for (int row = 0; row < 3; ++row) {
        double rt = 0;
        // The matrix is indexed column first: cam_to_enu[col][row] is the entry that takes
        // component col of the lever into component row of the grid. Swapping the indices would
        // apply the inverse rotation.
        for (int col = 0; col < 3; ++col)
          rt += f.cam_to_enu[col][row] * c.camera.cam_imu_trans_m[col].value;
        d2 += std::pow(p[row] - rt - frame_c[row], 2);
      }
      // The limit is half a millimetre. It can be given in metres because the unit of both cameras
      // was checked to be the metre above.
      EXPECT_LT(std::sqrt(d2), 0.0005) << f.name();
    }
  }

  // The raw capture: one fix per second around the photos, 0.3 s from each photo.
  auto info_path = find_raw_file(raw, INFO_FILE_CANDIDATES);
  ASSERT_TRUE(info_path.has_value());
  auto info = read_capture_info(*info_path);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dev_type, "ZO7");
  EXPECT_EQ(info->dev_sn, "SN-0042A");
  auto gga_path = find_raw_file(raw, RTK_FILE_CANDIDATES);
  ASSERT_TRUE(gga_path.has_value());
  auto gga = read_rtk_gga(*gga_path);
  ASSERT_TRUE(gga.has_value());
  // The generator wrote more fixes than the 12 photos. All must be read, and none may be dropped
  // for its checksum.
  EXPECT_EQ(gga->sentences.size(), 16u);
  EXPECT_EQ(gga->bad_checksums, 0u);
  for (const Frame& f : cams[0].posc.frames) {
    // The nearest fix is looked up by GPS time, so the photos' clock and the times of the GGA
    // sentences must have been brought to the same scale for the 0.3 s to come out.
    auto near = nearest_gga_fix(gga->sentences, f.gps_time);
    ASSERT_TRUE(near.has_value());
    EXPECT_NEAR(near->dt_s, 0.3, 1e-6);
    EXPECT_EQ(near->quality, 4);
  }
  const RtkFix& fix = gga->sentences[2];
  EXPECT_NEAR(fix.geoid_separation, -32.5, 1e-12);

  // Every digest equals sha256sum's, and the input digest equals one built by Python.
  ASSERT_TRUE(record_input_file(files, *info_path).has_value());
  ASSERT_TRUE(record_input_file(files, *gga_path).has_value());
  // Two cameras with six files each, and the two files of the raw capture. The trajectory was read
  // but not recorded, so it doesn't count.
  EXPECT_EQ(files.size(), 2u * 6u + 2u);
  std::string names;
  // sha256sum prints its results in the order of its arguments. Names and expected lines come from
  // the same walk over the record, so the two texts can be compared whole.
  for (const auto& [path, hex] : files) names += " " + shell_quote(path.string());
  const std::string sums = testing::command_output("sha256sum" + names);
  std::string expected;
  // The layout of sha256sum's own output: the hex digest, two spaces, the path and a line feed.
  for (const auto& [path, hex] : files) expected += hex + "  " + path.string() + "\n";
  EXPECT_EQ(sums, expected);

  std::string listing;
  for (const auto& [path, hex] : files) listing += path.string() + "\n";
  dir.write("listing.txt", listing);
  // Works out the input digest a second way. Paths are sorted by their components as bytes, not as
  // whole strings: "a/x" comes before "a-b/x", although '-' is a smaller byte than '/'. Photos are
  // left out by extension, and for each other file the path, a tab, its hex digest and a line feed
  // go into one hash. The dot > 0 test gives a name such as ".jpg" no extension, as path_extension
  // does.
  const std::string python = R"(
import hashlib, sys
paths = [p for p in open(sys.argv[1], encoding='utf-8').read().splitlines()]
def key(p):
    return [c.encode() for c in p.split('/') if c]
h = hashlib.sha256()
for p in sorted(paths, key=key):
    name = p.rsplit('/', 1)[-1]
    dot = name.rfind('.')
    ext = name[dot + 1:].lower() if dot > 0 else None
    if ext in ('jpg', 'jpeg'):
        continue
    h.update(p.encode() + b'\t' + hashlib.sha256(open(p, 'rb').read()).hexdigest().encode() + b'\n')
print(h.hexdigest())
)";
  dir.write("digest.py", python);
  const std::string digest = testing::command_output(
      std::string(KESTRY_PYTHON) + " " + shell_quote((dir.path() / "digest.py").string()) + " " +
      shell_quote((dir.path() / "listing.txt").string()));
  // Python's print adds the line feed. The record passed in still holds the photos, so
  // compute_input_digest has to leave them out itself.
  EXPECT_EQ(digest, compute_input_digest(files) + "\n");
}

TEST(GeneratedExport, UsFootAndOneCamera) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  // "--cameras 2" asks for Camera2 alone, not for two cameras, which the next check confirms.
  // "--las-colour none" leaves the scanner folder without a cloud.
  generate(exp, "--scenario lcc-usft --cameras 2 --frames 10 --no-photos --las-colour none");
  EXPECT_FALSE(fs::exists(exp / "Camera1"));
  FilesRead files;
  const CameraRead c = read_camera(exp / "Camera2", "Camera2", CameraId::Camera2, files);
  EXPECT_EQ(c.posc.unit, LinearUnit::UsSurveyFoot);
  // With no photo to measure, the width is 3000, and the calibration was read with that size.
  EXPECT_EQ(c.photo.size.width, 3000u);
  EXPECT_FALSE(c.photo.photo.has_value());
  ASSERT_EQ(c.aux.orbit_rows.size(), 10u);
  // The unit must reach the values of the auxiliary tables too, not just the .PosC.
  EXPECT_EQ(c.aux.orbit_rows[0].x.unit, LinearUnit::UsSurveyFoot);
  EXPECT_FALSE(find_scanner_cloud(exp / "Scanner1").has_value());
}

// The grid columns are the geodetic columns through the grid, as PROJ's cs2cs computes them
// (a US-foot project is the metre grid converted by 3937/1200).
TEST(GeneratedExport, GridColumnsAgreeWithCs2cs) {
  struct Row {
    const char* scenario;
    const char* epsg;
    double to_unit;
  };
  // The EPSG grids are in metres, so cs2cs results are multiplied into the project's unit: 1000 m
  // become about 3280.833 US survey feet.
  const Row rows[] = {{"tm-metre", "EPSG:26929", 1.0},
                      {"lcc-usft", "EPSG:26943", 3937.0 / 1200.0},
                      {"utm", "EPSG:26910", 1.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scenario);
    TestFolder dir;
    const fs::path exp = dir.path() / "export";
    generate(
        exp,
        std::string("--scenario ") + row.scenario + " --frames 6 --no-photos --las-colour none");
    auto path = find_one_file_ending_in(exp / "Camera2", "_Camera2.PosC");
    ASSERT_TRUE(path.has_value());
    auto posc = read_posc(*path, CameraId::Camera2);
    ASSERT_TRUE(posc.has_value());
    std::string input;
    // Writes one line for each frame in frame order, since the output is matched to the frames by
    // position. The two columns go in unswapped, in the order cs2cs expects for EPSG:4269.
    for (const Frame& f : posc->frames) input += f.columns[5] + " " + f.columns[6] + "\n";
    dir.write("in.txt", input);
    // Six decimals keep the rounding of the output far below the tolerance of 0.0002 m.
    const std::string out =
        testing::command_output(std::string("cs2cs -f %.6f EPSG:4269 ") + row.epsg + " < " +
                                shell_quote((dir.path() / "in.txt").string()));
    LineReader lines(out);
    std::string_view line;
    std::vector<std::string_view> f;
    for (const Frame& frame : posc->frames) {
      ASSERT_TRUE(lines.next(line));
      split_fields(line, f);
      // cs2cs may print a height after the two grid values, so more than two fields are fine.
      ASSERT_GE(f.size(), 2u);
      const double e = *parse_finite_number(f[0]) * row.to_unit;
      const double n = *parse_finite_number(f[1]) * row.to_unit;
      // The tolerance is scaled with the unit, so it stays 0.2 mm on the ground: about 0.00066 in
      // US survey feet.
      EXPECT_NEAR(frame.easting.value, e, 0.0002 * row.to_unit) << frame.row_text;
      EXPECT_NEAR(frame.northing.value, n, 0.0002 * row.to_unit) << frame.row_text;
    }
  }
}

TEST(GeneratedExport, HeadingRateOfTheTrajectory) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  generate(exp, "--frames 10 --no-photos --las-colour none");
  auto path = find_one_file_ending_in(exp / "Scanner1", "_Scanner1.PosL");
  ASSERT_TRUE(path.has_value());
  auto text = read_text_file(*path);
  std::vector<PoslSample> samples;
  LineReader lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  lines.next(line);
  while (lines.next(line)) {
    split_fields(line, f);
    // Only time and heading are filled in, as the heading rate is all that this test asks for.
    PoslSample s;
    s.gps_time = *parse_finite_number(f[0]);
    s.heading = *parse_finite_number(f[9]);
    samples.push_back(s);
  }
  // The body turns at 9 deg/s and its heading passes north (written as 0 to 360).
  for (std::size_t i = 5; i + 5 < samples.size(); i += 37) {
    auto rate = heading_rate_at(samples, samples[i].gps_time);
    ASSERT_TRUE(rate.has_value());
    // The rate must hold across north: from 359.95 to 0.04 degrees the body turned 0.09, while the
    // plain difference is -359.91.
    EXPECT_NEAR(*rate, 9.0, 1e-3);
  }
}

}  // namespace
}  // namespace kestry
