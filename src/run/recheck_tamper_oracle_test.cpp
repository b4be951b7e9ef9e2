// A package written by a full prep run, copied, and in each copy one thing changed the way a
// hostile or careless hand would: `kestry verify`'s re-check must FAIL each copy with a failure
// that starts with the file (or folder) changed, and PASS the untouched copy. Also: a run that
// stops after its first manifest leaves a package no re-check passes, while a manifest from
// before the finish mark and the digests still re-checks as it did.

#include "base/sha256.h"
#include "base/utf8.h"
#include "base/version.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "run/prep_command_line.h"
#include "run/recheck_run.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// One scratch folder for every test in the process, held in a static so that it is asked for once.
// The tests share it and do not clear it between them, so each must use folder names of its own
// under it: "copy-0", "row-out-0", "stopped-0" and so on.
fs::path recheck_root() {
  static const fs::path r = [] {
    fs::path p = kestry::testing::process_scratch_folder("recheck_tamper");
    return p;
  }();
  return r;
}

// One export and one finished package, made once for every test here.
struct Finished {
  fs::path export_dir;
  fs::path package;
  // Stays false when the export could not be generated or the run failed. Each test that uses the
  // shared package asserts it first, since otherwise it would go on with folders that may be
  // missing or half written.
  bool made = false;
};

// The static is filled by the first test that asks, and later tests get the same folders back.
// They must therefore treat both folders as read-only: a test that changes something works on a
// copy, or every later test would start from the changed one.
const Finished& finished() {
  static const Finished f = [] {
    Finished out;
    out.export_dir = recheck_root() / "export";
    out.package = recheck_root() / "package";
    if (!testing::generate_export(out.export_dir,
                                  "--frames 6 --photo-size 48 --cloud-points 800 > /dev/null")) {
      return out;
    }
    PrepOptions options;
    options.export_dir = out.export_dir;
    options.out_dir = out.package;
    // The case table changes files below odm, pix4d, gis, globalmapper, contextcapture and
    // metashape, so the shared package needs every available target, and the ground masks asked
    // for on the next line as well.
    options.targets = available_targets();
    options.masks = MasksMode::Ground;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns one.
    // The error is formatted only when the check fails, so run.error() is not touched on a run
    // that succeeded. A failure here is recorded in the test that called first; the others see it
    // through made.
    EXPECT_TRUE(run) << format_tool_error(run.error());
    out.made = run.has_value();
    return out;
  }();
  return f;
}

// The first file of a folder of the package with this extension.
fs::path first_with(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  // A directory iterator gives entries in no set order, so the names are sorted to make "first"
  // mean the same file on every run and in every copy.
  std::sort(found.begin(), found.end());
  EXPECT_FALSE(found.empty()) << folder << " holds no " << extension;
  // With nothing found the check above has already failed, and the caller still gets a path it can
  // use, one named "none" in that folder, instead of a read past the end of an empty vector.
  return found.empty() ? folder / "none" : found.front();
}

// Replaces the first occurrence only: "e" to "E" changes a single letter of README.txt. When the
// text is not there the assertion fails and returns from this helper with the file unwritten, but
// the caller goes on, so one mistyped pattern shows up both here and as a missing failure later.
void replace_text(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = testing::read_bytes(file);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << file;
  text.replace(at, from.size(), to);
  testing::write_bytes(file, text);
}

// Changes one byte and keeps the length: a last digit 7 becomes 8, and 9 becomes 8 instead of
// running on to the character after '9'. The size of the file therefore says nothing, and the
// content alone differs from what the run wrote.
void flip_last_digit(const fs::path& file) {
  std::string text = testing::read_bytes(file);
  const auto at = text.find_last_of("0123456789");
  ASSERT_NE(at, std::string::npos) << file;
  text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
  testing::write_bytes(file, text);
}

// Shortens the file in place, so another name hard-linked to the same file would be shortened with
// it. Use it on files that belong to the copy alone.
void cut_to(const fs::path& file, std::size_t bytes) { fs::resize_file(file, bytes); }

// The file has to go first, as a link cannot be created over an existing name. The target is
// relative, so it is looked up in the link's own folder, where there is no file by that name.
void dangle(const fs::path& file) {
  fs::remove(file);
  fs::create_symlink("no-such-file", file);
}

// The package's manifest with `edit` applied to it.
void edit_manifest(const fs::path& package, const std::function<void(Manifest&)>& edit) {
  // Reads the manifest, changes it in memory and writes it whole, so what the edit leaves alone
  // goes through the reader and writer once. That alone does not fail a re-check: the case of the
  // export copied elsewhere rewrites the manifest this way and passes. If reading or writing as
  // JSON fails, the file on disk stays as it was.
  const fs::path path = package / "kestry-manifest.json";
  auto manifest = read_manifest_json(testing::read_bytes(path));
  ASSERT_TRUE(manifest);
  edit(*manifest);
  auto text = write_manifest_json(*manifest);
  ASSERT_TRUE(text);
  testing::write_bytes(path, *text);
}

// The manifest as an older Kestry wrote it: of a version from before the list, with no finish
// mark and no digests of the files written.
void as_older_manifest(const fs::path& package) {
  // All four changes belong together. With the older version but run_finished still present, the
  // re-check does not take the manifest for an old one and fails it for lacking the list, as a
  // case of the table below shows.
  edit_manifest(package, [](Manifest& m) {
    m.tool.version = "0.1.3";
    m.tool.run.tool_version = "0.1.3";
    m.run_finished.reset();
    m.sha256_of_every_file_written.clear();
  });
}

// The manifest with the entry of one written file left out of its list.
std::function<void(const fs::path&)> unlisted(std::string file) {
  // The name is captured by value because the returned function runs long after this call, when
  // the table is worked through and the argument is gone. The inner lambda may capture by
  // reference, since edit_manifest calls it before returning.
  return [file](const fs::path& package) {
    edit_manifest(package, [&](Manifest& m) {
      const auto before = m.sha256_of_every_file_written.size();
      std::erase_if(m.sha256_of_every_file_written,
                    [&](const WrittenFile& w) { return w.path == file; });
      // Exactly one entry must go. A name that is spelled differently from the manifest's would
      // otherwise remove nothing, and the case would test an unchanged package.
      EXPECT_EQ(m.sha256_of_every_file_written.size(), before - 1) << file;
    });
  };
}

// Where a package copy's own copy of the export goes.
fs::path export_copy_of(const fs::path& package) { return package.string() + "-export"; }

// The package pointed at a copy of the export made beside it, and `change` applied to that
// copy: the export as a user may have edited it after the run.
std::function<void(const fs::path&)> export_changed(
    std::function<void(const fs::path& export_dir)> change) {
  // Calling this only builds the change; the copying starts when the returned function is given a
  // package. For a package copy-3 the export goes to copy-3-export, so each case has an export of
  // its own and the shared one stays as the run read it.
  return [change](const fs::path& package) {
    const fs::path exp = export_copy_of(package);
    fs::copy(finished().export_dir, exp, fs::copy_options::recursive);
    // Both records of the place are moved, the absolute path and the one relative to the package,
    // here "../copy-3-export" for copy-3. If one were left, the re-check could still find the
    // shared, unchanged export through it.
    edit_manifest(package, [&](Manifest& m) {
      m.export_.absolute_path = exp;
      m.export_.path_from_package = exp.lexically_relative(package);
    });
    change(exp);
  };
}

// Declared ahead of its definition because the helpers below call it. It hashes the file as it is
// at that moment, so it must come after the last edit of the file; an edit made later would be
// caught by the digest again and hide whether the re-read notices anything.
void vouch_for(const fs::path& package, const std::string& file);

// Latitude and longitude of every row of a geodetic file swapped, under a fresh digest.
void swap_latitude_longitude(const fs::path& package, const std::string& file) {
  // Field 0 is the photo's name and field 3 its height, as write_h_ell uses them, so fields 1 and
  // 2 are the two angles. The swap leaves every number well formed, and the file can be told wrong
  // only by comparing positions.
  testing::edit_photo_rows(
      package / file, [](std::vector<std::string>& fields) { std::swap(fields[1], fields[2]); });
  vouch_for(package, file);
}

// Every row of a geodetic file given the photo's H_Ell where the run chose orthometric
// heights, under a fresh digest.
void write_h_ell(const fs::path& package,
                 const std::string& file,
                 const std::map<std::string, std::string>& h_ell) {
  // Each height is looked up by the photo name in field 0. A name missing from the map makes at()
  // throw and ends the test, so a row cannot silently keep its old height and weaken the case.
  testing::edit_photo_rows(
      package / file, [&](std::vector<std::string>& fields) { fields[3] = h_ell.at(fields[0]); });
  vouch_for(package, file);
}

// A photo's XMP property set to another value, and the manifest's record of the photo, its
// SHA256SUMS.txt line and that file's digest made to vouch for the photo as it now is: only the
// tag audit is left to notice.
void retag_under_fresh_digests(const fs::path& package,
                               const std::string& photo,
                               const std::string& property,
                               const std::string& value) {
  // The order of the steps matters. The digest is taken before the tag is set, because the old one
  // is needed to find the photo's line in SHA256SUMS.txt; that file is edited before vouch_for
  // hashes it; and the manifest's image record is changed last, in an edit that reads the manifest
  // vouch_for has just written.
  const fs::path path = package / "images" / photo;
  const std::string before = sha256_hex(testing::read_bytes(path));
  testing::set_xmp_property(path, property, value, package.parent_path());
  const std::string after = sha256_hex(testing::read_bytes(path));
  // Were the property already at this value, the digests could come out the same and the case
  // would present an untouched package as a changed one.
  ASSERT_NE(before, after);
  // A line of the sums file is the digest, two spaces and the name. Searching for all three
  // together keeps the replacement to this photo's line.
  replace_text(package / "images/SHA256SUMS.txt", before + "  " + photo, after + "  " + photo);
  vouch_for(package, "images/SHA256SUMS.txt");
  edit_manifest(package, [&](Manifest& m) {
    for (ImageRecord& record : m.images->images) {
      // Only the digest of the whole file is renewed. XMP sits in an APPn segment of a JPEG, which
      // the stripped digest leaves out, so the record of the pixel stream still holds.
      if (record.name == photo) record.sha256 = after;
    }
  });
}

