// Loads exports written by tools/gen_export.py: the good scenarios pass all nine verdicts,
// every guard scenario gives its status, value, threshold and message, and every malformed file
// is refused with its text.

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "project/test_folder.h"

#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

const GuardVerdict& verdict(const Project& p, Guard g) {
  for (const auto& v : p.guards) {
    if (v.id == g) return v;
  }
  static const GuardVerdict none{};
  ADD_FAILURE() << "no verdict " << guard_variant_name(g);
  return none;
}

std::string dump(const Project& p) {
  std::string out;
  for (const auto& v : p.guards) {
    out += std::string(guard_variant_name(v.id)) + " " + std::string(guard_status_name(v.status)) +
           " " + format_shortest(v.value) + ": " + v.message + "\n";
  }
  return out;
}

TEST(LoadGenerated, GoodScenariosPassAllNineVerdicts) {
  const char* scenarios[] = {"--scenario tm-metre",
                             "--scenario tm-metre --convention 0 --no-photos",
                             "--scenario lcc-usft --no-photos",
                             "--scenario utm --no-photos --las-format 3",
                             "--scenario local --no-photos --las-format 8"};
  for (const char* args : scenarios) {
    SCOPED_TRACE(args);
    TestFolder dir;
    const fs::path exp = dir.path() / "export";
    ASSERT_TRUE(testing::generate_export(exp, std::string(args) + " --frames 16"));
    auto p = load_project(exp, std::nullopt);
    ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
    ASSERT_EQ(p->guards.size(), 9u);
    const Guard order[] = {Guard::G1NullIsland,
                           Guard::G4ArcLengthRatio,
                           Guard::G5CameraCentreRebuild,
                           Guard::G6PoslEulerConvention,
                           Guard::G8GeodeticColumnMeaning,
                           Guard::G9BasenameCollision,
                           Guard::G10LasColourDepth,
                           Guard::G11Timing,
                           Guard::G12RunIdentity};
    for (std::size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(p->guards[i].id, order[i]);
      EXPECT_EQ(p->guards[i].status, GuardStatus::Pass) << dump(*p);
    }
    const bool conv0 = std::string(args).find("--convention 0") != std::string::npos;
    EXPECT_EQ(p->trajectory.convention,
              conv0 ? PoslEulerConvention::RzNegHeadingRxPitchRyRoll
                    : PoslEulerConvention::RzPosHeadingRyPitchRxRoll);
    EXPECT_LT(p->trajectory.residual_median_m, 0.0002);
    EXPECT_GT(p->trajectory.rejected_residual_median_m, 0.01);
    ASSERT_EQ(p->trajectory.lever_lengths_m.size(), 2u);
    for (double l : p->trajectory.lever_lengths_m) EXPECT_NEAR(l, 0.0703, 0.0005);
    EXPECT_EQ(p->frames.size(), 32u);
    EXPECT_EQ(verdict(*p, Guard::G10LasColourDepth).value, 255.0);
    EXPECT_EQ(verdict(*p, Guard::G12RunIdentity).value,
              static_cast<double>(p->files_read.size()));
  }
}

