// `kestry verify` of a package made with --images none, reached elsewhere than where it was
// written. Its carriers name the export's photos by the full path the run read them at, so the
// package is usable only where that place still holds the photos the run read: a site folder
// moved whole, its original since changed, or another capture beside a package whose old place
// is empty each FAIL, naming the carriers, the place and what is there, and give a command that
// makes the package again on the export beside it; that command, run as given, makes a package
// that PASSes. A package read where it was written whose export is out of reach is only said to
// be unchecked, as before.

#include "base/shell_word.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::expect_same_package;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::replaced;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;
using kestry::testing::write_bytes;

constexpr const char* EXPORT_ARGS = "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null";

// A site folder: an export and the --images none package written beside it.
bool make_site(const fs::path& site, const std::string& export_args = EXPORT_ARGS) {
  if (!kestry::testing::generate_export(site / "export", export_args)) return false;
  const Ran prep = run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                                  shell_quote((site / "package").string()) + " --images none",
                              site.parent_path());
  EXPECT_EQ(prep.code, 0) << prep.out << prep.err;
  return prep.code == 0;
}

// `cp -a`, as a user copies a site folder to another disk.
void copy_whole(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(
      std::system(("cp -a " + shell_quote(from.string()) + " " + shell_quote(to.string())).c_str()),
      0);
}

fs::path first_photo(const fs::path& camera_folder) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(camera_folder)) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  EXPECT_FALSE(photos.empty()) << camera_folder;
  return photos.empty() ? camera_folder / "none.jpg" : photos.front();
}

void flip_a_byte(const fs::path& file, std::size_t from_end) {
  std::string bytes = read_bytes(file);
  ASSERT_GT(bytes.size(), from_end);
  bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x01);
  kestry::testing::write_bytes(file, bytes);
}

// The commands a text offers, as given: kestry prep on a full path, or on EXPORT for the user
// to name; "kestry prep again ..." is prose.
std::vector<std::string> offered_commands(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t at = text.find("kestry prep "); at != std::string::npos;
       at = text.find("kestry prep ", at + 1)) {
    const std::string_view rest = std::string_view(text).substr(at + 12);
    if (rest.starts_with("/") || rest.starts_with("'") || rest.starts_with("EXPORT ")) {
      found.push_back(kestry::testing::offered_command(text, at));
    }
  }
  return found;
}