// A table of changes, each applied to a fresh copy of the shared package. The expected text is the
// start of a failure, so a case names the file and usually the reason too, and leaves out the
// parts that vary, such as digests. A case with no expected text must pass, and those cases mark
// the limit of what the re-check objects to: a moved export, desktop files, a user's own folder,
// an older manifest.
TEST(RecheckTamper, EachChangeToAFinishedPackageFailsNamingTheFile) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  // The cloud's name is looked up in the package instead of written out, as are the names of the
  // export's cloud and .PosL below, so the table does not depend on how the generator names them.
  const fs::path las = first_with(f.package / "surface", ".las");
  const std::string las_name = "surface/" + las.filename().string();
  auto manifest = read_manifest_json(testing::read_bytes(f.package / "kestry-manifest.json"));
  ASSERT_TRUE(manifest && manifest->images);
  // Only the path is set here. The link itself is made by the one case that needs it, outside the
  // package copies, so no other case meets it.
  const fs::path export_loop = recheck_root() / "export-loop";
  // A process number no process has: above any the kernel hands out.
  const std::string interrupted =
      "a temporary file left by a Kestry run (process 999999999) that was interrupted while it "
      "wrote ";
  // Shared start of the failures about a whole images/ folder. The count comes from the manifest,
  // so it follows the number of frames the export is generated with.
  const std::string images = "images/: the manifest records " +
                             std::to_string(manifest->images->images.size()) +
                             " delivered images and ";
  // The heights above the ellipsoid are taken from the export itself, keyed by image name, for the
  // cases that put them where the run wrote orthometric heights.
  auto project = load_project(f.export_dir, std::nullopt);
  ASSERT_TRUE(project) << format_tool_error(project.error());
  const std::map<std::string, std::string> h_ell = testing::h_ell_by_image(*project);
  const std::string photo = manifest->images->images.front().name;

  // The leading '@' is a mark that the loop below replaces by the export copy of the case at hand.
  // These strings are therefore not paths yet: a case that needs the file takes only the file name
  // from them and joins it to its own folder.
  const std::string export_las =
      "@/Scanner1/" + first_with(f.export_dir / "Scanner1", ".las").filename().string();
  const std::string export_posl =
      "@/Scanner1/" + first_with(f.export_dir / "Scanner1", ".PosL").filename().string();
  const std::string export_changed_since =
      ": the run read this file and it has changed since: its SHA-256 is ";

  struct Case {
    std::string what;
    std::function<void(const fs::path& package)> change;
    std::string failure_start;  // empty: the copy passes; '@' first: the copy's export
  };
  // A plain array, so that the loop can work out a case's index from its address. Many entries
  // capture the locals above by reference, which holds because the table is used up within this
  // function.
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, ""},
      {"the export copied elsewhere, untouched", export_changed([](const fs::path&) {}), ""},
      {"the export's Camera1 a link to a folder elsewhere",
       export_changed([](const fs::path& e) {
         // The photos and parameters stay the same and only the way to them changes: the folder is
         // moved beside the export copy and a link takes its old name. The re-check must follow
         // that link and pass.
         fs::rename(e / "Camera1", e.string() + "-Camera1");
         fs::create_directory_symlink(e.string() + "-Camera1", e / "Camera1");
       }),
       ""},
      {"the export's Camera1Param.txt with another fx",
       export_changed([](const fs::path& e) {
         // The newline in the pattern ties it to the start of a line, so a longer key that ends in
         // fx is not matched. Only the first digit changes, which leaves the file well formed: a
         // focal length that starts with 1 now starts with 2.
         replace_text(e / "Camera1/Camera1Param.txt", "\nfx=1", "\nfx=2");
       }),
       "@/Camera1/Camera1Param.txt" + export_changed_since},
      {"the export's Camera1Param.txt with another k1",
       export_changed([](const fs::path& e) {
         replace_text(e / "Camera1/Camera1Param.txt", "\nk1=0.0", "\nk1=0.1");
       }),
       "@/Camera1/Camera1Param.txt" + export_changed_since},
      {"the export's Camera2Param.txt with another lever arm",
       export_changed([](const fs::path& e) {
         // The sign and the rest of the decimals stay, so the lever arm moves by exactly 0.1 and
         // the line still reads as a valid number.
         replace_text(
             e / "Camera2/Camera2Param.txt", "\ncam_imu_transY=-0.0", "\ncam_imu_transY=-0.1");
       }),
       "@/Camera2/Camera2Param.txt" + export_changed_since},
      // Its first line, which no reader of it takes values from.
      {"the export's Camera1/Metashape.txt with another first line",
       export_changed([](const fs::path& e) {
         replace_text(e / "Camera1/Metashape.txt", "imageName", "ImageName");
       }),
       "@/Camera1/Metashape.txt" + export_changed_since},
      {"the export's LAS written anew with one point moved",
       export_changed([&](const fs::path& e) {
         // export_las begins with the '@' mark, so only its last part can be used here. One bit is
         // flipped thirty bytes before the end, among the last bytes of the cloud, and the length
         // stays the same, so neither the header nor the size gives the change away.
         const fs::path cloud = e / "Scanner1" / fs::path(export_las).filename();
         std::string bytes = testing::read_bytes(cloud);
         bytes[bytes.size() - 30] ^= 0x10;
         fs::remove(cloud);
         testing::write_bytes(cloud, bytes);
       }),
       export_las + export_changed_since},
      {"the export's .PosL deleted",
       export_changed([&](const fs::path& e) {
         fs::remove(e / "Scanner1" / fs::path(export_posl).filename());
       }),
       export_posl + ": the run read this file and it is missing; the export was changed after "
                     "this package was written"},
      {"the export's Camera2Param.txt a folder",
       export_changed([](const fs::path& e) {
         // The name still exists but is no longer a file, which needs an answer other than
         // "missing". The file is removed first because a folder cannot be made over it.
         fs::remove(e / "Camera2/Camera2Param.txt");
         fs::create_directory(e / "Camera2/Camera2Param.txt");
       }),
       "@/Camera2/Camera2Param.txt: the run read this file and it is no longer a regular file; "
       "the export was changed after this package was written"},
      {"images/ deleted",
       [](const fs::path& p) { fs::remove_all(p / "images"); },
       images + "the package holds no images/ folder"},
      {"images/ a file",
       [](const fs::path& p) {
         // Something by the right name and of the wrong kind: the failure has to say that images/
         // is a file, not that the folder is absent.
         fs::remove_all(p / "images");
         testing::write_bytes(p / "images", "not a folder");
       },
       images + "images/ is a file"},
      {"images/ a link out of the package",
       [&](const fs::path& p) {
         // The photos are moved out whole and stay reachable through the link, so every one of
         // them can still be read with the right content. The link itself is what must fail. The
         // outside folder carries the copy's name, which keeps it apart from those of other
         // copies.
         fs::rename(p / "images", recheck_root() / ("images-outside-" + p.filename().string()));
         fs::create_directory_symlink(recheck_root() / ("images-outside-" + p.filename().string()),
                                      p / "images");
       },
       images + "images/ is a link"},
      {"the LAS deleted", [&](const fs::path& p) { fs::remove(p / las_name); }, las_name + ": "},
      {"the LAS cut inside its header",
       [&](const fs::path& p) { cut_to(p / las_name, 100); },
       las_name + ": the package's LiDAR file cannot be read back: "},
      {"the LAS cut after its header",
       [&](const fs::path& p) { cut_to(p / las_name, fs::file_size(p / las_name) - 40); },
       las_name + ": "},
      {"the LAS replaced by the export's with one point moved",
       [&](const fs::path& p) {
         // The same one-bit change as in the export's cloud above, now in the package's own copy.
         // The cloud keeps its length and its header, so this failure rests on the digest the run
         // recorded.
         std::string bytes = testing::read_bytes(p / las_name);
         bytes[bytes.size() - 30] ^= 0x10;
         fs::remove(p / las_name);  // a hard link to the export's: never write through it
         testing::write_bytes(p / las_name, bytes);
       },
       las_name + ": the file is not the one the run wrote"},
      {"trajectory.txt deleted",
       [](const fs::path& p) { fs::remove(p / "surface/trajectory.txt"); },
       "surface/trajectory.txt: the run wrote this file and the package does not hold it"},
      {"confidence.csv a digit changed",
       [](const fs::path& p) { flip_last_digit(p / "surface/confidence.csv"); },
       "surface/confidence.csv: the file is not the one the run wrote"},
      {"a rim mask deleted",
       [](const fs::path& p) { fs::remove(p / "masks/C1_rim.png"); },
       "masks/C1_rim.png: "},
      {"a ground mask swapped for the other camera's",
       [](const fs::path& p) {
         // The first ground mask by name belongs to C1, as the expected text shows, and it is
         // overwritten with a valid PNG from C2. The option is needed because copy_file otherwise
         // refuses a target that exists.
         fs::copy_file(p / "masks/C2_rim.png",
                       p / "masks/ground" / first_with(p / "masks/ground", ".png").filename(),
                       fs::copy_options::overwrite_existing);
       },
       "masks/ground/C1_"},
      {"README.txt edited",
       [](const fs::path& p) { replace_text(p / "README.txt", "e", "E"); },
       "README.txt: the file is not the one the run wrote"},
      {"crs.prj edited",
       [](const fs::path& p) { flip_last_digit(p / "packages/gis/crs.prj"); },
       "packages/gis/crs.prj: the file is not the one the run wrote"},
      {"crs.wkt deleted",
       [](const fs::path& p) { fs::remove(p / "packages/gis/crs.wkt"); },
       "packages/gis/crs.wkt: the run wrote this file and the package does not hold it"},
      {"the report page edited",
       [](const fs::path& p) {
         // The page stays well formed HTML with one paragraph more, so nothing but its recorded
         // digest can show the edit.
         replace_text(p / "kestry-report.html", "</body>", "<p>ok</p></body>");
       },
       "kestry-report.html: the file is not the one the run wrote"},
      {"verify.json edited",
       [](const fs::path& p) {
         replace_text(p / "verify/verify.json", "\"passes\": true", "\"passes\": false");
       },
       "verify/verify.json: the file is not the one the run wrote"},
      {"the Metashape script replaced",
       [](const fs::path& p) {
         // The whole script is replaced, not edited. The re-check does not need to understand it:
         // the file differs from the recorded digest and is named for that.
         testing::write_bytes(p / "packages/metashape/zo7_prep.py",
                              "import os; os.system('echo owned')\n");
       },
       "packages/metashape/zo7_prep.py: the file is not the one the run wrote"},
      {"a carrier a dangling link",
       [](const fs::path& p) { dangle(p / "packages/odm/geo.txt"); },
       "odm: the manifest claims packages/odm/geo.txt and the package does not hold it"},
      {"SHA256SUMS.txt edited",
       [](const fs::path& p) { flip_last_digit(p / "images/SHA256SUMS.txt"); },
       "images/SHA256SUMS.txt: the file is not the one the run wrote"},
      {"footprints.kml in another namespace",
       [](const fs::path& p) {
         // The digest list is not renewed here, so the digest may add a failure of its own. The
         // case asks for the one that comes from reading the file: the loop accepts a match
         // anywhere among the failures.
         replace_text(p / "footprints.kml", "opengis.net/kml/2.2", "opengis.net/kml/2.3");
       },
       "footprints.kml: the root element is <kml> in the namespace"},
      {"gis/cameras.kml without its namespace",
       [](const fs::path& p) {
         // The leading space and the whole attribute go, so the element stays well formed and
         // simply has no namespace, which the failure writes as "(none)".
         replace_text(
             p / "packages/gis/cameras.kml", " xmlns=\"http://www.opengis.net/kml/2.2\"", "");
       },
       "gis/cameras.kml: the root element is <kml> in the namespace (none)"},
      {"blocks.xml of another BlocksExchange version",
       [](const fs::path& p) {
         // The pattern takes in the complete opening tag, so the version of the XML declaration or
         // of another element cannot be the one that changes.
         replace_text(p / "packages/contextcapture/blocks.xml",
                      "<BlocksExchange version=\"2.1\">",
                      "<BlocksExchange version=\"3.0\">");
       },
       "contextcapture/blocks.xml: <BlocksExchange> carries version \"3.0\""},
      {"a cameras.json key with another focal prior",
       [](const fs::path& p) {
         // The number is part of the camera's key, not a value under it. From 0.85 to 1.85 the
         // file is still valid JSON, but the key no longer matches the camera it was written for.
         replace_text(
             p / "packages/odm/cameras.json", "fisheye_opencv 0.85", "fisheye_opencv 1.85");
       },
       "odm/cameras.json: chcnav zo7 "},
      {"a leftover odm/geo_old.txt",
       [](const fs::path& p) {
         // An exact copy of a correct carrier, so its content agrees with the truth. It fails for
         // its name alone, which no carrier record in the manifest lists.
         fs::copy_file(p / "packages/odm/geo.txt", p / "packages/odm/geo_old.txt");
       },
       "packages/odm/geo_old.txt: the package holds this file and the manifest records no "
       "carrier file by that name"},
      {"a leftover pix4d/geoloc_opk_C3.csv",
       [](const fs::path& p) {
         // The run made files for C1 and C2 only, so a C3 file holding C1's rows would be taken
         // for a third camera.
         fs::copy_file(p / "packages/pix4d/geoloc_opk_C1.csv",
                       p / "packages/pix4d/geoloc_opk_C3.csv");
       },
       "packages/pix4d/geoloc_opk_C3.csv: the package holds this file"},
      // A file read as its format says, under a digest made to vouch for it: a GIS would put
      // every photo 11,000 km away, or 30 m low.
      {"gis/geodetic.csv latitude and longitude swapped",
       [](const fs::path& p) { swap_latitude_longitude(p, "packages/gis/geodetic.csv"); },
       "gis/geodetic.csv: worst position residual "},
      {"gis/geodetic.csv ellipsoidal heights",
       [&](const fs::path& p) { write_h_ell(p, "packages/gis/geodetic.csv", h_ell); },
       "gis/geodetic.csv: worst altitude residual "},
      {"globalmapper/image_positions.csv latitude and longitude swapped",
       [](const fs::path& p) {
         // Renewing the digest is part of the helper, so the expected failure has to come from
         // comparing the positions in the file with the reference and not from its hash.
         swap_latitude_longitude(p, "packages/globalmapper/image_positions.csv");
       },
       "globalmapper/image_positions.csv: worst position residual "},
      {"globalmapper/image_positions.csv ellipsoidal heights",
       [&](const fs::path& p) {
         write_h_ell(p, "packages/globalmapper/image_positions.csv", h_ell);
       },
       "globalmapper/image_positions.csv: worst altitude residual "},
      {"pix4d/geoloc_geodetic_C1.csv latitude and longitude swapped",
       [](const fs::path& p) {
         swap_latitude_longitude(p, "packages/pix4d/geoloc_geodetic_C1.csv");
       },
       "pix4d/geoloc_geodetic_C1.csv: worst position residual "},
      {"pix4d/geoloc_geodetic_C1.csv ellipsoidal heights",
       [&](const fs::path& p) { write_h_ell(p, "packages/pix4d/geoloc_geodetic_C1.csv", h_ell); },
       "pix4d/geoloc_geodetic_C1.csv: worst altitude residual "},
      // frames.csv and blocks.xml carry the .PosC grid: geodetic numbers in their place are
      // not another reading of the same positions.
      {"frames.csv X, Y and Z given its lat, lon and alt",
       [](const fs::path& p) {
         // Grid coordinates are replaced by geodetic ones in the same columns. The edit comes
         // first and the digest after it, so only the position comparison is left to object.
         testing::frames_csv_grid_as_geodetic(p / "frames.csv");
         vouch_for(p, "frames.csv");
       },
       "frames.csv: worst position residual "},
      {"blocks.xml centres given their photos' GPS",
       [](const fs::path& p) {
         testing::blocks_centres_as_gps(p / "packages/contextcapture/blocks.xml");
         vouch_for(p, "packages/contextcapture/blocks.xml");
       },
       "contextcapture/blocks.xml: worst position residual "},
      {"a photo's XMP yaw, under fresh digests",
       [&](const fs::path& p) { retag_under_fresh_digests(p, photo, "Camera:Yaw", "12.5"); },
       "images/*.jpg (EXIF + XMP): worst angle residual "},
      {"a mask of a camera the export lacks",
       [](const fs::path& p) { fs::copy_file(p / "masks/C1_rim.png", p / "masks/C3_rim.png"); },
       "masks/C3_rim.png: the run that wrote this package made ground masks for C1 and C2 and "
       "none for C3, so this file is left over from an earlier run"},
      {"a second LAS in surface/",
       [&](const fs::path& p) { fs::copy_file(p / las_name, p / "surface/a.las"); },
       "surface/a.las: the run that wrote this package wrote no file by this name into "
       "surface/, so it is left over from an earlier run into this folder, and a tool that loads "
       "the LiDAR cloud from surface/ may take it for the run's"},
      {"a file in verify/ the run did not write",
       [](const fs::path& p) {
         // A valid file under a name the run did not write. In verify/, unlike in a user's own
         // folder, such a file counts as a failure.
         fs::copy_file(p / "verify/verify.json", p / "verify/verify-2023.json");
       },
       "verify/verify-2023.json: the run that wrote this package wrote no file by this name into "
       "verify/"},
      {"a temporary file of an interrupted run at the root",
       [](const fs::path& p) {
         // The name follows the pattern of the temporary files: a dot, the final name, ".kestry-",
         // the process number, a further number and ".tmp". From it the failure can say what was
         // being written, here "kestry-manifest.json". The content plays no part in what is
         // expected.
         testing::write_bytes(p / ".kestry-manifest.json.kestry-999999999-4.tmp", "{");
       },
       ".kestry-manifest.json.kestry-999999999-4.tmp: " + interrupted + "\"kestry-manifest.json\""},
      {"a temporary file of an interrupted run in masks/",
       [](const fs::path& p) {
         fs::copy_file(p / "masks/C1_rim.png", p / "masks/.C1_rim.png.kestry-999999999-4.tmp");
       },
       "masks/.C1_rim.png.kestry-999999999-4.tmp: " + interrupted + "\"C1_rim.png\""},
      {"a partly copied cloud of an interrupted run in surface/",
       [&](const fs::path& p) {
         // A cloud of which only the first 1000 bytes arrived, under the temporary name. The
         // finished cloud stays beside it untouched, so the leftover is the only difference from a
         // package that passes.
         const fs::path temp =
             p / "surface" / ("." + las.filename().string() + ".kestry-999999999-4.tmp");
         fs::copy_file(p / las_name, temp);
         cut_to(temp, 1000);
       },
       "surface/." + las.filename().string() + ".kestry-999999999-4.tmp: " + interrupted},
      {"a temporary file of an interrupted run in verify/",
       [](const fs::path& p) {
         testing::write_bytes(p / "verify/.roundtrip.txt.kestry-999999999-4.tmp", "");
       },
       "verify/.roundtrip.txt.kestry-999999999-4.tmp: " + interrupted + "\"roundtrip.txt\""},
      {"a temporary file of an interrupted run below packages/",
       [](const fs::path& p) {
         testing::write_bytes(p / "packages/odm/.geo.txt.kestry-999999999-4.tmp", "");
       },
       "packages/odm/.geo.txt.kestry-999999999-4.tmp: " + interrupted + "\"geo.txt\""},
      {"a carrier a loop of links",
       [](const fs::path& p) {
         // A link to its own name, so following it never arrives anywhere. This differs from the
         // dangling carrier above: there the target is missing and the file counts as not held,
         // while here the system gives up with an error that the failure must pass on.
         fs::remove(p / "packages/odm/geo.txt");
         fs::create_symlink("geo.txt", p / "packages/odm/geo.txt");
       },
       "odm: the manifest claims packages/odm/geo.txt and it cannot be looked at: Too many levels "
       "of symbolic links (os error 40); a link on its way leads into a loop of links"},
      {"the export a loop of links",
       [&](const fs::path& p) {
         // is_symlink looks at the link itself. A test that follows it, such as exists, would run
         // into the loop and could not tell that the link is already there.
         if (!fs::is_symlink(export_loop)) fs::create_symlink(export_loop, export_loop);
         // Both recorded places are set to the loop, so the re-check cannot reach an export by the
         // other path and must report that it could not look.
         edit_manifest(p, [&](Manifest& m) {
           m.export_.absolute_path = export_loop;
           m.export_.path_from_package = export_loop.lexically_relative(p);
         });
       },
       export_loop.string() +
           ": the export cannot be looked at: Too many levels of symbolic links (os error 40), so "
           "the package cannot be checked against the export; a link on its way leads into a "
           "loop of links"},
      {"a photo link in images/ that leads nowhere",
       [](const fs::path& p) { fs::create_symlink("C1_moved.jpg", p / "images/C1_gone.jpg"); },
       "images/*.jpg (against the manifest): C1_gone.jpg: images/ holds this link, which leads "
       "nowhere"},
      {"a photo link in images/ that leads into a loop",
       [](const fs::path& p) {
         // Two links that lead to each other, so neither ends at a file. They have photo names,
         // which is why they are reported with the photos.
         fs::create_symlink("C2_b.jpg", p / "images/C2_a.jpg");
         fs::create_symlink("C2_a.jpg", p / "images/C2_b.jpg");
       },
       "images/*.jpg (against the manifest): C2_a.jpg: images/ holds this link, which leads into "
       "a loop of links"},
      {"a temporary file of an interrupted run in images/",
       [](const fs::path& p) {
         testing::write_bytes(p / "images/.SHA256SUMS.txt.kestry-999999999-4.tmp", "");
       },
       "images/.SHA256SUMS.txt.kestry-999999999-4.tmp: " + interrupted + "\"SHA256SUMS.txt\""},
      // A package opened once on a Mac or a Windows share: the desktop's files in every folder.
      {"files desktops put into every folder",
       [](const fs::path& p) {
         // The empty string is the package's top folder, as joining it changes nothing in the path
         // that follows. Eight folders times three names gives 24 extra files, and the package
         // must still pass.
         for (const char* folder : {"",
                                    "images",
                                    "masks",
                                    "masks/ground",
                                    "packages",
                                    "packages/odm",
                                    "surface",
                                    "verify"}) {
           for (const char* name : {".DS_Store", "Thumbs.db", "desktop.ini"}) {
             testing::write_bytes(p / folder / name, "desktop");
           }
         }
         // Companion files that a Mac writes, one name for each kind of folder. None in images/ is
         // named like a photo: that one is not harmless, as the next case shows.
         for (const char* file : {"._frames.csv",
                                  "images/._SHA256SUMS.txt",
                                  "masks/._C1_rim.png",
                                  "masks/ground/._C1_x.png",
                                  "packages/odm/._geo.txt",
                                  "surface/._trajectory.txt",
                                  "verify/._verify.json"}) {
           testing::write_bytes(p / file, "Finder information");
         }
       },
       ""},
      {"a Finder file beside a photo in images/",
       [&](const fs::path& p) {
         // The same kind of companion file, but made for a photo, so its name ends in .jpg too. A
         // tool that loads every .jpg in the folder would take it for an image, and the re-check
         // therefore fails it where it ignores the others.
         testing::write_bytes(p / "images" / ("._" + photo), "Finder information");
       },
       "images/*.jpg (against the manifest): ._" + photo +
           ": a file the Finder of a Mac writes beside a photo"},
      {"a stray photo copy in images/old/",
       [&](const fs::path& p) {
         // A correct photo under its correct name, one folder too deep. Its content gives no
         // reason to object; the run put no photos below images/, and a tool that reads
         // sub-folders would load this one twice.
         fs::create_directories(p / "images/old");
         fs::copy_file(p / "images" / photo, p / "images/old" / photo);
       },
       "images/old/" + photo +
           ": the run that wrote this package put its photos directly into images/ and none into "
           "a folder below it"},
      // A tool that loads images/ with its sub-folders follows a link to a folder.
      {"a link in images/ to a folder of untagged photos",
       [&](const fs::path& p) {
         // The link has the absolute path of the shared export as its target, and the failure
         // quotes that target as the link holds it. Nothing is written through the link, so the
         // shared export stays as it was.
         fs::create_directory_symlink(f.export_dir / "Camera1", p / "images/old");
       },
       "images/old: a link to the folder \"" + (f.export_dir / "Camera1").string() + "\""},
      {"a link in images/ back to images/",
       [](const fs::path& p) { fs::create_directory_symlink(".", p / "images/loop"); },
       "images/loop: a link to the folder \".\""},
      {"a temporary file of an interrupted run in images/sub/",
       [&](const fs::path& p) {
         // A leftover must also be found in a folder the run itself did not make, as long as that
         // folder lies below images/.
         fs::create_directories(p / "images/sub");
         testing::write_bytes(p / "images/sub" / ("." + photo + ".kestry-999999999-4.tmp"), "");
       },
       "images/sub/." + photo + ".kestry-999999999-4.tmp: " + interrupted},
      {"a package photo deleted",
       [&](const fs::path& p) { fs::remove(p / "images" / photo); },
       "images/*.jpg (against the manifest): " + photo +
           ": the manifest records this image and the package does not hold it; copy the package "
           "again from where the run wrote it"},
      {"files in a folder of the user's own",
       [](const fs::path& p) {
         // The run writes no folder called notes, so what lies in it is the user's. Even a name in
         // the pattern of the temporary files is left alone there, while the same pattern fails in
         // every folder the run writes to.
         fs::create_directories(p / "notes");
         testing::write_bytes(p / "notes/site.txt", "rain from noon");
         testing::write_bytes(p / "notes/.site.txt.kestry-999999999-4.tmp", "");
       },
       ""},
      {"run_finished removed",
       [](const fs::path& p) { edit_manifest(p, [](Manifest& m) { m.run_finished.reset(); }); },
       "kestry-manifest.json: the manifest lacks run_finished: it names Kestry \"" +
           std::string(KESTRY_VERSION) + "\" as its writer"},
      {"the list of written files removed",
       [](const fs::path& p) {
         edit_manifest(p, [](Manifest& m) { m.sha256_of_every_file_written.clear(); });
       },
       "kestry-manifest.json: the manifest lacks sha256_of_every_file_written: it names Kestry"},
      {"both keys removed",
       [](const fs::path& p) {
         // Taking both keys out is not enough to look like an older package, because the manifest
         // still names a version that writes them.
         edit_manifest(p, [](Manifest& m) {
           m.run_finished.reset();
           m.sha256_of_every_file_written.clear();
         });
       },
       "kestry-manifest.json: the manifest lacks sha256_of_every_file_written: "},
      {"an older Kestry's version with the list removed",
       [](const fs::path& p) {
         // The reverse of the case above: the version is an old one, but run_finished is still
         // present. The failure reasons from that key, since the two are written together.
         edit_manifest(p, [](Manifest& m) {
           m.tool.version = "0.1.3";
           m.sha256_of_every_file_written.clear();
         });
       },
       "kestry-manifest.json: the manifest lacks sha256_of_every_file_written: it carries "
       "run_finished, which Kestry writes only beside the other"},
      {"README's entry removed and README edited",
       [](const fs::path& p) {
         // Without its entry the edited README.txt has no digest to be compared with. The failure
         // comes from elsewhere: the manifest describes a written package, and such a package has
         // a README.txt, so the list must hold an entry for it.
         unlisted("README.txt")(p);
         replace_text(p / "README.txt", "e", "E");
       },
       "README.txt: the manifest records the carriers of a written package, and "
       "sha256_of_every_file_written has no entry for it"},
      {"crs.prj's entry removed",
       unlisted("packages/gis/crs.prj"),
       "packages/gis/crs.prj: the manifest's carrier record gis lists it, and "
       "sha256_of_every_file_written has no entry for it"},
      {"a rim mask's entry removed",
       unlisted("masks/C2_rim88.png"),
       "masks/C2_rim88.png: the manifest's mask section implies it, and"},
      {"a ground mask's entry removed",
       [](const fs::path& p) {
         // The failure names the folder and a count and not the mask. The manifest records how
         // many ground masks there are, so one missing entry shows as a difference in number.
         unlisted("masks/ground/" + first_with(p / "masks/ground", ".png").filename().string())(p);
       },
       "masks/ground/: the manifest's mask section counts "},
      {"SHA256SUMS.appn-stripped.txt's entry removed",
       unlisted("images/SHA256SUMS.appn-stripped.txt"),
       "images/SHA256SUMS.appn-stripped.txt: the manifest's images section implies it, and"},
      {"the cloud's entry removed",
       unlisted(las_name),
       las_name + ": the export section lists the Scanner1 cloud the run read, so the run wrote "
                  "it, and"},
      {"confidence.csv's entry removed",
       unlisted("surface/confidence.csv"),
       "surface/confidence.csv: the export section lists the Scanner1 cloud the run read and "
       "run_options.surface is \"package\""},
      {"the check points' entry removed",
       unlisted("verify/las_check_points.csv"),
       "verify/las_check_points.csv: the export section lists the Scanner1 cloud"},
      {"verify.json's entry removed",
       unlisted("verify/verify.json"),
       "verify/verify.json: every Kestry run writes it, and sha256_of_every_file_written has no "
       "entry for it"},
      {"the report page's entry removed",
       unlisted("kestry-report.html"),
       "kestry-report.html: every Kestry run writes it, and"},
      {"the manifest marked unfinished",
       [](const fs::path& p) {
         // Changed in the text of the file, so the rest of the manifest stays byte for byte as the
         // run wrote it and the mark is the only difference.
         replace_text(
             p / "kestry-manifest.json", "\"run_finished\": true", "\"run_finished\": false");
       },
       "kestry-manifest.json: the run that wrote this package stopped before it finished"},
      {"a manifest from before the digests, untouched", as_older_manifest, ""},
      {"a manifest from before the digests, README edited",
       [](const fs::path& p) {
         // An older manifest has no digest to compare README.txt with, so this edit passes. The
         // line that tells the user so is checked in the test on manifests from before the list.
         as_older_manifest(p);
         replace_text(p / "README.txt", "e", "E");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop variable is a reference into the array, so subtracting the array's start gives the
    // index: the first case works in copy-0, the second in copy-1. With a loop variable held by
    // value the subtraction would mean nothing.
    const fs::path copy = recheck_root() / ("copy-" + std::to_string(&c - cases));
    // Links are copied as links. Without that option the copy would follow them and hold files or
    // folders in their place, and so would no longer be the package the run wrote.
    fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(copy);
    std::string start = c.failure_start;
    // Only a mark in the first position is replaced. For copy-7, "@/Camera1/Camera1Param.txt"
    // becomes the path of copy-7-export followed by "/Camera1/Camera1Param.txt".
    if (start.starts_with('@')) start.replace(0, 1, export_copy_of(copy).string());
    auto report = verify_existing_package(copy);
    // A damaged package still gives a report, with its failures inside. An error in place of the
    // report would mean that the re-check could not be carried out, and it ends the test here,
    // with the cases after it left out.
    ASSERT_TRUE(report) << format_tool_error(report.error());
    if (start.empty()) {
      // The failures are printed along with the verdict, so a case that should pass shows at once
      // what the re-check objected to.
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      EXPECT_TRUE(recheck_result(*report));
      continue;
    }
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    EXPECT_TRUE(format_recheck_summary(*report).starts_with("verify: FAIL - "));
    // One match among the failures is enough, since a single change can be noticed by several
    // checks: a carrier that was edited can fail both its digest and its re-read.
    EXPECT_TRUE(std::any_of(report->failures.begin(),
                            report->failures.end(),
                            [&](const std::string& t) { return t.starts_with(start); }))
        << start << "\n"
        << ::testing::PrintToString(report->failures);
    auto result = recheck_result(*report);
    EXPECT_FALSE(result);
    // The result is checked without ending the test, so the remaining cases still run. That is why
    // error() is read only when there is one. The error's text must contain the same failure, as
    // it is what the command ends with.
    if (!result) {
      EXPECT_NE(format_tool_error(result.error()).find(start), std::string::npos);
    }
  }
}

