/*
 * Holds the written sfm_data.json against text spelled out by hand, then gives damaged copies of
 * it to the code that reads it back. Several tests edit a fixture project, pass fx.context() to
 * the writer and fx.expected() to the reader, so an edit made between the two calls makes them see
 * different projects. The writer returns the paths it wrote or refuses. The reader keeps two
 * outcomes apart: an error when the file cannot be opened or parsed, and a list of failures when
 * it parses but disagrees with the project. Tests that touch the disk use a TestFolder of their
 * own and do not rely on each other's files.
 */
#include "emit/openmvg.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::read_file;
using testing::refusal_text;
using testing::replace_once;
using testing::small_fixture;
using testing::TestFolder;
using testing::write_file;

// Two frames, one per camera, with rotations and calibrations whose texts are easy to write by
// hand, so the whole file can be held against the layout line by line.
EmitFixture two_frame_fixture() {
  EmitFixture fx = small_fixture();
  Project& p = fx.project;
  // The small fixture holds five frames, so this drops the last three.
  p.frames.resize(2);
  p.frames[0].camera = CameraId::Camera1;
  p.frames[0].columns[0] = "0001";
  // Columns 2, 3 and 4 become the x, y and z of "center". The text itself travels, not its double,
  // so the trailing zero of 100.250 must show up in the file.
  p.frames[0].columns[2] = "100.250";
  p.frames[0].columns[3] = "200.5";
  p.frames[0].columns[4] = "10.0";
  p.frames[0].cam_to_enu = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  // The copy comes after the first frame's edits and before the second's, so the frames share
  // whatever is not set again below.
  p.frames[1] = p.frames[0];
  p.frames[1].camera = CameraId::Camera2;
  // The quote must reach the file escaped, or it would end the JSON string early.
  p.frames[1].columns[0] = "0\"2";
  p.frames[1].columns[2] = "101";
  // JSON wants a digit before the point, so this text is respelled as 0.5, while "101" and "-0.0"
  // go through as they are.
  p.frames[1].columns[3] = ".5";
  p.frames[1].columns[4] = "-0.0";
  p.frames[1].cam_to_enu = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
  p.cameras = {testing::make_camera(CameraId::Camera1, 40, 30, 12.5),
               testing::make_camera(CameraId::Camera2, 40, 30, 13.0)};
  // The order is fx, fy, the principal point, then the four fisheye terms. fx equals fy because
  // the file has room for a single focal_length.
  p.cameras[0].calib = Kb4{12.5, 12.5, 20.25, 14.75, {0.1, -0.02, 0.003, -0.0004}};
  // The last term tests number spelling: 1e-20 must come out as 0.00000000000000000001, without an
  // exponent.
  p.cameras[1].calib = Kb4{13.0, 13.0, 19.0, 15.0, {0.0, 0.0, 0.0, 1e-20}};
  return fx;
}

