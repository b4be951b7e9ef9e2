// `kestry verify` of a copy package whose export holds a photo cut short since the run read it
// whole, as an interrupted copy or sync leaves one. kestry prep refuses such an export, so the
// re-check says the photo is cut short and offers ways on that are no run: the photo put back,
// or a site folder copied whole copied again. Each, followed as said, makes the re-check pass.

#include "cli_test_support.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

// A site folder: an export and the package written beside it with --images `mode`.
void make_site(const fs::path& site, const std::string& mode) {
  ASSERT_TRUE(kestry::testing::generate_export(
      site / "export", "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran prep = run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                                  shell_quote((site / "package").string()) + " --images " + mode,
                              site.parent_path());
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
}

void shell(const std::string& command, const fs::path& scratch) {
  const Ran r = run_command(command, scratch);
  ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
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

// Its last 40 bytes lost, the end-of-image marker with them, in the file itself: a package's
// image linked to it is cut with it, as an interrupted `cp -a` leaves both names.
void cut_short(const fs::path& photo) {
  const auto size = fs::file_size(photo);
  ASSERT_GT(size, 40U);
  fs::resize_file(photo, size - 40);
}

TEST(KestryCutShortPhoto, AnExportPhotoCutShortIsSaidSoAndEachWayOnItOffersPasses) {
  const fs::path root = process_scratch_folder("cut_short_photo");
  struct Case {
    std::string what;
    std::string mode;      // the package's --images
    bool copy_whole;       // the site folder copied whole with `cp -a`, the copy's photo cut short
    std::string way_said;  // what follows "Copy the photo the run "
    // Follows the way on, given the site folder, the one re-checked and the photo cut short
    // there.
    std::function<void(const fs::path& site, const fs::path& checked, const fs::path& photo)>
        follow;
  };
  const fs::path backup = root / "backup.jpg";
  const std::string copied_ways =
      "read back to {} from the site folder this one was copied from, the device's card or a "
      "backup, or copy the whole site folder again, and check the package again";
  const auto from_the_original =
      [&](const fs::path& site, const fs::path& checked, const fs::path& photo) {
        shell("cp " + shell_quote((site / fs::relative(photo, checked)).string()) + " " +
                  shell_quote(photo.string()),
              root);
      };
  const auto from_the_backup = [&](const fs::path&, const fs::path&, const fs::path& photo) {
    shell("cp " + shell_quote(backup.string()) + " " + shell_quote(photo.string()), root);
  };
  const Case cases[] = {
      {"copied whole, the photo put back from the site folder it was copied from",
       "copy",
       true,
       copied_ways,
       from_the_original},
      {"copied whole, the whole site folder copied again",
       "copy",
       true,
       copied_ways,
       [&](const fs::path& site, const fs::path& checked, const fs::path&) {
         fs::remove_all(checked);
         shell("cp -a " + shell_quote(site.string()) + " " + shell_quote(checked.string()), root);
       }},
      {"where the run wrote it, the photo put back from a backup",
       "copy",
       false,
       "read back to {} from the device's card or a backup of the export, and check the package "
       "again",
       from_the_backup},
      // The package's image is a hard link to the export's photo: cut with it, said once.
      {"link, copied whole, the photo put back from the site folder it was copied from",
       "link",
       true,
       copied_ways,
       from_the_original},
      {"in place, copied whole, the tagged photo put back from the site folder it was copied "
       "from",
       "in-place",
       true,
       "tagged back to {} from the site folder this one was copied from, or copy the whole site "
       "folder again, and check the package again",
       from_the_original},
      {"in place, where the run wrote it, the tagged photo put back from a copy made after it",
       "in-place",
       false,
       "tagged back to {} from a copy of the export made after this run, and check the package "
       "again",
       from_the_backup},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = root / ("site-" + c.mode);
    if (!fs::exists(site)) make_site(site, c.mode);
    const fs::path checked = c.copy_whole ? root / ("copy-" + std::to_string(n++)) : site;
    if (c.copy_whole) {
      shell("cp -a " + shell_quote(site.string()) + " " + shell_quote(checked.string()), root);
    }
    const fs::path photo = first_photo(checked / "export" / "Camera1");
    fs::copy_file(photo, backup, fs::copy_options::overwrite_existing);
    cut_short(photo);

    const Ran failed = run_kestry("verify " + shell_quote((checked / "package").string()), root);
    EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
    // The final message on standard output, the report on standard error.
    const std::string said = failed.out + failed.err;
    EXPECT_NE(said.find("images/*.jpg (against the manifest): C1_" + photo.filename().string() +
                        ": the export image " + photo.string() +
                        " is cut short: no end-of-image marker (FF D9) "
                        "closes it"),
              std::string::npos)
        << said;
    std::string way = c.way_said;
    way.replace(way.find("{}"), 2, photo.string());
    EXPECT_NE(
        said.find("kestry prep refuses an export that holds it. Copy the photo the run " + way),
        std::string::npos)
        << said;
    // Said once, in one line of the report.
    std::size_t lines = 0;
    for (std::size_t at = failed.err.find("  FAIL images/"); at != std::string::npos;
         at = failed.err.find("  FAIL images/", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1U) << failed.err;
    // A run on the export as it is now is no way on: prep refuses the photo.
    EXPECT_EQ(said.find("run kestry prep again"), std::string::npos) << said;
    EXPECT_EQ(said.find("not the one the device produced"), std::string::npos) << said;
    const Ran prep = run_kestry("prep " + shell_quote((checked / "export").string()) + " --out " +
                                    shell_quote((root / ("fresh-" + std::to_string(n))).string()),
                                root);
    EXPECT_NE(prep.code, 0);
    EXPECT_NE((prep.out + prep.err)
                  .find(photo.filename().string() +
                        ": no end-of-image marker (FF D9) closes the photo, so it was cut short"),
              std::string::npos)
        << prep.out << prep.err;

    c.follow(site, checked, photo);
    const Ran passed = run_kestry("verify " + shell_quote((checked / "package").string()), root);
    EXPECT_EQ(passed.code, 0) << passed.out << passed.err;
  }
}

}  // namespace