// The package's LiDAR file cut inside its header: its way on copies it again from the export's
// cloud only where that cloud is as the run read it; where the same re-check found the export's
// cloud changed, the way on puts that back first, then makes the package again.
TEST(RecheckTamper, AnUnreadableLidarFileIsNotCopiedFromACloudThatChanged) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  const fs::path las = first_with(f.package / "surface", ".las");
  const std::string las_name = "surface/" + las.filename().string();
  // Relative to the export and without a mark, as the export copy is joined to it directly and the
  // way on names the cloud in the same form.
  const std::string export_las =
      "Scanner1/" + first_with(f.export_dir / "Scanner1", ".las").filename().string();
  const std::string copy_again = "; copy it again from the export's Scanner1 folder";
  struct Case {
    std::string what;
    bool export_cloud_changed;
  };
  const Case cases[] = {{"the export's cloud as the run read it", false},
                        {"the export's cloud changed too", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = recheck_root() / ("unreadable-las-" + std::to_string(&c - cases));
    fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // export_changed gives back a function, which is called on the copy at once. It runs in both
    // cases, so that the two differ only in the cloud and not in where the export lies.
    export_changed([&](const fs::path& e) {
      // The early return leaves a true copy of the export, with a cloud from which the package's
      // file may be taken again.
      if (!c.export_cloud_changed) return;
      std::string bytes = testing::read_bytes(e / export_las);
      bytes[bytes.size() - 30] ^= 0x10;
      fs::remove(e / export_las);
      testing::write_bytes(e / export_las, bytes);
    })(copy);
    fs::remove(copy / las_name);  // possibly a hard link to the export's: never cut through it
    // The file is written anew with the first 100 bytes of the shared package's cloud. A LAS
    // header is longer than that, so reading stops inside the header.
    testing::write_bytes(copy / las_name, testing::read_bytes(las).substr(0, 100));
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    const auto line =
        std::find_if(report->failures.begin(), report->failures.end(), [&](const std::string& t) {
          return t.starts_with(las_name + ": the package's LiDAR file cannot be read back: ");
        });
    // Must hold before line is used: with no such failure the iterator is at the end and points to
    // no text.
    ASSERT_NE(line, report->failures.end()) << ::testing::PrintToString(report->failures);
    if (c.export_cloud_changed) {
      // Offering the copy here would put a changed cloud into the package, so the phrase must be
      // absent and the cloud to be given back must be named.
      EXPECT_EQ(line->find(copy_again), std::string::npos) << *line;
      EXPECT_NE(line->find("first put back " + export_las), std::string::npos) << *line;
    } else {
      EXPECT_NE(line->find(copy_again + "; otherwise, run kestry prep again"), std::string::npos)
          << *line;
    }
  }
}

