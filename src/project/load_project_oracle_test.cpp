// Loads exports written by tools/gen_export.py: the good scenarios pass all nine verdicts,
// every guard scenario gives its status, value, threshold and message, and every malformed file
// is refused with its text.

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "project/export_files.h"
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

// Finds a verdict by its id, so tests do not depend on its place in the list. A missing one fails
// the test and returns a default verdict, static because a reference to it is handed out.
const GuardVerdict& verdict(const Project& p, Guard g) {
  for (const auto& v : p.guards) {
    if (v.id == g) return v;
  }
  static const GuardVerdict none{};
  ADD_FAILURE() << "no verdict " << guard_variant_name(g);
  return none;
}

// Lists all the verdicts, one per line, so that a failed status check shows the whole picture and
// not just the guard that differed.
std::string dump(const Project& p) {
  std::string out;
  for (const auto& v : p.guards) {
    out += std::string(guard_variant_name(v.id)) + " " + std::string(guard_status_name(v.status)) +
           " " + format_shortest(v.value) + ": " + v.message + "\n";
  }
  return out;
}

// Covers different projections, units, Euler conventions and LAS formats, so that a guard that
// trips on a sound export of one kind is noticed. Each scenario gets a fresh folder and is loaded
// without a raw folder.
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
    // An ASSERT, because the loop below indexes nine entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(p->guards.size(), 9u);
    // The order of the verdicts is part of what is tested. G2, G3 and G7 are not among them, so an
    // index does not give the guard's number.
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
    // The expected convention is read off the scenario's own arguments: only the second one asks
    // for convention 0, and the others must come out as the heading-positive one.
    const bool conv0 = std::string(args).find("--convention 0") != std::string::npos;
    EXPECT_EQ(p->trajectory.convention,
              conv0 ? PoslEulerConvention::RzNegHeadingRxPitchRyRoll
                    : PoslEulerConvention::RzPosHeadingRyPitchRxRoll);
    // The two bounds leave a wide gap: the chosen convention fits to under 0.2 mm while the
    // rejected one misses by over 10 mm, so the choice was not a near tie.
    EXPECT_LT(p->trajectory.residual_median_m, 0.0002);
    EXPECT_GT(p->trajectory.rejected_residual_median_m, 0.01);
    // One lever length per camera, each expected between 0.0698 and 0.0708 m.
    ASSERT_EQ(p->trajectory.lever_lengths_m.size(), 2u);
    for (double l : p->trajectory.lever_lengths_m) EXPECT_NEAR(l, 0.0703, 0.0005);
    // 16 frames for each of two cameras.
    EXPECT_EQ(p->frames.size(), 32u);
    EXPECT_EQ(verdict(*p, Guard::G10LasColourDepth).value, 255.0);
    // G12 reports the number of files read, so its expected value follows the scenario: photos,
    // for one, add to it.
    EXPECT_EQ(verdict(*p, Guard::G12RunIdentity).value, static_cast<double>(p->files_read.size()));
  }
}

// Compares the whole set of recorded paths, so a file read but not recorded in the expected list
// fails as surely as one left out.
TEST(LoadGenerated, RecordsEveryFileItReadsAndTheRawCapture) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  const fs::path raw = dir.path() / "raw";
  // The arguments go through as one string, so the raw path is quoted to stay a single argument
  // whatever the temporary folder is called.
  ASSERT_TRUE(
      testing::generate_export(exp, "--frames 12 --raw " + testing::shell_quote(raw.string())));
  auto p = load_project(exp, raw);
  ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
  std::set<fs::path, PathLess> expected;
  // Eight named files for each camera, plus the one photo added below.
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
    // Directory iteration has no fixed order, so the photos are sorted here to find the first.
    std::set<fs::path, PathLess> photos;
    for (const auto& e : fs::directory_iterator(f)) {
      if (e.path().extension() == ".jpg") photos.insert(e.path());
    }
    // Of the photos, just the first is recorded, the one load_camera takes the photo size from.
    // Dereferencing begin() is sound because the scenario writes 12 frames with photos.
    expected.insert(*photos.begin());
  }
  expected.insert(exp / "Scanner1" / "SITE_0315_Scanner1.PosL");
  expected.insert(exp / "Scanner1" / "SITE_0315.las");
  expected.insert(raw / "INFO" / "info.json");
  expected.insert(raw / "GPS" / "Rtk" / "rtk.gga");
  std::set<fs::path, PathLess> got;
  for (const auto& [path, digest] : p->files_read) {
    got.insert(path);
    // Each digest is text of 64 characters; its content is not compared with anything here.
    EXPECT_EQ(digest.size(), 64u);
  }
  // Sets are compared, so the order in which the loader recorded the files does not matter.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(p->project_name, "SITE_0315");
  EXPECT_EQ(p->cloud, exp / "Scanner1" / "SITE_0315.las");
  ASSERT_TRUE(p->capture_info.has_value());
  ASSERT_TRUE(p->rtk_fixes.has_value());
  // Of the log's 16 fixes, the 12 at the photos' times.
  EXPECT_EQ(p->rtk_fixes->size(), 12u);
  // 9 files for each of two cameras make 18; the .PosL and the cloud bring 20, and the two raw
  // files 22.
  EXPECT_EQ(verdict(*p, Guard::G12RunIdentity).value, 22.0);
}

