// `kestry verify` of a package hurt the ways users hurt one: each FAIL line's way on, followed
// exactly as printed (its copies made, what it says to put back put back, its command run through
// /bin/sh), gives back the first run's package, which the re-check then passes. The package made
// again is held to the first one file by file, and its manifest's run_options, height, masks,
// carriers and georeference to the first one's.

#include "base/shell_word.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the command-line cases are built as one unit, where the helpers of each file would meet.
namespace recheck_way_on {

namespace fs = std::filesystem;
using kestry::testing::expect_same_package;
using kestry::testing::camera1_photos;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::replaced;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;
using kestry::testing::write_bytes;

// Each FAIL line, with the lines of commands that stand below it, indented by four blanks.
std::vector<std::string> fail_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = err.find("  FAIL "); at != std::string::npos;
       at = err.find("  FAIL ", at + 1)) {
    std::size_t end = err.find('\n', at);
    while (end != std::string::npos && err.compare(end + 1, 4, "    ") == 0) {
      end = err.find('\n', end + 1);
    }
    lines.push_back(err.substr(at, end - at));
  }
  return lines;
}

// What a line's way on says to do, read from its words.
struct Way {
  // "copy A from X to Y" and "copy X again to Y", each as the shell command that does it.
  std::vector<std::string> copies;
  // The shell commands of "put back ... (ln -f A B)" and "(cp A B)", and those that stand one to
  // a line below the line, as printed.
  std::vector<std::string> steps;
  bool puts_back = false;  // "put back ..."
  std::string command;     // the kestry prep command, when it offers one
  fs::path out;            // the folder that command writes
};

Way way_of(const std::string& line) {
  Way way;
  static const std::regex files(
      R"(copy ([^ ;,]+(?:, [^ ;,]+)*(?: and [^ ;,]+)?) from ([^ ;,]+) to ([^ ;,]+))");
  static const std::regex folder(R"(copy ([^ ;,]+) again to ([^ ;,]+))");
  for (std::sregex_iterator it(line.begin(), line.end(), files), end; it != end; ++it) {
    const std::string from = (*it)[2], to = (*it)[3];
    std::string listed = (*it)[1];
    listed = std::regex_replace(listed, std::regex(" and |, "), " ");
    std::istringstream names(listed);
    for (std::string name; names >> name;) {
      way.copies.push_back("mkdir -p " + shell_quote(fs::path(to + "/" + name).parent_path()) +
                           " && cp -a " + shell_quote(from + "/" + name) + " " +
                           shell_quote(to + "/" + name));
    }
  }
  for (std::sregex_iterator it(line.begin(), line.end(), folder), end; it != end; ++it) {
    const std::string from = (*it)[1], to = (*it)[2];
    way.copies.push_back("rm -rf " + shell_quote(to) + " && cp -a " + shell_quote(from) + " " +
                         shell_quote(to));
  }
  way.puts_back = line.find("put back ") != std::string::npos;
  for (const std::string step : {" (ln ", " (cp "}) {
    for (std::size_t at = line.find(step); at != std::string::npos; at = line.find(step, at + 1)) {
      way.steps.push_back(kestry::testing::offered_command(line, at + 2));
    }
  }
  for (std::size_t at = line.find("\n    "); at != std::string::npos;
       at = line.find("\n    ", at + 1)) {
    way.steps.push_back(line.substr(at + 5, line.find('\n', at + 1) - at - 5));
  }
  for (const std::string offer : {"with the first run's options, into this package's folder: ",
                                  "on it as it is now, into this package's folder: "}) {
    if (const std::size_t at = line.find(offer); at != std::string::npos) {
      way.command = kestry::testing::offered_command(line, at + offer.size());
    }
  }
  static const std::regex fresh(R"(, into a fresh folder, ([^ :]+): )");
  std::smatch m;
  if (std::regex_search(line, m, fresh)) {
    way.out = m[1].str();
    way.command = kestry::testing::offered_command(line, m.position(0) + m.length(0));
  }
  return way;
}

struct Site {
  fs::path root, exp, raw, package, first;
};

// A class-B export (a local frame) with its raw capture, and the package a run made of it with
// --raw, which turns its heights orthometric by the capture's geoid separation: a run without
// --raw, or with other choices, makes another package.
// `out_typed_in_site`: the run started in the site folder with `--out package`, the export
// named in full, as a user who works in the site folder types it.
Site make_site(const fs::path& root, const std::string& images, bool out_typed_in_site = false) {
  Site s{root,
         root / "site" / "export",
         root / "site" / "raw",
         root / "site" / "package",
         root / "first-package"};
  EXPECT_TRUE(kestry::testing::generate_export(
      s.exp,
      "--scenario local --frames 5 --photo-size 32 --cloud-points 500 --raw " +
          shell_quote(s.raw.string()) + " > /dev/null"));
  const std::string out = out_typed_in_site ? "package" : shell_quote(s.package.string());
  const Ran prep = run_kestry("prep " + shell_quote(s.exp.string()) + " --out " + out + " --raw " +
                                  shell_quote(s.raw.string()) +
                                  " --for metashape,gis,pix4d --masks static --images " + images,
                              root,
                              {.folder = out_typed_in_site ? root / "site" : fs::path()});
  EXPECT_EQ(prep.code, 0) << prep.out << prep.err;
  EXPECT_EQ(
      std::system(("cp -a " + shell_quote(s.package.string()) + " " + shell_quote(s.first.string()))
                      .c_str()),
      0);
  return s;
}