// The reference a re-check holds the package to changed since the run (a .PosC of the export,
// or the package's frames.csv with the export out of reach): the tagged photos, as the run
// wrote them, differ from it by that change and are named with the other files that do, not
// blamed; the Metashape.txt proof that the changed .PosC fails is mended by giving the .PosC
// back, not by exporting the capture again.
TEST(RecheckTamper, AChangedReferenceDoesNotBlameTheTaggedPhotos) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  // The file's name alone, as it is needed twice: joined to the export copy to change the file,
  // and after "Camera1/" in the expected texts.
  const std::string posc = first_with(f.export_dir / "Camera1", ".PosC").filename().string();
  // Every photo row's kappa turned by a hundred degrees.
  const auto turn_kappa = [](const fs::path& file, std::size_t column, char separator) {
    std::string text = testing::read_bytes(file);
    std::string out;
    std::size_t row = 0;
    // Goes through the text line by line. Without a newline at the end the last line runs to the
    // end of the text, so it is handled like the others.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // The first line holds the headings and is kept as it is, and so is an empty line.
      if (row++ > 0 && !line.empty()) {
        std::size_t at = 0;
        // Each step moves just past the next separator, so after `column` steps `at` is at the
        // start of that field, counted from 0. Every row must have that many separators, with a
        // single one between two fields.
        for (std::size_t i = 0; i < column; ++i) at = line.find(separator, at) + 1;
        // A 1 is put before the digits and after a minus sign: 45.2 becomes 145.2 and -45.2
        // becomes -145.2. With two digits before the point that is a change of a hundred, far
        // beyond any rounding.
        line.insert(line[at] == '-' ? at + 1 : at, "1");
      }
      // The newline is put back only where there was one, so the turned field is the only
      // difference in the file.
      out += line + (end < text.size() ? "\n" : "");
      start = end + 1;
    }
    testing::write_bytes(file, out);
  };
  struct Case {
    std::string what;
    std::function<void(const fs::path& package)> change;
    std::string reference;
    std::string way_on;  // found in the line that names the change as the cause
  };
  const Case cases[] = {
      {"a .PosC of the export changed",
       export_changed([&](const fs::path& e) { turn_kappa(e / "Camera1" / posc, 13, ' '); }),
       "the export's .PosC",
       "which changed after this package was written, as its own line says: that change is the "
       "cause, not the files; put back Camera1/" +
           posc},
      {"frames.csv changed, the export out of reach",
       [&](const fs::path& p) {
         // With the absolute path leading nowhere and the relative one removed, no export can be
         // found and the package's frames.csv becomes the reference. It is changed on the next
         // line, after the manifest, and its recorded digest is left alone, so the re-check can
         // tell that the reference itself changed.
         edit_manifest(p, [&](Manifest& m) {
           m.export_.absolute_path = recheck_root() / "no-such-export";
           m.export_.path_from_package.reset();
         });
         turn_kappa(p / "frames.csv", 8, ',');
       },
       "the positions and angles of the package's frames.csv",
       "that change is the cause, not the files; put back frames.csv as the run wrote it, from "
       "a backup or another copy of this package, or run kestry prep again with the first run's "
       "options, into a fresh folder"},
  };
  const std::string audit = "images/*.jpg (EXIF + XMP)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = recheck_root() / ("changed-reference-" + std::to_string(&c - cases));
    fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(copy);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    const std::string all = ::testing::PrintToString(report->failures);
    // No failure may start with the photo audit, since that would present the photos as the files
    // that are wrong. The next check wants them named inside a line that gives the reference as
    // the thing they differ from.
    EXPECT_FALSE(std::any_of(report->failures.begin(),
                             report->failures.end(),
                             [&](const std::string& t) { return t.starts_with(audit + ": "); }))
        << all;
    EXPECT_TRUE(std::any_of(report->failures.begin(),
                            report->failures.end(),
                            [&](const std::string& t) {
                              return t.find(audit) != std::string::npos &&
                                     t.find("not agree with " + c.reference) != std::string::npos;
                            }))
        << all;
    EXPECT_EQ(all.find("no longer carries the values the run derived"), std::string::npos) << all;
    // The line that names the change as the cause gives back the file that changed.
    EXPECT_NE(all.find(c.way_on), std::string::npos) << all;
    const auto proof =
        std::find_if(report->failures.begin(), report->failures.end(), [](const std::string& t) {
          return t.starts_with("Metashape.txt: ");
        });
    // Only the first case has this proof to look at: in the second the export is out of reach. The
    // case is picked by the text of its reference, so changing that text in the table means
    // changing it here.
    if (c.reference == "the export's .PosC") {
      ASSERT_NE(proof, report->failures.end()) << all;
      EXPECT_EQ(proof->find("from CoPre again"), std::string::npos) << *proof;
      EXPECT_NE(proof->find("; put back Camera1/" + posc + " in " + export_copy_of(copy).string() +
                            " as the run read it"),
                std::string::npos)
          << *proof;
    }
  }
}

