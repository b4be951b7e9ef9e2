// `kestry prep` takes nothing that is not its own: a package of another export is kept, refused
// before anything is written, a raw capture of another scan is refused before anything is written,
// a re-check's placeholder pasted as it stands is refused by name even where a folder of that
// name lies, and an export's cloud that goes away mid-run is named where it was.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The GNSS log with every fix's time moved on by `seconds` (within the day), each sentence's
// checksum made again: the log of the same receiver on another scan.
std::string shifted_log(const std::string& log, int seconds) {
  return remade_log(log, [&](std::string& payload) {
    const std::size_t first = payload.find(',');
    const std::size_t second = payload.find(',', first + 1);
    const std::string time = payload.substr(first + 1, second - first - 1);
    payload.replace(first + 1, 6, moved_hhmmss(time, seconds));
  });
}

// The hh:mm:ss of the first fix of a log and of its last, each moved on by `inward` seconds
// towards the other.
std::pair<std::string, std::string> log_span(const std::string& log, int inward = 0) {
  const auto time_at = [&](std::size_t comma, int moved) {
    const std::string t = log.substr(comma + 1, 6);
    const int s = std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(2, 2)) * 60 +
                  std::stoi(t.substr(4, 2)) + moved;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s % 3600 / 60, s % 60);
    return std::string(text);
  };
  const std::size_t last_line = log.rfind("$", log.size() - 1);
  return {time_at(log.find(','), inward), time_at(log.find(',', last_line), -inward)};
}

class KestryOthersInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = kestry::testing::process_scratch_folder("others_inputs");
    ASSERT_TRUE(kestry::testing::generate_export(root / "site-a/export",
                                                 std::string(SMALL_EXPORT_ARGS) + " --raw " +
                                                     shell_quote((root / "site-a/raw").string()) +
                                                     " > /dev/null"));
    ASSERT_TRUE(kestry::testing::generate_export(
        root / "site-b/export",
        std::string(SMALL_EXPORT_ARGS) + " --prj SITE_0316 --seed 11 > /dev/null"));
    // The same project's next scan: its photos were taken at other moments.
    ASSERT_TRUE(kestry::testing::generate_export(
        root / "site-a-next/export", std::string(SMALL_EXPORT_ARGS) + " --seed 12 > /dev/null"));
  }

  // A fresh copy of `from` at `to`.
  static void copy_fresh(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
  }

  static fs::path root;
};

fs::path KestryOthersInputs::root;