TEST(LoadGenerated, RecordsEveryFileItReadsAndTheRawCapture) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  const fs::path raw = dir.path() / "raw";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 12 --raw " + testing::shell_quote(raw.string())));
  auto p = load_project(exp, raw);
  ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
  std::set<fs::path, PathLess> expected;
  for (const char* cam : {"Camera1", "Camera2"}) {
    const fs::path f = exp / cam;
    const std::string c(cam);
    for (const fs::path& name : {fs::path("SITE_0315_" + c + ".PosC"),
                                 fs::path(c + "Param.txt"),
                                 fs::path("Metashape.txt"),
                                 fs::path("ImgNameMap.csv"),
                                 fs::path("INSPose.dd"),
                                 fs::path("SITE_0315_" + c + "_OrbitPos.txt"),
                                 fs::path("SITE_0315_" + c + ".kml"),
                                 fs::path("ImageInfo.db")}) {
      expected.insert(f / name);
    }
    std::set<fs::path, PathLess> photos;
    for (const auto& e : fs::directory_iterator(f)) {
      if (e.path().extension() == ".jpg") photos.insert(e.path());
    }
    expected.insert(*photos.begin());
  }
  expected.insert(exp / "Scanner1" / "SITE_0315_Scanner1.PosL");
  expected.insert(exp / "Scanner1" / "SITE_0315.las");
  expected.insert(raw / "INFO" / "info.json");
  expected.insert(raw / "GPS" / "Rtk" / "rtk.gga");
  std::set<fs::path, PathLess> got;
  for (const auto& [path, digest] : p->files_read) {
    got.insert(path);
    EXPECT_EQ(digest.size(), 64u);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(p->project_name, "SITE_0315");
  EXPECT_EQ(p->cloud, exp / "Scanner1" / "SITE_0315.las");
  ASSERT_TRUE(p->capture_info.has_value());
  ASSERT_TRUE(p->rtk_fixes.has_value());
  EXPECT_EQ(p->rtk_fixes->size(), 16u);
  EXPECT_EQ(verdict(*p, Guard::G12RunIdentity).value, 22.0);
}

struct GuardCase {
  const char* args;
  Guard guard;
  GuardStatus status;
  std::function<bool(double)> value_ok;
  double threshold;
  std::function<bool(const std::string&, const fs::path&)> message_ok;
};

bool near(double v, double want, double tol) { return std::abs(v - want) <= tol; }
bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

