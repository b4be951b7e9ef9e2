// The masks of a generated export against an independent numpy/Pillow reference of the rules
// (mask_oracle.py), every mask file through pngcheck, and the whole design, files and
// measurement identical with one thread and with every core.

#include "base/pool.h"
#include "mask/ground_masks.h"
#include "mask/mask_design.h"
#include "mask/mask_files.h"
#include "mask/saturated_ground.h"
#include "project/calibration.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "project/rotation.h"
#include "project/test_folder.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Makes one word for a POSIX shell. A single quote inside closes the quoted part, adds an escaped
// quote and opens a new part: it's becomes 'it'\''s'. Paths with spaces therefore survive the
// command line.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The result is the status std::system reports, which on POSIX is not the plain exit code, so
// callers compare it with 0 and nothing else.
int run(const std::string& command) { return std::system(command.c_str()); }

std::string oracle_script() { return std::string(KESTRY_SOURCE_DIR) + "/src/mask/mask_oracle.py"; }

// Takes the time from column 0 and the heading from column 9 of whitespace-separated rows; the
// other members of a sample keep their defaults. A file that cannot be opened gives an empty list.
std::vector<PoslSample> read_posl(const fs::path& path) {
  std::vector<PoslSample> samples;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // Field 9 is read below, so a row needs at least ten; blank and short lines are passed over.
    if (f.size() < 10) continue;
    PoslSample s;
    s.gps_time = std::stod(f[0]);
    s.heading = std::stod(f[9]);
    samples.push_back(s);
  }
  return samples;
}

// Frames are appended camera by camera, so with ten per camera Camera1 holds indices 0 to 9 and
// Camera2 10 to 19. The end of the test picks photos by these indices.
Project load(const fs::path& export_dir) {
  Project p;
  p.export_dir = export_dir;
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    const fs::path folder = export_dir / format_camera_id(id);
    // The calibration is read for a given pixel size, so the size of the camera's photos has to be
    // known first.
    const auto size = read_camera_photo_size(folder);
    EXPECT_TRUE(size);
    const auto camera = read_calibration(folder / fmt::format("{}Param.txt", format_camera_id(id)),
                                         id,
                                         size->size.width,
                                         size->size.height);
    EXPECT_TRUE(camera) << (camera ? "" : format_tool_error(camera.error()));
    p.cameras.push_back(*camera);
    const auto posc =
        read_posc(folder / fmt::format("SITE_0315_{}.PosC", format_camera_id(id)), id);
    EXPECT_TRUE(posc);
    p.frames.insert(p.frames.end(), posc->frames.begin(), posc->frames.end());
  }
  p.trajectory.samples = read_posl(export_dir / "Scanner1" / "SITE_0315_Scanner1.PosL");
  return p;
}

// A stand-in for the LiDAR ground model: 0.5 m cells 1.6 m below the lowest station, rising
// 2 cm per cell eastwards; the cell of Camera2's second station holds no point.
Surface stand_in_surface(const Project& p) {
  // Starting at infinity lets the first frame set both values.
  double lowest = INFINITY;
  double west = INFINITY;
  for (const Frame& f : p.frames) {
    lowest = std::min(lowest, f.height.value);
    west = std::min(west, f.easting.value);
  }
  Surface s;
  int camera2 = 0;
  for (const Frame& f : p.frames) {
    // The count goes up only for Camera2 frames, because && stops at the first false operand. The
    // second one gets no entry in the map, which later shows as a null height and as one ground
    // mask fewer.
    if (f.camera == CameraId::Camera2 && ++camera2 == 2) continue;
    // Multiplying by 2 divides by the 0.5 m cell size. A station 3.2 m east of the westernmost one
    // falls in column 6, where the ground is 0.12 m higher, at lowest - 1.48.
    const double column = std::floor((f.easting.value - west) * 2.0);
    const double ground = lowest - 1.6 + 0.02 * column;
    s.height_above_ground[frame_key(f)] = f.height.value - ground;
  }
  return s;
}

// JSON has no NaN or infinity, so these become null. A finite value is printed in the shortest
// form that reads back as the same double, so the reference works on exactly the number used here.
std::string num(double v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

// Results of one pass over the modes, keyed by mode name. Being a map, designs is walked in
// alphabetical order, not in the order of ALL_MODES. The saturated-ground measurement is kept in
// its own copy of the rim design.
struct Outcome {
  std::map<std::string, Masks> designs;
  std::map<std::string, std::vector<fs::path>> written;
  Masks measured;
  SaturatedGroundSummary summary;
};

using ModeList = std::vector<std::pair<std::string, MasksMode>>;
const ModeList ALL_MODES = {{"rim", MasksMode::Rim},
                            {"static", MasksMode::Static},
                            {"ground", MasksMode::Ground},
                            {"per-frame", MasksMode::PerFrame}};

// Designs, writes and records each mode in turn, then measures the saturated ground once. The list
// of modes must contain "rim", since the measurement starts from that design.
Outcome run_all(const Project& p,
                const Surface& surface,
                const fs::path& out,
                const ModeList& modes = ALL_MODES) {
  Outcome o;
  for (const auto& [name, mode] : modes) {
    auto masks = Masks::build_with_surface(p, mode, std::nullopt, 15.0, &surface);
    EXPECT_TRUE(masks) << (masks ? "" : format_tool_error(masks.error()));
    // Each mode gets a package folder of its own; in a shared one, the removal of stale files
    // would delete the masks of the mode before.
    auto written = write_masks(*masks, out / name);
    EXPECT_TRUE(written) << (written ? "" : format_tool_error(written.error()));
    o.written[name] = *written;
    // Moved last, because write_masks above still needs the design.
    o.designs[name] = std::move(*masks);
  }
  // A copy, so that what the measurement adds stays out of the rim design that is compared and
  // reported.
  o.measured = o.designs["rim"];
  o.summary = measure_saturated_ground(o.measured, p);
  return o;
}

// Writes by hand the JSON that the reference script checks: the inputs per frame, the figures and
// file names per mode, and the saturated-ground fractions. Keys, names and paths go in unescaped,
// so they must hold no quote or backslash.
std::string result_json(const Project& p, const Surface& surface, const Outcome& o) {
  std::string j = "{\"frames\": [";
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    const Frame& f = p.frames[i];
    const auto rate = heading_rate_at(p.trajectory.samples, f.gps_time);
    const auto height = surface.height_above_ground.find(frame_key(f));
    const Mat3& m = f.cam_to_enu;
    // Row i of "R" takes m[0][i], m[1][i], m[2][i], so the indices are swapped on the way out: the
    // second number of the first row is m[1][0], not m[0][1]. A missing heading rate or height is
    // written as null.
    j += fmt::format(
        "{}{{\"key\": \"{}\", \"name\": \"{}\", \"camera\": {}, \"rate\": {}, \"height\": {}, "
        "\"R\": [[{}, {}, {}], [{}, {}, {}], [{}, {}, {}]]}}",
        i ? ", " : "",
        frame_key(f),
        f.name(),
        f.camera == CameraId::Camera1 ? 1 : 2,
        rate ? num(*rate) : "null",
        height != surface.height_above_ground.end() ? num(height->second) : "null",
        num(m[0][0]),
        num(m[1][0]),
        num(m[2][0]),
        num(m[0][1]),
        num(m[1][1]),
        num(m[2][1]),
        num(m[0][2]),
        num(m[1][2]),
        num(m[2][2]));
  }
  j += "], \"modes\": {";
  bool first_mode = true;
  for (const auto& [name, masks] : o.designs) {
    j += fmt::format("{}\"{}\": {{\"cameras\": [", first_mode ? "" : ", ", name);
    first_mode = false;
    for (std::size_t c = 0; c < masks.cameras.size(); ++c) {
      const CameraMask& cm = masks.cameras[c];
      j += fmt::format(
          "{}{{\"camera\": \"{}\", \"statistic\": \"{}\", \"kept_px\": {}, \"excluded_px\": {}, "
          "\"excluded_px_88\": {}, \"r_max_px\": {}, \"r88_px\": {}, \"table_entries\": {}}}",
          c ? ", " : "",
          camera_label(cm.camera),
          format_mask_statistic(cm.statistic),
          cm.kept_px,
          cm.device_shell_excluded_px,
          cm.device_shell_excluded_px_88,
          num(cm.r_max_px),
          num(cm.r88_px),
          cm.theta_table.size());
    }
    j += "], \"ground\": [";
    for (std::size_t g = 0; g < masks.ground.size(); ++g) {
      j += fmt::format("{}{{\"key\": \"{}\", \"kept_area_fraction\": {}}}",
                       g ? ", " : "",
                       masks.ground[g].key,
                       num(masks.ground[g].kept_area_fraction));
    }
    j += "], \"files\": [";
    for (std::size_t f = 0; f < masks.files.size(); ++f) {
      j += fmt::format("{}\"{}\"", f ? ", " : "", masks.files[f].string());
    }
    j += "]}";
  }
  j += "}, \"saturated\": {";
  bool first = true;
  for (const auto& [key, fraction] : o.measured.saturated_ground) {
    j += fmt::format("{}\"{}\": {}", first ? "" : ", ", key, num(fraction));
    first = false;
  }
  j += "}, \"saturated_failed\": [";
  // The flag is shared by two lists and has to be set again, or the second would start with a
  // comma.
  first = true;
  for (const Frame& f : p.frames) {
    // A frame without a fraction counts as failed, so each frame lands in exactly one of the two
    // lists.
    if (o.measured.saturated_ground.contains(frame_key(f))) continue;
    j += fmt::format("{}\"{}\"", first ? "" : ", ", frame_key(f));
    first = false;
  }
  return j + "]}\n";
}

// An unreadable file gives a marker text rather than being dropped, so later entries keep their
// positions.
std::vector<std::string> file_bytes(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) {
    auto b = read_file_bytes(p);
    out.push_back(b ? *b : std::string("unreadable"));
  }
  return out;
}

// Generates an export, lets the reference script prepare it, and runs the design with one thread
// and with every core. The two outcomes are compared with each other, then the first is checked by
// the script; at the end photos are damaged and the script checks once more. The setup steps use
// ASSERT because nothing after them makes sense without their files.
TEST(MaskOracle, GeneratedExportAgainstTheReference) {
  TestFolder folder;
  const fs::path export_dir = folder.path() / "export";
  ASSERT_EQ(run(std::string(KESTRY_PYTHON) + " " +
                quote(std::string(KESTRY_SOURCE_DIR) + "/tools/gen_export.py") + " " +
                quote(export_dir.string()) + " --frames 10 --photo-size 768 --las-colour none"),
            0);
  // Has to run before load, so that the project is read from the prepared export.
  ASSERT_EQ(run(std::string(KESTRY_PYTHON) + " " + quote(oracle_script()) + " prepare " +
                quote(export_dir.string())),
            0);
  const Project p = load(export_dir);
  ASSERT_EQ(p.frames.size(), 20U);
  const Surface surface = stand_in_surface(p);

  Pool one(1);
  Pool all(0);
  // The two passes write to separate folders, so neither can overwrite or clear away files the
  // other is compared by.
  const Outcome o = one.run([&] { return run_all(p, surface, folder.path() / "one"); });
  const Outcome o_all = all.run([&] { return run_all(p, surface, folder.path() / "all"); });

  // What the fixture is built to show.
  const Masks& rim = o.designs.at("rim");
  ASSERT_EQ(rim.cameras.size(), 2U);
  // The cameras are built to differ: a shell is detected on the first and rejected on the second,
  // so one export covers both verdicts.
  EXPECT_TRUE(std::holds_alternative<ShellDetected>(rim.cameras[0].statistic))
      << format_mask_statistic(rim.cameras[0].statistic);
  EXPECT_GT(rim.cameras[0].device_shell_excluded_px, 0U);
  EXPECT_TRUE(std::holds_alternative<ShellRejected>(rim.cameras[1].statistic))
      << format_mask_statistic(rim.cameras[1].statistic);
  EXPECT_TRUE(o.designs.at("static").cameras[0].shell);
  // 2 failed and 18 measured account for all 20 frames.
  EXPECT_EQ(o.summary.frames_failed, 2U);
  EXPECT_EQ(o.summary.frames_measured, 18U);
  EXPECT_GT(o.summary.max_fraction, 0.0);
  EXPECT_EQ(o.designs.at("per-frame").files.size(), 4U + 19U);

  // One thread and every core: the same designs, files and measurement.
  for (const auto& [name, masks] : o.designs) {
    SCOPED_TRACE(name);
    const Masks& other = o_all.designs.at(name);
    EXPECT_EQ(masks.files, other.files);
    EXPECT_EQ(masks.warnings, other.warnings);
    ASSERT_EQ(masks.ground.size(), other.ground.size());
    for (std::size_t i = 0; i < masks.ground.size(); ++i) {
      EXPECT_EQ(masks.ground[i].key, other.ground[i].key);
      // Compared exactly, not within a tolerance: a sum whose order depended on the threads could
      // differ in its last digits and would show here.
      EXPECT_EQ(masks.ground[i].kept_area_fraction, other.ground[i].kept_area_fraction);
    }
    // The paths differ by their folder, so the contents are compared; both lists follow the
    // design's file order, which pairs them up.
    EXPECT_EQ(file_bytes(o.written.at(name)), file_bytes(o_all.written.at(name)));
  }
  EXPECT_EQ(o.measured.saturated_ground, o_all.measured.saturated_ground);
  EXPECT_EQ(o.measured.warnings, o_all.measured.warnings);

  const fs::path out = folder.path() / "one";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(out / "result.json") << result_json(p, surface, o);
  EXPECT_EQ(run(std::string(KESTRY_PYTHON) + " " + quote(oracle_script()) + " check " +
                quote(export_dir.string()) + " " + quote(out.string())),
            0);

  // Two more of Camera2's photos cut short leave 7 that decode: the shell measurement is
  // skipped, and the reference must agree.
  for (const std::size_t k : {10U, 12U}) {
    const fs::path photo = export_dir / "Camera2" / (p.frames[k].name() + ".jpg");
    fs::resize_file(photo, fs::file_size(photo) / 2);
  }
  // The project is not loaded again: only photo contents changed, while poses and calibration come
  // from other files. Rim alone is enough, as the statistic is part of that design.
  const Outcome skipped = run_all(p, surface, folder.path() / "skipped", {{"rim", MasksMode::Rim}});
  EXPECT_EQ(format_mask_statistic(skipped.designs.at("rim").cameras[1].statistic),
            "skipped: fewer than 8 of this camera's JPEGs could be decoded from the export");
  const fs::path out2 = folder.path() / "skipped";
  std::ofstream(out2 / "result.json") << result_json(p, surface, skipped);
  EXPECT_EQ(run(std::string(KESTRY_PYTHON) + " " + quote(oracle_script()) + " check " +
                quote(export_dir.string()) + " " + quote(out2.string())),
            0);
}

}  // namespace
}  // namespace kestry