// A folder out that holds another scan's package keeps it: the next scan of the same project
// copied to the very place of the first (one working folder for each day's export) and run with
// the same command, and another site's export run into the package's folder, are refused before
// anything is written, naming the export the package was made from and the ways on. The same
// export with another option, and the same export copied whole, package and all, to another
// disk and run into its copied package, replace their own package and pass.
TEST_F(KestryOthersInputs, AnotherExportsPackageIsKeptAndItsOwnIsReplaced) {
  const fs::path site = root / "day-site";
  copy_fresh(root / "site-a/export", site / "export");
  const fs::path package = site / "package";
  const auto prep = [&](const fs::path& export_dir, const fs::path& out, std::string options) {
    return run_kestry("prep " + shell_quote(export_dir.string()) + " --out " +
                          shell_quote(out.string()) + " " + options,
                      root);
  };
  const Ran first = prep(site / "export", package, "--images none");
  ASSERT_EQ(first.code, 0) << first.out << first.err;

  const std::string named = "--out " + package.string() + " holds the package Kestry made from ";
  // A user's files beside the package are named, to be moved out before the folder goes.
  write_bytes(package / "field notes.txt", "north wall done\n");
  fs::create_directories(package / "metashape");
  write_bytes(package / "metashape/site.psx", "<document/>\n");
  const std::string ways =
      ". A run replaces only the package of its own export, so this run has written and removed "
      "nothing there. Give this export another --out folder, or, if that package is no longer "
      "wanted, first move out of " +
      package.string() +
      " the 2 files in it that are not that package's, which removing the folder would take "
      "with it (field notes.txt and metashape/site.psx), then remove " +
      package.string() + " and run the same command again";
  struct Refused {
    const char* what;
    fs::path export_dir;
    std::string why;  // after "holds the package Kestry made from "
  };
  const Refused refused[] = {
      {"the next scan at the very place of the first",
       site / "export",
       "the export that lay at " + (site / "export").string() + ": the export now at " +
           (site / "export").string() +
           " is another scan than the one the package there was made from (that package's: "
           "project \"SITE_0315\", 10 photos" +
           kestry::testing::photo_times_text(root / "site-a/export") +
           "; the one there now: project \"SITE_0315\", 10 photos" +
           kestry::testing::photo_times_text(root / "site-a-next/export") +
           ", which shares none of its photos, so it is another capture)"},
      {"another site's export",
       root / "site-b/export",
       "another export, " + (site / "export").string() + " (project \"SITE_0315\"): this export, " +
           (root / "site-b/export").string() +
           ", shares none of its photos, so it is another capture"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.what);
    const bool in_place = row.export_dir == site / "export";
    if (in_place) {
      fs::rename(site / "export", site / "first");
      copy_fresh(root / "site-a-next/export", site / "export");
    }
    const auto before = everything_in(package);
    const Ran r = prep(row.export_dir, package, "--images none");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_NE(text.find(named + row.why + ways), std::string::npos) << text;
    EXPECT_EQ(everything_in(package), before);
    if (in_place) {
      fs::remove_all(site / "export");
      fs::rename(site / "first", site / "export");
    }
  }

  fs::remove(package / "field notes.txt");
  fs::remove_all(package / "metashape");
  // The same export with another option: its own package, replaced.
  const Ran again = prep(site / "export", package, "--images copy");
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_TRUE(again.out.starts_with("PASS: ")) << again.out;
  EXPECT_TRUE(fs::is_directory(package / "images"));
  EXPECT_EQ(again.err.find("another export"), std::string::npos) << again.err;

  // The site copied whole to another disk: the copy's export is its copied package's own.
  const fs::path disk = root / "other-disk/day-site";
  copy_fresh(site, disk);
  const Ran copied = prep(disk / "export", disk / "package", "--images none --masks static");
  ASSERT_EQ(copied.code, 0) << copied.out << copied.err;
  EXPECT_TRUE(copied.out.starts_with("PASS: ")) << copied.out;
  EXPECT_EQ(copied.err.find("another export"), std::string::npos) << copied.err;
  const Ran verify = run_kestry("verify " + shell_quote((disk / "package").string()), root);
  EXPECT_EQ(verify.code, 0) << verify.out;
}

// This scan exported again under a project name put right, every photo the same, is this scan:
// the run says so and replaces its own package, which then passes.
TEST_F(KestryOthersInputs, ThisScanUnderAnotherProjectNameReplacesItsOwnPackage) {
  const fs::path site = root / "renamed-site";
  copy_fresh(root / "site-a/export", site / "export");
  const fs::path package = site / "package";
  const auto prep = [&](const fs::path& export_dir) {
    return run_kestry("prep " + shell_quote(export_dir.string()) + " --out " +
                          shell_quote(package.string()) + " --images copy",
                      root);
  };
  ASSERT_EQ(prep(site / "export").code, 0);
  const fs::path v2 = site / "SITE_0315_v2";
  ASSERT_TRUE(kestry::testing::generate_export(
      v2, std::string(SMALL_EXPORT_ARGS) + " --prj SITE_0315_v2 > /dev/null"));
  const Ran r = prep(v2);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
  EXPECT_NE(r.err.find("  " + v2.string() +
                       " holds the same photos under another project name, \"SITE_0315_v2\", as "
                       "the package in " +
                       package.string() +
                       " was made from as project \"SITE_0315\": it is this scan, and this run "
                       "replaced that package with its own\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(read_bytes(package / "kestry-manifest.json").find("\"project_name\": \"SITE_0315_v2\""),
            std::string::npos);
  const Ran verify = run_kestry("verify " + shell_quote(package.string()), root);
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_TRUE(verify.out.starts_with("PASS: ")) << verify.out;
}

// Two sites 500 km apart whose photos were taken at the very same moments, so that the device
// named them alike: a run of the one into the package of the other, from another folder or from
// the very place its export lay, keeps that package, as its re-check holds it another scan by its
// photos' pixels. The same scan copied elsewhere, its station tables solved again and its photos
// tagged by a run in place, shares those pixels, and replaces its own package.
TEST_F(KestryOthersInputs, AnotherSitesPhotosNamedAlikeKeepItsPackage) {
  const std::string args = std::string(SMALL_EXPORT_ARGS) + " --scenario utm";
  const fs::path north = root / "alike/north";
  ASSERT_TRUE(kestry::testing::generate_export(north, args + " > /dev/null"));
  // The first photo's GPSTime, from the north's own table, starts the south's walk.
  const std::string table = read_bytes(north / "Camera1/SITE_0315_Camera1.PosC");
  const std::size_t row = table.find('\n') + 1;
  const std::size_t time = table.find(' ', row) + 1;
  const std::string first_photo = table.substr(time, table.find(' ', time) - time);
  const fs::path south = root / "alike/south";
  ASSERT_TRUE(kestry::testing::generate_export(
      south,
      args + " --site 41.0 -122.68 60 --seed 12 --first-photo " + first_photo + " > /dev/null"));
  ASSERT_EQ(fields_of(read_lines(south / "Camera1/SITE_0315_Camera1.PosC").at(1)).front(),
            fields_of(read_lines(north / "Camera1/SITE_0315_Camera1.PosC").at(1)).front());

  const auto prep =
      [&](const fs::path& export_dir, const fs::path& out, const std::string& images) {
        return run_kestry("prep " + shell_quote(export_dir.string()) + " --out " +
                              shell_quote(out.string()) + " --images " + images,
                          root);
      };
  const std::string why =
      "names its photos as this package's scan does, but its station tables are not the ones the "
      "run read and none of the 10 photos of those names there holds the pixels the run read, so "
      "it is another capture";
  for (const std::string images : {"copy", "none", "in-place"}) {
    SCOPED_TRACE(images);
    const fs::path work = root / ("alike/work-" + images);
    copy_fresh(south, work / "export");
    const fs::path package = work / "package";
    const Ran first = prep(work / "export", package, images);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const std::string ways =
        ". A run replaces only the package of its own export, so this run has written and "
        "removed nothing there. Give this export another --out folder, or, if that package is no "
        "longer wanted, remove " +
        package.string() + " first and run the same command again";

    // The north's export from its own folder, then copied to where the south's lay.
    const auto before = everything_in(package);
    const Ran other = prep(north, package, images);
    EXPECT_EQ(other.code, 1) << other.out << other.err;
    EXPECT_NE((other.out + other.err)
                  .find("--out " + package.string() +
                        " holds the package Kestry made from another export, " +
                        (work / "export").string() + " (project \"SITE_0315\"): this export, " +
                        north.string() + ", " + why + ways),
              std::string::npos)
        << other.out << other.err;
    EXPECT_EQ(everything_in(package), before);

    fs::rename(work / "export", work / "south-export");
    copy_fresh(north, work / "export");
    const Ran there = prep(work / "export", package, images);
    EXPECT_EQ(there.code, 1) << there.out << there.err;
    EXPECT_NE(
        (there.out + there.err)
            .find("--out " + package.string() +
                  " holds the package Kestry made from the export that lay at " +
                  (work / "export").string() + ": the export now at " + (work / "export").string() +
                  " is another scan than the one the package there was made from (that "
                  "package's: project \"SITE_0315\", 10 photos" +
                  kestry::testing::photo_times_text(south) +
                  "; the one there now: project \"SITE_0315\", 10 photos" +
                  kestry::testing::photo_times_text(north) + ", which " + why + ")" + ways),
        std::string::npos)
        << there.out << there.err;
    EXPECT_EQ(everything_in(package), before);
    EXPECT_EQ(everything_in(work / "export"), everything_in(north));
    fs::remove_all(work / "export");

    // The south's own scan copied elsewhere (its photos as the first run left them, tagged by a
    // run in place), its tables solved again: a heading of each row moved by a thousandth.
    const fs::path moved = root / ("alike/moved-" + images);
    copy_fresh(work / "south-export", moved);
    for (const char* camera : {"Camera1", "Camera2"}) {
      const fs::path posc = moved / camera / ("SITE_0315_" + std::string(camera) + ".PosC");
      if (!fs::exists(posc)) continue;
      std::vector<std::string> lines = read_lines(posc);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields = fields_of(lines[i]);
        if (fields.size() < 11) continue;
        const double heading = std::stod(fields[10]);
        fields[10] = kestry::format_fixed(heading + (heading < 359.0 ? 0.001 : -0.001), 6);
        lines[i] = join_fields(fields);
      }
      write_lines(posc, lines);
    }
    const Ran own = prep(moved, package, images);
    ASSERT_EQ(own.code, 0) << own.out << own.err;
    EXPECT_TRUE(own.out.starts_with("PASS: ")) << own.out;
    EXPECT_EQ(own.err.find("another export"), std::string::npos) << own.err;
    EXPECT_NE(read_bytes(package / "kestry-manifest.json").find(moved.filename().string()),
              std::string::npos);
    const Ran verify = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  }
}