TEST(LoadGenerated, GuardScenariosGiveTheirVerdicts) {
  using S = std::string;
  const GuardCase cases[] = {
      {"--scenario null-island", Guard::G1NullIsland, GuardStatus::Trip,
       [](double v) { return v < 60.0; }, 60.0,
       [](const S& m, const fs::path&) {
         return m.starts_with("every Latitude/Longitude sits within one arc-minute of (0, 0)");
       }},
      {"--scenario feet-as-metres", Guard::G4ArcLengthRatio, GuardStatus::Trip,
       [](double v) { return near(v, 3937.0 / 1200.0 - 1.0, 0.001); }, 0.001,
       [](const S& m, const fs::path&) {
         return m.starts_with("Camera") && contains(m, "- a ratio of 3.28") &&
                contains(m, "outside the 1e-3 tolerance at the camera centre AND at the IMU point");
       }},
      {"--scenario feet-as-metres", Guard::G5CameraCentreRebuild, GuardStatus::Warn,
       [](double v) { return v < 0.05; }, 0.05,
       [](const S& m, const fs::path&) { return contains(m, ". The fitted lever is outside 0.060-0.075 m."); }},
      {"--scenario shifted-centres", Guard::G5CameraCentreRebuild, GuardStatus::Trip,
       [](double v) { return near(v, 3.4439, 0.001); }, 0.05,
       [](const S& m, const fs::path&) {
         return contains(m, "constant shift 3443.9") &&
                m.ends_with("so the export is internally consistent and wrong");
       }},
      {"--scenario lever-wobble", Guard::G5CameraCentreRebuild, GuardStatus::Trip,
       [](double v) { return v > 0.005 && v < 0.01; }, 0.005,
       [](const S& m, const fs::path&) {
         return m.ends_with("does not hold on this export");
       }},
      {"--scenario noisy-centres", Guard::G6PoslEulerConvention, GuardStatus::Warn,
       [](double v) { return v > 0.003 && v < 0.005; }, 0.005,
       [](const S& m, const fs::path&) {
         return m.starts_with("Rz(+heading) Ry(pitch) Rx(roll) fits the camera centres to ");
       }},
      {"--scenario imu-columns", Guard::G8GeodeticColumnMeaning, GuardStatus::Pass,
       [](double v) { return v < 0.001; }, 0.01,
       [](const S& m, const fs::path&) {
         return contains(m, "The columns are the IMU point") &&
                m.ends_with("CoPre's own .kml writes the two cameras the same coordinates");
       }},
      {"--scenario imu-columns", Guard::G4ArcLengthRatio, GuardStatus::Pass,
       [](double v) { return v < 0.001; }, 0.001,
       [](const S& m, const fs::path&) {
         return contains(m, ". G8 says the Latitude/Longitude columns are the IMU point");
       }},
      {"--scenario late-trajectory", Guard::G11Timing, GuardStatus::Warn,
       [](double v) { return v == 6.0; }, 0.0,
       [](const S& m, const fs::path&) {
         return contains(m, "The first image sits -0.250 s inside") &&
                contains(m, "6 of 48 epochs fall outside");
       }},
      {"--scenario colour-16bit", Guard::G10LasColourDepth, GuardStatus::Pass,
       [](double v) { return v == 65535.0; }, 255.0,
       [](const S& m, const fs::path&) {
         return m == "RGB maximum 65535 over 4007 of 4000 points: genuinely 16-bit colour. The "
                     "LAS WKT agrees, declaring metre";
       }},
      {"--scenario no-cloud", Guard::G10LasColourDepth, GuardStatus::Warn,
       [](double v) { return std::isnan(v); }, 255.0,
       [](const S& m, const fs::path&) { return m.starts_with("Scanner1 holds no .las or .laz"); }},
      {"--las-compressed", Guard::G10LasColourDepth, GuardStatus::Warn,
       [](double v) { return std::isnan(v); }, 255.0,
       [](const S& m, const fs::path& exp) {
         return m == "the Scanner1 cloud could not be read: refused: " +
                         display_path(exp / "Scanner1" / "SITE_0315.laz") +
                         ": the point records are compressed (LAZ, point format byte 135); "
                         "Kestry reads uncompressed LAS only, so decompress the cloud to .las first";
       }},
      {"--las-colour nocolour", Guard::G10LasColourDepth, GuardStatus::Pass,
       [](double v) { return v == 0.0; }, 255.0,
       [](const S& m, const fs::path& exp) {
         return m == display_path(exp / "Scanner1" / "SITE_0315.las") +
                         ": the point format carries no colour";
       }},
      {"--scenario lcc-usft --las-wkt ''", Guard::G10LasColourDepth, GuardStatus::Pass,
       [](double v) { return v == 255.0; }, 255.0,
       [](const S& m, const fs::path&) {
         return m.ends_with("divides by 257 renders this cloud black. The LAS carries no CRS VLR at all");
       }},
      {"--las-epsg 2227 --scenario lcc-usft --unit m", Guard::G10LasColourDepth, GuardStatus::Pass,
       [](double v) { return v == 255.0; }, 255.0,
       [](const S& m, const fs::path&) {
         return m.ends_with(". The LAS WKT declares its linear unit as US survey foot over "
                            "coordinates the .PosC header says are metre; the header is "
                            "authoritative (R3) and a consumer that believes the WKT is out by "
                            "3.2808x");
       }},
      {"--cameras 1", Guard::G8GeodeticColumnMeaning, GuardStatus::Warn,
       [](double v) { return std::isnan(v); }, 0.01,
       [](const S& m, const fs::path&) { return m.starts_with("only one camera in this export"); }},
      {"--cameras 1", Guard::G9BasenameCollision, GuardStatus::Pass,
       [](double v) { return v == 0.0; }, 0.0,
       [](const S& m, const fs::path&) {
         return m.starts_with("cross-camera basename collisions over 24+0 frames: 0 exact, 0 "
                              "case-insensitive, 0 millisecond-truncated, 0 extension-stripped. "
                              "After the C<n>_ prefix: 0.");
       }},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + std::string(guard_variant_name(c.guard)));
    TestFolder dir;
    const fs::path exp = dir.path() / "export";
    ASSERT_TRUE(testing::generate_export(exp, std::string(c.args) + " --no-photos"));
    auto p = load_project(exp, std::nullopt);
    ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
    const GuardVerdict& v = verdict(*p, c.guard);
    EXPECT_EQ(v.status, c.status) << v.message;
    EXPECT_TRUE(c.value_ok(v.value)) << format_shortest(v.value);
    EXPECT_EQ(v.threshold, c.threshold);
    EXPECT_TRUE(c.message_ok(v.message, exp)) << v.message;
  }
}

}  // namespace
}  // namespace kestry