TEST(KestryRecheckNone, AMovedNonePackagePassesOnlyWhereItsCarriersFindThePhotos) {
  const fs::path root = process_scratch_folder("recheck_none");
  const fs::path other_capture = root / "other-capture";
  ASSERT_TRUE(kestry::testing::generate_export(
      other_capture, "--frames 5 --photo-size 32 --cloud-points 500 --seed 8 > /dev/null"));

  enum class End { Fail, Pass };
  struct Case {
    std::string what;
    // Makes the folder re-checked from the site folder the run wrote: returns the package to
    // give kestry verify.
    std::function<fs::path(const fs::path& site, const fs::path& moved)> make;
    End end;
    // The FAIL: what it says is at the place the carriers name, and whether its way on is a
    // run on the export beside the package (else putting the export back).
    std::string found;
    bool beside_way = true;
  };
  const auto moved_whole = [](const fs::path& site, const fs::path& moved) {
    copy_whole(site, moved);
    fs::remove_all(site);
    return moved / "package";
  };
  const Case cases[] = {
      {"moved whole, nothing left at the old place",
       moved_whole,
       End::Fail,
       "and nothing is there now. "},
      {"copied whole, the original since changed: a byte of its Metashape.txt, a photo re-saved",
       [](const fs::path& site, const fs::path& moved) {
         copy_whole(site, moved);
         flip_a_byte(site / "export" / "Camera1" / "Metashape.txt", 10);
         const fs::path photo = first_photo(site / "export" / "Camera1");
         EXPECT_EQ(run_command(std::string(KESTRY_PYTHON) + " -c " +
                                   shell_quote("import sys\nfrom PIL import Image\n"
                                               "Image.open(sys.argv[1]).save(sys.argv[1], "
                                               "quality=60)") +
                                   " " + shell_quote(photo.string()),
                               site)
                       .code,
                   0);
         return moved / "package";
       },
       End::Fail,
       "and the folder there now does not hold the photos the run read: 1 of the 10 photos the "
       "carriers name is not as the run read it, the first Camera1/"},
      {"moved whole, another capture beside the package in place of its export",
       [&](const fs::path& site, const fs::path& moved) {
         moved_whole(site, moved);
         fs::remove_all(moved / "export");
         fs::copy(other_capture, moved / "export", fs::copy_options::recursive);
         return moved / "package";
       },
       End::Fail,
       "and nothing is there now. ",
       // Another scan's export where this one lay offers no run on it: that run would make the
       // other scan's package, refused in this package's folder.
       false},
      {"moved whole, an Easting of the export beside the package edited",
       [&](const fs::path& site, const fs::path& moved) {
         moved_whole(site, moved);
         // The first row's Easting, in the .PosC and in CoPre's Metashape.txt alike, so that
         // the export stays one a run reads.
         const fs::path camera1 = moved / "export" / "Camera1";
         for (const auto& entry : fs::directory_iterator(camera1)) {
           if (entry.path().extension() != ".PosC") continue;
           auto lines = kestry::testing::read_lines(entry.path());
           std::string& row = lines.at(1);
           const std::size_t easting = row.find(' ', row.find(' ') + 1) + 1;
           const std::size_t end = row.find(' ', easting);
           const std::string was = row.substr(easting, end - easting);
           std::string now = was;
           now.back() = now.back() == '9' ? '8' : static_cast<char>(now.back() + 1);
           row.replace(easting, was.size(), now);
           kestry::testing::write_lines(entry.path(), lines);
           std::string metashape = read_bytes(camera1 / "Metashape.txt");
           const std::size_t at = metashape.find("\t" + was + "\t");
           EXPECT_NE(at, std::string::npos) << was;
           if (at != std::string::npos) metashape.replace(at + 1, was.size(), now);
           kestry::testing::write_bytes(camera1 / "Metashape.txt", metashape);
         }
         return moved / "package";
       },
       End::Fail,
       "and nothing is there now. "},
      {"the package copied alone, nothing left at the old place",
       [](const fs::path& site, const fs::path& moved) {
         fs::create_directories(moved);
         copy_whole(site / "package", moved / "package");
         fs::remove_all(site);
         return moved / "package";
       },
       End::Fail,
       "and nothing is there now. ",
       false},
      {"copied whole, the original kept as read",
       [](const fs::path& site, const fs::path& moved) {
         copy_whole(site, moved);
         return moved / "package";
       },
       End::Pass,
       ""},
      {"the package copied alone, its export kept as read",
       [](const fs::path& site, const fs::path& moved) {
         fs::create_directories(moved);
         copy_whole(site / "package", moved / "package");
         return moved / "package";
       },
       End::Pass,
       ""},
      {"reached through a link to its own site folder",
       [](const fs::path& site, const fs::path& moved) {
         fs::create_directory_symlink(site, moved);
         return moved / "package";
       },
       End::Pass,
       ""},
      // The folder that held the export is still there: the export was moved or renamed, and
      // the carriers name photos that are nowhere. (An export whose disk is away is not checked:
      // KestryRecheckOtherScan.)
      {"read where it was written, its export moved out of its site",
       [](const fs::path& site, const fs::path& moved) {
         fs::create_directories(moved);
         fs::rename(site / "export", moved / "export-elsewhere");
         return site / "package";
       },
       End::Fail,
       "and nothing is there now. ",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root / ("case-" + std::to_string(n++));
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    ASSERT_TRUE(make_site(site));
    const fs::path package = c.make(site, moved);
    const Ran r = run_kestry("verify " + shell_quote(package.string()), folder);
    const std::string said = r.out + r.err;
    const std::string named = (site / "export").string();
    if (c.end == End::Pass) {
      EXPECT_EQ(r.code, 0) << said;
      EXPECT_EQ(said.find("FAIL"), std::string::npos) << said;
      EXPECT_EQ(said.find("not checked"), std::string::npos) << said;
      // Where the tools read the photos elsewhere than beside the package, the pass says so.
      const bool both =
          fs::exists(site / "export") && fs::exists(moved / "export") && !fs::is_symlink(moved);
      EXPECT_EQ(said.find("  photos: the carriers of this --images none package name the export "
                          "at " +
                          named + ", where the run read its photos: ") != std::string::npos,
                both)
          << said;
      continue;
    }
    EXPECT_EQ(r.code, 1) << said;
    const std::string start =
        "  FAIL the carriers of this --images none package name the export "
        "at " +
        named + ", where the run read its photos: ";
    const std::size_t at = said.find(start);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no failure begins " << start << "\n" << said;
      continue;
    }
    const std::string line = said.substr(at, said.find('\n', at) - at);
    for (const char* carrier : {"packages/contextcapture/blocks.xml (ImagePath)",
                                "packages/openmvg/sfm_data.json (root_path)",
                                "packages/metashape/zo7_prep.py (fallback_dir)"}) {
      EXPECT_NE(line.find(carrier), std::string::npos) << carrier << " in " << line;
    }
    EXPECT_NE(line.find("; the photogrammetry tools read the photos there, " + c.found),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("This package cannot be used as it is; "), std::string::npos) << line;
    const std::vector<std::string> commands = offered_commands(line);
    if (!c.beside_way) {
      EXPECT_NE(line.find("put back the export at " + named +
                          " as the run read it, or, if it lies elsewhere now, run kestry prep "
                          "again on it as it is now, into this package's folder: kestry prep "
                          "EXPORT --out " +
                          kestry::quote_shell_word(package.string()) + " --images none"),
                std::string::npos)
          << line;
      continue;
    }
    ASSERT_EQ(commands.size(), 1u) << line;
    EXPECT_EQ(commands.front(),
              "kestry prep " + shell_quote((moved / "export").string()) + " --out " +
                  shell_quote(package.string()) + " --images none");
    // The way on, as given: a run into this package's own folder, then a re-check that PASSes.
    const Ran again = kestry::testing::follow_command(commands.front(), folder);
    ASSERT_EQ(again.code, 0) << commands.front() << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(package.string()), folder);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ((after.out + after.err).find("photos: "), std::string::npos) << after.out;
  }
}