// What a run of another export left when it failed midway is no package: a run into that
// folder replaces it, and one line names it as that run's, made from the export it read, not
// as this run's own.
TEST_F(KestryOthersInputs, AnUnfinishedRunOfAnotherExportIsNamedAsThat) {
  const fs::path site = root / "unfinished-site";
  copy_fresh(root / "site-a/export", site / "export");
  const fs::path package = site / "package";
  const std::string preload = "env LD_PRELOAD=" + shell_quote(KESTRY_REMOVE_BEFORE_LINK) +
                              " KESTRY_REMOVE_BEFORE_LINK_FROM=Scanner1/SITE_0315.las ";
  const Ran cut = run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                                 shell_quote(package.string()) + " --images none",
                             root,
                             {.prefix = preload});
  ASSERT_EQ(cut.code, 1) << cut.out << cut.err;
  ASSERT_NE(read_bytes(package / "kestry-manifest.json").find("\"run_finished\": false"),
            std::string::npos);
  const fs::path other = root / "site-b/export";
  const Ran r = run_kestry("prep " + shell_quote(other.string()) + " --out " +
                               shell_quote(package.string()) + " --images none",
                           root);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(count_of(r.err, "that did not finish"), 1u) << r.err;
  EXPECT_NE(r.err.find("  replaced the files of a run that did not finish in " + package.string() +
                       ", which read another export, " + (site / "export").string() +
                       " (project \"SITE_0315\"): this run's package, made from " + other.string() +
                       ", is there now\n"),
            std::string::npos)
      << r.err;
}

