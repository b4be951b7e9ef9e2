/*
 * Runs the package writer against real temporary folders, with surfaces filled in by hand and a
 * few bytes of text as the cloud, since the writer only places that file. Bytes read back show
 * what a file holds, inode numbers show whether two names are one file, and folder listings show
 * what was left behind. The cases go from linking and own copies, through reruns and a target that
 * is the source itself, to a second volume and failures. For a failure both the path in the error
 * and the state of the folder count, because files are written in a fixed order and earlier ones
 * stay.
 */
#include "surface/surface_package.h"

#include "project/test_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <variant>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::TestFolder;

// A file that can't be opened reads as an empty string, so this alone can't tell a missing file
// from an empty one.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives 0 when stat fails, so two missing files would compare equal; the tests compare against a
// cloud they have just created. Links are followed, as stat does.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ConfidenceCsv, RoundsAndFormatsEveryColumn) {
  // All five bands get their distances, then the first three are overwritten whole. Bands 3 and 4
  // keep zero counts and show how an empty band is printed.
  std::vector<ConfidenceBand> bands(5);
  const double mins[] = {0.0, 1.5, 3.0, 5.0, 8.0};
  const double maxs[] = {1.5, 3.0, 5.0, 8.0, 12.0};
  for (int b = 0; b < 5; ++b) {
    bands[b].min_distance_m = mins[b];
    bands[b].max_distance_m = maxs[b];
  }
  // Density is kept to 3 decimals and the fraction to 6: 1234.5678 * 1000 rounds to 1234568 and
  // prints as 1234.568, and 0.1234567 * 1e6 rounds to 123457 and prints as 0.123457.
  bands[0] = {0.0, 1.5, 12, 3456, 1234.5678, 700, 7500, 0.1234567};
  bands[1] = {1.5, 3.0, 1, 4, 16.0, 625, 625, 1.0};
  // Both values scale to 0.5 steps, which becomes 1 and prints as 0.001 and 0.000001. Rounding
  // halves to even would print zero for both. The small fraction must also come out without an
  // exponent.
  bands[2] = {3.0, 5.0, 2, 2, 0.0005, 1, 1250, 0.0000005};  // halves round away from zero
  EXPECT_EQ(confidence_csv_text(bands),
            "band,min_distance_m,max_distance_m,ground_cells_0p5m,ground_points,"
            "ground_points_per_m2,cells_2cm_filled,cells_2cm_total,fill_fraction\n"
            "0,0.0,1.5,12,3456,1234.568,700,7500,0.123457\n"
            "1,1.5,3.0,1,4,16.0,625,625,1.0\n"
            "2,3.0,5.0,2,2,0.001,1,1250,0.000001\n"
            "3,5.0,8.0,0,0,0.0,0,0,0.0\n"
            "4,8.0,12.0,0,0,0.0,0,0,0.0\n");
}

// Fills the fields that write_surface_package reads and leaves the notes empty, so a note found
// afterwards came from the writer. The file name is set apart from the cloud's path because the
// target is named from it alone.
Surface surface_for(const fs::path& cloud, bool package_mode) {
  Surface s;
  s.trajectory_text = "1 2 3 4\n";
  s.cloud_path = cloud;
  s.cloud_file_name = "SITE_Scanner1.las";
  s.package_mode = package_mode;
  if (package_mode) s.bands.resize(5);
  return s;
}

TEST(WriteSurfacePackage, PackageModeLinksAndRerunsReplace) {
  TestFolder dir;
  const auto cloud = dir.write("export/Scanner1/SITE.las", "LASF cloud bytes");
  const auto out = dir.path() / "pkg";
  // The first run makes the link. The second finds the target to be the cloud already and keeps
  // it, while the two text files are replaced.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Surface s = surface_for(cloud, true);
    const auto written = write_surface_package(s, out, false);
    ASSERT_TRUE(written) << format_tool_error(written.error());
    EXPECT_EQ(*written,
              (std::vector<fs::path>{out / "surface/trajectory.txt",
                                     out / "surface/SITE_Scanner1.las",
                                     out / "surface/confidence.csv"}));
    EXPECT_EQ(read_all(out / "surface/trajectory.txt"), "1 2 3 4\n");
    EXPECT_EQ(inode_of(out / "surface/SITE_Scanner1.las"), inode_of(cloud));
    EXPECT_EQ(read_all(out / "surface/confidence.csv"), confidence_csv_text(s.bands));
    EXPECT_TRUE(s.notes.empty());
  }
  // A stale other file at the target is replaced by the link.
  fs::remove(out / "surface/SITE_Scanner1.las");
  // The link had to be removed before this: a write through the linked name would reach the cloud
  // itself, since both names share one inode.
  dir.write("pkg/surface/SITE_Scanner1.las", "old");
  Surface s = surface_for(cloud, true);
  ASSERT_TRUE(write_surface_package(s, out, false));
  EXPECT_EQ(inode_of(out / "surface/SITE_Scanner1.las"), inode_of(cloud));
  // The stale name was replaced and not written through, so the export's bytes are untouched.
  EXPECT_EQ(read_all(cloud), "LASF cloud bytes");
}

