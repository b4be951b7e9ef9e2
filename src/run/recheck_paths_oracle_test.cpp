// The paths a user types and the links a package may hold, re-checked: a package named through
// a link to its folder, an export named through a link, an export whose .PosC was damaged
// after the run, and every file of the package replaced by a link to an identical copy outside
// it. Each untouched copy passes; each changed one fails naming the file.

#include "base/sha256.h"
#include "base/shell_word.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recheck_run.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

fs::path root() {
  static const fs::path r = [] {
    fs::path p = kestry::testing::process_scratch_folder("recheck_paths");
    return p;
  }();
  return r;
}

// An export, a link to it, and a package written from the export named through that link.
struct Made {
  fs::path export_dir;
  fs::path export_link;
  fs::path package;
  std::vector<std::string> prep_lines;
  bool made = false;
};

Made make(const std::string& name, ImagesMode images) {
  Made out;
  out.export_dir = root() / (name + "-export");
  out.export_link = root() / (name + "-S");
  out.package = root() / (name + "-package");
  if (!testing::generate_export(out.export_dir,
                                "--frames 6 --photo-size 48 --cloud-points 800 > /dev/null")) {
    return out;
  }
  fs::create_directory_symlink(out.export_dir, out.export_link);
  PrepOptions options;
  options.export_dir = out.export_link;
  options.out_dir = out.package;
  options.targets = available_targets();
  options.masks = MasksMode::Ground;
  options.images = images;
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  EXPECT_TRUE(run) << format_tool_error(run.error());
  out.prep_lines = reporter.lines();
  out.made = run.has_value();
  return out;
}

const Made& copied() {
  static const Made m = make("copy", ImagesMode::Copy);
  return m;
}

std::vector<fs::path> files_with(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  EXPECT_FALSE(found.empty()) << folder << " holds no " << extension;
  return found;
}

// The file or folder moved out of the package, and a link to it left in its place.
void link_out(const fs::path& in_package, const fs::path& outside) {
  fs::rename(in_package, outside);
  fs::create_symlink(outside, in_package);
}

bool any_holds(const std::vector<std::string>& texts,
               const std::string& start,
               const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.starts_with(start) && t.find(part) != std::string::npos;
  });
}

// As a run from `export_dir` into `package` records it: the export's place from the package
// agrees with its path, so that no other folder is taken for the export.
void set_export_path(const fs::path& package, const fs::path& export_dir) {
  const fs::path path = package / "kestry-manifest.json";
  auto manifest = read_manifest_json(testing::read_bytes(path));
  ASSERT_TRUE(manifest);
  manifest->export_.absolute_path = export_dir;
  manifest->export_.path_from_package = export_dir.lexically_relative(package);
  auto text = write_manifest_json(*manifest);
  ASSERT_TRUE(text);
  testing::write_bytes(path, *text);
}

constexpr std::string_view LINK_OUT = "is a link that leads out of the package, so it is not read";

TEST(RecheckPaths, EveryFileLinkedOutOfThePackageIsRefused) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const std::string photo = files_with(m.package / "images", ".jpg").front().filename().string();
  const std::string las = files_with(m.package / "surface", ".las").front().filename().string();
  const std::string ground =
      files_with(m.package / "masks/ground", ".png").front().filename().string();

  struct Case {
    std::string what;
    // Changes the copy; `outside` is a fresh folder beside it, out of the package.
    std::function<void(const fs::path& copy, const fs::path& outside)> change;
    std::string failure_start;  // empty: the copy passes
    std::string names;          // the link the failure names, under the copy
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, "", ""},
      {"README.txt",
       [](const fs::path& c, const fs::path& o) { link_out(c / "README.txt", o / "README.txt"); },
       "README.txt: ",
       "README.txt"},
      {"the verify/ folder",
       [](const fs::path& c, const fs::path& o) { link_out(c / "verify", o / "verify"); },
       "verify/verify.json: ",
       "verify"},
      {"verify/roundtrip.txt",
       [](const fs::path& c, const fs::path& o) {
         link_out(c / "verify/roundtrip.txt", o / "roundtrip.txt");
       },
       "verify/roundtrip.txt: ",
       "verify/roundtrip.txt"},
      {"the surface LAS",
       [&](const fs::path& c, const fs::path& o) {
         fs::copy_file(c / "surface" / las, o / las);
         fs::remove(c / "surface" / las);
         fs::create_symlink(o / las, c / "surface" / las);
       },
       "surface/" + las + ": ",
       "surface/" + las},
      {"a rim mask",
       [](const fs::path& c, const fs::path& o) {
         link_out(c / "masks/C1_rim.png", o / "C1_rim.png");
       },
       "masks/C1_rim.png: ",
       "masks/C1_rim.png"},
      {"a ground mask",
       [&](const fs::path& c, const fs::path& o) {
         link_out(c / "masks/ground" / ground, o / ground);
       },
       "masks/ground/" + ground + ": ",
       "masks/ground/" + ground},
      {"the ground masks' folder",
       [](const fs::path& c, const fs::path& o) { link_out(c / "masks/ground", o / "ground"); },
       "masks/ground/: ",
       "masks/ground"},
      {"a photo, in the tag audit",
       [&](const fs::path& c, const fs::path& o) { link_out(c / "images" / photo, o / photo); },
       "images/*.jpg (EXIF + XMP): " + photo + ": ",
       "images/" + photo},
      {"a photo, against the manifest",
       [&](const fs::path& c, const fs::path& o) { link_out(c / "images" / photo, o / photo); },
       "images/*.jpg (against the manifest): " + photo + ": ",
       "images/" + photo},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = root() / ("links-" + std::to_string(n));
    const fs::path outside = root() / ("outside-" + std::to_string(n++));
    fs::copy(m.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(outside);
    c.change(copy, outside);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    if (c.failure_start.empty()) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      continue;
    }
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    const std::string names = (copy / c.names).string() + " " + std::string(LINK_OUT);
    EXPECT_TRUE(any_holds(report->failures, c.failure_start, names))
        << c.failure_start << " ... " << names << "\n"
        << ::testing::PrintToString(report->failures);
    // Nothing outside was read: the photo is not counted as audited.
    if (c.names.starts_with("images/")) {
      EXPECT_LT(report->images_checked, files_with(m.package / "images", ".jpg").size());
    }
  }
}