// One export is broken in two ways at once, by a second orbit table and a removed info.json, and
// must still load.
TEST(LoadGenerated, OptionalPiecesMayBeMissingOrAmbiguous) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  const fs::path raw = dir.path() / "raw";
  ASSERT_TRUE(testing::generate_export(
      exp, "--frames 12 --no-photos --raw " + testing::shell_quote(raw.string())));
  // Two orbit tables: neither is read nor recorded, and the load goes on.
  const fs::path orbit = exp / "Camera1" / "SITE_0315_Camera1_OrbitPos.txt";
  // The copy also ends in _Camera1_OrbitPos.txt, so the search finds two matches and fails, which
  // load_camera treats as no orbit table.
  fs::copy_file(orbit, exp / "Camera1" / "B_Camera1_OrbitPos.txt");
  // The raw folder is still usable with rtk.gga alone; with both files gone the load would be
  // refused, as the empty raw folder case further down shows.
  fs::remove(raw / "INFO" / "info.json");
  auto p = load_project(exp, raw);
  ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
  // Camera1 gives no orbit rows and Camera2 its 12. If one of Camera1's two tables were picked,
  // this would be 24.
  EXPECT_EQ(p->orbit_rows.size(), 12u);
  EXPECT_FALSE(p->files_read.contains(orbit));
  EXPECT_FALSE(p->files_read.contains(exp / "Camera1" / "B_Camera1_OrbitPos.txt"));
  // The ambiguity in Camera1 must not affect the other camera.
  EXPECT_TRUE(p->files_read.contains(exp / "Camera2" / "SITE_0315_Camera2_OrbitPos.txt"));
  // Only rtk.gga in the raw folder: fixes without capture info.
  EXPECT_FALSE(p->capture_info.has_value());
  ASSERT_TRUE(p->rtk_fixes.has_value());
  EXPECT_FALSE(p->rtk_fixes->empty());
  // Without --raw nothing of it is read.
  auto plain = load_project(exp, std::nullopt);
  // The same export loads again, since loading leaves the folder as it was.
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->rtk_fixes.has_value());
  // The difference is one file and not two, because info.json was removed and rtk.gga is all the
  // raw folder gave.
  EXPECT_EQ(plain->files_read.size(), p->files_read.size() - 1);
}

// One scenario and the verdict expected of one guard in it. A scenario that moves several guards
// has a row for each, as feet-as-metres has for G4 and G5.
struct GuardCase {
  const char* args;
  Guard guard;
  GuardStatus status;
  // A predicate and not a number, because some values are known only within a range and others are
  // NaN, which equals nothing, itself included.
  std::function<bool(double)> value_ok;
  double threshold;
  // Also given the export folder, since some messages quote paths inside a temporary folder whose
  // name is not known beforehand.
  std::function<bool(const std::string&, const fs::path&)> message_ok;
};