fs::path first_photo(const fs::path& package) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(package / "images")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos.empty() ? fs::path() : photos.front();
}

void append_a_fix(const fs::path& gga) {
  write_bytes(gga,
              read_bytes(gga) + "$GPGGA,120959.00,0000.0,N,00000.0,E,4,12,0.8,9.0,M,-1.0,M,,*00\n");
}

// A package file a user saved again: a package CSV opened in a spreadsheet and saved (line ends
// CRLF), a package photo saved again by an image program. The first run's command, offered into
// a fresh folder since the package's own holds the changed file, makes the first run's package.
TEST(KestryRecheckWayOn, AFileSavedAgainIsMadeAgainIntoAFreshFolder) {
  struct Case {
    std::string what;
    std::string images;
    std::function<void(const fs::path&)> save_again;
    std::string line_start;  // the FAIL line whose way is followed
  };
  const Case cases[] = {
      {"frames.csv saved by a spreadsheet, --images none",
       "none",
       [](const fs::path& p) {
         write_bytes(p / "frames.csv", replaced(read_bytes(p / "frames.csv"), "\n", "\r\n"));
       },
       "  FAIL frames.csv: the file is not the one the run wrote"},
      {"frames.csv saved by a spreadsheet, --images copy",
       "copy",
       [](const fs::path& p) {
         write_bytes(p / "frames.csv", replaced(read_bytes(p / "frames.csv"), "\n", "\r\n"));
       },
       "  FAIL frames.csv: the file is not the one the run wrote"},
      {"a package photo saved again, --images copy",
       "copy",
       [](const fs::path& p) {
         const fs::path photo = first_photo(p);
         ASSERT_FALSE(photo.empty());
         write_bytes(photo, read_bytes(photo) + std::string("\0\0", 2));
       },
       "  FAIL images/*.jpg (against the manifest): C1_"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = process_scratch_folder("recheck_way_on_saved") / std::to_string(n++);
    const Site s = make_site(root, c.images);
    c.save_again(s.package);

    const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::string line;
    for (const std::string& l : fail_lines(r.err)) {
      if (l.starts_with(c.line_start) && !way_of(l).command.empty()) line = l;
    }
    ASSERT_FALSE(line.empty()) << r.err;
    // The package lies where its run wrote it: no line sends the user there for a copy of it.
    std::string lowered = r.out + r.err;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char ch) {
      return static_cast<char>(std::tolower(ch));
    });
    EXPECT_EQ(lowered.find("the package again from where the run wrote it"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(lowered.find("where that copy is gone"), std::string::npos) << r.out << r.err;
    const Way way = way_of(line);
    // The package's own folder holds the changed file: the command names a fresh folder.
    EXPECT_EQ(way.out, fs::path(s.package.string() + "-again")) << line;
    EXPECT_EQ(way.command,
              "kestry prep " + kestry::quote_shell_word(s.exp.string()) + " --out " +
                  kestry::quote_shell_word(way.out.string()) +
                  " --for metashape,gis,pix4d --images " + c.images + " --masks static --raw " +
                  kestry::quote_shell_word(s.raw.string()))
        << line;
    EXPECT_TRUE(way.copies.empty() && !way.puts_back) << line;

    const Ran again = kestry::testing::follow_command(way.command, root);
    ASSERT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(way.out.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    expect_same_package(s.first, way.out, s.package, way.out);
  }
}

// A site folder copied whole, the original intact, a file of the copy changed or lost: each
// line's way on copies what the copy lacks from the original, named, and offers no run that
// would take the copy as it is. Each line's way, followed on its own, mends the copy, and its
// package passes as the first run made it.
TEST(KestryRecheckWayOn, ACopiedSiteIsMendedFromTheOriginal) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> damage;  // given the copied site
  };
  const Case cases[] = {
      {"the copy's rtk.gga changed",
       [](const fs::path& copy) { append_a_fix(copy / "raw" / "GPS" / "Rtk" / "rtk.gga"); }},
      {"the copy's Camera1/ lost",
       [](const fs::path& copy) { fs::remove_all(copy / "export" / "Camera1"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = process_scratch_folder("recheck_way_on_copied") / std::to_string(n++);
    const Site s = make_site(root, "copy");
    const fs::path copy = root / "copy";
    const fs::path damaged = root / "damaged";
    ASSERT_EQ(std::system(("cp -a " + shell_quote((root / "site").string()) + " " +
                           shell_quote(copy.string()))
                              .c_str()),
              0);
    c.damage(copy);
    ASSERT_EQ(
        std::system(
            ("cp -a " + shell_quote(copy.string()) + " " + shell_quote(damaged.string())).c_str()),
        0);

    const Ran r = run_kestry("verify " + shell_quote((copy / "package").string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::vector<std::string> lines = fail_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const Way way = way_of(line);
      ASSERT_FALSE(way.copies.empty()) << "no copy from the original is offered";
      EXPECT_TRUE(way.command.empty()) << "a run that takes the copy as it is is offered";
      EXPECT_NE(line.find(" " + (root / "site").string() + "/"), std::string::npos)
          << "the original is not named";
      for (const std::string& step : way.copies) {
        ASSERT_EQ(kestry::testing::follow_command(step, root).code, 0) << step;
      }
      const Ran after = run_kestry("verify " + shell_quote((copy / "package").string()), root);
      EXPECT_EQ(after.code, 0) << after.out << after.err;
      expect_same_package(s.first, copy / "package", copy / "package", copy / "package");
      // The next line's way is followed on the copy as it was damaged.
      ASSERT_EQ(std::system(("rm -rf " + shell_quote(copy.string()) + " && cp -a " +
                             shell_quote(damaged.string()) + " " + shell_quote(copy.string()))
                                .c_str()),
                0);
    }
  }
}

// A photo of the package lost while the raw capture changed where the run read it: the first
// run's command reads that capture, so the lost photo's way on puts the capture back first,
// naming its file; followed so, the first run's package comes back, heights and all.
TEST(KestryRecheckWayOn, ALostPhotoIsMadeAgainOnlyOnceTheCaptureIsPutBack) {
  const fs::path root = process_scratch_folder("recheck_way_on_lost");
  const Site s = make_site(root, "copy");
  const fs::path gga = s.raw / "GPS" / "Rtk" / "rtk.gga";
  const std::string as_read = read_bytes(gga);
  const fs::path photo = first_photo(s.package);
  ASSERT_FALSE(photo.empty());
  fs::remove(photo);
  append_a_fix(gga);

  const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  std::string line;
  for (const std::string& l : fail_lines(r.err)) {
    if (l.find(photo.filename().string() + ": the manifest records this image and the package "
                                           "does not hold it") != std::string::npos) {
      line = l;
    }
  }
  ASSERT_FALSE(line.empty()) << r.err;
  const Way way = way_of(line);
  ASSERT_FALSE(way.command.empty()) << line;
  EXPECT_TRUE(way.out.empty()) << "the package's folder takes the run: " << line;
  EXPECT_NE(line.find("first put back GPS/Rtk/rtk.gga in " + s.raw.string() +
                      " as the run read it, then run kestry prep again with the first run's "
                      "options"),
            std::string::npos)
      << line;
  // As the words say: the capture's rtk.gga put back as the run read it, then the command.
  write_bytes(gga, as_read);
  const Ran again = kestry::testing::follow_command(way.command, root);
  ASSERT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
  const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  expect_same_package(s.first, s.package, s.package, s.package);
}

// A package file a user replaced by a link to a file elsewhere: the re-check reads nothing
// outside the package, and every line on the link offers the same way on: put back the file the
// run wrote, or, where that file is lost, the first run's command into a fresh folder, since the
// link stays in the package's own. Each way, followed as printed, gives back the first run's
// package.
TEST(KestryRecheckWayOn, ALinkOutOfThePackageIsPutBackOrMadeAgain) {
  const fs::path root = process_scratch_folder("recheck_way_on_link_out");
  const Site s = make_site(root, "none");
  const fs::path outside = root / "outside" / "frames.csv";
  const auto link_out = [&] {
    fs::create_directories(outside.parent_path());
    fs::copy_file(s.first / "frames.csv", outside, fs::copy_options::overwrite_existing);
    fs::remove(s.package / "frames.csv");
    fs::create_symlink(outside, s.package / "frames.csv");
  };
  link_out();

  const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  std::vector<std::string> on_the_link;
  for (const std::string& line : fail_lines(r.err)) {
    if (line.find("is a link that leads out of the package") != std::string::npos) {
      on_the_link.push_back(line);
    }
  }
  ASSERT_FALSE(on_the_link.empty()) << r.err;
  const std::string fresh = s.package.string() + "-again";
  for (const std::string& line : on_the_link) {
    SCOPED_TRACE(line);
    EXPECT_NE(line.find("; put back the file the run wrote in place of the link, or, where that "
                        "file is lost, run kestry prep again with the first run's options, into "
                        "a fresh folder, " +
                        fresh + ": kestry prep "),
              std::string::npos);
    const Way way = way_of(line);
    EXPECT_EQ(way.out, fs::path(fresh));
    EXPECT_EQ(way.command, way_of(on_the_link.front()).command) << "one way on for one link";
  }

  // Put back: the link gives way to the file the run wrote.
  fs::remove(s.package / "frames.csv");
  fs::copy_file(s.first / "frames.csv", s.package / "frames.csv");
  const Ran put_back = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(put_back.code, 0) << put_back.out << put_back.err;

  // Or, that file lost, the command as printed.
  link_out();
  const Way way = way_of(on_the_link.front());
  const Ran again = kestry::testing::follow_command(way.command, root);
  ASSERT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
  const Ran after = run_kestry("verify " + shell_quote(way.out.string()), root);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  expect_same_package(s.first, way.out, s.package, way.out);
}

// An image program's save: a new file in the photo's place, its pixel stream another.
void save_photo_again(const fs::path& photo) {
  const std::string bytes = read_bytes(photo);
  fs::remove(photo);
  write_bytes(photo, bytes + std::string("\0\0", 2));
}

void copy_whole(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(
      std::system(("cp -a " + shell_quote(from.string()) + " " + shell_quote(to.string())).c_str()),
      0);
}

// A site folder copied whole, the original kept as the run left it, and a photo of the copy's
// export saved again or lost: every line's way on takes the photo from a place that still holds
// it as the run read it (the original, or, tagged in place, the package's own image, the same
// file the run left), and none offers a run that would take the copy as it is. Done as said, the
// copy's package passes with the first run's photos.
TEST(KestryRecheckWayOn, ACopiedSitesPhotoIsTakenFromWhereItIsIntact) {
  struct Case {
    std::string images;
    bool lost;  // else saved again
  };
  const Case cases[] = {
      {"copy", false},
      {"copy", true},
      {"link", false},
      {"link", true},
      {"in-place", false},
      {"in-place", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images + (c.lost ? ", the copy's photo lost" : ", the copy's photo saved"));
    const fs::path root = process_scratch_folder("recheck_way_on_photo") / std::to_string(n++);
    const Site s = make_site(root, c.images);
    const fs::path copy = root / "copy";
    copy_whole(root / "site", copy);
    const std::vector<fs::path> photos = camera1_photos(copy / "export");
    ASSERT_FALSE(photos.empty());
    if (c.lost) {
      fs::remove(photos.front());
    } else {
      save_photo_again(photos.front());
    }

    const Ran r = run_kestry("verify " + shell_quote((copy / "package").string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::vector<std::string> lines = fail_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    std::vector<std::string> steps;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const Way way = way_of(line);
      EXPECT_TRUE(way.command.empty()) << "a run that takes the copy as it is is offered";
      if (c.images == "in-place") {
        // The package's image is the photo the run tagged: linked back, the two are one file.
        ASSERT_FALSE(way.steps.empty()) << "no step puts the photo back";
      } else {
        ASSERT_FALSE(way.copies.empty()) << "no copy from the original is offered";
        EXPECT_NE(line.find(" " + (root / "site").string() + "/"), std::string::npos)
            << "the original is not named";
      }
      steps.insert(steps.end(), way.copies.begin(), way.copies.end());
      steps.insert(steps.end(), way.steps.begin(), way.steps.end());
    }
    for (const std::string& step : steps) {
      ASSERT_EQ(kestry::testing::follow_command(step, root).code, 0) << step;
    }
    const Ran after = run_kestry("verify " + shell_quote((copy / "package").string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    expect_same_package(s.first, copy / "package", copy / "package", copy / "package");
  }
}

// An export photo saved again where the run read it, and the package's frames.csv saved by a
// spreadsheet: the first run's command would read that photo as it is now, so every line that
// offers it puts the photo back first, naming it. Done as said, the run makes the first run's
// package, photos and all.
TEST(KestryRecheckWayOn, AChangedExportPhotoIsPutBackBeforeTheFirstRunsCommand) {
  int n = 0;
  for (const std::string images : {"none", "copy"}) {
    SCOPED_TRACE(images);
    const fs::path root = process_scratch_folder("recheck_way_on_put_back") / std::to_string(n++);
    const Site s = make_site(root, images);
    const fs::path photo = camera1_photos(s.exp).front();
    const std::string as_read = read_bytes(photo);
    save_photo_again(photo);
    write_bytes(s.package / "frames.csv",
                replaced(read_bytes(s.package / "frames.csv"), "\n", "\r\n"));

    const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string put_back =
        "first put back Camera1/" + photo.filename().string() + " in " + s.exp.string() +
        " as the run read it, then run kestry prep again with the first run's options";
    std::string frames_line;
    int offering = 0;
    for (const std::string& line : fail_lines(r.err)) {
      if (line.find("with the first run's options") == std::string::npos) continue;
      ++offering;
      EXPECT_NE(line.find(put_back), std::string::npos) << line;
      if (line.starts_with("  FAIL frames.csv: ")) frames_line = line;
    }
    EXPECT_GT(offering, 0) << r.err;
    ASSERT_FALSE(frames_line.empty()) << r.err;
    const Way way = way_of(frames_line);
    ASSERT_FALSE(way.command.empty()) << frames_line;
    // As the words say: the photo put back as the run read it, then the command.
    write_bytes(photo, as_read);
    const Ran again = kestry::testing::follow_command(way.command, root);
    ASSERT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(way.out.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    expect_same_package(s.first, way.out, s.package, way.out);
  }
}

// An in-place package in a folder whose name holds blanks, a '$' and a ';', a photo's tags
// rewritten by another program, which saved it as a new file: the step that links the package's
// image back is printed as the shell reads it, and, pasted into /bin/sh as printed, it puts the
// photo back; the package then passes.
TEST(KestryRecheckWayOn, AnInPlaceStepRunsAsPrintedInAFolderWithBlanks) {
  const fs::path root = process_scratch_folder("recheck_way_on_blanks") / "Field Day 3 $HOME; x";
  const Site s = make_site(root, "in-place");
  const fs::path photo = camera1_photos(s.exp).front();
  ASSERT_EQ(kestry::testing::run_command(
                "exiftool -q -overwrite_original -Make=Other " + shell_quote(photo.string()), root)
                .code,
            0);

  const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  std::vector<std::string> steps;
  for (const std::string& line : fail_lines(r.err)) {
    for (const std::string& step : way_of(line).steps) steps.push_back(step);
  }
  ASSERT_EQ(steps.size(), 1u) << r.err;
  EXPECT_TRUE(steps.front().starts_with("ln -f '" + s.package.string())) << steps.front();
  const Ran followed = kestry::testing::follow_command(steps.front(), root);
  ASSERT_EQ(followed.code, 0) << steps.front() << "\n" << followed.out << followed.err;
  const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  expect_same_package(s.first, s.package, s.package, s.package);
}

// An in-place package zipped and unzipped where it lies: its photos are files of their own now,
// with the bytes the run left. It lies where its run wrote it, so its way on is there: the steps
// that link each back to the export's photo, which, followed as printed through /bin/sh, give
// the first run's package back, and no way names a folder to go to. So it is whether --out was
// typed in full or from the site folder.
TEST(KestryRecheckWayOn, AnInPlacePackageUnzippedWhereItLiesIsLinkedBack) {
  for (const bool out_typed_in_site : {false, true}) {
    SCOPED_TRACE(out_typed_in_site ? "--out typed in the site folder" : "--out typed in full");
    const fs::path root = process_scratch_folder(out_typed_in_site ? "recheck_way_on_unzipped_rel"
                                                                   : "recheck_way_on_unzipped");
    const Site s = make_site(root, "in-place", out_typed_in_site);
    const fs::path site = s.package.parent_path();
    ASSERT_EQ(kestry::testing::run_command("cd " + shell_quote(site.string()) +
                                               " && zip -qr ../package.zip package && rm -rf "
                                               "package && unzip -q ../package.zip",
                                           root)
                  .code,
              0);
    ASSERT_NE(fs::hard_link_count(first_photo(s.package)), 2u);

    const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("Re-check the package where the run wrote it"), std::string::npos) << r.err;
    std::vector<std::string> steps;
    for (const std::string& line : fail_lines(r.err)) {
      const Way way = way_of(line);
      EXPECT_TRUE(way.command.empty()) << line;
      for (const std::string& step : way.steps) {
        // "(cp -a, tar and rsync -H keep the links ...)" is advice, no step.
        if (step.starts_with("ln -f ")) steps.push_back(step);
      }
    }
    ASSERT_EQ(steps.size(), 10u) << r.err;
    for (const std::string& step : steps) {
      const Ran followed = kestry::testing::follow_command(step, root);
      ASSERT_EQ(followed.code, 0) << step << "\n" << followed.out << followed.err;
    }
    EXPECT_EQ(fs::hard_link_count(first_photo(s.package)), 2u);
    const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    expect_same_package(s.first, s.package, s.package, s.package);
  }
}

// A table's rows, each cut at blanks and tabs into its fields.
std::vector<std::vector<std::string>> table_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    rows.push_back(std::move(f));
  }
  return rows;
}

// A number's text moved on by `by`, at its own decimals.
std::string moved_text(const std::string& text, double by) {
  const std::size_t point = text.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  char moved[64];
  std::snprintf(moved, sizeof moved, "%.*f", decimals, std::stod(text) + by);
  return moved;
}

// Row `row` (0 is the header) of a table, field `field` moved on by `by`; every other byte kept.
void move_field(const fs::path& file, std::size_t row, std::size_t field, double by) {
  std::string text = read_bytes(file);
  std::size_t at = 0;
  for (std::size_t i = 0; i < row; ++i) at = text.find('\n', at) + 1;
  for (std::size_t i = 0; i < field; ++i) {
    at = text.find_first_of(" \t", at);
    at = text.find_first_not_of(" \t", at);
  }
  const std::size_t end = text.find_first_of(" \t\r\n", at);
  text.replace(at, end - at, moved_text(text.substr(at, end - at), by));
  write_bytes(file, text);
}

// A file written again shorter, as a copy that stopped in it leaves it: a new file of its first
// `keep` bytes (a package that links the export's file keeps the whole one).
void cut_short(const fs::path& file, std::size_t keep) {
  const std::string bytes = read_bytes(file);
  fs::remove(file);
  write_bytes(file, bytes.substr(0, keep));
}

void copy_over(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(std::system(("rm -rf " + shell_quote(to.string()) + " && cp -a " +
                         shell_quote(from.string()) + " " + shell_quote(to.string()))
                            .c_str()),
            0);
}

// The export's cloud cut short (a copy that stopped in it, written over in place or as a new
// file) and one of its photos saved again: where the package holds the cloud the run read byte
// for byte (its own copy, or the export's file under a second name that the cut-short copy did
// not write through), the cloud's line puts it back by the command that copies it back from the
// package; where the package's cloud was cut with it, no such command is printed. Followed as
// printed through /bin/sh, with the photo put back as its line says, the package passes as the
// first run made it.
TEST(KestryRecheckWayOn, AChangedCloudIsCopiedBackFromThePackagesOwnCopy) {
  struct Case {
    std::string what;
    std::string images;
    bool new_file;     // the cut-short cloud is a new file, else the old one written over
    bool copied_back;  // the package still holds the cloud the run read
  };
  const Case cases[] = {
      {"copy: cut in place", "copy", false, true},
      {"copy: a cut-short copy in its place", "copy", true, true},
      {"none: a cut-short copy in its place", "none", true, true},
      {"none: cut in place, the package's linked cloud with it", "none", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = process_scratch_folder("recheck_way_on_cloud") / std::to_string(n++);
    const Site s = make_site(root, c.images);
    const fs::path cloud = s.exp / "Scanner1" / "SITE_0315.las";
    const std::string as_read = read_bytes(cloud);
    if (c.new_file) {
      fs::remove(cloud);
      write_bytes(cloud, as_read.substr(0, as_read.size() / 2));
    } else {
      fs::resize_file(cloud, as_read.size() / 2);
    }
    const fs::path photo = camera1_photos(s.exp).front();
    const std::string photo_as_read = read_bytes(photo);
    save_photo_again(photo);

    const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string copy_back =
        "cp " + kestry::quote_shell_word((s.package / "surface/SITE_0315_Scanner1.las").string()) +
        " " + kestry::quote_shell_word(cloud.string());
    std::vector<std::string> steps;
    bool cloud_line = false;
    for (const std::string& line : fail_lines(r.err)) {
      const Way way = way_of(line);
      if (line.starts_with("  FAIL " + cloud.string() + ": ")) {
        cloud_line = true;
        EXPECT_EQ(way.steps,
                  c.copied_back ? std::vector<std::string>{copy_back} : std::vector<std::string>{})
            << line;
      } else {
        EXPECT_EQ(line.find(" (cp "), std::string::npos) << line;
      }
      steps.insert(steps.end(), way.steps.begin(), way.steps.end());
    }
    EXPECT_TRUE(cloud_line) << r.err;
    // As printed, through /bin/sh; the photo, and a cloud the package lost with the export's,
    // put back as the run read them, as their lines say.
    for (const std::string& step : steps) {
      const Ran followed = kestry::testing::follow_command(step, root);
      ASSERT_EQ(followed.code, 0) << step << "\n" << followed.out << followed.err;
    }
    if (!c.copied_back) write_bytes(cloud, as_read);
    write_bytes(photo, photo_as_read);
    EXPECT_EQ(read_bytes(cloud), as_read);
    const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    expect_same_package(s.first, s.package, s.package, s.package);
  }
}

// The export's .PosL opened in a spreadsheet and saved: its numbers without their trailing zeros,
// its lines ended CRLF. That is one cause, said on one line, which says the trajectory the run
// wrote from it differs from it by that change alone, with no line of its own for any sample.
// Each way it prints, followed, gives a package that passes: the .PosL put back as the run read
// it, or the run on the export as it is now, as printed, through /bin/sh.
TEST(KestryRecheckWayOn, ASpreadsheetSavedPosLIsOneLineWithTheTrajectory) {
  const fs::path root = process_scratch_folder("recheck_way_on_posl");
  const Site s = make_site(root, "copy");
  const fs::path posl = s.exp / "Scanner1" / "SITE_0315_Scanner1.PosL";
  const std::string as_read = read_bytes(posl);
  std::string saved;
  std::size_t dropped = 0;  // numbers that lost a trailing zero
  {
    std::istringstream lines(as_read);
    std::string line;
    std::getline(lines, line);
    saved = line + "\r\n";
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string row;
      for (std::string field; fields >> field;) {
        if (field.find('.') != std::string::npos && field.ends_with('0')) {
          field.erase(field.find_last_not_of('0') + 1);
          if (field.ends_with('.')) field.pop_back();
          ++dropped;
        }
        row += (row.empty() ? "" : " ") + field;
      }
      saved += row + "\r\n";
    }
  }
  ASSERT_GT(dropped, 0u);
  write_bytes(posl, saved);
  copy_whole(root / "site", root / "saved-site");

  const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::vector<std::string> lines = fail_lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  const std::string& line = lines.front();
  EXPECT_TRUE(line.starts_with("  FAIL " + posl.string() + ": the run read this file and it has "
                                                           "changed since"))
      << line;
  EXPECT_NE(line.find("; surface/trajectory.txt, which the run wrote from this .PosL, differs "
                      "from it by that change alone, not by a fault of its own; "),
            std::string::npos)
      << line;
  EXPECT_EQ(r.err.find("FAIL surface/trajectory.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("FAILED: verification failed: " + posl.string()), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(" more failure"), std::string::npos) << r.out;

  // Put back as the run read it.
  write_bytes(posl, as_read);
  const Ran put_back = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(put_back.code, 0) << put_back.out << put_back.err;
  expect_same_package(s.first, s.package, s.package, s.package);

  // Or, on the site as it was saved, the run on it as it is now, as printed.
  ASSERT_EQ(std::system(("rm -rf " + shell_quote((root / "site").string())).c_str()), 0);
  copy_whole(root / "saved-site", root / "site");
  const Way way = way_of(line);
  ASSERT_FALSE(way.command.empty()) << line;
  const Ran again = kestry::testing::follow_command(way.command, root);
  ASSERT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
  const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  // The trajectory carries the .PosL's digits as they are now: the first sample's GPSTime as
  // the spreadsheet saved it.
  const std::size_t row = saved.find('\n') + 1;
  const std::string first_time = saved.substr(row, saved.find(' ', row) - row);
  EXPECT_TRUE(read_bytes(s.package / "surface/trajectory.txt").starts_with(first_time + " "))
      << first_time;
}

// An in-place package of 48 photos whose export's photos were each put back file by file, so
// that every hard link the run made is broken: from a copy made before the run (the photos have
// lost the tags the run wrote) or from one made after it. However many photos, one line counts
// them and every step that links each back stands below it, one to a line, none cut off to a
// later round; followed as printed through /bin/sh, the package passes at once.
TEST(KestryRecheckWayOn, AnInPlaceExportPutBackFileByFileIsLinkedBackInOneRound) {
  for (const bool before_the_run : {true, false}) {
    SCOPED_TRACE(before_the_run ? "from a copy made before the run" : "from one made after it");
    const fs::path root =
        process_scratch_folder("recheck_way_on_file_by_file") / (before_the_run ? "0" : "1");
    const fs::path exp = root / "export";
    const fs::path copy = root / "export-copy";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 24 --photo-size 32 --cloud-points 500 > /dev/null"));
    if (before_the_run) copy_whole(exp, copy);
    const fs::path package = root / "package";
    const Ran prep = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                    shell_quote(package.string()) +
                                    " --for metashape --masks none --images in-place",
                                root);
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    if (!before_the_run) copy_whole(exp, copy);
    std::vector<fs::path> photos;
    for (const char* camera : {"Camera1", "Camera2"}) {
      for (const auto& entry : fs::directory_iterator(exp / camera)) {
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
      }
    }
    ASSERT_EQ(photos.size(), 48u);
    for (const fs::path& photo : photos) {
      fs::remove(photo);
      fs::copy_file(copy / photo.lexically_relative(exp), photo);
    }

    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("more of the same"), std::string::npos) << r.err;
    std::vector<std::string> steps;
    std::size_t lines_with_steps = 0;
    for (const std::string& line : fail_lines(r.err)) {
      std::size_t here = 0;
      for (const std::string& step : way_of(line).steps) {
        if (!step.starts_with("ln -f ")) continue;
        steps.push_back(step);
        ++here;
      }
      if (here > 0) {
        ++lines_with_steps;
        EXPECT_NE(line.find("48 photos of this package"), std::string::npos) << line;
        EXPECT_NE(line.find(", by the 48 commands below, one to a line"), std::string::npos)
            << line;
      }
    }
    EXPECT_EQ(lines_with_steps, 1u) << r.err;
    ASSERT_EQ(steps.size(), 48u) << r.err;
    std::string script;
    for (const std::string& step : steps) script += step + "\n";
    write_bytes(root / "steps.sh", script);
    const Ran followed =
        kestry::testing::run_command("/bin/sh " + shell_quote((root / "steps.sh").string()), root);
    ASSERT_EQ(followed.code, 0) << script << followed.err;
    const Ran after = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    for (const fs::path& photo : photos) {
      EXPECT_TRUE(fs::equivalent(photo, package / "images" /
                                            ((photo.parent_path().filename() == "Camera1"
                                                  ? "C1_"
                                                  : "C2_") +
                                             photo.filename().string())))
          << photo;
    }
  }
}

// The export changed after its package was written in ways a run on it as it is now refuses or
// fails on. The re-check asks the run's own reading before it offers such a run: where it
// refuses, no run is offered, and the reason is the run's own last line, which the test holds to
// the run made as the way would have offered it. Every way printed, followed as printed through
// /bin/sh from a copy of the folders as the re-check left them, gives a package that passes: an
// offered command ends in PASS, and what the way says to put back, put back, leaves the first
// run's package passing, byte for byte as it was.
TEST(KestryRecheckWayOn, ARunOnTheExportAsItIsNowIsOfferedOnlyWhereTheRunTakesIt) {
  const fs::path c1 = fs::path("Camera1") / "SITE_0315_Camera1.PosC";
  const fs::path m1 = fs::path("Camera1") / "Metashape.txt";
  struct Case {
    std::string what;
    std::string images;
    std::function<void(const fs::path& exp)> change;
    bool offered_before;  // a run on it as it is now would be offered but for the run's reading
  };
  const auto every_row_moved = [](const fs::path& exp) {
    for (const char* camera : {"Camera1", "Camera2"}) {
      const fs::path posc = exp / camera / (std::string("SITE_0315_") + camera + ".PosC");
      const std::size_t rows = table_rows(read_bytes(posc)).size();
      for (std::size_t row = 1; row < rows; ++row) move_field(posc, row, 2, 0.02);
    }
  };
  const Case cases[] = {
      {"every .PosC row moved 2 cm east by hand, --images copy", "copy", every_row_moved, true},
      {"every .PosC row moved 2 cm east by hand, --images none", "none", every_row_moved, true},
      {"the cloud cut short, --images copy",
       "copy",
       [](const fs::path& exp) {
         const fs::path cloud = exp / "Scanner1" / "SITE_0315.las";
         cut_short(cloud, fs::file_size(cloud) / 2);
       },
       true},
      {"the cloud cut short, --images none",
       "none",
       [](const fs::path& exp) {
         const fs::path cloud = exp / "Scanner1" / "SITE_0315.las";
         cut_short(cloud, fs::file_size(cloud) / 2);
       },
       true},
      {"the .PosL cut mid-row",
       "none",
       [](const fs::path& exp) {
         const fs::path posl = exp / "Scanner1" / "SITE_0315_Scanner1.PosL";
         const std::string text = read_bytes(posl);
         const std::size_t row = text.find('\n', text.size() / 2) + 1;
         cut_short(posl, text.find(' ', text.find(' ', row) + 1));
       },
       false},
      {"Metashape.txt saved tab-separated, its header too",
       "none",
       [&](const fs::path& exp) {
         write_bytes(exp / m1, replaced(read_bytes(exp / m1), " ", "\t"));
       },
       true},
      {"Metashape.txt saved without its header",
       "none",
       [&](const fs::path& exp) {
         const std::string text = read_bytes(exp / m1);
         write_bytes(exp / m1, text.substr(text.find('\n') + 1));
       },
       true},
      {"one station moved 5 m east, its Metashape.txt row with it",
       "none",
       [&](const fs::path& exp) {
         move_field(exp / c1, 3, 2, 5.0);
         move_field(exp / m1, 3, 1, 5.0);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = process_scratch_folder("recheck_way_on_as_now") / std::to_string(n++);
    const Site s = make_site(root, c.images);
    const fs::path site = root / "site";
    const fs::path as_read = root / "export-as-read";
    const fs::path as_left = root / "site-as-left";
    copy_over(s.exp, as_read);
    c.change(s.exp);
    copy_over(site, as_left);
    const auto before = kestry::testing::everything_in(s.package);

    const Ran r = run_kestry("verify " + shell_quote(s.package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(kestry::testing::everything_in(s.package), before);
    const std::vector<std::string> lines = fail_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    int withheld = 0;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      copy_over(as_left, site);
      const Way way = way_of(line);
      const std::string no_run = "no run on it as it is now is offered: kestry prep ends ";
      if (const std::size_t at = line.find(no_run); at != std::string::npos) {
        ++withheld;
        EXPECT_TRUE(way.command.empty());
        // The run the way would have offered, made: its own last line is the reason given.
        const std::string reason =
            line.substr(at + no_run.size(), line.find('\n', at) - at - no_run.size());
        const fs::path out = root / ("as-now-" + std::to_string(withheld));
        const Ran run = kestry::testing::follow_command(
            "kestry prep " + shell_quote(s.exp.string()) + " --out " + shell_quote(out.string()) +
                " --for metashape,gis,pix4d --masks static --images " + c.images + " --raw " +
                shell_quote(s.raw.string()),
            root);
        EXPECT_NE(run.code, 0) << run.out << run.err;
        const std::string own_check = "FAILED, its own check failing the package it writes: ";
        if (reason.starts_with(own_check)) {
          EXPECT_NE(run.out.find(reason.substr(own_check.size())), std::string::npos)
              << reason << "\n"
              << run.out;
        } else {
          EXPECT_EQ(run.out.substr(0, run.out.find('\n')), reason);
        }
        copy_over(as_left, site);
      }
      if (!way.command.empty()) {
        // Followed as printed: what it copies, what it puts back first, its steps, then its
        // command. A run on the export as it is now is the other choice to putting it back,
        // and reads it as the re-check found it.
        const bool as_now =
            line.find("run kestry prep again on it as it is now") != std::string::npos;
        for (const std::string& step : way.copies) {
          ASSERT_EQ(kestry::testing::follow_command(step, root).code, 0) << step;
        }
        if (way.puts_back && !as_now) copy_over(as_read, s.exp);
        for (const std::string& step : way.steps) {
          ASSERT_EQ(kestry::testing::follow_command(step, root).code, 0) << step;
        }
        const Ran again = kestry::testing::follow_command(way.command, root);
        EXPECT_EQ(again.code, 0) << way.command << "\n" << again.out << again.err;
        const fs::path made = way.out.empty() ? s.package : way.out;
        const Ran after = run_kestry("verify " + shell_quote(made.string()), root);
        EXPECT_EQ(after.code, 0) << after.out << after.err;
        if (!as_now) continue;
        copy_over(as_left, site);
      }
      // As the words say: what the run read put back as it read it.
      ASSERT_TRUE(way.puts_back);
      copy_over(as_read, s.exp);
      for (const std::string& step : way.steps) {
        ASSERT_EQ(kestry::testing::follow_command(step, root).code, 0) << step;
      }
      const Ran after = run_kestry("verify " + shell_quote(s.package.string()), root);
      EXPECT_EQ(after.code, 0) << after.out << after.err;
      EXPECT_EQ(kestry::testing::everything_in(s.package), before);
    }
    if (c.offered_before) {
      EXPECT_GT(withheld, 0) << r.err;
    }
  }
}

}  // namespace recheck_way_on