TEST(RecheckPaths, TheManifestLinkedOutOfThePackageIsRefused) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const fs::path copy = root() / "manifest-linked";
  fs::copy(m.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(root() / "manifest-outside");
  link_out(copy / "kestry-manifest.json", root() / "manifest-outside/kestry-manifest.json");
  for (const fs::path& given : {copy, copy / "kestry-manifest.json"}) {
    SCOPED_TRACE(given.string());
    auto report = verify_existing_package(given);
    ASSERT_FALSE(report);
    EXPECT_EQ(format_tool_error(report.error()),
              "verification failed: " + (copy / "kestry-manifest.json").string() + " " +
                  std::string(LINK_OUT) +
                  ": the package holds its own files, and what lies outside it is nothing the "
                  "run wrote; put back the file the run wrote in place of the link");
  }
}

TEST(RecheckPaths, ALinkModePhotoMayLinkIntoItsExportOnly) {
  static const Made m = make("link", ImagesMode::Link);
  ASSERT_TRUE(m.made);
  const fs::path first = files_with(m.package / "images", ".jpg").front();
  const std::string photo = first.filename().string();
  // C1_<frame>.jpg is the export's Camera1/<frame>.jpg.
  const fs::path source = m.export_dir / "Camera1" / photo.substr(3);
  ASSERT_TRUE(fs::is_regular_file(source)) << source;
  struct Case {
    std::string what;
    fs::path target;
    bool passes;
  };
  fs::create_directories(root() / "link-outside");
  fs::copy_file(source, root() / "link-outside" / photo);
  const Case cases[] = {
      {"into the export, through the link the manifest records",
       m.export_link / "Camera1" / photo.substr(3),
       true},
      {"to a copy outside the package and the export", root() / "link-outside" / photo, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = root() / ("link-mode-" + std::to_string(n++));
    fs::copy(m.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(copy / "images" / photo);
    fs::create_symlink(c.target, copy / "images" / photo);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    if (c.passes) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      EXPECT_EQ(report->images_checked, files_with(m.package / "images", ".jpg").size());
    } else {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      EXPECT_TRUE(any_holds(
          report->failures, "images/*.jpg (EXIF + XMP): " + photo + ": ", std::string(LINK_OUT)))
          << ::testing::PrintToString(report->failures);
    }
  }
}

TEST(RecheckPaths, APackageNamedThroughALinkToItsFolderPasses) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const fs::path current = root() / "current";
  fs::create_directory_symlink(m.package, current);
  for (const fs::path& given :
       {m.package, current, fs::path(current.string() + "/"), current / "kestry-manifest.json"}) {
    SCOPED_TRACE(given.string());
    auto report = verify_existing_package(given);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
        << ::testing::PrintToString(report->failures);
    EXPECT_TRUE(report->truth_is_the_source);
  }
}

// An export whose Camera1 and Scanner1 are links to folders elsewhere (kept on another disk):
// prep reads through them, and the re-check of the package it wrote reads the same files.
TEST(RecheckPaths, AnExportWhoseFoldersAreLinksIsReadThroughThemByPrepAndRecheck) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const fs::path exp = root() / "linked-folders-export";
  fs::copy(m.export_dir, exp, fs::copy_options::recursive);
  for (const std::string folder : {"Camera1", "Scanner1"}) {
    link_out(exp / folder, root() / ("linked-folders-" + folder));
  }
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = root() / "linked-folders-package";
  options.targets = available_targets();
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  const auto lines = reporter.lines();
  EXPECT_TRUE(any_holds(lines, "verify: PASS - ", "")) << ::testing::PrintToString(lines);
  auto report = verify_existing_package(options.out_dir);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
      << ::testing::PrintToString(report->failures);
  EXPECT_TRUE(report->truth_is_the_source);
}

// The .PosC of Camera1 in an export.
fs::path camera1_posc(const fs::path& export_dir) {
  return files_with(export_dir / "Camera1", ".PosC").front();
}

