/*
 * Checks what write_masks leaves on disk for the none, rim, static and ground modes, and what it
 * takes away from an earlier run. Tests design masks from a small in-memory project, write them
 * into a temporary folder of their own and compare either the returned paths or a recursive
 * listing with literal names. The project's export path leads nowhere and no surface is given, so
 * cameras, frames and mode alone decide the expected names.
 */
#include "mask/mask_files.h"

#include "mask/mask_test_support.h"
#include "project/test_folder.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::make_camera;
using testing::make_frame;
using testing::TestFolder;

// Both cameras are present whatever the frames are, so rim files for C1 and C2 are expected even
// where a camera has few frames or none.
Project project_of(std::vector<Frame> frames) {
  Project p;
  p.export_dir = "/nonexistent-export";
  p.cameras = {make_camera(CameraId::Camera1, 40, 30), make_camera(CameraId::Camera2, 40, 30)};
  p.frames = std::move(frames);
  return p;
}

// A failed build is recorded as a test failure and an empty design is returned, so the caller
// carries on without dereferencing an error.
Masks files_design(const Project& p, MasksMode mode) {
  auto masks = Masks::build_with_surface(p, mode, 89.0, 15.0, nullptr);
  EXPECT_TRUE(masks);
  return masks ? std::move(*masks) : Masks{};
}

// Works on the path text alone and keeps the order: /tmp/x/masks/C1_rim.png against /tmp/x gives
// masks/C1_rim.png. The result can therefore be compared with literals although the temporary
// folder differs from run to run.
std::vector<fs::path> rel(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<fs::path> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base));
  return out;
}

// Folders are listed as entries of their own, so an empty folder that was left behind shows up
// too.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(e.path().lexically_relative(dir).string());
  }
  // Directory iteration has no specified order; sorting makes the comparison with a literal list
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Camera1's second frame comes after Camera2's, so a list of ground files in plain input order
// would differ from the one expected below, which goes by camera and then by name.
const std::vector<Frame> FRAMES = {make_frame(CameraId::Camera1, "a", 0, 30),
                                   make_frame(CameraId::Camera2, "a", 90, 30),
                                   make_frame(CameraId::Camera1, "b", 180, 30)};

TEST(MaskFiles, NoneWritesNothing) {
  TestFolder folder;
  const auto written =
      write_masks(files_design(project_of(FRAMES), MasksMode::None), folder.path());
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->empty());
  EXPECT_FALSE(fs::exists(folder.path() / "masks"));
}

TEST(MaskFiles, RimFilesInOrder) {
  TestFolder folder;
  const auto written = write_masks(files_design(project_of(FRAMES), MasksMode::Rim), folder.path());
  ASSERT_TRUE(written);
  // Comparing vectors checks the order as well as the names: camera 1 before camera 2, and rim
  // before rim88.
  EXPECT_EQ(
      rel(*written, folder.path()),
      (std::vector<fs::path>{
          "masks/C1_rim.png", "masks/C1_rim88.png", "masks/C2_rim.png", "masks/C2_rim88.png"}));
}

// With no photo to show a shell, static mode has no file to write, yet masks/ is still created;
// only mode none leaves the folder out.
TEST(MaskFiles, StaticWithoutShellMakesAnEmptyFolder) {
  TestFolder folder;
  const auto written =
      write_masks(files_design(project_of(FRAMES), MasksMode::Static), folder.path());
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->empty());
  EXPECT_TRUE(fs::is_directory(folder.path() / "masks"));
  EXPECT_TRUE(listing(folder.path()) == std::vector<std::string>{"masks"});
}

TEST(MaskFiles, GroundAndPerFrameFiles) {
  TestFolder folder;
  const Masks ground = files_design(project_of(FRAMES), MasksMode::Ground);
  const auto written = write_masks(ground, folder.path());
  ASSERT_TRUE(written);
  EXPECT_EQ(rel(*written, folder.path()),
            (std::vector<fs::path>{"masks/C1_rim.png",
                                   "masks/C1_rim88.png",
                                   "masks/C2_rim.png",
                                   "masks/C2_rim88.png",
                                   "masks/ground/C1_a.png",
                                   "masks/ground/C1_b.png",
                                   "masks/ground/C2_a.png"}));
  // The design announces its files before anything is written; the paths returned must be that
  // same list, entry by entry.
  EXPECT_EQ(rel(*written, folder.path()), ground.files);
  // Ground mode with no frame: the folder exists, empty.
  TestFolder empty;
  ASSERT_TRUE(write_masks(files_design(project_of({}), MasksMode::Ground), empty.path()));
  EXPECT_TRUE(fs::is_empty(empty.path() / "masks" / "ground"));
}

TEST(MaskFiles, AnEarlierRunsFilesDoNotSurvive) {
  TestFolder folder;
  // An earlier run in ground mode, plus files that are not ours.
  ASSERT_TRUE(write_masks(files_design(project_of(FRAMES), MasksMode::Ground), folder.path()));
  // The planted files probe the naming rule one part at a time: a stale mask has both a C1_/C2_
  // prefix and the .png ending, notes.txt lacks both, and C3_x.png has a camera number outside the
  // rule.
  folder.write("masks/ground/C1_old.png", "stale");
  folder.write("masks/ground/notes.txt", "the user's");
  folder.write("masks/ground/C3_x.png", "not our naming");
  folder.write("masks/per-frame/C2_zz.png", "stale");
  folder.write("masks/C1_shell.png", "stale");
  // Directly under masks/ the prefix and ending are not enough: only shell, rim and rim88 names
  // count as ours.
  folder.write("masks/C1_custom.png", "the user's");
  // A folder whose name fits the pattern must stay, since only files are removed.
  fs::create_directories(folder.path() / "masks/ground/C2_dir.png");

  // This run designs rim masks only.
  ASSERT_TRUE(write_masks(files_design(project_of(FRAMES), MasksMode::Rim), folder.path()));
  // masks/per-frame is still listed although its one file is gone, because emptied folders are
  // kept.
  EXPECT_EQ(listing(folder.path()),
            (std::vector<std::string>{"masks",
                                      "masks/C1_custom.png",
                                      "masks/C1_rim.png",
                                      "masks/C1_rim88.png",
                                      "masks/C2_rim.png",
                                      "masks/C2_rim88.png",
                                      "masks/ground",
                                      "masks/ground/C2_dir.png",
                                      "masks/ground/C3_x.png",
                                      "masks/ground/notes.txt",
                                      "masks/per-frame"}));
  // Mode none writes nothing but leaves no mask of ours behind either.
  ASSERT_TRUE(write_masks(files_design(project_of(FRAMES), MasksMode::None), folder.path()));
  EXPECT_FALSE(fs::exists(folder.path() / "masks/C1_rim.png"));
  EXPECT_TRUE(fs::exists(folder.path() / "masks/C1_custom.png"));
}

TEST(MaskFiles, FailureNamesThePath) {
  TestFolder folder;
  // A regular file named masks blocks the creation of the folder, so the write fails before any
  // mask exists.
  folder.write("masks", "a file where the folder should be");
  const auto written = write_masks(files_design(project_of(FRAMES), MasksMode::Rim), folder.path());
  ASSERT_FALSE(written);
  // Only the path prefix is compared; the text after it is left open.
  EXPECT_TRUE(
      format_tool_error(written.error()).starts_with((folder.path() / "masks").string() + ": "));
}

}  // namespace
}  // namespace kestry