// A package's own cloud is a file of its own, whatever stood at its name before (nothing, a
// link to the export's cloud from a linked run, an earlier copy): bytes written into the export's
// cloud afterwards leave it as it was.
TEST(WriteSurfacePackage, AnOwnCloudIsNoLinkAndKeepsItsBytes) {
  struct Row {
    const char* name;
    bool linked_first;  // a linked run into the same folder first
    bool owned_first;   // a run with its own cloud first
  };
  for (const Row& row : {Row{"fresh", false, false},
                         Row{"over a link", true, false},
                         Row{"over its own earlier cloud", false, true}}) {
    SCOPED_TRACE(row.name);
    TestFolder dir;
    const auto cloud = dir.write("export/Scanner1/SITE.las", "LASF morning");
    const auto out = dir.path() / "pkg";
    // `owned_first` serves twice: it asks for a first run and is that run's own_cloud argument.
    // With only `linked_first` set, the first run makes a hard link.
    if (row.linked_first || row.owned_first) {
      Surface first = surface_for(cloud, true);
      ASSERT_TRUE(write_surface_package(first, out, row.owned_first));
    }
    Surface s = surface_for(cloud, true);
    const auto written = write_surface_package(s, out, true);
    ASSERT_TRUE(written) << format_tool_error(written.error());
    const fs::path own = out / "surface/SITE_Scanner1.las";
    EXPECT_EQ((*written)[1], own);
    EXPECT_NE(inode_of(own), inode_of(cloud));
    // One name left for the cloud's inode: in the row over a link, this shows that the earlier
    // link is really gone from the package.
    EXPECT_EQ(fs::hard_link_count(cloud), 1u);
    EXPECT_EQ(read_all(own), "LASF morning");
    EXPECT_TRUE(s.notes.empty());
    {
      // Written in place, as `cp` writes over an existing file.
      std::fstream in_place(cloud, std::ios::in | std::ios::out | std::ios::binary);
      // Skips the five bytes of "LASF ". Both words have seven letters, so the file keeps its
      // length as well as its inode, and a hard link would show the change.
      in_place.seekp(5);
      in_place << "evening";
    }
    // Proves that the write reached the cloud; without it the next check could pass with nothing
    // changed.
    EXPECT_EQ(read_all(cloud), "LASF evening");
    EXPECT_EQ(read_all(own), "LASF morning");
  }
}

TEST(WriteSurfacePackage, AnOwnCloudLeavesTheSourceItselfInPlace) {
  // The package folder is chosen so that the cloud's target is the export's own cloud.
  TestFolder dir;
  const auto cloud = dir.write("pkg/surface/SITE_Scanner1.las", "the only copy");
  const ino_t before = inode_of(cloud);
  Surface s = surface_for(cloud, true);
  // Own mode normally copies even over a link to the cloud. Here the canonical paths of source and
  // target are equal, so place_cloud returns early and makes no copy.
  ASSERT_TRUE(write_surface_package(s, dir.path() / "pkg", true));
  EXPECT_EQ(read_all(cloud), "the only copy");
  // An unchanged inode shows that the file wasn't even replaced by an equal copy of itself.
  EXPECT_EQ(inode_of(cloud), before);
}