TEST(RecheckPaths, TheExportIsReadWhereverItsRecordedPathLeads) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  // The run itself, through the link, passed its own verification.
  EXPECT_TRUE(std::any_of(m.prep_lines.begin(), m.prep_lines.end(), [](const std::string& l) {
    return l.starts_with("verify: PASS - ");
  }));
  const std::string posc_name = camera1_posc(m.export_dir).filename().string();

  struct Case {
    std::string what;
    std::function<void(const fs::path& export_dir)> change;
    std::string failure_start;  // under the export; empty: the copy passes
    std::string failure_part;
    std::string truth;  // a part of the truth's origin text
  };
  const std::string camera1 = "Camera1/" + posc_name;
  const std::string changed = "the export was changed after this package was written";
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, "", "", "CoPre's own .PosC, re-read from "},
      {"an Easting changed after the run",
       [](const fs::path& e) {
         auto lines = testing::read_lines(camera1_posc(e));
         std::string& row = lines.at(1);
         const std::size_t digit = row.find_first_of("123456789", row.find_first_of(" \t"));
         row[digit] = row[digit] == '9' ? '8' : static_cast<char>(row[digit] + 1);
         testing::write_lines(camera1_posc(e), lines);
       },
       "",
       "",
       "CoPre's own .PosC, re-read from "},
      {"a cell that no longer parses",
       [](const fs::path& e) {
         auto lines = testing::read_lines(camera1_posc(e));
         std::string& row = lines.at(2);
         const std::size_t cell = row.find_first_of(" \t");
         const std::size_t end = row.find_first_of(" \t", row.find_first_not_of(" \t", cell));
         row.replace(cell + 1, end - cell - 1, "abc");
         testing::write_lines(camera1_posc(e), lines);
       },
       camera1 + ": the run read 6 frames from this .PosC and it does not read as one now (line "
                 "3: column 1 is not a number); ",
       changed,
       "the export could not be read back"},
      {"the .PosC deleted",
       [](const fs::path& e) { fs::remove(camera1_posc(e)); },
       camera1 + ": the run read 6 frames from this .PosC and it is missing; ",
       changed,
       "the export could not be read back"},
      {"the .PosC cut to its header",
       [](const fs::path& e) {
         const fs::path posc = camera1_posc(e);
         testing::write_lines(posc, {testing::read_lines(posc).at(0)});
       },
       camera1 + ": the run read 6 frames from this .PosC and it holds no frame row; ",
       changed,
       "the export could not be read back"},
      {"the .PosC a folder",
       [](const fs::path& e) {
         const fs::path posc = camera1_posc(e);
         fs::remove(posc);
         fs::create_directory(posc);
       },
       camera1 + ": the run read 6 frames from this .PosC and it is not a regular file; ",
       changed,
       "the export could not be read back"},
      {"the export emptied of its cameras, so no longer this export",
       [](const fs::path& e) {
         fs::remove_all(e / "Camera1");
         fs::remove_all(e / "Camera2");
       },
       "",
       "",
       "the export was not reachable"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path exp = root() / ("export-" + std::to_string(n));
    const fs::path link = root() / ("export-link-" + std::to_string(n));
    const fs::path copy = root() / ("export-case-" + std::to_string(n++));
    fs::copy(m.export_dir, exp, fs::copy_options::recursive);
    fs::create_directory_symlink(exp, link);
    fs::copy(m.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    set_export_path(copy, link);
    c.change(exp);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_NE(report->truth_origin.find(c.truth), std::string::npos) << report->truth_origin;
    if (c.what.starts_with("an Easting")) {
      // Checked against the export as it is now, the package no longer agrees with it: the
      // changed .PosC is named as the cause, and not each package file that holds what the run
      // wrote.
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      EXPECT_TRUE(any_holds(report->failures, (link / "Camera1").string(), "has changed since"))
          << ::testing::PrintToString(report->failures);
      EXPECT_TRUE(any_holds(report->failures,
                            "",
                            "do not agree with the export's .PosC, which changed after this "
                            "package was written, as its own line says: that change is the "
                            "cause, not the files"))
          << ::testing::PrintToString(report->failures);
      EXPECT_FALSE(any_holds(report->failures, "frames.csv: ", ""))
          << ::testing::PrintToString(report->failures);
      continue;
    }
    if (c.failure_start.empty() && !c.what.starts_with("the export emptied")) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      continue;
    }
    if (c.failure_start.empty()) continue;
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    const std::string start = (link / c.failure_start).string();
    EXPECT_TRUE(any_holds(report->failures, start, c.failure_part))
        << start << "\n"
        << ::testing::PrintToString(report->failures);
    // One failure says it, not one for every photo and row of the camera.
    EXPECT_LE(report->failures.size(), 2u) << ::testing::PrintToString(report->failures);
    EXPECT_FALSE(any_holds(report->failures, "", "names no frame"));
  }
}

// Every "{file}: the run read this file and it has changed since: its SHA-256 is {now} where the
// manifest records {then}" in `text` names a file whose bytes hash to {now} and whose name in
// the export the manifest records with {then}; returns how many there are.
int hold_named_digests(const std::string& text, const Manifest& manifest) {
  static const std::regex named(
      R"((/[^ ]+): the run read this file and it has changed since: its SHA-256 is ([0-9a-f]{64}) )"
      R"(where the manifest records ([0-9a-f]{64}))");
  int n = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it, ++n) {
    const fs::path file = (*it)[1].str();
    EXPECT_EQ(sha256_hex(testing::read_bytes(file)), (*it)[2].str()) << file;
    const fs::path in_export = file.parent_path().filename() / file.filename();
    const auto recorded = std::find_if(
        manifest.export_.sha256_of_every_file_read.begin(),
        manifest.export_.sha256_of_every_file_read.end(),
        [&](const auto& read) {
          return read.first.parent_path().filename() / read.first.filename() == in_export;
        });
    EXPECT_NE(recorded, manifest.export_.sha256_of_every_file_read.end()) << file;
    if (recorded != manifest.export_.sha256_of_every_file_read.end()) {
      EXPECT_EQ(recorded->second, (*it)[3].str()) << file;
    }
    EXPECT_NE((*it)[2].str(), (*it)[3].str()) << file;
  }
  return n;
}