// A package of an export whose geodetic columns are the IMU point's (G8), its export out of
// reach and its frames.csv saved by a spreadsheet that keeps seven decimals of latitude and
// longitude: the positions frames.csv's own X and Y give differ from those columns, and the line
// says so of frames.csv's other columns, not that frames.csv disagrees with frames.csv.
TEST(RecheckTamper, AFramesCsvSavedAgainIsNotSaidToDisagreeWithItself) {
  // Needs an export and a package of its own, as the shared export is not generated in this
  // scenario. Targets and masks are left at their defaults, because only frames.csv matters here.
  const fs::path exp = recheck_root() / "export-g8";
  const fs::path package = recheck_root() / "package-g8";
  ASSERT_TRUE(testing::generate_export(
      exp, "--scenario imu-columns --frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = package;
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  // Both places of the export are taken away, which leaves frames.csv as the only reference. It is
  // then compared with its own other columns.
  edit_manifest(package, [&](Manifest& m) {
    m.export_.absolute_path = recheck_root() / "no-such-export";
    m.export_.path_from_package.reset();
  });
  testing::edit_photo_rows(package / "frames.csv", [](std::vector<std::string>& fields) {
    for (const std::size_t column : {9u, 10u}) {
      const std::size_t point = fields[column].find('.');
      // Keeps the point and seven digits after it: in 48.123456789 the point is at index 2, so the
      // text is cut to 10 characters, 48.1234567. The digits are cut and not rounded, which
      // changes the angle only slightly but gives the file another digest.
      if (point != std::string::npos) fields[column].resize(point + 8);
    }
  });
  auto report = verify_existing_package(package);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  const std::string all = ::testing::PrintToString(report->failures);
  EXPECT_NE(all.find("the other columns of frames.csv do not agree with the positions and angles "
                     "of the package's frames.csv, which changed after this package was "
                     "written"),
            std::string::npos)
      << all;
  // The wording that would set frames.csv against itself must not appear in any failure.
  EXPECT_EQ(all.find("agree with the package's frames.csv"), std::string::npos) << all;
}

// The file's entry in the manifest's digest list made to match what the file now holds.
void vouch_for(const fs::path& package, const std::string& file) {
  // Renews one entry, both its digest and its size, and writes the manifest back. What the file
  // should have held is then no longer recorded, and only a check that reads the file against the
  // reference can still object.
  const fs::path path = package / "kestry-manifest.json";
  auto manifest = read_manifest_json(testing::read_bytes(path));
  ASSERT_TRUE(manifest);
  const std::string bytes = testing::read_bytes(package / file);
  std::size_t entries = 0;
  for (WrittenFile& written : manifest->sha256_of_every_file_written) {
    if (written.path != fs::path(file)) continue;
    written.sha256 = sha256_hex(bytes);
    written.bytes = bytes.size();
    ++entries;
  }
  // Exactly one entry must match. With none the file would keep its old digest, and the case would
  // pass for the wrong reason; the assertion comes before the write, so the manifest is then left
  // as it was.
  ASSERT_EQ(entries, 1u) << file;
  auto text = write_manifest_json(*manifest);
  ASSERT_TRUE(text);
  testing::write_bytes(path, *text);
}

// One frame's record taken out of a carrier file, and the digest list made to vouch for the
// file as it now is: the digests then notice nothing, and the file's re-read must.
TEST(RecheckTamper, ARowTakenOutUnderAFreshDigestFailsNamingTheFileAndFrame) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  const std::vector<std::string> frames = testing::read_lines(f.package / "frames.csv");
  // Three lines are the heading and two frames, the least that lets the second frame be picked.
  ASSERT_GE(frames.size(), 3u);
  // The second frame of frames.csv, by its image name less ".jpg".
  const std::string key = frames[2].substr(0, frames[2].find(".jpg,"));
  // The frame has to be one of C1's. Should the order of frames.csv change, the test stops here
  // and does not look for the wrong camera's record.
  ASSERT_TRUE(key.starts_with("C1_")) << frames[2];
  // A reference and not a copy, so that the address of an entry less the start of the array gives
  // the index used in the folder's name.
  const auto& files = testing::FILES_WITH_A_RECORD_PER_FRAME;
  for (const auto& c : files) {
    SCOPED_TRACE(c.file);
    const fs::path copy = recheck_root() / ("row-out-" + std::to_string(&c - files));
    fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(fs::is_regular_file(copy / c.file));
    // The record is dropped first and the digest renewed after it. The other way round the digest
    // would be that of the full file and would report the change by itself.
    testing::drop_record(copy / c.file, key, c.open, c.close);
    vouch_for(copy, c.file);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    const std::string finding = testing::missing_record_finding(copy, c, key);
    EXPECT_TRUE(
        std::any_of(report->failures.begin(),
                    report->failures.end(),
                    [&](const std::string& t) { return t.find(finding) != std::string::npos; }))
        << finding << "\n"
        << ::testing::PrintToString(report->failures);
    // Shows that the renewed digest was accepted. Without this check a mistake in vouch_for would
    // go unseen, as the verdict would be FAIL all the same.
    EXPECT_FALSE(std::any_of(
        report->failures.begin(),
        report->failures.end(),
        [&](const std::string& t) { return t.starts_with(c.file + ": the file is not the one"); }))
        << ::testing::PrintToString(report->failures);
  }
}

TEST(RecheckTamper, ARunThatStopsAfterItsFirstManifestLeavesNoPackageThatPasses) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  struct Case {
    std::string what;
    bool over_a_finished_package;
  };
  // Run over a finished package too, because the manifest already there says its run finished. The
  // new run must replace that claim before it stops, or the old manifest would vouch for a mix of
  // two runs.
  for (const Case& c : {Case{"a fresh folder", false}, Case{"over a finished package", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path out = recheck_root() / ("stopped-" + std::to_string(c.over_a_finished_package));
    if (c.over_a_finished_package) fs::copy(f.package, out, fs::copy_options::recursive);
    // A folder in the place of verify/verify.json: the report files cannot be written, as on a
    // disk that filled up just after the manifest.
    fs::remove_all(out / "verify");
    // The needed name is taken by a folder, so the write fails at that point whatever rights the
    // test runs with.
    fs::create_directories(out / "verify" / "verify.json");
    PrepOptions options;
    options.export_dir = f.export_dir;
    options.out_dir = out;
    options.targets = available_targets();
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(run);
    // Proves that the run stopped after its first manifest and not before it; without a manifest
    // the re-check would answer with an error and not with a report.
    ASSERT_TRUE(fs::exists(out / "kestry-manifest.json"));
    // The obstacle is taken away again, so that the failure looked for comes from the manifest's
    // own mark and not from an odd folder in verify/.
    fs::remove(out / "verify" / "verify.json");
    auto report = verify_existing_package(out);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    EXPECT_TRUE(std::any_of(report->failures.begin(), report->failures.end(), [](const auto& t) {
      return t.starts_with("kestry-manifest.json: the run that wrote this package stopped");
    })) << ::testing::PrintToString(report->failures);
  }
}

TEST(RecheckTamper, AManifestFromBeforeTheListSaysInOneLineWhatItCouldNotCover) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  const fs::path copy = recheck_root() / "older";
  fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  as_older_manifest(copy);
  testing::RecordingReporter reporter;
  // Goes through run_recheck and not only the check itself, because this test is about where the
  // line is shown: in the text of the outcome and not among the reported lines.
  auto summary = run_recheck(copy, reporter, testing::empty_environment());
  ASSERT_TRUE(summary) << format_tool_error(summary.error());
  // A pass says the line once, under its verdict; the lines before it do not repeat it.
  const auto lines = reporter.lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("verify: PASS - ")) << lines[0];
  for (const std::string& said : lines) {
    EXPECT_FALSE(said.starts_with("  not covered: ")) << said;
  }
  // The outcome is the summary line, a newline and the notes. All after the first newline is taken
  // as the note, so a second note would become part of it and be noticed by the comparison at the
  // end.
  const std::size_t under = summary->text.find('\n');
  ASSERT_NE(under, std::string::npos) << summary->text;
  const std::string line = summary->text.substr(under + 1);
  EXPECT_TRUE(
      line.starts_with("  not covered: the manifest is from before Kestry kept the "
                       "SHA-256 of every file it wrote, so this re-check could not cover "
                       "verify/verify.json, verify/roundtrip.txt, kestry-report.html, "
                       "README.txt, "))
      << line;
  // Files nothing reads back against the truth are named; those the re-readers or the image
  // checks read are not.
  for (const std::string_view named : {"packages/metashape/zo7_prep.py",
                                       "packages/gis/crs.prj",
                                       "masks/C1_rim.png",
                                       "surface/confidence.csv",
                                       "verify/las_check_points.csv"}) {
    EXPECT_NE(line.find(named), std::string::npos) << named;
  }
  // The masks are counted and not listed: six frames for each of two cameras make twelve.
  EXPECT_NE(line.find("masks/ground/ (12 masks)"), std::string::npos) << line;
  for (const std::string_view read : {"frames.csv", "packages/odm/geo.txt", "SHA256SUMS"}) {
    // The search includes the comma and space before an entry, so it finds a name only where an
    // entry starts and not inside a longer path.
    EXPECT_EQ(line.find(std::string(", ") + std::string(read)), std::string::npos) << read;
  }
  // The whole text is put together again from the reported summary and the one note, so the two
  // places must say the summary in the same words and nothing may follow the note.
  EXPECT_EQ(summary->text, lines[0] + "\n" + line);
}

TEST(RecheckTamper, AFolderARunLeftBeforeItsManifestIsNamedAsSuch) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  // Stopped once the images were written: sidecars, masks, surface, images and README are in
  // the folder, and no manifest.
  const fs::path out = recheck_root() / "stopped-before-manifest";
  PrepOptions options;
  options.export_dir = f.export_dir;
  options.out_dir = out;
  options.targets = available_targets();
  options.masks = MasksMode::Ground;
  testing::RecordingReporter reporter;
  // The reporter is the means to stop a run at a known point: the callback is given each event and
  // answers true when the fifth stage is reported as finished. Should the stages be renumbered,
  // this number has to follow.
  reporter.stop_after = [](const PrepEvent& e) {
    const auto* done = std::get_if<prep_event::StageFinished>(&e);
    return done != nullptr && done->stage == 5;
  };
  ASSERT_FALSE(run_prep(options, "kestry prep x", reporter, testing::empty_environment()));
  // The run kept its record and its journal there, and removed its README.txt; a Kestry from
  // before them left the README.txt and neither of the others.
  ASSERT_TRUE(fs::remove(out / "kestry-manifest.json"));
  // Taken away along with the manifest to give the folder the state described above. Each removal
  // is asserted, so the test also fails if a stopped run no longer leaves these files.
  ASSERT_TRUE(fs::remove(out / ".kestry-journal"));
  ASSERT_FALSE(fs::exists(out / "README.txt"));
  testing::write_bytes(out / "README.txt", "the runbook of the stopped run\n");
  auto report = verify_existing_package(out);
  // Without a manifest there is nothing to check against, so the answer is an error and not a
  // report with a FAIL verdict.
  ASSERT_FALSE(report);
  EXPECT_EQ(format_tool_error(report.error()),
            "verification failed: " + (out / "kestry-manifest.json").string() +
                ": No such file or directory (os error 2). The folder holds frames.csv, "
                "footprints.kml, images/, masks/, packages/, README.txt and surface/, which "
                "kestry prep writes before its manifest: the run that wrote them stopped before "
                "it finished, so nothing records what they are or vouches for them, and they "
                "cannot be re-checked, nor removed by a run into this folder. Run the same "
                "kestry prep again into an empty folder, or delete them and run it again here");
  // As it says, a run into the folder is refused: nothing vouches for those files.
  testing::RecordingReporter again;
  // The same options and the same folder as before. The refusal must hold although the files came
  // from an equal run, since nothing in the folder records that.
  auto rerun = run_prep(options, "kestry prep x", again, testing::empty_environment());
  ASSERT_FALSE(rerun);
  EXPECT_TRUE(std::holds_alternative<ToolError::Refused>(rerun.error().value))
      << format_tool_error(rerun.error());
  // A folder that holds nothing a run writes is only a folder without a manifest.
  const fs::path empty = recheck_root() / "no-run-here";
  fs::create_directories(empty);
  auto nothing = verify_existing_package(empty);
  ASSERT_FALSE(nothing);
  // The folder exists but holds none of the files a run writes, so the message must not speak of a
  // stopped run. It says which folder to give instead.
  EXPECT_EQ(format_tool_error(nothing.error()),
            "verification failed: " + empty.string() +
                " holds no kestry-manifest.json, so it is not a package. Give kestry verify the "
                "folder that kestry prep --out wrote, or its kestry-manifest.json");
}

// What the README promises of a re-check once the export has moved: a package with photos
// FAILs because their source is not reachable, an --images none package is checked against its
// own frames.csv and passes, and a dry run's folder has nothing to check.
TEST(RecheckTamper, WhatARecheckGivesOnceTheExportHasMoved) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  // A copy of its own, because the export is renamed in the middle of the test and the shared one
  // must stay where the other tests look for it.
  const fs::path exp = recheck_root() / "export-to-move";
  fs::copy(f.export_dir, exp, fs::copy_options::recursive);
  // Makes one package from the export copy and returns its folder. The check inside is EXPECT, as
  // ASSERT cannot be used in a function that returns a value; after a failed run the path is still
  // returned and the later checks report on it.
  const auto prep = [&](const std::string& name, ImagesMode images, bool dry_run) {
    PrepOptions options;
    options.export_dir = exp;
    options.out_dir = recheck_root() / name;
    options.images = images;
    options.dry_run = dry_run;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    EXPECT_TRUE(run) << name << ": " << format_tool_error(run.error());
    return options.out_dir;
  };
  const fs::path photos = prep("moved-photos", ImagesMode::Copy, false);
  const fs::path none = prep("moved-none", ImagesMode::None, false);
  const fs::path dry = prep("moved-dry", ImagesMode::Copy, true);
  // Checked first with the export in its place, so that the later FAIL can only come from the
  // move.
  for (const fs::path& package : {photos, none}) {
    auto report = verify_existing_package(package);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
        << package << ::testing::PrintToString(report->failures);
  }
  auto dry_report = verify_existing_package(dry);
  ASSERT_TRUE(dry_report) << format_tool_error(dry_report.error());
  // A dry run's folder has its own verdict: nothing in it failed, but it holds no package that
  // could be delivered.
  EXPECT_EQ(recheck_verdict(*dry_report), RecheckVerdict::Checked);

  // A rename is enough, as the manifest records the old path. The packages themselves are not
  // touched between the two checks.
  fs::rename(exp, recheck_root() / "export-moved-away");
  auto moved_photos = verify_existing_package(photos);
  ASSERT_TRUE(moved_photos) << format_tool_error(moved_photos.error());
  EXPECT_EQ(recheck_verdict(*moved_photos), RecheckVerdict::Fail);
  // Why, and what to do about it.
  EXPECT_NE(::testing::PrintToString(moved_photos->failures)
                .find("images/*.jpg (against the manifest): the export " + exp.string() +
                      " is not reachable, so the pixel stream can be checked against the "
                      "manifest only inside this package, not against the device's own file; "
                      "put the export back at " +
                      exp.string() +
                      " (or mount the disk that holds it there) and check the package again. A "
                      "package made with --images none holds no photos, but its carriers name the "
                      "export's photos where the run read them, so it too needs its export "
                      "there"),
            std::string::npos)
      << ::testing::PrintToString(moved_photos->failures);
  auto moved_none = verify_existing_package(none);
  ASSERT_TRUE(moved_none) << format_tool_error(moved_none.error());
  EXPECT_EQ(recheck_verdict(*moved_none), RecheckVerdict::Pass)
      << ::testing::PrintToString(moved_none->failures);
  // The pass must name what it was proved against: no longer the export but the package's own
  // file, which shows that the files agree among themselves.
  EXPECT_TRUE(moved_none->truth_origin.starts_with("the package's own frames.csv ("))
      << moved_none->truth_origin;
  fs::rename(recheck_root() / "export-moved-away", exp);
}

// The photos of an in-place package are the export's own files. Another program that gives one
// a rating rewrites its whole XMP packet (a Description per namespace, properties as elements
// in name order) and leaves Kestry's tags as they were: the package is as the run wrote it. One
// that changes a Kestry property has changed what the package vouches for.
TEST(RecheckTamper, AnInPlaceExportPhotoWhoseTagsAnotherProgramRewrote) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  // A copy, because this test changes export photos on disk and the package made in place shares
  // its files with them.
  const fs::path exp = recheck_root() / "in-place-export";
  fs::copy(f.export_dir, exp, fs::copy_options::recursive);
  const fs::path package = recheck_root() / "in-place-package";
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = package;
  options.images = ImagesMode::InPlace;
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
  auto manifest = read_manifest_json(testing::read_bytes(package / "kestry-manifest.json"));
  // Two photos are needed, one for the harmless change and one for the change that matters. The
  // references below point into this manifest, which has to stay alive as long as they are used.
  ASSERT_TRUE(manifest && manifest->images && manifest->images->images.size() >= 2);
  const ImageRecord& rated = manifest->images->images[0];
  const ImageRecord& changed = manifest->images->images[1];

  // As a user runs it: the photo is written anew, the original kept beside it.
  const std::string rate =
      "exiftool -q -Rating=3 " + testing::shell_quote((exp / rated.source).string());
  // exiftool writes a new file under the photo's name and renames the old one. The export's name
  // and the package's image, one file until now, are therefore two files from here on, and the
  // next line checks that the old one was kept.
  ASSERT_EQ(std::system(rate.c_str()), 0) << rate;
  ASSERT_TRUE(fs::exists(exp / (rated.source + "_original")));
  auto report = verify_existing_package(package);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
      << ::testing::PrintToString(report->failures);

  // The second photo gets another value for one of Kestry's own properties. The first keeps its
  // rating, so the single failure expected below also shows that the rating still does not count.
  testing::set_xmp_property(exp / changed.source, "Kestry:Kappa", "1.5", recheck_root());
  report = verify_existing_package(package);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
  ASSERT_EQ(report->failures.size(), 1u) << ::testing::PrintToString(report->failures);
  // Looked up by the index of the failure, which is 0 as there is exactly one. The pointer and its
  // run are checked before they are used to build the expected text.
  const WayOn* way = way_on_of(*report, 0);
  ASSERT_TRUE(way != nullptr && way->run);
  // The run offered would take the photo with its changed tags as input, which is a choice for the
  // user and must be marked as such.
  EXPECT_TRUE(way->run->as_it_is_now);
  // The package's image still has the tags the run wrote. Linking it over the export photo makes
  // the two names one file again; -f is needed because the export's name is taken.
  const std::string link_back = "ln -f " + (package / "images" / changed.name).string() + " " +
                                (exp / changed.source).string();
  EXPECT_EQ(report->failures[0],
            "images/*.jpg (against the manifest): " + changed.name + ": the export image " +
                (exp / changed.source).string() +
                " has had its tags changed since this package was written, by a program other "
                "than Kestry (Kestry's own fields in it are not the ones this run wrote: "
                "Kestry:Kappa). Its pixel stream is still the one this package recorded - the "
                "APPn-stripped digest matches - but the photo no longer carries the tags this run "
                "wrote into it, which this package's image still holds; put back this package's "
                "image in the export photo's place (" +
                link_back +
                "), or run kestry prep again on it as it is now, into this package's folder: " +
                way->run->command());
  // Followed as said: the link put back, the package passes again.
  ASSERT_EQ(std::system(link_back.c_str()), 0) << link_back;
  // The advice is tested by following it: after the command taken from the message, the package
  // passes with no other step.
  report = verify_existing_package(package);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
      << ::testing::PrintToString(report->failures);
}