// The tolerance is absolute and inclusive. A NaN value fails it, because comparisons with NaN are
// false.
bool near(double v, double want, double tol) { return std::abs(v - want) <= tol; }
bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// Value, threshold, status and message are all checked. A status does not follow from comparing
// value with threshold alone: several rows warn below it or pass above it, so neither can be
// worked out from the other two.
TEST(LoadGenerated, GuardScenariosGiveTheirVerdicts) {
  using S = std::string;
  const GuardCase cases[] = {
      {"--scenario null-island",
       Guard::G1NullIsland,
       GuardStatus::Trip,
       [](double v) { return v < 60.0; },
       60.0,
       [](const S& m, const fs::path&) {
         // The value is in arc-seconds to match the threshold: one arc-minute is 60.
         return m.starts_with("every Latitude/Longitude sits within one arc-minute of (0, 0)");
       }},
      {"--scenario feet-as-metres",
       Guard::G4ArcLengthRatio,
       GuardStatus::Trip,
       [](double v) { return near(v, 3937.0 / 1200.0 - 1.0, 0.001); },
       0.001,
       [](const S& m, const fs::path&) {
         // The value is the ratio's distance from 1, so 3937/1200 = 3.2808 gives 2.2808, far
         // beyond the tolerance of 0.001. The message shows the ratio itself. Either camera may be
         // named, hence the short prefix.
         return m.starts_with("Camera") && contains(m, "- a ratio of 3.28") &&
                contains(m, "outside the 1e-3 tolerance at the camera centre AND at the IMU point");
       }},
      {"--scenario feet-as-metres",
       Guard::G5CameraCentreRebuild,
       GuardStatus::Warn,
       [](double v) { return v < 0.05; },
       0.05,
       [](const S& m, const fs::path&) {
         // Warns although the value is under the threshold: the rebuild fits, but only with a
         // lever length outside the accepted range.
         return contains(m, ". The fitted lever is outside 0.060-0.075 m.");
       }},
      {"--scenario shifted-centres",
       Guard::G5CameraCentreRebuild,
       GuardStatus::Trip,
       [](double v) { return near(v, 3.4439, 0.001); },
       0.05,
       [](const S& m, const fs::path&) {
         // The same shift in two units: the value is 3.4439 in metres and the message gives 3443.9
         // in millimetres.
         return contains(m, "constant shift 3443.9") &&
                m.ends_with("so the export is internally consistent and wrong");
       }},
      {"--scenario lever-wobble",
       Guard::G5CameraCentreRebuild,
       GuardStatus::Trip,
       [](double v) { return v > 0.005 && v < 0.01; },
       0.005,
       [](const S& m, const fs::path&) { return m.ends_with("does not hold on this export"); }},
      {"--scenario noisy-centres",
       Guard::G6PoslEulerConvention,
       GuardStatus::Warn,
       [](double v) { return v > 0.003 && v < 0.005; },
       0.005,
       [](const S& m, const fs::path&) {
         // The value lies under the 0.005 threshold and still warns, so this row holds the band
         // between a clean pass and the limit.
         return m.starts_with("Rz(+heading) Ry(pitch) Rx(roll) fits the camera centres to ");
       }},
      {"--scenario imu-columns",
       Guard::G8GeodeticColumnMeaning,
       GuardStatus::Pass,
       [](double v) { return v < 0.001; },
       0.01,
       [](const S& m, const fs::path&) {
         // This scenario changes what the columns mean, not their quality, so G8 passes and says
         // which reading it found.
         return contains(m, "The columns are the IMU point") &&
                m.ends_with("CoPre's own .kml writes the two cameras the same coordinates");
       }},
      {"--scenario imu-columns",
       Guard::G4ArcLengthRatio,
       GuardStatus::Pass,
       [](double v) { return v < 0.001; },
       0.001,
       [](const S& m, const fs::path&) {
         // G4 must use G8's finding: the same columns pass the arc-length check here once they are
         // taken as the IMU point.
         return contains(m, ". G8 says the Latitude/Longitude columns are the IMU point");
       }},
      {"--scenario late-trajectory",
       Guard::G11Timing,
       GuardStatus::Warn,
       [](double v) { return v == 6.0; },
       0.0,
       [](const S& m, const fs::path&) {
         // A negative distance inside means the first image lies 0.250 s outside the trajectory.
         // The 48 epochs are 24 default frames for each of two cameras, and the value is the count
         // of those outside.
         return contains(m, "The first image sits -0.250 s inside") &&
                contains(m, "6 of 48 epochs fall outside");
       }},
      {"--scenario colour-16bit",
       Guard::G10LasColourDepth,
       GuardStatus::Pass,
       [](double v) { return v == 65535.0; },
       255.0,
       [](const S& m, const fs::path&) {
         // Passes although 65535 is above 255: that threshold separates 8-bit from 16-bit colour
         // and is not a limit to stay under.
         return m ==
                "RGB maximum 65535 over 4000 of 4000 points: genuinely 16-bit colour. The "
                "LAS WKT agrees, declaring metre";
       }},
      {"--scenario no-cloud",
       Guard::G10LasColourDepth,
       GuardStatus::Warn,
       [](double v) { return std::isnan(v); },
       255.0,
       [](const S& m, const fs::path&) { return m.starts_with("Scanner1 holds no .las or .laz"); }},
      {"--las-compressed",
       Guard::G10LasColourDepth,
       GuardStatus::Warn,
       [](double v) { return std::isnan(v); },
       255.0,
       [](const S& m, const fs::path& exp) {
         // A compressed cloud does not stop the load. The reader's refusal is quoted inside the
         // G10 warning, and the value is NaN because no colour was read.
         return m ==
                "the Scanner1 cloud could not be read: refused: " +
                    display_path(exp / "Scanner1" / "SITE_0315.laz") +
                    ": the point records are compressed (LAZ, point format byte 135); "
                    "Kestry reads uncompressed LAS only, so decompress the cloud to .las first";
       }},
      {"--las-colour nocolour",
       Guard::G10LasColourDepth,
       GuardStatus::Pass,
       [](double v) { return v == 0.0; },
       255.0,
       [](const S& m, const fs::path& exp) {
         // Here the value is 0 and not NaN: the cloud was read, and its format simply has no
         // colour to measure.
         return m == display_path(exp / "Scanner1" / "SITE_0315.las") +
                         ": the point format carries no colour";
       }},
      {"--scenario lcc-usft --las-wkt ''",
       Guard::G10LasColourDepth,
       GuardStatus::Pass,
       [](double v) { return v == 255.0; },
       255.0,
       [](const S& m, const fs::path&) {
         // With a maximum of 255, whole-number division by 257 gives 0 for every colour, which is
         // the black cloud the message speaks of. A cloud that states no CRS still passes.
         return m.ends_with(
             "divides by 257 renders this cloud black. The LAS carries no CRS VLR at all");
       }},
      {"--las-epsg 2227 --scenario lcc-usft --unit m",
       Guard::G10LasColourDepth,
       GuardStatus::Pass,
       [](double v) { return v == 255.0; },
       255.0,
       [](const S& m, const fs::path&) {
         // The factor is 3937/1200 = 3.2808, feet against metres. The disagreement is reported in
         // the message alone and the status stays Pass, because the .PosC header decides the unit.
         return m.ends_with(
             ". The LAS WKT declares its linear unit as US survey foot over "
             "coordinates the .PosC header says are metre; the header is "
             "authoritative (R3) and a consumer that believes the WKT is out by "
             "3.2808x");
       }},
      {"--cameras 1",
       Guard::G8GeodeticColumnMeaning,
       GuardStatus::Warn,
       [](double v) { return std::isnan(v); },
       0.01,
       [](const S& m, const fs::path&) { return m.starts_with("only one camera in this export"); }},
      {"--cameras 1",
       Guard::G9BasenameCollision,
       GuardStatus::Pass,
       [](double v) { return v == 0.0; },
       0.0,
       [](const S& m, const fs::path&) {
         // The 24+0 are the frames of Camera1 and of the absent Camera2, so with one camera there
         // is nothing to collide with.
         return m.starts_with(
             "cross-camera basename collisions over 24+0 frames: 0 exact, 0 "
             "case-insensitive, 0 millisecond-truncated, 0 extension-stripped. "
             "After the C<n>_ prefix: 0.");
       }},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + std::string(guard_variant_name(c.guard)));
    TestFolder dir;
    const fs::path exp = dir.path() / "export";
    // Photos are left out, which the loader accepts; none of these rows is about a photo's
    // content.
    ASSERT_TRUE(testing::generate_export(exp, std::string(c.args) + " --no-photos"));
    auto p = load_project(exp, std::nullopt);
    // Even a tripped guard leaves the load successful: the trip is a verdict in the Project, and
    // the caller has to look at it.
    ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
    const GuardVerdict& v = verdict(*p, c.guard);
    EXPECT_EQ(v.status, c.status) << v.message;
    EXPECT_TRUE(c.value_ok(v.value)) << format_shortest(v.value);
    // Exact comparison is meant here: the threshold is a constant copied into the verdict, not a
    // computed value.
    EXPECT_EQ(v.threshold, c.threshold);
    EXPECT_TRUE(c.message_ok(v.message, exp)) << v.message;
  }
}

// One generated export, copied and broken in one file per row.
struct Malformed {
  // Names the row in a failure, since the expected text alone would not tell which case ran.
  const char* what;
  // Runs on a private copy of the export, so it may delete or overwrite anything there.
  std::function<void(const fs::path& exp, const fs::path& raw)> mutate;
  // Built after the load, from the already broken folder, so it can read back names and numbers
  // that the generator chose.
  std::function<std::string(const fs::path& exp, const fs::path& raw)> message;
  // False for most rows, which then load without a raw folder; only a row about the raw folder
  // sets it.
  bool with_raw = false;
};

// Reads the whole file, lets the caller change its lines in place and writes them back. Index 0 is
// the header, so index i is line i + 1 in an error text.
void edit_lines(const fs::path& path, const std::function<void(std::vector<std::string>&)>& edit) {
  auto lines = testing::read_lines(path);
  edit(lines);
  testing::write_lines(path, lines);
}

// Sorted by path, because directory iteration may give the photos in any order and the case needs
// the one the loader looks at first. The folder must hold a photo, or begin() points at nothing.
fs::path first_photo(const fs::path& folder) {
  std::set<fs::path, PathLess> photos;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".jpg") photos.insert(e.path());
  }
  return *photos.begin();
}

// Each row damages one thing in a fresh copy of a sound export and compares the entire error text,
// so a case that fails for some other reason does not pass by luck.
TEST(LoadGenerated, MalformedFilesAreRefusedWithTheirTexts) {
  TestFolder dir;
  const fs::path base = dir.path() / "base";
  // Photos are kept, unlike in the guard test, because some rows replace one. At 32 pixels they
  // are cheap to generate and copy, and their size returns in the expected texts.
  ASSERT_TRUE(testing::generate_export(base, "--frames 12 --photo-size 32"));
  const std::string prj = "SITE_0315";
  // The rows capture these helpers by reference, which holds because helpers and rows live in the
  // same test body.
  auto posc = [&](const fs::path& e, int cam) {
    return e / ("Camera" + std::to_string(cam)) / (prj + "_Camera" + std::to_string(cam) + ".PosC");
  };
  auto posl = [&](const fs::path& e) { return e / "Scanner1" / (prj + "_Scanner1.PosL"); };
  auto shown = [](const fs::path& p) { return display_path(p); };
  const std::string header_rest = " Latitude Longitude H_Ell(m) Roll Pitch Heading Phi Omega Kappa";
  const Malformed rows[] = {
      {"empty .PosC",
       [&](const fs::path& e, const fs::path&) { testing::write_bytes(posc(e, 1), ""); },
       [&](const fs::path& e, const fs::path&) {
         return shown(posc(e, 1)) + ":1: the file is empty";
       }},
      {"wrong header",
       [&](const fs::path& e, const fs::path&) {
         // Three columns in place of 14. The data rows stay as they were, so the header must be
         // judged before them.
         edit_lines(posc(e, 1), [](auto& l) { l[0] = "Name GPSTime Easting(m)"; });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posc(e, 1)) +
                ":1: refused: a .PosC header has 14 columns; this one has 3: \"Name GPSTime "
                "Easting(m)\"";
       }},
      {"mixed units",
       [&](const fs::path& e, const fs::path&) {
         edit_lines(posc(e, 1), [&](auto& l) {
           // Only H_Ell changes its unit, so the clash is inside one header and is found before
           // the two cameras are compared.
           l[0] =
               "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(us-ft) "
               "Roll Pitch Heading Phi Omega Kappa";
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posc(e, 1)) +
                ":1: refused: the .PosC header mixes units: Easting is m and H_Ell is us-ft";
       }},
      {"bad number",
       [&](const fs::path& e, const fs::path&) {
         edit_lines(posc(e, 2), [](auto& l) {
           // Index 2 is the third line of the file, hence :3: below, and field 2 is Easting after
           // Name and GPSTime.
           auto f = testing::fields_of(l[2]);
           // A decimal comma: a parser that stopped at the comma would accept 12, so the whole
           // field has to be rejected.
           f[2] = "12,5";
           l[2] = testing::join_fields(f);
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posc(e, 2)) + ":3: Easting: refused: \"12,5\" is not a number";
       }},
      {"non-increasing time",
       [&](const fs::path& e, const fs::path&) {
         edit_lines(posc(e, 1), [](auto& l) {
           auto f = testing::fields_of(l[3]);
           // Gives row 4 the time of row 3. Equal times are enough to be refused; time must
           // advance, not merely avoid going back.
           f[1] = testing::fields_of(l[2])[1];
           l[3] = testing::join_fields(f);
         });
       },
       [&](const fs::path& e, const fs::path&) {
         // Read back from the broken file, so this is the copied time. Parsing and formatting it
         // again gives the shortest form the message uses, whatever digits the file holds.
         const std::string t = testing::fields_of(testing::read_lines(posc(e, 1))[3])[1];
         const std::string v = format_shortest(*parse_double(t));
         return shown(posc(e, 1)) + ":4: GPSTime " + v +
                " does not advance past the previous row's " + v;
       }},
      {"two .PosC files",
       [&](const fs::path& e, const fs::path&) {
         // Both files are valid and end alike, so nothing in them tells which is meant, and the
         // load refuses instead of choosing.
         fs::copy_file(posc(e, 1), e / "Camera1" / "OTHER_Camera1.PosC");
       },
       [&](const fs::path& e, const fs::path&) {
         // The names come sorted, OTHER before SITE, so the text does not depend on the order of
         // the folder listing.
         return "refused: " + shown(e / "Camera1") +
                ": 2 files end in \"_Camera1.PosC\", \"OTHER_Camera1.PosC\" and \"" + prj +
                "_Camera1.PosC\"; Kestry cannot know which capture is meant. Move every one but "
                "this capture's out of the folder";
       }},
      {"lower-case suffix",
       [&](const fs::path& e, const fs::path&) {
         // The ending is matched byte for byte, so one lower-case letter makes the file count as
         // absent.
         fs::rename(posc(e, 1), e / "Camera1" / (prj + "_camera1.PosC"));
       },
       [&](const fs::path& e, const fs::path&) {
         return "refused: " + shown(e / "Camera1") + ": no file ending in \"_Camera1.PosC\"";
       }},
      {"units differ between cameras",
       [&](const fs::path& e, const fs::path&) {
         // Here the whole header is consistent in us-ft, so read_posc accepts it and the refusal
         // comes from load_camera's comparison with Camera1's unit.
         edit_lines(posc(e, 2), [&](auto& l) {
           l[0] =
               "Name GPSTime Easting(us-ft) Northing(us-ft) Height(us-ft) Latitude Longitude "
               "H_Ell(us-ft) Roll Pitch Heading Phi Omega Kappa";
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return "refused: " + shown(posc(e, 2)) +
                " declares us-ft where Camera1 declares m. One export has one linear unit (R3)";
       }},
      {"PNG named .jpg",
       [&](const fs::path& e, const fs::path&) {
         // The length 16 is given because the text holds zero bytes, at which a string made from
         // the bare literal would end. The name still says .jpg, so the content must be what
         // decides.
         testing::write_bytes(
             first_photo(e / "Camera2"),
             std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(20, '\0'));
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(first_photo(e / "Camera2")) +
                ":1: no JPEG frame header; this is not a baseline JPEG";
       }},
      {"non-UTF-8 bytes",
       [&](const fs::path& e, const fs::path&) {
         testing::write_bytes(posc(e, 1), "\xFF" + testing::read_bytes(posc(e, 1)));
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posc(e, 1)) +
                ":1: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0";
       }},
      {"Metashape .JPG",
       [&](const fs::path& e, const fs::path&) {
         // The number of rows stays equal, so the count check passes and it is the case of the
         // ending that is refused.
         edit_lines(e / "Camera1" / "Metashape.txt",
                    [](auto& l) { l[1].replace(l[1].find(".jpg"), 4, ".JPG"); });
       },
       [&](const fs::path& e, const fs::path&) {
         const std::string name = testing::fields_of(testing::read_lines(posc(e, 1))[1])[0];
         return "refused: Metashape.txt names \"" + name + ".JPG\" where the .PosC row names \"" +
                name + "\"";
       }},
      {"Metashape in one camera",
       [&](const fs::path& e, const fs::path&) { fs::remove(e / "Camera2" / "Metashape.txt"); },
       [&](const fs::path&, const fs::path&) {
         // Counts cover both cameras joined: Camera1's 12 rows against 12 + 12 frames. Removing
         // the file from both cameras would leave no rows and so no refusal.
         return std::string(
             "refused: Metashape.txt holds 12 rows over 24 .PosC rows; the "
             "bit-equality check in 6.5 compares them row for row");
       }},
      {"only Scanner1",
       [&](const fs::path& e, const fs::path&) {
         fs::remove_all(e / "Camera1");
         fs::remove_all(e / "Camera2");
       },
       [&](const fs::path& e, const fs::path&) {
         return "refused: " + shown(e) +
                ": no Camera1 or Camera2 directory. kestry prep takes the AUTOSOLVE folder of a "
                "CoPre export";
       }},
      {"not a directory",
       [&](const fs::path& e, const fs::path&) {
         // Puts a plain file where the folder was, so the path exists but is no folder.
         fs::remove_all(e);
         testing::write_bytes(e, "x");
       },
       [&](const fs::path& e, const fs::path&) {
         // No "refused: " in front, because load_project reports this as an Io error and not as a
         // Refused one.
         return shown(e) +
                ": not a directory; kestry prep takes the AUTOSOLVE folder holding Camera1, "
                "Camera2 and Scanner1";
       }},
      {"two .PosL files",
       [&](const fs::path& e, const fs::path&) {
         fs::copy_file(posl(e), e / "Scanner1" / "B_Scanner1.PosL");
       },
       [&](const fs::path& e, const fs::path&) {
         // Two matches fail the search just as none do, and load_project puts its own text in
         // place of the search's error.
         return "refused: " + shown(e / "Scanner1") +
                ": no <prj>_Scanner1.PosL. The body trajectory is what the camera-centre rebuild "
                "(G5) and the surface package are built from";
       }},
      {"single .PosL row",
       [&](const fs::path& e, const fs::path&) {
         // Keeps the header and one sample, one short of the two a trajectory needs.
         edit_lines(posl(e), [](auto& l) { l.resize(2); });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posl(e)) + ":1: a trajectory needs at least two samples";
       }},
      {".PosL bad number",
       [&](const fs::path& e, const fs::path&) {
         edit_lines(posl(e), [](auto& l) {
           auto f = testing::fields_of(l[5]);
           f[7] = "--1";
           l[5] = testing::join_fields(f);
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posl(e)) + ":6: Roll is not a number";
       }},
      {".PosL mixed units",
       [&](const fs::path& e, const fs::path&) {
         edit_lines(posl(e), [](auto& l) {
           l[0] =
               "GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(us-ft) Roll "
               "Pitch Heading";
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return shown(posl(e)) +
                ":1: refused: the .PosL header mixes units: Easting is m and H_Ell is us-ft";
       }},
      {".PosL in feet",
       [&](const fs::path& e, const fs::path&) {
         // Consistent within itself, so read_posl accepts it; the refusal comes from comparing it
         // with the unit of the .PosC headers.
         edit_lines(posl(e), [](auto& l) {
           l[0] =
               "GPSTime Easting(us-ft) Northing(us-ft) Height(us-ft) Latitude Longitude "
               "H_Ell(us-ft) Roll Pitch Heading";
         });
       },
       [&](const fs::path& e, const fs::path&) {
         return "refused: " + shown(posl(e)) + " is in us-ft where the .PosC header says m";
       }},
      {"a first photo whose frame is not the camera file's size",
       [&](const fs::path& e, const fs::path&) {
         // 1.9 kB of header is enough to claim 65000 x 65000 pixels.
         std::string jpeg = "\xFF\xD8\xFF\xC0";
         // FD E8 is 253 x 256 + 232 = 65000, once for each side. The lengths 8 and 9 are spelled
         // out because the pieces contain zero bytes, which would cut them short.
         jpeg += std::string("\x00\x11\x08\xFD\xE8\xFD\xE8\x03", 8);
         jpeg += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
         jpeg += std::string(1900, '\0') + "\xFF\xD9";
         // The first photo in the listing is the one whose size is compared with the camera's
         // Param.txt, so the text names that file.
         testing::write_bytes(list_files_with_extension(e / "Camera1", "jpg").front(), jpeg);
       },
       [&](const fs::path& e, const fs::path&) {
         return "refused: " + shown(list_files_with_extension(e / "Camera1", "jpg").front()) +
                ": the photo is 65000x65000 pixels, but " + shown(e / "Camera1/Camera1Param.txt") +
                " gives ImageWidth=32 and ImageHeight=32. Every photo of a camera has the size "
                "its calibration was made for, and the masks and lens tables of the run are "
                "sized from this one, so the export is refused";
       }},
      {"a later photo declaring 65000 x 65000",
       [&](const fs::path& e, const fs::path&) {
         std::string jpeg = "\xFF\xD8\xFF\xC0";
         jpeg += std::string("\x00\x11\x08\xFD\xE8\xFD\xE8\x03", 8);
         jpeg += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
         jpeg += std::string(1900, '\0') + "\xFF\xD9";
         // The last photo, so the first one still agrees with the calibration and the load gets as
         // far as check_photo_frame_sizes.
         testing::write_bytes(list_files_with_extension(e / "Camera1", "jpg").back(), jpeg);
       },
       [&](const fs::path& e, const fs::path&) {
         // The text compares with the camera's photos and not with Param.txt, which shows that the
         // later check made the refusal.
         return "refused: " + shown(list_files_with_extension(e / "Camera1", "jpg").back()) +
                ": the frame header gives 65000x65000 pixels where this camera's photos are "
                "32x32. Every photo of a camera has the size its calibration was made for, and a "
                "frame header is what sizes the decoding of a photo, so the export is refused: "
                "put the camera's own photo in its place";
       }},
      {"a .PosC of 10 GiB",
       [&](const fs::path& e, const fs::path&) {
         // The shift is done in uintmax_t because 10 x 2^30 does not fit a 32-bit int. Resizing
         // sets the length without the test writing 10 GiB of content.
         fs::resize_file(posc(e, 2), std::uintmax_t{10} << 30);
       },
       [&](const fs::path& e, const fs::path&) {
         // 10 GiB is 10 x 1024 = 10240 MiB, and the limit is stated for any file read whole, not
         // just a .PosC.
         return shown(posc(e, 2)) +
                ": is 10240 MiB, more than the 512 MiB Kestry reads of any file whole, so it is "
                "not a file Kestry wrote or reads and is not read; put the right file in its place";
       }},
      {"empty raw folder",
       [&](const fs::path&, const fs::path& raw) { fs::create_directories(raw); },
       [&](const fs::path&, const fs::path& raw) {
         // The export itself is untouched here, so the raw folder alone causes the refusal. One of
         // the two files would have been enough.
         return "refused: --raw " + shown(raw) +
                ": neither INFO/info.json nor GPS/Rtk/rtk.gga is there";
       },
       true},
  };
  int n = 0;
  for (const Malformed& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path exp = dir.path() / ("case" + std::to_string(n));
    // The increment sits on the second use, so both folders of a case carry the same number.
    const fs::path raw = dir.path() / ("raw" + std::to_string(n++));
    fs::copy(base, exp, fs::copy_options::recursive);
    row.mutate(exp, raw);
    // The raw path is passed on only when the row asks for it; the other rows never create that
    // folder, and a load given it would be refused for that instead.
    auto p = load_project(exp, row.with_raw ? std::optional<fs::path>(raw) : std::nullopt);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(format_tool_error(p.error()), row.message(exp, raw));
  }
}

// A cloud that cannot be read is no reason to refuse the export: the load succeeds and G10 carries
// the reader's reason as a warning.
TEST(LoadGenerated, DamagedCloudsBecomeWarnings) {
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 12 --no-photos"));
  const fs::path las = exp / "Scanner1" / "SITE_0315.las";
  // Read once while the file is whole; every row is derived from this copy, so the damage of one
  // does not carry over to the next.
  const std::string bytes = testing::read_bytes(las);
  struct Row {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // Each row fails at a different stage: the records run out, the header is cut short, nothing is
  // there at all, or the first four bytes are wrong while the length stays right.
  const Row rows[] = {
      {"truncated",
       bytes.substr(0, bytes.size() - 10),
       "truncated: the header declares 4000 point records of 36 bytes from byte "},
      {"header only", bytes.substr(0, 200), "truncated: 200 bytes cannot hold a LAS header"},
      {"empty", "", "truncated: 0 bytes cannot hold a LAS header"},
      {"not LAS", "PK\x03\x04" + bytes.substr(4), "not a LAS file: it does not begin with LASF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Overwrites the same cloud each time, so one generated export serves all the rows.
    testing::write_bytes(las, r.bytes);
    auto p = load_project(exp, std::nullopt);
    ASSERT_TRUE(p.has_value()) << format_tool_error(p.error());
    const GuardVerdict& v = verdict(*p, Guard::G10LasColourDepth);
    EXPECT_EQ(v.status, GuardStatus::Warn);
    // NaN marks a value that was not measured, distinct from the 0 of a cloud without colour.
    EXPECT_TRUE(std::isnan(v.value));
    // Compares a prefix, since the truncated row's reason goes on with a byte offset that the
    // table leaves out.
    EXPECT_TRUE(v.message.starts_with(
        "the Scanner1 cloud could not be read: refused: " + display_path(las) + ": " + r.reason))
        << v.message;
  }
}

}  // namespace
}  // namespace kestry