// A site folder holding an export and the package written beside it, copied whole to another
// place (as to another disk): the copy is what the user checks, so the re-check reads the
// export that came with the package whenever it holds the capture the run read by the names of
// its files, whatever is at the recorded place (the original kept, changed, gone, or another
// capture put there). It says which folder it read; a copy that matches is read alone, and a
// folder at the recorded place is said not to have been read. A package without photos still sends
// the tools to the recorded place, so it fails there naming its carriers unless the photos there
// are the ones the run read. A copy whose files differ fails naming them there, even while the
// original is whole. With nothing of this capture beside the package, the recorded place is
// read as before, and a failure names both places and the first file that differs with both
// digests.
TEST(RecheckPaths, ASiteFolderCopiedWholeRechecksAgainstTheExportBesideIt) {
  struct Site {
    fs::path folder;
    bool made = false;
  };
  const auto make_site = [](const std::string& name, ImagesMode images) {
    Site site;
    site.folder = root() / name;
    if (!testing::generate_export(site.folder / "export",
                                  "--frames 6 --photo-size 48 --cloud-points 800 > /dev/null")) {
      return site;
    }
    PrepOptions options;
    options.export_dir = site.folder / "export";
    options.out_dir = site.folder / "package";
    options.targets = available_targets();
    options.images = images;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    EXPECT_TRUE(run) << format_tool_error(run.error());
    site.made = run.has_value();
    return site;
  };
  static const Site copy_site = make_site("site-copy", ImagesMode::Copy);
  static const Site link_site = make_site("site-link", ImagesMode::Link);
  static const Site none_site = make_site("site-none", ImagesMode::None);
  // Another day's capture of the same site: the same file names, other values.
  static const fs::path other_capture = root() / "other-capture";
  static const bool other_made = testing::generate_export(
      other_capture, "--frames 6 --photo-size 48 --cloud-points 800 --seed 8 > /dev/null");
  // Another site's capture: names of its own.
  static const fs::path other_site = root() / "other-site-capture";
  static const bool other_site_made = testing::generate_export(
      other_site,
      "--frames 6 --photo-size 48 --cloud-points 800 --seed 9 --prj YARD_0402 --name-suffix _y "
      "> /dev/null");
  ASSERT_TRUE(copy_site.made && link_site.made && none_site.made && other_made && other_site_made);
  auto recorded = read_manifest_json(
      testing::read_bytes(copy_site.folder / "package" / "kestry-manifest.json"));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->export_.path_from_package, std::optional<fs::path>("../export"));

  const auto change_an_easting = [](const fs::path& export_dir) {
    const fs::path posc = camera1_posc(export_dir);
    auto lines = testing::read_lines(posc);
    std::string& row = lines.at(1);
    const std::size_t digit = row.find_first_of("123456789", row.find_first_of(" \t"));
    row[digit] = row[digit] == '9' ? '8' : static_cast<char>(row[digit] + 1);
    testing::write_lines(posc, lines);
  };
  const auto another_capture = [](const fs::path& place) {
    fs::copy(other_capture, place, fs::copy_options::recursive);
  };
  const auto an_empty_folder = [](const fs::path& place) { fs::create_directory(place); };
  const auto a_link_loop = [](const fs::path& place) {
    fs::create_directory_symlink(place.filename(), place);
  };
  const std::string not_the_export =
      "a folder is there, but it is not the export this package was made from: ";
  const std::string loop =
      "it cannot be looked at: Too many levels of symbolic links (os error 40)";
  const auto lose_a_photo_and_cut_the_posl = [](const fs::path& export_dir) {
    fs::remove(files_with(export_dir / "Camera1", ".jpg").back());
    const fs::path posl = files_with(export_dir / "Scanner1", ".PosL").front();
    const std::string text = testing::read_bytes(posl);
    testing::write_bytes(posl, text.substr(0, text.size() / 2));
  };
  const auto package_alone_beside_another_site = [](const fs::path& moved) {
    fs::remove_all(moved / "export");
    fs::copy(other_site, moved / "export", fs::copy_options::recursive);
  };
  const auto the_original_kept = [](const fs::path&) {};
  enum class Verdict {
    PassBeside,
    PassRecorded,
    FailBeside,
    FailNotReachable,
    FailNeither,
    FailCarriersPlace
  };
  struct Case {
    std::string what;
    const Site* site;
    // Changes the copied site folder before its re-check.
    std::function<void(const fs::path& moved)> change;
    // Puts something at the recorded place once the original is gone; none leaves it empty.
    std::function<void(const fs::path& recorded_export)> left_there;
    Verdict verdict;
    // How what is at the recorded place is said, up to the digests of a file that differs.
    std::string recorded_found;
    // How what is beside the package is said, when the re-check does not read it.
    std::string beside_found;
    // Keeps the original site folder, changed by this when given, in its place.
    std::function<void(const fs::path& recorded_export)> original = {};
    // The files of the copied export, by their place in it, that the failures of a copy that
    // differs name.
    std::vector<std::string> named = {};
  };
  const Case cases[] = {
      {"copied whole, --images copy", &copy_site, {}, {}, Verdict::PassBeside, "", ""},
      {"copied whole, --images link", &link_site, {}, {}, Verdict::PassBeside, "", ""},
      {"copied whole, --images none", &none_site, {}, {}, Verdict::FailCarriersPlace, "", ""},
      {"copied whole, another capture at the recorded place",
       &copy_site,
       {},
       another_capture,
       Verdict::PassBeside,
       "",
       ""},
      {"copied whole, --images none, another capture at the recorded place",
       &none_site,
       {},
       another_capture,
       Verdict::FailCarriersPlace,
       not_the_export,
       ""},
      {"copied whole, an empty folder at the recorded place",
       &copy_site,
       {},
       an_empty_folder,
       Verdict::PassBeside,
       "a folder is there, but it is empty",
       ""},
      {"copied whole, a folder that cannot be looked at at the recorded place",
       &link_site,
       {},
       a_link_loop,
       Verdict::PassBeside,
       loop,
       ""},
      {"copied whole, an Easting of the copied export changed",
       &copy_site,
       [&](const fs::path& moved) { change_an_easting(moved / "export"); },
       {},
       Verdict::FailBeside,
       "",
       "",
       {},
       {"Camera1/SITE_0315_Camera1.PosC"}},
      {"copied whole, another capture at the recorded place and an Easting of the copy changed",
       &copy_site,
       [&](const fs::path& moved) { change_an_easting(moved / "export"); },
       another_capture,
       Verdict::FailBeside,
       "",
       "",
       {},
       {"Camera1/SITE_0315_Camera1.PosC"}},
      {"an archive copy that lost a photo and whose .PosL was cut short, the original whole",
       &copy_site,
       [&](const fs::path& moved) { lose_a_photo_and_cut_the_posl(moved / "export"); },
       {},
       Verdict::FailBeside,
       "",
       "",
       the_original_kept,
       {"Scanner1/SITE_0315_Scanner1.PosL", "Camera1/20250315_121549.300000.jpg"}},
      {"an archive copy that lost a photo, the original whole",
       &copy_site,
       [&](const fs::path& moved) {
         fs::remove(files_with(moved / "export" / "Camera1", ".jpg").back());
       },
       {},
       Verdict::FailBeside,
       "",
       "",
       the_original_kept,
       {"Camera1/20250315_121549.300000.jpg"}},
      {"copied whole, an Easting of the copy changed, the original whole",
       &copy_site,
       [&](const fs::path& moved) { change_an_easting(moved / "export"); },
       {},
       Verdict::FailBeside,
       "",
       "",
       the_original_kept,
       {"Camera1/SITE_0315_Camera1.PosC"}},
      {"copied whole and intact, a photo of the original deleted since",
       &copy_site,
       {},
       {},
       Verdict::PassBeside,
       "",
       "",
       [](const fs::path& recorded) {
         fs::remove(files_with(recorded / "Camera1", ".jpg").front());
       }},
      {"copied whole and intact, --images link, an Easting of the original changed since",
       &link_site,
       {},
       {},
       Verdict::PassBeside,
       "",
       "",
       [&](const fs::path& recorded) { change_an_easting(recorded); }},
      {"the package copied alone beside another site's capture, the original whole",
       &copy_site,
       package_alone_beside_another_site,
       {},
       Verdict::PassRecorded,
       "",
       "",
       the_original_kept},
      {"the package copied without its export, an empty folder at the recorded place",
       &copy_site,
       [](const fs::path& moved) { fs::remove_all(moved / "export"); },
       an_empty_folder,
       Verdict::FailNeither,
       "a folder is there, but it is empty",
       "nothing is there"},
      {"the package copied without its export",
       &copy_site,
       [](const fs::path& moved) { fs::remove_all(moved / "export"); },
       {},
       Verdict::FailNotReachable,
       "",
       "nothing is there"},
      {"copied whole with a file where the export was",
       &copy_site,
       [](const fs::path& moved) {
         fs::remove_all(moved / "export");
         testing::write_bytes(moved / "export", "x");
       },
       {},
       Verdict::FailNotReachable,
       "",
       "that is not a folder"},
      {"the package copied alone beside another site's capture",
       &copy_site,
       package_alone_beside_another_site,
       {},
       Verdict::FailNotReachable,
       "",
       not_the_export},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path original = c.site->folder;
    const fs::path moved = root() / ("moved-site-" + std::to_string(n++));
    // cp -r: the link-mode photos become files of their own, as on another disk.
    fs::copy(original, moved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The original is gone while the copy is re-checked; it is put back for the next case.
    const fs::path away = root() / ("away-" + original.filename().string());
    fs::rename(original, away);
    struct PutBack {
      fs::path original, away;
      ~PutBack() {
        fs::remove_all(original);
        fs::rename(away, original);
      }
    } put_back{original, away};
    if (c.original) {
      fs::copy(away, original, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      c.original(original / "export");
    }
    if (c.left_there) {
      fs::create_directories(original);
      c.left_there(original / "export");
    }
    if (c.change) c.change(moved);
    testing::RecordingReporter reporter;
    auto end = run_recheck(moved / "package", reporter, testing::empty_environment());
    auto report = verify_existing_package(moved / "package");
    auto manifest =
        read_manifest_json(testing::read_bytes(moved / "package" / "kestry-manifest.json"));
    ASSERT_TRUE(report) << format_tool_error(report.error());
    ASSERT_TRUE(manifest);
    // The lines the re-check said, and, for a pass, those under its verdict.
    std::vector<std::string> lines = reporter.lines();
    if (end) {
      std::istringstream under(end->text);
      for (std::string line; std::getline(under, line);) lines.push_back(line);
    }
    const std::string recorded_export = (original / "export").string();
    const std::string beside = (moved / "export").string();
    // No failure names a file of the folder that was not read.
    const auto names_a_file_of = [&](const std::string& folder) {
      return std::any_of(report->failures.begin(), report->failures.end(), [&](const auto& f) {
        return f.find(folder + "/") != std::string::npos;
      });
    };
    if (c.verdict == Verdict::PassRecorded) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      EXPECT_EQ(report->truth_origin, "CoPre's own .PosC, re-read from " + recorded_export);
      EXPECT_FALSE(report->export_found_beside) << *report->export_found_beside;
      continue;
    }
    if (c.verdict == Verdict::FailBeside) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      EXPECT_FALSE(end);
      EXPECT_FALSE(names_a_file_of(recorded_export)) << ::testing::PrintToString(report->failures);
      for (const std::string& file : c.named) {
        EXPECT_TRUE(names_a_file_of((moved / "export" / file).parent_path().string()) &&
                    std::any_of(report->failures.begin(),
                                report->failures.end(),
                                [&](const auto& f) {
                                  return f.find((moved / "export" / file).string()) !=
                                         std::string::npos;
                                }))
            << file << "\n"
            << ::testing::PrintToString(report->failures);
      }
      std::string all;
      for (const std::string& f : report->failures) all += f + "\n";
      if (c.named.front().ends_with(".PosC")) {
        EXPECT_GE(hold_named_digests(all, *manifest), 1) << all;
      }
      const std::string said =
          "  export: this re-check read the export at " + beside +
          ", where it lay as reached from the package (\"../export\"), since it holds the "
          "capture the run read, by the names of its files, and not every file the run read is "
          "there as the run read it, as the lines below say" +
          // The recorded place is hashed to offer it as the way to mend the copy only where a
          // file other than the photos differs: the photos' own failures say where they are.
          (c.original &&
                   !std::all_of(c.named.begin(),
                                c.named.end(),
                                [](const std::string& file) { return file.ends_with(".jpg"); })
               ? "; " + recorded_export +
                     ", where the run read it, still holds the files the run read other "
                     "than the photos as the run read them: copy the export from there "
                     "to " +
                     beside + " again to mend this copy"
               : "");
      EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end())
          << said << "\n"
          << ::testing::PrintToString(lines);
      continue;
    }
    if (c.verdict == Verdict::FailCarriersPlace) {
      // The export beside the package is read, but the carriers find no photo the run read.
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      EXPECT_TRUE(report->export_found_beside);
      EXPECT_FALSE(report->export_photos_named_at);
      EXPECT_TRUE(any_holds(report->failures,
                            "the carriers of this --images none package name the export at " +
                                recorded_export + ", where the run read its photos: ",
                            "This package cannot be used as it is; a run on the export beside "
                            "the package writes no photo, and its carriers then name the export "
                            "at " +
                                beside +
                                "; run kestry prep again with the first run's options, into this "
                                "package's folder: kestry prep " +
                                beside + " --out " + (moved / "package").string() +
                                " --images none"))
          << ::testing::PrintToString(report->failures);
      EXPECT_TRUE(any_holds(report->failures,
                            "the carriers of this --images none package name the export at ",
                            c.left_there ? "; the photogrammetry tools read the photos there, and "
                                           "the folder there now does not hold the photos the run "
                                           "read: 12 of the 12 photos the carriers name are not "
                                           "as the run read them, the first Camera1/"
                                         : "; the photogrammetry tools read the photos there, and "
                                           "nothing is there now. "))
          << ::testing::PrintToString(report->failures);
      continue;
    }
    if (c.verdict == Verdict::PassBeside) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      if (!end) {
        ADD_FAILURE() << format_tool_error(end.error());
        continue;
      }
      EXPECT_TRUE(report->truth_is_the_source);
      EXPECT_EQ(report->truth_origin, "CoPre's own .PosC, re-read from " + beside);
      // A folder with entries at the recorded place (the original, kept whole or changed since,
      // or another capture) is said not to have been read: nothing of it changes the verdict of
      // a copy that matches, so its files are not hashed.
      std::error_code ec;
      const bool original_whole = fs::is_directory(original / "export", ec) &&
                                  !fs::is_empty(original / "export", ec) && !ec;
      const std::string said_start =
          original_whole
              ? "  export: this re-check read the export at " + beside
              : "  export: the export is not at " + recorded_export + ", where the run read it" +
                    (c.recorded_found.empty() ? "" : " (" + c.recorded_found);
      const std::string said_end =
          original_whole
              ? ", where it lay as reached from the package (\"../export\"), since every file "
                "the run read from it is there with the SHA-256 the manifest records; " +
                    recorded_export +
                    ", where the run read it, was not read: the copy beside the package is the "
                    "one checked"
              : "; this re-check read it at " + beside +
                    ", where it lay as reached from the package (\"../export\"), since every "
                    "file the run read from it is there with the SHA-256 the manifest records";
      const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(said_start) && line.ends_with(said_end);
      });
      if (said == lines.end()) {
        ADD_FAILURE() << said_start << "\n" << ::testing::PrintToString(lines);
        continue;
      }
      EXPECT_EQ(hold_named_digests(*said, *manifest), 0) << *said;
      // The verdict names the folder it was proved against.
      EXPECT_NE(end->text.find("\n" + *said), std::string::npos) << end->text;

      // A package with photos sends the tools to none of the export's.
      EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("  photos: ");
      })) << ::testing::PrintToString(lines);
      continue;
    }
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    EXPECT_FALSE(end);
    EXPECT_FALSE(report->export_found_beside);
    EXPECT_FALSE(report->export_photos_named_at);
    if (c.verdict == Verdict::FailNotReachable) {
      EXPECT_FALSE(report->truth_is_the_source);
      const std::string start = "images/*.jpg (against the manifest): the export " +
                                recorded_export + " is not reachable, and not at " + beside +
                                " either, where it lay as reached from the package when the "
                                "package was written (" +
                                c.beside_found;
      const auto failure = std::find_if(report->failures.begin(),
                                        report->failures.end(),
                                        [&](const auto& f) { return f.starts_with(start); });
      if (failure == report->failures.end()) {
        ADD_FAILURE() << start << "\n" << ::testing::PrintToString(report->failures);
        continue;
      }
      EXPECT_NE(failure->find("put the export back at " + recorded_export +
                              " (or mount the disk that holds it there), or beside the package "
                              "at " +
                              beside + ", and check the package again"),
                std::string::npos)
          << *failure;
      EXPECT_EQ(hold_named_digests(*failure, *manifest), c.beside_found == not_the_export ? 1 : 0)
          << *failure;
      continue;
    }
    // Neither place holds the export: one failure, first, names both and what is at each.
    if (report->failures.empty()) {
      ADD_FAILURE() << "no failure names the two places";
      continue;
    }
    const std::string& first = report->failures.front();
    const std::string start = "the export this package was made from is at neither place: at " +
                              recorded_export + ", where the run read it, " + c.recorded_found;
    const std::string middle = "; at " + beside +
                               ", where it lay as reached from the package when the package was "
                               "written, " +
                               c.beside_found;
    // The run on what is at the recorded place is given as the command, at the package where
    // it lies now, asking for what the first run asked for.
    const std::string way_on =
        "; put back the export this package was made from, beside the package at " + beside +
        ", and check the package again, or, if " + recorded_export +
        " is that export changed on purpose, run kestry prep again on it as it is now, into "
        "this package's folder: kestry prep " +
        recorded_export + " --out " + (moved / "package").string() + " --images copy";
    EXPECT_TRUE(first.starts_with(start)) << first;
    EXPECT_NE(first.find(middle), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(way_on)) << first;
    EXPECT_EQ(
        hold_named_digests(first, *manifest),
        (c.recorded_found == not_the_export ? 1 : 0) + (c.beside_found == not_the_export ? 1 : 0))
        << first;
  }
}