// What an earlier run left in a folder without a manifest is no dry run's to delete or to
// leave beside its package: the dry run is refused before it writes anything, naming it. Put
// back into the folder of a dry run that went ahead without it, it fails the re-check.
TEST(RecheckTamper, ADryRunIntoAFolderWithLeftoversIsRefusedAndTheRecheckFailsThem) {
  const Finished& f = finished();
  ASSERT_TRUE(f.made);
  struct Case {
    std::string from;  // a file of the finished package
    std::string to;    // where an earlier run left it
    // The start of the failure that names the file once it has been put back.
    std::string leftover;
  };
  // One leftover for each kind of folder. The last has the same name before and after:
  // trajectory.txt is a name a full run writes, yet a dry run does not, so it must be recognised
  // by what this run wrote.
  const Case cases[] = {
      {"packages/odm/geo.txt",
       "packages/odm/geo_old.txt",
       "packages/odm/geo_old.txt: the package holds this file and the manifest records no "
       "carrier file by that name"},
      {"masks/C1_rim.png",
       "masks/C3_rim.png",
       "masks/C3_rim.png: the run that wrote this package was a dry run, which writes no masks"},
      {"surface/trajectory.txt",
       "surface/trajectory.txt",
       "surface/trajectory.txt: the run that wrote this package wrote no file by this name into "
       "surface/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const fs::path out = recheck_root() / ("dry-over-leftovers-" + std::to_string(&c - cases));
    fs::create_directories((out / c.to).parent_path());
    // The only file in the folder, so the refusal can be about nothing else.
    fs::copy_file(f.package / c.from, out / c.to);
    PrepOptions options;
    options.export_dir = f.export_dir;
    options.out_dir = out;
    options.dry_run = true;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(run);
    EXPECT_TRUE(std::holds_alternative<ToolError::Refused>(run.error().value))
        << format_tool_error(run.error());
    EXPECT_NE(format_tool_error(run.error())
                  .find(c.to + " (no kestry-manifest.json in the folder says which run wrote it)"),
              std::string::npos)
        << format_tool_error(run.error());
    // No stage may have started and no manifest may exist, so the refusal came before the first
    // write.
    EXPECT_TRUE(reporter.started_stages().empty());
    EXPECT_FALSE(fs::exists(out / MANIFEST_FILE_NAME));

    const fs::path aside = recheck_root() / ("aside-" + std::to_string(&c - cases));
    // The file is moved out and not deleted, because the same file is put back after the run.
    fs::rename(out / c.to, aside);
    // A second reporter keeps the events of this run apart from those of the refused one.
    testing::RecordingReporter without;
    auto dry = run_prep(options, "kestry prep x", without, testing::empty_environment());
    ASSERT_TRUE(dry) << format_tool_error(dry.error());
    // A dry run need not make folders such as masks/, so the parent is made again where it is
    // missing; for a folder that exists the call does nothing.
    fs::create_directories((out / c.to).parent_path());
    fs::rename(aside, out / c.to);
    auto report = verify_existing_package(out);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    EXPECT_TRUE(std::any_of(report->failures.begin(), report->failures.end(), [&](const auto& t) {
      return t.starts_with(c.leftover);
    })) << ::testing::PrintToString(report->failures);
  }
}

// An export holding, beside the .PosC and the .PosL the run reads, another of each whose name
// sorts first and whose values are not the run's (a file manager's "- Copy", an earlier
// solution kept), and a raw capture; a package made from it with --raw.
struct FinishedWithRaw {
  fs::path export_dir;
  fs::path raw;
  fs::path package;
  fs::path posc;  // the .PosC and .PosL the run read
  fs::path posl;
  // True only when the export was generated and the run succeeded, as in the shared package above.
  bool made = false;
};

// One digit of the second line changed: the same file, solved again.
void change_first_row(const fs::path& file) {
  auto lines = testing::read_lines(file);
  ASSERT_GE(lines.size(), 2u) << file;
  std::string& row = lines[1];
  // The search starts at the first blank, past the first field, so digits in a photo's name are
  // left alone. Zeros are skipped: in "0.52" the 5 is chosen and becomes 6, while a 9 becomes 8.
  // The row keeps its length and stays readable with another value.
  const std::size_t digit = row.find_first_of("123456789", row.find_first_of(" \t"));
  ASSERT_NE(digit, std::string::npos) << file;
  row[digit] = row[digit] == '9' ? '8' : static_cast<char>(row[digit] + 1);
  testing::write_lines(file, lines);
}

const FinishedWithRaw& finished_with_raw() {
  static const FinishedWithRaw f = [] {
    FinishedWithRaw out;
    out.export_dir = recheck_root() / "copies-export";
    out.raw = recheck_root() / "copies-raw";
    out.package = recheck_root() / "copies-package";
    if (!testing::generate_export(out.export_dir,
                                  "--frames 6 --photo-size 48 --cloud-points 800 --raw " +
                                      out.raw.string() + " > /dev/null")) {
      return out;
    }
    // Both names must be taken before the copies are made. Afterwards "x - Copy.PosC" stands
    // beside "x.PosC", and as a space sorts before a point, first_with would return the copy.
    out.posc = first_with(out.export_dir / "Camera1", ".PosC");
    out.posl = first_with(out.export_dir / "Scanner1", ".PosL");
    for (const fs::path& file : {out.posc, out.posl}) {
      const fs::path copy =
          file.parent_path() / (file.stem().string() + " - Copy" + file.extension().string());
      fs::copy_file(file, copy);
      // The copy must differ from the file it was made from. If the two were equal, reading the
      // wrong one would give the right values and no test could tell.
      change_first_row(copy);
    }
    PrepOptions options;
    options.export_dir = out.export_dir;
    options.out_dir = out.package;
    options.raw_dir = out.raw;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    EXPECT_TRUE(run) << format_tool_error(run.error());
    out.made = run.has_value();
    return out;
  }();
  return f;
}

TEST(RecheckTamper, TheFilesTheRunReadAreTheOnesReadAgain) {
  const FinishedWithRaw& f = finished_with_raw();
  ASSERT_TRUE(f.made);
  {
    SCOPED_TRACE("the package as the run left it");
    auto report = verify_existing_package(f.package);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    // The verdict alone would not show which reference was used, so the report must say that it
    // was the source and not the package's frames.csv.
    EXPECT_TRUE(report->truth_is_the_source) << report->truth_origin;
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
        << ::testing::PrintToString(report->failures);
    // The raw capture is in place, so it was hashed again and nothing may be said to be unchecked.
    EXPECT_EQ(report->raw_capture_not_checked, std::nullopt);
  }

  // '@' stands for the copy's export, '%' for its raw capture.
  const std::string posc = "@/Camera1/" + f.posc.filename().string();
  const std::string posl = "@/Scanner1/" + f.posl.filename().string();
  const std::string changed_since =
      ": the run read this file and it has changed since: its SHA-256 is ";
  const std::string raw_changed = "the raw capture was changed after this package was written";
  struct Case {
    std::string what;
    std::function<void(const fs::path& export_dir, const fs::path& raw)> change;
    std::string failure_start;  // empty: the copy passes
    std::string note;           // the not-checked line's start, when there is one
  };
  // Removing the file the run read while its copy stays is the main point: the re-check must
  // report it missing and not take the remaining file of the same kind in its stead.
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, "", ""},
      {"the run's .PosC gone, its copy left",
       [&](const fs::path& e, const fs::path&) { fs::remove(e / "Camera1" / f.posc.filename()); },
       posc + ": the run read 6 frames from this .PosC and it is missing; ",
       ""},
      {"the run's .PosL gone, its copy left",
       [&](const fs::path& e, const fs::path&) { fs::remove(e / "Scanner1" / f.posl.filename()); },
       posl + ": the run read this file and it is missing; the export was changed",
       ""},
      {"the GNSS log with another fix quality",
       [](const fs::path&, const fs::path& r) {
         replace_text(r / "GPS/Rtk/rtk.gga", ",4,", ",5,");
       },
       "%/GPS/Rtk/rtk.gga" + changed_since,
       ""},
      {"info.json with another serial number",
       [](const fs::path&, const fs::path& r) {
         replace_text(r / "INFO/info.json", "SN-0042A", "SN-0042B");
       },
       "%/INFO/info.json" + changed_since,
       ""},
      {"the GNSS log deleted",
       [](const fs::path&, const fs::path& r) { fs::remove(r / "GPS/Rtk/rtk.gga"); },
       "%/GPS/Rtk/rtk.gga: the run read this file and it is missing; " + raw_changed,
       ""},
      {"the raw capture moved away",
       [](const fs::path&, const fs::path& r) { fs::rename(r, r.string() + "-moved"); },
       "",
       "  not checked: the raw capture % that the run read with --raw is not reachable, so this "
       "re-check could not hash GPS/Rtk/rtk.gga and INFO/info.json again; put the raw capture "
       "back at that path and re-check to cover it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets three folders beside each other: for index 2 they are copies-2,
    // copies-2-export and copies-2-raw, so any of them can be changed without touching the shared
    // ones.
    const fs::path copy = recheck_root() / ("copies-" + std::to_string(&c - cases));
    const fs::path exp = copy.string() + "-export";
    const fs::path raw = copy.string() + "-raw";
    fs::copy(f.package, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(f.export_dir, exp, fs::copy_options::recursive);
    fs::copy(f.raw, raw, fs::copy_options::recursive);
    edit_manifest(copy, [&](Manifest& m) {
      m.export_.absolute_path = exp;
      m.export_.path_from_package = exp.lexically_relative(copy);
      m.run_options.raw_dir = raw;
      m.export_.raw_path_from_package = raw.lexically_relative(copy);
      for (auto& [path, digest] : m.export_.sha256_of_every_file_read) {
        // Files of the raw capture are listed by paths below the shared capture, and those must
        // now point into the copy: GPS/Rtk/rtk.gga is what is left of such a path and is joined to
        // the new folder. An entry that lies elsewhere gives an empty result or one that starts
        // with "..", and is kept.
        const fs::path relative = path.lexically_relative(f.raw);
        if (!relative.empty() && *relative.begin() != "..") path = raw / relative;
      }
    });
    // Only after the manifest points at the copies, so the change takes place where the re-check
    // will look.
    c.change(exp, raw);
    const auto place = [&](std::string text) {
      // Replaces every mark, one in each round, and ends when none is left. The inserted paths
      // must not contain '@' or '%' themselves, or the loop would find a new mark each time.
      for (std::size_t at; (at = text.find_first_of("@%")) != std::string::npos;) {
        text.replace(at, 1, (text[at] == '@' ? exp : raw).string());
      }
      return text;
    };
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    testing::RecordingReporter reporter;
    ASSERT_TRUE(report_recheck(*report, reporter));
    const std::vector<std::string> lines = reporter.lines();
    const std::string note = place(c.note);
    // Said once: under the verdict for a pass, among the lines for any other.
    const bool passes = recheck_verdict(*report) == RecheckVerdict::Pass;
    // A pass keeps the note for its outcome, so none may be among the lines; for another verdict
    // it would be there once. Counting all such lines also catches a note that a case did not
    // expect.
    EXPECT_EQ(std::count_if(lines.begin(),
                            lines.end(),
                            [&](const std::string& l) { return l.starts_with("  not checked: "); }),
              note.empty() || passes ? 0 : 1)
        << ::testing::PrintToString(lines);
    if (c.failure_start.empty()) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
          << ::testing::PrintToString(report->failures);
      auto outcome = recheck_outcome(*report);
      EXPECT_TRUE(outcome) << format_tool_error(outcome.error());
      if (outcome && !note.empty()) {
        // Equal and not just contained: the outcome is the summary and this one note, and nothing
        // else.
        EXPECT_EQ(outcome->text, format_recheck_summary(*report) + "\n" + note);
      }
      continue;
    }
    const std::string start = place(c.failure_start);
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    // Starting with the full path of the copied file proves that the re-check read the export and
    // the capture of this case, and named the file the run had read.
    EXPECT_TRUE(std::any_of(report->failures.begin(),
                            report->failures.end(),
                            [&](const std::string& t) { return t.starts_with(start); }))
        << start << "\n"
        << ::testing::PrintToString(report->failures);
  }
}

}  // namespace
}  // namespace kestry