// Compared byte for byte, so indentation, member order and the final newline all count. The
// ptr_wrapper ids run on from the views into the intrinsics: 2147483649 and 2147483650, then
// 2147483651 and 2147483652. The polymorphic_id 2147483649 is 1 with the top bit of 32 set, and it
// comes with the type's name on first use; the second intrinsics entry has a plain 1 and no name.
constexpr const char* GOLDEN = R"({
    "sfm_data_version": "0.3",
    "root_path": "images",
    "views": [
        {
            "key": 0,
            "value": {
                "polymorphic_id": 1073741824,
                "ptr_wrapper": {
                    "id": 2147483649,
                    "data": {
                        "local_path": "",
                        "filename": "C1_0001.jpg",
                        "width": 40,
                        "height": 30,
                        "id_view": 0,
                        "id_intrinsic": 0,
                        "id_pose": 0
                    }
                }
            }
        },
        {
            "key": 1,
            "value": {
                "polymorphic_id": 1073741824,
                "ptr_wrapper": {
                    "id": 2147483650,
                    "data": {
                        "local_path": "",
                        "filename": "C2_0\"2.jpg",
                        "width": 40,
                        "height": 30,
                        "id_view": 1,
                        "id_intrinsic": 1,
                        "id_pose": 1
                    }
                }
            }
        }
    ],
    "intrinsics": [
        {
            "key": 0,
            "value": {
                "polymorphic_id": 2147483649,
                "polymorphic_name": "fisheye",
                "ptr_wrapper": {
                    "id": 2147483651,
                    "data": {
                        "width": 40,
                        "height": 30,
                        "focal_length": 12.5,
                        "principal_point": [
                            20.25,
                            14.75
                        ],
                        "fisheye": [
                            0.1,
                            -0.02,
                            0.003,
                            -0.0004
                        ]
                    }
                }
            }
        },
        {
            "key": 1,
            "value": {
                "polymorphic_id": 1,
                "ptr_wrapper": {
                    "id": 2147483652,
                    "data": {
                        "width": 40,
                        "height": 30,
                        "focal_length": 13.0,
                        "principal_point": [
                            19.0,
                            15.0
                        ],
                        "fisheye": [
                            0.0,
                            0.0,
                            0.0,
                            0.00000000000000000001
                        ]
                    }
                }
            }
        }
    ],
    "extrinsics": [
        {
            "key": 0,
            "value": {
                "rotation": [
                    [
                        1.0,
                        0.0,
                        0.0
                    ],
                    [
                        0.0,
                        -1.0,
                        0.0
                    ],
                    [
                        0.0,
                        0.0,
                        -1.0
                    ]
                ],
                "center": [
                    100.250,
                    200.5,
                    10.0
                ]
            }
        },
        {
            "key": 1,
            "value": {
                "rotation": [
                    [
                        0.0,
                        1.0,
                        0.0
                    ],
                    [
                        1.0,
                        0.0,
                        0.0
                    ],
                    [
                        0.0,
                        0.0,
                        -1.0
                    ]
                ],
                "center": [
                    101,
                    0.5,
                    -0.0
                ]
            }
        }
    ],
    "structure": [],
    "control_points": []
}
)";

TEST(OpenMvgSfmData, WritesTheArchiveLayoutExactly) {
  const EmitFixture fx = two_frame_fixture();
  TestFolder dir;
  // The writer is given the output root and adds packages/openmvg below it by itself.
  auto written = write_openmvg_sfm_data(fx.context(), dir.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0], dir.path() / "packages/openmvg/sfm_data.json");
  EXPECT_EQ(read_file((*written)[0]), GOLDEN);
}

// The registry's path is relative to the packages folder, so it lacks the leading packages/ that
// the writer's returned path has.
TEST(OpenMvgSfmData, RegistryOffersTheOneCarrier) {
  const CarrierList carriers = carriers_for(Target::OpenMvg);
  ASSERT_EQ(carriers.size(), 1u);
  EXPECT_EQ(carriers[0]->path(), "openmvg/sfm_data.json");
}