// The packages: a local-frame export made with --raw, ground masks and three targets,
// and one with ellipsoidal heights, its limits and a linked surface. Moved or copied whole, the
// command each offers, followed as given, makes the package the first run made where it lies
// now, and the re-check then passes.
TEST(KestryRecheckNone, EveryOfferedRunMakesThePackageTheFirstRunMade) {
  const fs::path root = process_scratch_folder("recheck_none_replay");
  struct Case {
    std::string what;
    std::string export_args;
    std::string prep_args;  // after --images none
    bool with_raw;
    bool keep_original;     // copied whole: a PASS whose photos line offers the command
    bool raw_lost = false;  // the raw capture at neither place: the command says so
    // The copy's rtk.gga changed, the original kept: the run offered on the copy comes after
    // copying the files named from the original.
    bool raw_changed = false;
    // The copy's frames.csv saved again by a spreadsheet, the original kept: the package's
    // folder holds a file changed since its run, so every line offers the run into one fresh
    // folder, the photos line too.
    bool frames_saved = false;
  };
  const Case cases[] = {
      {"local frame, --raw, ground masks, three targets, moved whole",
       "--scenario local",
       "--masks ground --for metashape,gis,pix4d",
       true,
       false},
      {"local frame, --raw, ground masks, three targets, copied whole",
       "--scenario local",
       "--masks ground --ground-margin 9.5 --for metashape,gis,pix4d",
       true,
       true},
      {"ellipsoidal heights, limits and a linked surface, moved whole",
       "",
       "--alt ellipsoidal --theta-max 87.25 --turn-max 45 --surface link --masks static",
       false,
       false},
      {"the raw capture lost on the way",
       "--scenario local",
       "--masks ground --for metashape,gis,pix4d",
       true,
       false,
       true},
      {"copied whole, the copy's rtk.gga changed, the original kept",
       "--scenario local",
       "--masks ground --for metashape,gis,pix4d",
       true,
       true,
       false,
       true},
      {"copied whole, the copy's frames.csv saved by a spreadsheet, the original kept",
       "--scenario local",
       "--masks static --for metashape,gis,pix4d",
       true,
       true,
       false,
       false,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root / ("case-" + std::to_string(n++));
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    ASSERT_TRUE(kestry::testing::generate_export(
        site / "export",
        "--frames 5 --photo-size 32 --cloud-points 500 " + c.export_args +
            (c.with_raw ? " --raw " + shell_quote((site / "raw").string()) : std::string()) +
            " > /dev/null"));
    const Ran prep = run_kestry(
        "prep " + shell_quote((site / "export").string()) + " --out " +
            shell_quote((site / "package").string()) + " --images none " + c.prep_args +
            (c.with_raw ? " --raw " + shell_quote((site / "raw").string()) : std::string()),
        folder);
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    copy_whole(site, moved);
    if (!c.keep_original) fs::remove_all(site);
    const fs::path gga = fs::path("GPS") / "Rtk" / "rtk.gga";
    const fs::path raw_kept = folder / "raw kept";
    if (c.raw_lost) {
      copy_whole(moved / "raw", raw_kept);
      fs::remove_all(moved / "raw");
    }
    if (c.raw_changed) flip_a_byte(moved / "raw" / gga, 8);
    const fs::path package = moved / "package";
    const fs::path first = folder / "first package";
    copy_whole(package, first);
    if (c.frames_saved) {
      write_bytes(package / "frames.csv",
                  replaced(read_bytes(package / "frames.csv"), "\n", "\r\n"));
    }
    const fs::path out = c.frames_saved ? fs::path(package.string() + "-again") : package;

    const Ran r = run_kestry("verify " + shell_quote(package.string()), folder);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.code, c.keep_original && !c.raw_changed && !c.frames_saved ? 0 : 1) << said;
    // The verdict on standard output repeats the line that offers it.
    const std::vector<std::string> offered = offered_commands(said);
    const std::set<std::string> commands(offered.begin(), offered.end());
    ASSERT_EQ(commands.size(), 1u) << said;
    const std::string& command = *commands.begin();
    // At the new place, with each choice of the first run as its recorded command line words it.
    const std::string expected_start = "kestry prep " + shell_quote((moved / "export").string()) +
                                       " --out " + shell_quote(out.string());
    EXPECT_TRUE(command.starts_with(expected_start)) << command;
    const std::string manifest = read_bytes(package / "kestry-manifest.json");
    const std::size_t asked_at = manifest.find("\"invocation\": \"");
    ASSERT_NE(asked_at, std::string::npos);
    for (const std::string& option : {std::string("--masks"),
                                      std::string("--for"),
                                      std::string("--alt"),
                                      std::string("--theta-max"),
                                      std::string("--turn-max"),
                                      std::string("--surface"),
                                      std::string("--ground-margin")}) {
      const std::size_t in_first = manifest.find(" " + option + " ", asked_at);
      const bool asked = in_first != std::string::npos && in_first < manifest.find('\n', asked_at);
      EXPECT_EQ(command.find(" " + option + " ") != std::string::npos, asked) << option;
      if (!asked) continue;
      const std::size_t value = in_first + option.size() + 2;
      const std::string first_value =
          manifest.substr(value, manifest.find_first_of(" \"", value) - value);
      EXPECT_NE(command.find(" " + option + " " + first_value), std::string::npos)
          << option << " " << first_value << " in " << command;
    }
    std::string to_follow = command;
    if (c.raw_lost) {
      // RAW stands for the folder to name, with what a run without it would change: pasted as
      // it is, the run stops and writes nothing.
      EXPECT_TRUE(command.ends_with(" --raw RAW")) << command;
      EXPECT_NE(
          said.find(command +
                    "; RAW stands for the folder of the raw capture the first run read "
                    "with --raw at " +
                    (site / "raw").string() + ", which is not there nor beside the package at " +
                    (moved / "raw").string() +
                    ": name the folder that holds it now in its place; a run without --raw "
                    "would make another package: its heights would be ellipsoidal where "
                    "this package's are orthometric, "),
          std::string::npos)
          << said;
      EXPECT_NE(said.find("; and the Pix4D camera files, named after the device's serial in the "
                          "raw capture's info.json, would take the export's project name "
                          "instead: packages/pix4d/ZO7_"),
                std::string::npos)
          << said;
      const Ran pasted = kestry::testing::follow_command(command, folder);
      EXPECT_NE(pasted.code, 0) << pasted.out << pasted.err;
      expect_same_package(first, package, site.string(), site.string());
      // Named as it says: the raw capture put back beside the package, RAW replaced by it.
      copy_whole(raw_kept, moved / "raw");
      to_follow =
          replaced(command, " --raw RAW", " --raw " + shell_quote((moved / "raw").string()));
    } else {
      EXPECT_EQ(command.find(" --raw ") != std::string::npos, c.with_raw) << command;
      if (c.with_raw) {
        EXPECT_TRUE(command.ends_with(" --raw " + shell_quote((moved / "raw").string())))
            << command;
      }
    }
    if (c.raw_changed) {
      // A run on the copy would take its rtk.gga as it is: the files named are copied from the
      // original first, as the line that offers the run says, and only then is it followed.
      const std::string line_start = "  photos: ";
      const std::vector<std::string> photos_lines = lines_beginning(r.err, line_start);
      ASSERT_EQ(photos_lines.size(), 1u) << said;
      EXPECT_NE(
          photos_lines.front().find("; to have the carriers name the export beside the "
                                    "package instead, first copy GPS/Rtk/rtk.gga from " +
                                    (site / "raw").string() + " to " + (moved / "raw").string() +
                                    ", then run kestry prep again with the first run's "
                                    "options, into this package's folder: " +
                                    command),
          std::string::npos)
          << photos_lines.front();
      EXPECT_NE(said.find(", and not every file the run read is there as the run read it"),
                std::string::npos)
          << said;
      ASSERT_EQ(run_command("cp -a " + shell_quote((site / "raw" / gga).string()) + " " +
                                shell_quote((moved / "raw" / gga).string()),
                            folder)
                    .code,
                0);
    }

    const Ran again = kestry::testing::follow_command(to_follow, folder);
    ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(out.string()), folder);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ((after.out + after.err).find("photos: "), std::string::npos) << after.err;
    if (out == package) expect_same_package(first, package, site.string(), moved.string());
  }
}

// The files under `folder`, by their paths from it, in order.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A site folder copied whole, by `cp -a` or through a zip archive, is checked as it lies: the
// photos of the export that came with the package are held to what the run read, with the
// original kept or not. A photo of the copy deleted, cut short or saved again FAILs named there,
// and ahead of any run offered on the copy, which would take it as it is. Each way on, followed as
// given, ends in a PASS, and a package made again writes the files the first run wrote.
TEST(KestryRecheckNone, ASiteFolderCopiedWholeIsHeldToThePhotosTheRunReadInTheCopy) {
  const fs::path root = process_scratch_folder("recheck_none_copy");
  enum class Copy { CpA, Zip };
  enum class Damage { None, Deleted, CutShort, SavedAgain };
  struct Case {
    std::string what;
    Copy copy;
    bool original_kept;
    Damage damage;
  };
  const Case cases[] = {
      {"zip, the original kept, the copy intact", Copy::Zip, true, Damage::None},
      {"cp -a, the original kept, a photo of the copy deleted", Copy::CpA, true, Damage::Deleted},
      {"zip, the original kept, a photo of the copy cut short", Copy::Zip, true, Damage::CutShort},
      {"cp -a, the original deleted, a photo of the copy saved again",
       Copy::CpA,
       false,
       Damage::SavedAgain},
      {"zip, the original deleted, a photo of the copy cut short",
       Copy::Zip,
       false,
       Damage::CutShort},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root / ("case-" + std::to_string(n++));
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    ASSERT_TRUE(make_site(site));
    const std::string first_frames = read_bytes(site / "package" / "frames.csv");
    const std::vector<std::string> first_files = files_under(site / "package");
    if (c.copy == Copy::CpA) {
      copy_whole(site, moved);
    } else {
      const std::string zipfile = std::string(KESTRY_PYTHON) + " -m zipfile ";
      ASSERT_EQ(
          run_command("cd " + shell_quote(folder.string()) + " && " + zipfile +
                          "-c site.zip site && " + zipfile +
                          "-e site.zip unzipped && mv unzipped/site " + shell_quote(moved.string()),
                      folder)
              .code,
          0);
    }
    const fs::path package = moved / "package";
    const fs::path photo = first_photo(moved / "export" / "Camera1");
    const fs::path original_photo = site / "export" / "Camera1" / photo.filename();
    const std::string as_read = read_bytes(photo);
    if (c.damage == Damage::Deleted) fs::remove(photo);
    if (c.damage == Damage::CutShort) {
      kestry::testing::write_bytes(photo, as_read.substr(0, as_read.size() / 2));
    }
    if (c.damage == Damage::SavedAgain) {
      ASSERT_EQ(run_command(std::string(KESTRY_PYTHON) + " -c " +
                                shell_quote("import sys\nfrom PIL import Image\n"
                                            "Image.open(sys.argv[1]).save(sys.argv[1], "
                                            "quality=60)") +
                                " " + shell_quote(photo.string()),
                            folder)
                    .code,
                0);
    }
    if (!c.original_kept) fs::remove_all(site);

    const Ran r = run_kestry("verify " + shell_quote(package.string()), folder);
    const std::string said = r.out + r.err;
    const std::string export_line_start =
        "  export: this re-check read the export at " + (moved / "export").string() +
        ", where it lay as reached from the package (\"../export\"), since ";
    // The lines of the check, each once: on standard error, or under a PASS on standard output.
    const std::vector<std::string> export_lines = lines_beginning(r.err + r.out, export_line_start);
    EXPECT_EQ(export_lines.size(), 1u) << said;
    if (export_lines.empty()) continue;
    if (c.damage == Damage::None) {
      EXPECT_EQ(r.code, 0) << said;
      EXPECT_EQ(export_lines.front(),
                export_line_start +
                    "every file the run read from it is there with the SHA-256 the manifest "
                    "records; " +
                    (site / "export").string() +
                    ", where the run read it, was not read but for the photos the carriers of "
                    "this package name there: the copy beside the package is the one checked");
      continue;
    }
    EXPECT_EQ(r.code, 1) << said;
    // What was read and did not match is not said to match.
    EXPECT_EQ(export_lines.front(),
              export_line_start +
                  "it holds the capture the run read, by the names of its files, and not every "
                  "file the run read is there as the run read it, as the lines below say");
    const std::vector<std::string> failures = lines_beginning(r.err, "  FAIL ");
    // A photo missing from the copy is not said to be held by it.
    const std::string named =
        "  FAIL " + photo.string() +
        (c.damage == Damage::Deleted
             ? ": the export beside the package, which this re-check read, lacks here its copy "
               "of a photo that the carriers of this --images none package name where the run "
               "read it, and "
             : ": the export beside the package, which this re-check read, holds this copy of a "
               "photo that the carriers of this --images none package name where the run read "
               "it, and ");
    const auto copy_failure =
        std::find_if(failures.begin(), failures.end(), [&](const std::string& line) {
          return line.starts_with(named);
        });
    if (copy_failure == failures.end()) {
      ADD_FAILURE() << "no failure begins " << named << "\n" << said;
      continue;
    }
    const std::string found = c.damage == Damage::Deleted
                                  ? "and it is not there; put the photo back"
                              : c.damage == Damage::CutShort
                                  ? "and it is cut short: no end-of-image marker (FF D9) closes it"
                                  : "and it is not the photo the run read: ";
    EXPECT_NE(copy_failure->find(found), std::string::npos) << *copy_failure;
    if (c.damage == Damage::CutShort) {
      EXPECT_NE(
          copy_failure->find(" bytes long where the run read " + std::to_string(as_read.size())),
          std::string::npos)
          << *copy_failure;
      EXPECT_NE(copy_failure->find(", as an interrupted copy or a sync that stopped leaves a "
                                   "photo, so it is not the photo the run read: "),
                std::string::npos)
          << *copy_failure;
      // A run refuses an export that holds a photo cut short: it is no way on for it.
      EXPECT_EQ(copy_failure->find("run kestry prep"), std::string::npos) << *copy_failure;
      EXPECT_NE(copy_failure->find("kestry prep refuses an export that holds it; put the photo "
                                   "the run read back"),
                std::string::npos)
          << *copy_failure;
    }
    // The original, where the run read the photo, is where to copy it from.
    const std::string from_original = "; " + original_photo.string() +
                                      ", where the run read it, is still the photo the run read: "
                                      "copy it from there";
    EXPECT_EQ(copy_failure->ends_with(from_original), c.original_kept) << *copy_failure;

    if (c.original_kept) {
      // The tools still find the photos the run read at the recorded place; the copy is mended
      // from there, as the failure says.
      EXPECT_NE(said.find(", and they are still the photos the run read, while not every copy of "
                          "them beside the package is, as the lines below say"),
                std::string::npos)
          << said;
      EXPECT_TRUE(offered_commands(said).empty()) << said;
      ASSERT_EQ(run_command("cp -a " + shell_quote(original_photo.string()) + " " +
                                shell_quote(photo.string()),
                            folder)
                    .code,
                0);
      const Ran after = run_kestry("verify " + shell_quote(package.string()), folder);
      EXPECT_EQ(after.code, 0) << after.out << after.err;
      continue;
    }
    // With the original gone, the failure that offers a run on the copy comes after the one
    // that names the copy's photo, and says to put it back first.
    const auto offer = std::find_if(failures.begin(), failures.end(), [](const std::string& line) {
      return line.starts_with("  FAIL the carriers of this --images none package name the export ");
    });
    if (offer == failures.end()) {
      ADD_FAILURE() << "no failure offers a run\n" << said;
      continue;
    }
    EXPECT_LT(copy_failure - failures.begin(), offer - failures.begin()) << said;
    EXPECT_NE(
        offer->find("first put back the photos of the export at " + (moved / "export").string() +
                    " that are named above as the run read them, unless one was changed "
                    "on purpose (a run refuses a photo that is missing or cut short, and "
                    "takes one changed since as it is), then run kestry prep again"),
        std::string::npos)
        << *offer;
    const std::vector<std::string> commands = offered_commands(*offer);
    ASSERT_EQ(commands.size(), 1u) << *offer;
    if (c.damage == Damage::CutShort) {
      // Not changed on purpose: put back first, as said.
      kestry::testing::write_bytes(photo, as_read);
    }
    const Ran again = kestry::testing::follow_command(commands.front(), folder);
    ASSERT_EQ(again.code, 0) << commands.front() << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(package.string()), folder);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    // The package made again on the copy is the package the first run made: the same files,
    // and the same frames.
    EXPECT_EQ(files_under(package), first_files);
    EXPECT_EQ(read_bytes(package / "frames.csv"), first_frames);
  }
}

// Past the first twelve, the photos missing from a site folder's copy are counted in one line,
// which says where each is to be had: at the original where it is still as the run read it,
// else put back into the copy. Followed, the re-check passes.
TEST(KestryRecheckNone, TheLineCountingMissingPhotosSaysWhereTheyAre) {
  const fs::path root = process_scratch_folder("recheck_none_many");
  for (const bool original_kept : {true, false}) {
    SCOPED_TRACE(original_kept ? "the original kept" : "the original deleted");
    const fs::path folder = root / (original_kept ? "kept" : "deleted");
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    ASSERT_TRUE(make_site(site, "--frames 8 --photo-size 32 --cloud-points 500 > /dev/null"));
    copy_whole(site, moved);
    const std::vector<std::string> first_files = files_under(site / "package");
    const std::string first_frames = read_bytes(site / "package" / "frames.csv");
    const fs::path backup = folder / "backup";
    copy_whole(moved / "export", backup);
    std::size_t deleted = 0;
    for (const char* camera : {"Camera1", "Camera2"}) {
      for (const auto& entry : fs::directory_iterator(moved / "export" / camera)) {
        if (entry.path().extension() != ".jpg") continue;
        fs::remove(entry.path());
        ++deleted;
      }
    }
    ASSERT_GT(deleted, 12u);
    if (!original_kept) fs::remove_all(site);
    const Ran r = run_kestry("verify " + shell_quote((moved / "package").string()), folder);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string counted = "  FAIL " + std::to_string(deleted - 12) +
                                " more photos of the export " + (moved / "export").string() +
                                " that the carriers name are missing as well; ";
    const std::vector<std::string> lines = lines_beginning(r.err, counted);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(
        lines.front(),
        counted + (original_kept
                       ? "each is still the photo the run read at " + (site / "export").string() +
                             ", where the run read it: copy them from there into " +
                             (moved / "export").string()
                       : "put them back into " + (moved / "export").string() +
                             " as the run read them, from a backup or the device's card"))
        << r.err;
    // As it says: from the original, or from a backup.
    const fs::path from = original_kept ? site / "export" : backup;
    for (const char* camera : {"Camera1", "Camera2"}) {
      ASSERT_EQ(run_command("cp -a " + shell_quote((from / camera).string()) + "/*.jpg " +
                                shell_quote((moved / "export" / camera).string()),
                            folder)
                    .code,
                0);
    }
    Ran after = run_kestry("verify " + shell_quote((moved / "package").string()), folder);
    if (!original_kept) {
      // With the original gone the carriers name nothing: the run the re-check offers on the
      // copy, whose photos are back, makes the package there.
      EXPECT_EQ(after.code, 1) << after.out << after.err;
      const std::vector<std::string> commands = offered_commands(after.err);
      ASSERT_FALSE(commands.empty()) << after.err;
      const Ran again = kestry::testing::follow_command(commands.front(), folder);
      ASSERT_EQ(again.code, 0) << commands.front() << "\n" << again.out << again.err;
      after = run_kestry("verify " + shell_quote((moved / "package").string()), folder);
      EXPECT_EQ(files_under(moved / "package"), first_files);
      EXPECT_EQ(read_bytes(moved / "package" / "frames.csv"), first_frames);
    }
    EXPECT_EQ(after.code, 0) << after.out << after.err;
  }
}

// A package without photos over its export exported again with a frame more, or with one row of a
// .PosC given another photo's name by hand. The package's carriers name the frames the package
// records, whatever the export's tables name now: the frame only the changed .PosC names is said
// on that table's line, no line says the manifest was changed, and no photo that was never there
// is named, nor asked to be put back. Each way printed, followed as printed (the export put back
// as the run read it, or the run offered on it as it is now), gives a package that passes; no
// run is offered on an export a run would refuse.
TEST(KestryRecheckNone, TheCarriersAreHeldToThePackagesOwnFrames) {
  const fs::path root = process_scratch_folder("recheck_none_own_frames");
  ASSERT_TRUE(kestry::testing::generate_export(
      root / "exported-again", "--frames 6 --photo-size 32 --cloud-points 500 > /dev/null"));
  struct Case {
    std::string what;
    std::function<void(const fs::path& exp)> change;
    std::string named;  // the frame only the changed Camera1 .PosC names
    bool run_offered;
  };
  const Case cases[] = {
      {"exported again with a frame more",
       [&](const fs::path& exp) {
         fs::remove_all(exp);
         copy_whole(root / "exported-again", exp);
       },
       "20250315_121549.300000",
       true},
      {"a row's photo name edited",
       [](const fs::path& exp) {
         const fs::path posc = exp / "Camera1/SITE_0315_Camera1.PosC";
         write_bytes(
             posc,
             replaced(read_bytes(posc), "\n20250315_121546.300000 ", "\n20250315_121546.300009 "));
       },
       "20250315_121546.300009",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = root / ("site-" + std::to_string(n++));
    ASSERT_TRUE(make_site(site));
    const fs::path exp = site / "export";
    const fs::path package = site / "package";
    copy_whole(exp, site / "as-read");
    c.change(exp);
    copy_whole(exp, site / "changed");
    // Exported again, the new frame's photo is there; the name given by hand names no photo.
    EXPECT_EQ(fs::exists(exp / "Camera1" / (c.named + ".jpg")), c.run_offered);

    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_EQ(text.find("manifest was changed"), std::string::npos) << text;
    EXPECT_EQ(text.find("records no reading"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.named + ".jpg"), std::string::npos) << text;
    EXPECT_NE(text.find((exp / "Camera1/SITE_0315_Camera1.PosC").string() +
                        ": the run read this file and it has changed since: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; its rows name 1 frame the run did not read, which no file of this "
                        "package names: " +
                        c.named + ";"),
              std::string::npos)
        << text;
    std::vector<std::string> commands = offered_commands(r.err);
    std::sort(commands.begin(), commands.end());
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    EXPECT_EQ(!commands.empty(), c.run_offered) << r.err;
    EXPECT_NE(text.find("put back the export as the run read it"), std::string::npos) << text;

    // The export put back as the run read it.
    fs::remove_all(exp);
    copy_whole(site / "as-read", exp);
    Ran after = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    // Each run offered, on the export as it was changed.
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      fs::remove_all(exp);
      copy_whole(site / "changed", exp);
      const Ran again = kestry::testing::follow_command(command, root);
      ASSERT_EQ(again.code, 0) << again.out << again.err;
      after = run_kestry("verify " + shell_quote(package.string()), root);
      EXPECT_EQ(after.code, 0) << after.out << after.err;
    }
  }
}

}  // namespace