// Another scan's raw capture (every fix two hours from every photo) is refused before anything
// is written, naming both stretches of time and the way on; the folder out is left as it was,
// a package there and a folder not made yet alike. The scan's own capture, and its receiver's
// clock a few seconds off, pass.
TEST_F(KestryOthersInputs, ARawCaptureOfAnotherScanIsRefusedBeforeAnyWrite) {
  const fs::path site = root / "raw-site";
  copy_fresh(root / "site-a/export", site / "export");
  copy_fresh(root / "site-a/raw", site / "raw");
  const std::string own_log = read_bytes(site / "raw/GPS/Rtk/rtk.gga");
  copy_fresh(site / "raw", site / "other-day");
  const std::string other_log = shifted_log(own_log, 2 * 3600);
  write_bytes(site / "other-day/GPS/Rtk/rtk.gga", other_log);
  copy_fresh(site / "raw", site / "clock-off");
  write_bytes(site / "clock-off/GPS/Rtk/rtk.gga", shifted_log(own_log, -30));

  const auto prep = [&](const std::string& raw, const std::string& out) {
    return run_kestry(
        "prep export --out " + out + " --raw " + raw + " --images none", root, {.folder = site});
  };
  const Ran own = prep("raw", "package");
  ASSERT_EQ(own.code, 0) << own.out << own.err;
  const Ran off = prep("clock-off", "package-clock-off");
  EXPECT_EQ(off.code, 0) << off.out << off.err;

  // The generator's log spans the photos with two fixes to spare at each end, a second apart.
  const auto [photos_from, photos_to] = log_span(own_log, 2);
  const auto [fixes_from, fixes_to] = log_span(other_log);
  const auto before = everything_in(site / "package");
  for (const std::string out : {"package", "new-package"}) {
    SCOPED_TRACE(out);
    const Ran r = prep("other-day", out);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_NE(text.find("--raw " + (site / "other-day").string()), std::string::npos) << text;
    EXPECT_NE(text.find("runs from " + fixes_from + " to " + fixes_to), std::string::npos) << text;
    EXPECT_NE(
        text.find("the photos of this export were taken from " + photos_from + " to " + photos_to),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Give the raw capture folder of this scan, the one whose "
                        "GPS/Rtk/rtk.gga covers " +
                        photos_from + " to " + photos_to + ", or leave --raw out"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(everything_in(site / "package"), before);
  EXPECT_FALSE(fs::exists(site / "new-package"));
}

// The words a re-check's offered command puts where it cannot name a folder, pasted as they
// stand where a folder of that name lies (a site folder of the same day), are refused by name
// with the words that say to replace them, and the package is left as it was; the folder given
// with a path is taken.
TEST_F(KestryOthersInputs, APastedPlaceholderIsRefusedEvenWhereAFolderOfItsNameLies) {
  const fs::path site = root / "placeholder-site";
  copy_fresh(root / "site-a/export", site / "export");
  copy_fresh(root / "site-a/raw", site / "RAW");
  copy_fresh(root / "site-a/export", site / "EXPORT");
  const Ran made = run_kestry("prep export --out package --images none", root, {.folder = site});
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const auto before = everything_in(site / "package");

  struct Row {
    const char* words;
    const char* refused;  // the start of the refusal
  };
  const Row rows[] = {
      {"prep export --out package --raw RAW --images none",
       "kestry: a folder named RAW is given as ./RAW: --raw RAW alone is a word to replace"},
      {"prep EXPORT --out package --images none",
       "kestry: a folder named EXPORT is given as ./EXPORT: EXPORT alone is a word to replace"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words);
    const Ran r = run_kestry(row.words, root, {.folder = site});
    EXPECT_NE(r.code, 0) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_NE(text.find(row.refused), std::string::npos) << text;
    EXPECT_NE(text.find("in its place"), std::string::npos) << text;
    EXPECT_EQ(everything_in(site / "package"), before);
  }
  const Ran named =
      run_kestry("prep export --out package --raw ./RAW --images none", root, {.folder = site});
  EXPECT_EQ(named.code, 0) << named.out << named.err;
  EXPECT_NE(read_bytes(site / "package/kestry-manifest.json").find("RAW/GPS/Rtk/rtk.gga"),
            std::string::npos);
}

// The export's disk pulled while the run places its cloud in the package: the failure names the
// export's cloud, where it was, not the package's file that was to be its link.
TEST_F(KestryOthersInputs, ACloudGoneMidRunIsNamedWhereItWas) {
  const fs::path site = root / "pulled-site";
  copy_fresh(root / "site-a/export", site / "export");
  const fs::path cloud = site / "export/Scanner1/SITE_0315.las";
  ASSERT_TRUE(fs::is_regular_file(cloud));
  const std::string preload = "env LD_PRELOAD=" + shell_quote(KESTRY_REMOVE_BEFORE_LINK) +
                              " KESTRY_REMOVE_BEFORE_LINK_FROM=Scanner1/SITE_0315.las ";
  const Ran r = run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                               shell_quote((site / "package").string()) + " --images none",
                           root,
                           {.prefix = preload});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(cloud));
  EXPECT_NE(r.out.find("FAILED: " + cloud.string() + ": No such file or directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find((site / "package/surface").string() + "/SITE_0315.las:"), std::string::npos)
      << r.out;
}

}  // namespace