// Text that is a JSON number once the blanks around it are trimmed keeps its exact characters,
// exponent included. Text that reads as a number but breaks JSON's grammar, through a plus sign,
// leading zeros or a bare point, is spelled afresh with a fraction: "007" gives 7.0, not 7.
TEST(OpenMvgSfmData, CentreTextsKeepTheirDigitsWhenJsonCanSpellThem) {
  const Frame frame = small_fixture().project.frames[0];
  const struct {
    const char* text;
    const char* json;
  } cases[] = {{"123.450", "123.450"},
               {"  123.450\t", "123.450"},
               {"1.2e3", "1.2e3"},
               {"-0.0", "-0.0"},
               {"+7", "7.0"},
               {".5", "0.5"},
               {"1.", "1.0"},
               {"007", "7.0"},
               {"1E+2", "1E+2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = column_json_number(c.text, frame);
    ASSERT_TRUE(json) << format_tool_error(json.error());
    EXPECT_EQ(*json, c.json);
  }
  // Text without a number, the empty text included, is an error and does not fall back to a
  // default such as 0. The message names the frame, so the user can find the row.
  for (const char* bad : {"abc", ""}) {
    SCOPED_TRACE(bad);
    auto json = column_json_number(bad, frame);
    ASSERT_FALSE(json);
    EXPECT_EQ(refusal_text(json.error()),
              "openmvg/sfm_data.json: frame 20250315_101500.000000's position column " +
                  quote_text(bad) + " is not a number, so no camera centre can be written for it");
  }
}

TEST(OpenMvgSfmData, RefusesWhatItCannotWriteFaithfully) {
  // The row that uses this sets fx to 1e9 and fy to 1e9 + 2, a relative difference of 2 / 1e9 =
  // 2.000e-9. The row before it, with 1e9 + 1, differs by 1e-9 and is still written, so the pair
  // brackets the limit.
  const std::string aspect =
      "openmvg/sfm_data.json: Camera2's calibration has fx and fy differing by 2.000e-9 "
      "relative, and OpenMVG's Pinhole_Intrinsic_Fisheye carries a single focal_length. Writing "
      "fx would quietly drop the aspect ratio, so no file is written. Every corpus unit MEASURES "
      "0.";
  // The first row edits nothing and proves that the plain fixture is written, so a refusal further
  // down comes from that row's edit. The rows with the byte E9 expect EF BF BD in the message, the
  // UTF-8 form of the replacement character, so a message about bad text is itself valid text. The
  // two NaN rows differ in sign, yet both must read NaN.
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; an edit can reach
    // only the fixture it is given.
    void (*edit)(EmitFixture&);
    std::string refusal;  // empty: written
  } cases[] = {
      {"fx equal to fy", [](EmitFixture&) {}, ""},
      {"fx and fy 1e-9 apart",
       [](EmitFixture& f) {
         // A double holds whole numbers of this size exactly, so rounding does not blur the
         // difference of 1.
         f.project.cameras[1].calib.fx = 1e9;
         f.project.cameras[1].calib.fy = 1e9 + 1;
       },
       ""},
      {"fx and fy 2e-9 apart",
       [](EmitFixture& f) {
         f.project.cameras[1].calib.fx = 1e9;
         f.project.cameras[1].calib.fy = 1e9 + 2;
       },
       aspect},
      {"no Camera2 calibration",
       [](EmitFixture& f) { f.project.cameras.pop_back(); },
       "Camera2: the export carries no Camera2Param.txt, so no calibration exists to write"},
      {"fy zero",
       [](EmitFixture& f) { f.project.cameras[0].calib.fy = 0.0; },
       "openmvg/sfm_data.json: Camera1's calibration has fy = 0, and a focal length is a "
       "positive, finite number of pixels, so no file is written."},
      {"fx negative",
       [](EmitFixture& f) { f.project.cameras[0].calib.fx = -974.0; },
       "openmvg/sfm_data.json: Camera1's calibration has fx = -974, and a focal length is a "
       "positive, finite number of pixels, so no file is written."},
      {"fx not a number",
       [](EmitFixture& f) { f.project.cameras[1].calib.fx = std::nan(""); },
       "openmvg/sfm_data.json: Camera2's calibration has fx = NaN, and a focal length is a "
       "positive, finite number of pixels, so no file is written."},
      {"no frames",
       [](EmitFixture& f) { f.project.frames.clear(); },
       "openmvg/sfm_data.json: this export carries no camera with both frames and a "
       "CameraNParam.txt, so there is no intrinsics group to write"},
      {"an infinite k3",
       [](EmitFixture& f) { f.project.cameras[0].calib.k[2] = INFINITY; },
       "fisheye[2] is inf, which JSON has no spelling for. No file is written rather than one a "
       "consumer cannot parse."},
      {"a rotation element not a number",
       [](EmitFixture& f) { f.project.frames[4].cam_to_enu[1][2] = -std::nan(""); },
       "rotation is NaN, which JSON has no spelling for. No file is written rather than one a "
       "consumer cannot parse."},
      {"a centre that is not a number",
       [](EmitFixture& f) { f.project.frames[1].columns[3] = "12,5"; },
       "openmvg/sfm_data.json: frame 20250315_101501.000000's position column \"12,5\" is not a "
       "number, so no camera centre can be written for it"},
      {"a Name that is not UTF-8",
       [](EmitFixture& f) { f.project.frames[3].columns[0] = "caf\xE9"; },
       "openmvg/sfm_data.json: the C2 frame named \"caf\xEF\xBF\xBD\" is not valid UTF-8, and a "
       "JSON file can carry only Unicode text, so the file is not written. Rename the photo and "
       "its .PosC row"},
      {"--images none under a path that is not UTF-8",
       [](EmitFixture& f) {
         // With ImagesMode::None the export folder itself becomes root_path, so its name has to be
         // valid UTF-8. The expected words are those of check_package_path.
         f.options.images = ImagesMode::None;
         f.project.export_dir = "/data/caf\xE9";
       },
       "/data/caf\xEF\xBF\xBD is not valid UTF-8, so no carrier can name it. Write the package "
       "under a path this platform can spell."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmitFixture fx = small_fixture();
    c.edit(fx);
    TestFolder dir;
    auto written = write_openmvg_sfm_data(fx.context(), dir.path());
    // Looked up before the branch because both outcomes are also checked on disk: a refusal must
    // leave no file at the final path.
    const bool exists = std::filesystem::exists(dir / "packages/openmvg/sfm_data.json");
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << format_tool_error(written.error());
      EXPECT_TRUE(exists);
    } else {
      // Ends the whole test if a row is written when it should be refused, since a success holds
      // no error to read on the next line.
      ASSERT_FALSE(written);
      EXPECT_EQ(refusal_text(written.error()), c.refusal);
      EXPECT_FALSE(exists);
    }
  }
}