// A site folder copied whole whose export photo was saved again with other pixels since, the
// original kept: the copy's re-check fails naming that photo where it lies, and its way on
// copies the photo from the original, which still holds it as the run read it, with no run that
// would take the copy as it is; so copied, the package passes.
TEST(RecheckPaths, ACopyOverAnEditedExportIsMendedFromTheOriginal) {
  const fs::path site = root() / "site-edited";
  ASSERT_TRUE(testing::generate_export(
      site / "export", "--frames 6 --photo-size 48 --cloud-points 800 > /dev/null"));
  PrepOptions options;
  options.export_dir = site / "export";
  options.out_dir = site / "package";
  options.targets = available_targets();
  testing::RecordingReporter prep_reporter;
  auto run = run_prep(options, "kestry prep x", prep_reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  const fs::path moved = root() / "site-edited-copy";
  fs::copy(site, moved, fs::copy_options::recursive);
  const fs::path photo = files_with(moved / "export" / "Camera1", ".jpg").front();
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                         "i = Image.open(sys.argv[1]); i.load(); i.putpixel((0, 0), (255, 0, 0)); "
                         "i.save(sys.argv[1], quality=95)' " +
                         testing::shell_quote(photo.string()))
                            .c_str()),
            0);

  auto report = verify_existing_package(moved / "package");
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
  const std::string named = ": the export image strips to ";
  const auto failure =
      std::find_if(report->failures.begin(), report->failures.end(), [&](const std::string& f) {
        return f.find(named) != std::string::npos;
      });
  ASSERT_NE(failure, report->failures.end()) << ::testing::PrintToString(report->failures);
  const std::size_t index = static_cast<std::size_t>(failure - report->failures.begin());
  EXPECT_TRUE(failure->ends_with("; copy Camera1/" + photo.filename().string() + " from " +
                                 (site / "export").string() + " to " + (moved / "export").string()))
      << *failure;
  const WayOn* way = way_on_of(*report, index);
  ASSERT_NE(way, nullptr);
  EXPECT_FALSE(way->run) << "a run that takes the copy as it is is offered";
  ASSERT_EQ(way->copy.size(), 1u);
  EXPECT_EQ(way->copy[0].from, site / "export");
  EXPECT_EQ(way->copy[0].to, moved / "export");

  // As it says: the photo copied from the original.
  fs::copy_file(site / "export" / way->copy[0].files.at(0),
                moved / "export" / way->copy[0].files.at(0),
                fs::copy_options::overwrite_existing);
  report = verify_existing_package(moved / "package");
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
      << ::testing::PrintToString(report->failures);
}