TEST(WriteSurfacePackage, LinkModeRemovesAStaleTable) {
  TestFolder dir;
  const auto cloud = dir.write("SITE.las", "cloud");
  dir.write("pkg/surface/confidence.csv", "from an earlier run\n");
  Surface s = surface_for(cloud, false);
  // An empty trajectory is still written, as a file of zero bytes.
  s.trajectory_text.clear();
  const auto written = write_surface_package(s, dir.path() / "pkg", false);
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(written->size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "pkg/surface/confidence.csv"));
  // file_size throws for a missing file, whereas read_all would return the same empty text for a
  // missing and an empty one.
  EXPECT_EQ(fs::file_size(dir.path() / "pkg/surface/trajectory.txt"), 0u);
}

TEST(WriteSurfacePackage, TheSourceItselfIsNeverRemoved) {
  // The package folder is chosen so that the cloud's target is the export's own cloud.
  TestFolder dir;
  const auto cloud = dir.write("pkg/surface/SITE_Scanner1.las", "the only copy");
  Surface s = surface_for(cloud, true);
  // In linked mode being the same file is enough to keep the target, with no comparison of paths.
  // Removing the target to make room for a link would lose the only copy.
  const auto written = write_surface_package(s, dir.path() / "pkg", false);
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(read_all(cloud), "the only copy");
  EXPECT_TRUE(s.notes.empty());
}

TEST(WriteSurfacePackage, AnotherVolumeGetsACopyAndANote) {
  const fs::path shm = "/dev/shm";
  TestFolder dir;
  std::error_code ec;
  if (!fs::is_directory(shm, ec)) GTEST_SKIP() << "no second file system to copy across";
  struct stat a {};
  struct stat b {};
  // Hard links can't cross file systems, so the copy is forced only when the two device numbers
  // differ.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "the temporary folder and /dev/shm share a file system";
  }
  std::string pattern = (shm / "kestry-surface-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so `pattern` holds the real folder name from here
  // on.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // A failed ASSERT returns from the test before the remove_all at its end, so the folder is
  // registered for removal first.
  testing::remove_at_exit(pattern);
  const fs::path out = pattern;
  const auto cloud = dir.write("SITE.las", "bytes to copy");
  Surface s = surface_for(cloud, false);
  const auto written = write_surface_package(s, out, false);
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(read_all(out / "surface/SITE_Scanner1.las"), "bytes to copy");
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0],
            "the cloud was copied rather than hardlinked into " + (out / "surface").string() +
                ": the package and the export are not on the same volume");
  fs::remove_all(out, ec);
}

TEST(WriteSurfacePackage, Failures) {
  TestFolder dir;
  const auto cloud = dir.write("SITE.las", "cloud");
  dir.write("blocker", "a file where the package folder should be");
  Surface s = surface_for(cloud, true);
  // A regular file can't have a folder below it, so create_directories fails, and the error names
  // the surface folder rather than the blocker.
  auto r = write_surface_package(s, dir.path() / "blocker", false);
  ASSERT_FALSE(r);
  const auto* io = std::get_if<ToolError::Io>(&r.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, dir.path() / "blocker/surface");

  // A cloud gone since the surface read it (the export's disk pulled) is named where it was,
  // not the package's file that was to be its link.
  Surface missing = surface_for(dir.path() / "absent.las", true);
  r = write_surface_package(missing, dir.path() / "pkg", false);
  ASSERT_FALSE(r);
  // `io` points into the error held by `r`, so it has to be fetched again after each assignment to
  // `r`.
  io = std::get_if<ToolError::Io>(&r.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, dir.path() / "absent.las");
  EXPECT_EQ(io->error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "pkg/surface/SITE_Scanner1.las"));
  // What was written before the failure stays.
  EXPECT_TRUE(fs::exists(dir.path() / "pkg/surface/trajectory.txt"));

  // write_file_at doesn't create parent folders; write_surface_package does that before calling
  // it.
  const auto bad = write_file_at(dir.path() / "no/such/folder/x.txt", std::string_view("x"));
  ASSERT_FALSE(bad);
  EXPECT_NE(std::get_if<ToolError::Io>(&bad.error().value), nullptr);
}

TEST(WriteSurfacePackage, OnlyARegularCloudIsPlaced) {
  // A FIFO that held the copy would end the test here rather than hang it.
  ::alarm(60);
  TestFolder dir;
  const fs::path fifo = dir.path() / "fifo.las";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir.path() / "device.las";
  // A link to /dev/null gives a character device under the cloud's name without the rights needed
  // to make a device node.
  fs::create_symlink("/dev/null", device);
  struct Row {
    fs::path cloud;
    const char* what;
  };
  for (const Row& row : {Row{fifo, "is a FIFO"}, Row{device, "is a character device"}}) {
    SCOPED_TRACE(row.what);
    const fs::path out = dir.path() / "pkg";
    Surface s = surface_for(row.cloud, false);
    const auto r = write_surface_package(s, out, false);
    ASSERT_FALSE(r);
    // The message has to start with the cloud's path and its kind: the source is refused, not the
    // target.
    EXPECT_TRUE(format_tool_error(r.error()).starts_with(row.cloud.string() + ": " + row.what +
                                                         ", not a regular file"))
        << format_tool_error(r.error());
    std::error_code ec;
    // symlink_status looks at the name itself, so a link placed there would count even if it led
    // nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "surface/SITE_Scanner1.las", ec)));
    // The trajectory was written before the cloud was refused; clearing the folder lets the next
    // row start from nothing.
    fs::remove_all(out);
  }
  ::alarm(0);
}

// Sorted because directory iteration has no fixed order. Hidden names are listed too, so a
// leftover temporary file shows up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteSurfacePackage, AFullDiskLeavesNoCutFile) {
  TestFolder dir;
  const auto cloud = dir.write("SITE.las", "cloud");
  const fs::path out = dir.path() / "pkg";
  dir.write("pkg/surface/trajectory.txt", "the earlier run's trajectory\n");
  dir.write("pkg/surface/confidence.csv", "the earlier run's table\n");
  Surface s = surface_for(cloud, true);
  std::string long_line = "1741000000.000 500000.000 4000000.000 100.000\n";
  while (s.trajectory_text.size() < 256 * 1024) s.trajectory_text += long_line;
  {
    // Plays the full disk: the trajectory is over 256 KiB, four times the limit, so its write has
    // to fail partway. The block confines the limit to this one run.
    const FileSizeLimit full(64 * 1024);
    ASSERT_TRUE(full.ok());
    const auto r = write_surface_package(s, out, false);
    ASSERT_FALSE(r);
    const auto* io = std::get_if<ToolError::Io>(&r.error().value);
    ASSERT_NE(io, nullptr) << format_tool_error(r.error());
    EXPECT_EQ(io->path, out / "surface/trajectory.txt");
  }
  // The earlier files stand whole, and no temporary file is left beside them.
  const std::string trajectory = read_all(out / "surface/trajectory.txt");
  // A plain truth check with the size as its message, so a failure doesn't print a quarter of a
  // megabyte of text.
  EXPECT_TRUE(trajectory == "the earlier run's trajectory\n")
      << "trajectory.txt holds " << trajectory.size() << " bytes";
  // No cloud is listed: the trajectory comes first, and its failure ends the run before the cloud
  // is placed.
  EXPECT_EQ(names_in(out / "surface"),
            (std::vector<std::string>{"confidence.csv", "trajectory.txt"}));

  // The same for the table, once the trajectory fits.
  s.trajectory_text = "1 2 3 4\n";
  s.bands.assign(5, ConfidenceBand{});
  {
    // One byte short of the table, the smallest overrun there is. The trajectory, now 8 bytes,
    // fits, so the run gets as far as confidence.csv.
    const FileSizeLimit full(confidence_csv_text(s.bands).size() - 1);
    ASSERT_TRUE(full.ok());
    const auto r = write_surface_package(s, out, false);
    ASSERT_FALSE(r);
    const auto* io = std::get_if<ToolError::Io>(&r.error().value);
    ASSERT_NE(io, nullptr) << format_tool_error(r.error());
    EXPECT_EQ(io->path, out / "surface/confidence.csv");
  }
  EXPECT_EQ(read_all(out / "surface/confidence.csv"), "the earlier run's table\n");
  // The cloud is here now because it is placed before the table. A failed run can thus leave a new
  // trajectory and cloud beside the earlier table.
  EXPECT_EQ(names_in(out / "surface"),
            (std::vector<std::string>{"SITE_Scanner1.las", "confidence.csv", "trajectory.txt"}));
}

}  // namespace
}  // namespace kestry