TEST(OpenMvgSfmData, AGuardTripWritesNothing) {
  EmitFixture fx = small_fixture();
  fx.project.guards.push_back(
      GuardVerdict{Guard::G1NullIsland, GuardStatus::Trip, 1.0, 0.0, "deg", "null island"});
  TestFolder dir;
  // This trip alone does not stop the writer, while the one added next does. Which guard trips
  // matters, not merely that one has.
  EXPECT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  fx.project.guards.push_back(
      GuardVerdict{Guard::G5CameraCentreRebuild, GuardStatus::Trip, 0.2, 0.01, "m", "centres"});
  // A new folder is needed: the first write already made packages in the other one, and the last
  // check wants to see that not even that folder appears.
  TestFolder dir2;
  auto written = write_openmvg_sfm_data(fx.context(), dir2.path());
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(written.error().value));
  EXPECT_FALSE(std::filesystem::exists(dir2 / "packages"));
}

TEST(OpenMvgSfmData, OneCameraGivesOneNamedIntrinsicsEntry) {
  EmitFixture fx = small_fixture();
  // Only the frames go; both calibrations stay in the project. The intrinsics list must therefore
  // follow the cameras that still have frames, which gives Camera2 key 0 and, as first entry, the
  // type's name.
  std::erase_if(fx.project.frames, [](const Frame& f) { return f.camera == CameraId::Camera1; });
  auto text = openmvg_sfm_data_text(fx.context());
  ASSERT_TRUE(text) << format_tool_error(text.error());
  auto json = parse_json(*text);
  ASSERT_TRUE(json);
  const auto& intrinsics = *json->find("intrinsics")->as_array();
  ASSERT_EQ(intrinsics.size(), 1u);
  const JsonValue& value = *intrinsics[0].find("value");
  EXPECT_EQ(value.find("polymorphic_id")->data, JsonValue::Data(std::uint64_t{2147483649}));
  EXPECT_EQ(*value.find("polymorphic_name")->as_string(), "fisheye");
  // Two views remain and take the ids 2147483649 and 2147483650, so the first intrinsics pointer
  // gets 2147483651. The polymorphic_id is counted separately, which is why 2147483649 can turn up
  // there as well.
  EXPECT_EQ(value.find("ptr_wrapper")->find("id")->data,
            JsonValue::Data(std::uint64_t{2147483651}));
  // With both cameras present, Camera2's views carry id_intrinsic 1. Here they must follow the
  // renumbering to 0, or they would point at an entry that does not exist.
  for (const JsonValue& view : *json->find("views")->as_array()) {
    const JsonValue& data = *view.find("value")->find("ptr_wrapper")->find("data");
    EXPECT_EQ(data.find("id_intrinsic")->data, JsonValue::Data(std::uint64_t{0}));
    EXPECT_EQ(data.find("height")->data, JsonValue::Data(std::uint64_t{2000}));
  }
}

TEST(OpenMvgSfmData, ImagesNoneNamesTheExportsOwnFiles) {
  // A backslash is a '/' in the file; a relative export path is made absolute, since the file
  // is used from the package root and not from where kestry was started.
  const std::string relative_root =
      (std::filesystem::current_path() / "exports/site").string();
  const std::pair<std::string, std::string> roots[] = {
      {"/exports\\site", "/exports/site"},
      {"exports/site", relative_root},
  };
  for (const auto& [export_dir, root_path] : roots) {
    SCOPED_TRACE(export_dir);
    EmitFixture fx = small_fixture();
    fx.options.images = ImagesMode::None;
    fx.project.export_dir = export_dir;
    TestFolder dir;
    ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
    auto json = parse_json(read_file(dir / "packages/openmvg/sfm_data.json"));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json->find("root_path")->as_string(), root_path);
  }
  EmitFixture fx = small_fixture();
  fx.options.images = ImagesMode::None;
  fx.project.export_dir = "/exports/site";
  TestFolder dir;
  ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  const std::string text = read_file(dir / "packages/openmvg/sfm_data.json");
  auto json = parse_json(text);
  ASSERT_TRUE(json);
  // View 3 is Camera2's first frame, since Camera1's three come before it.
  const JsonValue& data =
      *(*json->find("views")->as_array())[3].find("value")->find("ptr_wrapper")->find("data");
  // In this mode the camera folder goes into local_path and the photo keeps its own name. With
  // packaged images local_path is empty and the camera becomes a prefix of the name, as in C2_.
  EXPECT_EQ(*data.find("local_path")->as_string(), "Camera2");
  EXPECT_EQ(*data.find("filename")->as_string(), "20250315_101500.000018.jpg");

  // The reader must be able to match a folder plus an unprefixed name back to its frame, so the
  // expectations come from the same fixture with the same image mode.
  auto check = reread_openmvg_sfm_data(fx.expected(), dir / "packages/openmvg/sfm_data.json");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->records_checked, 5u);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
}

TEST(OpenMvgSfmData, UntouchedFileReadsBackClean) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  const CarrierList carriers = carriers_for(Target::OpenMvg);
  // The carrier finds its file from the output root, whereas reread_openmvg_sfm_data is handed the
  // file's own path.
  auto check = carriers[0]->reread(fx.context(), dir.path());
  ASSERT_TRUE(check) << format_tool_error(check.error());
  EXPECT_EQ(check->carrier, "openmvg/sfm_data.json");
  EXPECT_EQ(check->files,
            std::vector<std::filesystem::path>{dir / "packages/openmvg/sfm_data.json"});
  EXPECT_EQ(check->records_checked, 5u);
  EXPECT_EQ(check->non_bit_exact_fields, 0u);
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
  // The centre digits pass through unchanged, so these distances must be exactly zero. The angle
  // is calculated from two rotations and gets a small allowance for rounding.
  EXPECT_EQ(check->worst_position_m, 0.0);
  EXPECT_EQ(check->worst_altitude_m, 0.0);
  EXPECT_LT(check->worst_angle_deg, 1e-12);
}

// The first row can fail only because the reader compares text: 216001.25 and 216001.250 are the
// same double. One edit may rightly give two messages. Renaming the photo of view 0, for instance,
// leaves a view that names no frame and also a frame that has no view.
TEST(OpenMvgSfmData, TamperedFilesReportWhatChanged) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  const auto path = dir / "packages/openmvg/sfm_data.json";
  const std::string original = read_file(path);
  // The first view's block, the second intrinsics entry's type line, and so on, located by text.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    // The complete list in the order reported, so an edit that sets off an extra message fails its
    // row too.
    std::vector<std::string> failures;
  } cases[] = {
      {"a trailing zero dropped",
       "216001.250,",
       "216001.25,",
       {"views[0] center x: wrote 216001.25 where the source digits are 216001.250 (the same "
        "double, but R1 wants the digits through unchanged)"}},
      {"a centre moved by a millimetre",
       "190.100\n",
       "190.101\n",
       {"views[0] center z: wrote 190.101 where the source digits are 190.100"}},
      {"another version",
       "\"sfm_data_version\": \"0.3\"",
       "\"sfm_data_version\": \"0.2\"",
       {"sfm_data_version is Some(\"0.2\") where OpenMVG's own reader writes \"0.3\""}},
      {"a version that is a number",
       "\"sfm_data_version\": \"0.3\"",
       "\"sfm_data_version\": 0.3",
       {"sfm_data_version is None where OpenMVG's own reader writes \"0.3\""}},
      {"an empty root path",
       "\"root_path\": \"images\"",
       "\"root_path\": \"\"",
       {"root_path is empty, so no view resolves to a file"}},
      {"no structure member",
       "\"structure\": [],\n",
       "",
       {"the archive has no \"structure\" member; OpenMVG's reader asks for every key by name "
        "and refuses a file that is missing one"}},
      {"a view whose id_view is not its key",
       "\"id_view\": 1,",
       "\"id_view\": 7,",
       {"views[1]: the map key is 1 and id_view is Some(7); OpenMVG indexes views by the key and "
        "reads the pose by id_view"}},
      {"a type named twice",
       "\"polymorphic_id\": 1,",
       "\"polymorphic_id\": 2147483649, \"polymorphic_name\": \"fisheye\",",
       {"polymorphic_name appears at [(0, \"fisheye\"), (1, \"fisheye\")]; cereal names a "
        "registered type exactly once, on its first appearance"}},
      {"a type never named",
       "\"polymorphic_name\": \"fisheye\",",
       "",
       {"no intrinsic carries polymorphic_name \"fisheye\"; cereal cannot construct a "
        "Pinhole_Intrinsic_Fisheye from an archive that never names the type"}},
      {"a Camera2 view on Camera1's lens",
       "\"id_intrinsic\": 1,",
       "\"id_intrinsic\": 0,",
       {"intrinsics[0] is shared by Camera1 and Camera2, which are two physical lenses with two "
        "calibrations"}},
      {"a view without a pose",
       "\"id_pose\": 2",
       "\"id_pose\": 99",
       {"views[2]: id_pose 99 resolves to no extrinsics entry, so this photograph has no "
        "position at all"}},
      {"a view naming another photo",
       "C1_20250315_101500.000000.jpg",
       "C1_20250315_999999.000000.jpg",
       {"views[0]: /C1_20250315_999999.000000.jpg names no frame of this project",
        display_path(path) +
            " holds no view for \"C1_20250315_101500.000000.jpg\", a frame its writer puts in "
            "this file; write the package again"}},
      {"a focal length off in its last digit",
       "\"focal_length\": 974.0296,",
       "\"focal_length\": 974.0297,",
       {"intrinsics[0] focal_length: 974.0297 parses to 974.0297 where 974.0296 was derived"}},
      {"a missing k4",
       "-0.00011\n",
       "\"none\"\n",
       {"intrinsics[0] fisheye[3] is missing or is not a number",
        "intrinsics[1] fisheye[3] is missing or is not a number"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the untouched text, so the edits of earlier rows do not pile up.
    std::string text = original;
    // The replacement text doubles as the switch: only the row for the missing k4 uses it, and
    // that row expects one failure per lens.
    if (c.to == "\"none\"\n") {
      // Every occurrence: both lenses carry the same k4.
      for (std::size_t at; (at = text.find(c.from)) != std::string::npos;) {
        // Each pass searches from the start, and the loop ends because the new text does not
        // contain the old one.
        text.replace(at, c.from.size(), c.to);
      }
    } else {
      text = replace_once(text, c.from, c.to);
    }
    write_file(path, text);
    auto check = reread_openmvg_sfm_data(fx.expected(), path);
    // A file that parses gives a result even when its contents are wrong; the mismatches are in
    // its failures, not in an error.
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
  }
}

// Many kinds of damage share one file, to show that a bad entry is reported and the reader goes on
// to the next. Messages come from the top-level members first, then the intrinsics, the
// extrinsics, the views and last the counts over the whole file. View 2 also shows that "CAMERA2"
// is matched to Camera2 without regard to case, as no message says that it names no frame.
TEST(OpenMvgSfmData, StructuralDamageIsReportedWithoutStopping) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  const auto path = dir.write("sfm_data.json", R"({
    "sfm_data_version": "0.3",
    "root_path": "images",
    "views": [
        {"key": "0", "value": {}},
        {"key": 1, "value": {}},
        {"key": 2, "value": {"ptr_wrapper": {"data": {"filename": "20250315_101501.000018.jpg",
            "local_path": "CAMERA2", "id_view": 2, "id_pose": 1}}}},
        {"key": 3, "value": {"ptr_wrapper": {"data": {"filename": "C1_20250315_101502.000000.jpg",
            "id_view": 3, "id_intrinsic": 5, "id_pose": 0}}}}
    ],
    "intrinsics": [{"value": {}}, {"key": 4, "value": {"polymorphic_name": "pinhole"}}],
    "extrinsics": [
        {"key": 0, "value": {"rotation": [[1, 0, 0], [0, 1, 0]], "center": [1, 2]}},
        {"key": 1, "value": {"rotation": [[1, 0, 0], [0, 1, 0], [0, 0.5, 1]],
                             "center": [216003.5, 224015.000, 190.2]}},
        {"value": {}}
    ],
    "control_points": []
})");
  // In pose 1's rotation the second and third columns are (0, 1, 0.5) and (0, 0, 1). Their dot
  // product is 0.5 where it should be 0, and the second column's squared length of 1.25 is off by
  // 0.25. The message reports the larger deviation, 5.000e-1.
  auto check = reread_openmvg_sfm_data(fx.expected(), path);
  ASSERT_TRUE(check) << format_tool_error(check.error());
  // View 2 takes pose 1, whose centre is the second "center" of the text, and the text holds
  // only one three-element centre; view 3 takes pose 0 and is compared with that one triple.
  const std::vector<std::string> expected = {
      "the archive has no \"structure\" member; OpenMVG's reader asks for every key by name and "
      "refuses a file that is missing one",
      "intrinsics[0] carries no numeric key",
      "intrinsics[1] has no value.ptr_wrapper.data, which is where cereal puts a polymorphic "
      "pointer's contents",
      "polymorphic_name appears at [(1, \"pinhole\")]; cereal names a registered type exactly "
      "once, on its first appearance",
      "extrinsics[2] has no key or no value",
      "views[0] carries no numeric key",
      "views[1] has no value.ptr_wrapper.data",
      "views[2] carries no id_intrinsic",
      "views[2]: the rotation is not a rotation: matrix is not orthonormal: |M^T M - I|max = "
      "5.000e-1 exceeds 1.0e-14",
      "views[2]: no center array was found in the file's own text, so R1's digit check cannot "
      "run",
      "views[3]: id_intrinsic 5 resolves to no intrinsics entry",
      "views[3]: rotation is not a 3x3 array of numbers",
      "views[3]: center is not three numbers, so this photograph has no usable position",
      "the text holds 1 center arrays for 4 views; one pose per view is what a fixed-pose "
      "reconstruction means",
      display_path(path) +
          " holds no view for 3 of the 5 frames its writer puts in this file, the first "
          "\"C1_20250315_101500.000000.jpg\"; write the package again",
  };
  EXPECT_EQ(check->failures, expected);
  // Views 2 and 3 reach a frame and count as checked. View 0 has a string for a key and view 1 has
  // no data, so neither counts, which leaves three of the five frames without a view.
  EXPECT_EQ(check->records_checked, 2u);
  EXPECT_GT(check->worst_position_m, 1.0);     // view 2 carries frame 2's centre
  EXPECT_EQ(check->non_bit_exact_fields, 0u);  // view 3 against the one triple: the same digits
}

TEST(OpenMvgSfmData, ATransposedRotationIsARotationButNotTheFrames) {
  // The rows are perpendicular and of unit length; the first gives 0.1296 + 0.2304 + 0.64 = 1. A
  // transposed rotation passes the same check, so orthonormality alone cannot reveal swapped rows
  // and columns.
  const std::array<double, 9> rows = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6};
  EXPECT_TRUE(check_orthonormal(rows));
  const std::array<double, 9> transposed = {0.36, -0.8, 0.48, 0.48, 0.6, 0.64, -0.8, 0.0, 0.6};
  EXPECT_TRUE(check_orthonormal(transposed));
  std::array<double, 9> scaled = rows;
  // Changes 0.36 by 3.6e-14. The dot product of the first and third columns then moves by 3.6e-14
  // * 0.8 = 2.88e-14, just past the limit of 1.0e-14 that the reader's message quotes.
  scaled[0] *= 1.0 + 1e-13;
  EXPECT_FALSE(check_orthonormal(scaled));

  EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  // Write Camera2's first frame with its rotation transposed, as a wrong convention would.
  Mat3& r = fx.project.frames[3].cam_to_enu;
  // This has to be a copy: the loop writes through r, and reading from r as well would pick up
  // elements already overwritten. It also serves to restore the frame afterwards.
  const Mat3 original = r;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) r[i][j] = original[j][i];
  }
  // Replaces the file of the first write with one in which a single rotation is wrong.
  ASSERT_TRUE(write_openmvg_sfm_data(fx.context(), dir.path()));
  // Restored before expected() is called, so the reader judges the file against the true rotation.
  fx.project.frames[3].cam_to_enu = original;
  auto check = reread_openmvg_sfm_data(fx.expected(), dir / "packages/openmvg/sfm_data.json");
  ASSERT_TRUE(check);
  // A wrong but orthonormal rotation adds no failure. It shows in worst_angle_deg, so a caller
  // that looks at failures alone would miss it.
  EXPECT_TRUE(check->failures.empty());
  EXPECT_GT(check->worst_angle_deg, 1.0);
}

TEST(OpenMvgSfmData, TextThatIsNotJsonCannotBeReadBack) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  // The text stops inside the views array, so parsing fails and no partial result comes back. A
  // file that does not exist gives Io instead, which lets a caller tell the two apart.
  const auto path = dir.write("sfm_data.json", "{\"views\": [");
  auto check = reread_openmvg_sfm_data(fx.expected(), path);
  ASSERT_FALSE(check);
  EXPECT_TRUE(std::holds_alternative<ToolError::Json>(check.error().value));
  auto missing = reread_openmvg_sfm_data(fx.expected(), dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<ToolError::Io>(missing.error().value));
}

TEST(OpenMvgSfmData, RawCentreTriplesComeFromTheTextItself) {
  // The digits have to come from the text, because a parsed double no longer knows whether it was
  // written 1.50 or 1.5. The sample varies the blanks around the colon, including a tab and a line
  // break, and repeats the key within one object.
  const auto triples = raw_center_triples(
      R"({"center" : [ 1.50, -2 ,3e1 ], "x": {"center":[[1,2],{"a":[3]},4]}, "center": [1, 2],)"
      R"( "center"	:
 [7,8,9]})");
  // There are four center arrays, but [1, 2] has two elements and is passed over instead of being
  // returned short. The triples after it therefore move up by one place.
  ASSERT_EQ(triples.size(), 3u);
  EXPECT_EQ(triples[0], (std::array<std::string, 3>{"1.50", "-2", "3e1"}));
  // Commas inside nested brackets or braces do not split an element. The elements come back as raw
  // text, whether or not they are numbers.
  EXPECT_EQ(triples[1], (std::array<std::string, 3>{"[1,2]", "{\"a\":[3]}", "4"}));
  EXPECT_EQ(triples[2], (std::array<std::string, 3>{"7", "8", "9"}));
}

}  // namespace
}  // namespace kestry