// A package reached through a link to its own site folder: the export beside it and the one
// recorded are one folder by two paths, so a difference in it is listed once, as of the
// recorded place, and nothing advises putting the export "back" into itself. So is the raw
// capture.
TEST(RecheckPaths, ASiteFolderReachedThroughALinkIsOnePlace) {
  const fs::path site = root() / "site-one";
  ASSERT_TRUE(testing::generate_export(site / "export",
                                       "--frames 6 --photo-size 48 --cloud-points 800 --raw " +
                                           testing::shell_quote((site / "raw").string()) +
                                           " > /dev/null"));
  PrepOptions options;
  options.export_dir = site / "export";
  options.out_dir = site / "package";
  options.raw_dir = site / "raw";
  options.targets = available_targets();
  testing::RecordingReporter prep_reporter;
  auto run = run_prep(options, "kestry prep x", prep_reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  const fs::path link = root() / "site-one-link";
  fs::create_directory_symlink(site, link);

  const fs::path posc = camera1_posc(site / "export");
  auto lines = testing::read_lines(posc);
  std::string& row = lines.at(1);
  const std::size_t digit = row.find_first_of("123456789", row.find_first_of(" \t"));
  row[digit] = row[digit] == '9' ? '8' : static_cast<char>(row[digit] + 1);
  testing::write_lines(posc, lines);
  const fs::path gga = site / "raw/GPS/Rtk/rtk.gga";
  testing::write_bytes(gga, testing::read_bytes(gga) + "$GPGGA,\n");

  testing::RecordingReporter reporter;
  auto end = run_recheck(link / "package", reporter, testing::empty_environment());
  auto report = verify_existing_package(link / "package");
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_FALSE(end);
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
  EXPECT_FALSE(report->export_found_beside) << *report->export_found_beside;
  EXPECT_FALSE(report->raw_capture_found_beside) << *report->raw_capture_found_beside;
  std::string said;
  for (const std::string& line : reporter.lines()) said += line + "\n";
  for (const std::string& file : {posc.string(), gga.string()}) {
    SCOPED_TRACE(file);
    const std::string named = file + ": the run read this file and it has changed since";
    std::size_t times = 0;
    for (std::size_t at = said.find(named); at != std::string::npos;
         at = said.find(named, at + 1)) {
      ++times;
    }
    EXPECT_EQ(times, 1u) << said;
  }
  for (const std::string& two_places : {std::string("at neither place"),
                                        std::string("beside the package at"),
                                        (link / "export").string(),
                                        (link / "raw").string()}) {
    EXPECT_EQ(said.find(two_places), std::string::npos) << two_places << "\n" << said;
  }
}

// A manifest of an earlier version records no place beside the package: the re-check of a site
// folder copied whole looks at the recorded export only, and says so as before.
TEST(RecheckPaths, AManifestWithoutThePlaceBesideThePackageLooksAtTheRecordedExportOnly) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const fs::path site = root() / "older-site";
  fs::create_directories(site);
  fs::copy(m.export_dir, site / "export", fs::copy_options::recursive);
  fs::copy(
      m.package, site / "package", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path gone = root() / "older-site-gone" / "export";
  const fs::path manifest_path = site / "package" / "kestry-manifest.json";
  auto manifest = read_manifest_json(testing::read_bytes(manifest_path));
  ASSERT_TRUE(manifest);
  manifest->export_.absolute_path = gone;
  manifest->export_.path_from_package.reset();
  auto text = write_manifest_json(*manifest);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("path_from_package"), std::string::npos);
  testing::write_bytes(manifest_path, *text);
  auto report = verify_existing_package(site / "package");
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
  EXPECT_FALSE(report->export_found_beside);
  EXPECT_TRUE(any_holds(
      report->failures,
      "images/*.jpg (against the manifest): the export " + gone.string() + " is not reachable, so ",
      "put the export back at " + gone.string() +
          " (or mount the disk that holds it there) and check the package "
          "again"))
      << ::testing::PrintToString(report->failures);
}

TEST(RecheckPaths, APathWithALineBreakOrATabStaysOnOneLine) {
  const Made& m = copied();
  ASSERT_TRUE(m.made);
  const fs::path copy = root() / "pack\nage\twith breaks";
  fs::copy(m.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(root() / "breaks-outside");
  link_out(copy / "packages/odm/geo.txt", root() / "breaks-outside/geo.txt");
  testing::RecordingReporter reporter;
  auto result = run_recheck(copy, reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  const auto lines = reporter.lines();
  ASSERT_TRUE(any_holds(lines, "  FAIL odm: ", std::string(LINK_OUT)))
      << ::testing::PrintToString(lines);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\n\t"), std::string::npos) << line;
  }
  const std::string error = format_tool_error(result.error());
  EXPECT_EQ(error.find_first_of("\n\t"), std::string::npos) << error;
  EXPECT_NE(error.find("pack\\nage\\twith breaks"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestry
