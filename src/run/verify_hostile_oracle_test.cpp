// A package written by a full prep run for every target, then given the files a hostile or a
// careless hand leaves in a package (a FIFO, a link to a device or out of the package, a sparse
// file of gigabytes, a manifest path that leaves the package) or one value moved past its bar,
// and re-checked: each ends in a FAIL whose text names the file and says why, having read far
// less than the hostile file holds, and nothing outside the package is quoted.

#include "base/fifo_test_support.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Holds the export, the shared package, the outside file and every copy side by side. The case
// with "../outside.txt" relies on this layout.
fs::path root() {
  static const fs::path r = [] {
    fs::path p = kestry::testing::process_scratch_folder("verify_hostile");
    return p;
  }();
  return r;
}

// One package for every case of this file, written once.
const fs::path& package() {
  static const fs::path p = [] {
    const fs::path exp = root() / "export";
    // EXPECT and not ASSERT, because this lambda returns a value and ASSERT needs a function
    // returning void.
    EXPECT_TRUE(testing::generate_export(exp, "--frames 6 --photo-size 48 --cloud-points 800"));
    PrepOptions options;
    options.export_dir = exp;
    options.out_dir = root() / "package";
    // Every available target is written because the cases below edit files of several of them,
    // such as odm, pix4d, metashape and gis.
    options.targets = available_targets();
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    EXPECT_TRUE(run) << format_tool_error(run.error());
    return options.out_dir;
  }();
  return p;
}

// Sorted because a directory iterator gives no fixed order; the same package thus yields the same
// photo each time. The extension is compared with its case.
std::string first_photo(const fs::path& pkg) {
  std::vector<std::string> photos;
  for (const auto& entry : fs::directory_iterator(pkg / "images")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path().filename().string());
  }
  std::sort(photos.begin(), photos.end());
  EXPECT_FALSE(photos.empty());
  return photos.empty() ? std::string() : photos.front();
}

// Ends each text with a line break, so a searched part without one cannot match across two
// failures.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

// The package's manifest with `edit` applied to it.
void edit_manifest(const fs::path& pkg, const std::function<void(Manifest&)>& edit) {
  // The ASSERT lines here leave just this helper. The calling case goes on with the manifest as it
  // was and then fails on its missing message.
  auto manifest = read_manifest_json(testing::read_bytes(pkg / "kestry-manifest.json"));
  ASSERT_TRUE(manifest);
  edit(*manifest);
  auto text = write_manifest_json(*manifest);
  ASSERT_TRUE(text);
  testing::write_bytes(pkg / "kestry-manifest.json", *text);
}

// The first file a carrier record of the manifest lists.
fs::path& first_carrier_file(Manifest& manifest) {
  // Returns a reference into the manifest, so an assignment by the caller changes the record
  // itself.
  for (CarrierRecord& record : manifest.carriers) {
    if (!record.files.empty()) return record.files.front();
  }
  ADD_FAILURE() << "no carrier record lists a file";
  // Gives the failing path something valid to refer to; it is static because a local would be gone
  // on return.
  static fs::path none;
  return none;
}

// The file replaced by a sparse one of 10 GiB: no room on disk, and far past any bound.
void make_huge(const fs::path& file) {
  // Removed first so that a new file is made, and nothing is written through a link that might
  // stand there.
  fs::remove(file);
  testing::write_bytes(file, "x");
  // 10 << 30 is 10,737,418,240 bytes, the 10240 MiB of the expected message. The wide type is
  // needed, as the value does not fit a 32-bit int.
  fs::resize_file(file, std::uintmax_t{10} << 30);
}

// Stands in the file outside the package that the link and path cases point at. Finding it in a
// failure text would show that the re-check had read and quoted that file.
constexpr std::string_view SECRET = "hostile-secret-line: nothing of this may be printed";

// The bytes this process has had read(2) and its kin hand it so far, every thread's (rchar of
// /proc/self/io): what a re-check costs in reading, whatever the machine's load; a sparse file's
// holes count as they are read.
std::uint64_t bytes_read_so_far() {
  // The file is a list of "key: value" pairs, read two tokens at a time. The count grows over the
  // life of the process, so callers need the difference of two calls.
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "/proc/self/io gives no rchar";
  return 0;
}

// Every case works on its own copy of the shared package: change it, re-check it, then compare the
// bytes read, the verdict and the texts. The table's `failures` and `error` decide between three
// outcomes: PASS when both are empty, an error that ends the re-check, or a FAIL with a report.
TEST(VerifyHostile, HostileFilesFailNamingTheFileReadingLittle) {
  const fs::path& pkg = package();
  // The geo.txt case needs this carrier, so its absence is caught here and not as a confusing
  // failure later.
  ASSERT_TRUE(fs::is_regular_file(pkg / "packages/odm/geo.txt"));
  const std::string photo = first_photo(pkg);
  const fs::path outside = root() / "outside.txt";
  testing::write_bytes(outside, std::string(SECRET) + "\n");
  const std::string huge =
      "is 10240 MiB, more than the 512 MiB Kestry reads of any file whole, so it is not a file "
      "Kestry wrote or reads and is not read; put the right file in its place";

  // The last entry of `failures` has a second use: it must also appear in the error of
  // recheck_result, so the text that gives the reason belongs at the end.
  struct Case {
    std::string what;
    std::function<void(const fs::path& copy)> change;
    std::vector<std::string> failures;  // each a part of one failure; none: PASS
    std::string error;                  // a part of the error that ends the re-check instead
  };
  // Declared outside the cases because the guard must live on after the change function returns,
  // through the re-check that meets the FIFO.
  std::unique_ptr<testing::FifoGuard> fifo;
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, {}, ""},
      {"a photo that is a FIFO",
       [&](const fs::path& copy) {
         fs::remove(copy / "images" / photo);
         fifo = std::make_unique<testing::FifoGuard>(copy / "images" / photo);
       },
       {photo + ": ", "images/" + photo + " could not be read: is a FIFO, not a regular file"},
       ""},
      {"a photo that is a link to /dev/zero",
       [&](const fs::path& copy) {
         // Reading /dev/zero never reaches an end, so a re-check that followed this link and read
         // to the end would hang.
         fs::remove(copy / "images" / photo);
         fs::create_symlink("/dev/zero", copy / "images" / photo);
       },
       {photo + ": ",
        "images/" + photo + " is a link that leads out of the package, so it is not read"},
       ""},
      {"a photo of 10 GiB",
       [&](const fs::path& copy) { make_huge(copy / "images" / photo); },
       {photo + ": ", huge},
       ""},
      {"frames.csv of 10 GiB",
       [&](const fs::path& copy) { make_huge(copy / "frames.csv"); },
       {"frames.csv: ", "frames.csv could not be read back at all: ", huge},
       ""},
      {"geo.txt that is a link out of the package",
       [&](const fs::path& copy) {
         fs::remove(copy / "packages/odm/geo.txt");
         fs::create_symlink(outside, copy / "packages/odm/geo.txt");
       },
       {"odm/geo.txt: ", "geo.txt is a link that leads out of the package, so it is not read"},
       ""},
      {"an absolute carrier path in the manifest",
       [&](const fs::path& copy) {
         edit_manifest(copy, [&](Manifest& m) { first_carrier_file(m) = outside; });
       },
       {"an absolute path, where a package names its files relative to its own folder"},
       ""},
      {"a carrier path that climbs out",
       [&](const fs::path& copy) {
         // Seen from a copy, this path leads to the real outside.txt in the scratch root. The file
         // exists, so the failure must come from the path leaving the package and not from a
         // missing file.
         edit_manifest(copy, [](Manifest& m) { first_carrier_file(m) = "../outside.txt"; });
       },
       {"\"../outside.txt\", which climbs out of the package folder; it is not looked at"},
       ""},
      {"calib_C2.xml with another focal length",
       [](const fs::path& copy) {
         const fs::path file = copy / "packages/metashape/calib_C2.xml";
         std::string xml = testing::read_bytes(file);
         // The offset 3 is the length of "<f>", so the digit lands in front of the number: a text
         // of 3650.5 would become 13650.5. The XML stays well formed and just the value is wrong.
         const std::size_t at = xml.find("<f>");
         ASSERT_NE(at, std::string::npos);
         xml.insert(at + 3, "1");
         testing::write_bytes(file, xml);
       },
       {"metashape/calib_C2.xml: "},
       ""},
      {"the C1 Pix4D camera file cut short",
       [](const fs::path& copy) {
         for (const auto& entry : fs::directory_iterator(copy / "packages/pix4d")) {
           // Found by its ending because the rest of the name comes from the export; the expected
           // failure then spells out the full name.
           if (entry.path().filename().string().ends_with("_C1.cam")) {
             fs::resize_file(entry.path(), 200);
           }
         }
       },
       {"pix4d/ZO7_SITE_0315_C1.cam: "},
       ""},
      {"a manifest cut short",
       [](const fs::path& copy) {
         // Half the size cuts the JSON inside its outer object, so the parser meets the end of the
         // text too early. With no manifest to check against, the re-check ends in an error and
         // gives no report.
         fs::resize_file(copy / "kestry-manifest.json",
                         fs::file_size(copy / "kestry-manifest.json") / 2);
       },
       {},
       "/kestry-manifest.json is cut short: its text ends inside the manifest (json: EOF while "
       "parsing "},
      {"a manifest of 10 GiB",
       [&](const fs::path& copy) { make_huge(copy / "kestry-manifest.json"); },
       {},
       "kestry-manifest.json: " + huge},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = root() / ("copy-" + std::to_string(n++));
    // copy_symlinks keeps a link a link; without it the copy would hold the target's content
    // instead.
    fs::copy(pkg, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(copy);
    // Taken after the change, so what the case itself reads, such as the manifest it edits, is not
    // charged to the re-check.
    const std::uint64_t before = bytes_read_so_far();
    auto report = verify_existing_package(copy);
    // Less than any one hostile file holds, and less than Kestry reads of any file whole: the
    // re-check of a 10 GiB file costs what the package's own files cost.
    EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{512} << 20);
    if (fifo) {
      // Shows that the re-check did not open the FIFO and block on it. The reset then clears the
      // pointer, so later cases skip this block.
      EXPECT_FALSE(fifo->reader_waited());
      fifo.reset();
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(report);
      EXPECT_NE(format_tool_error(report.error()).find(c.error), std::string::npos)
          << format_tool_error(report.error());
      continue;
    }
    // A hostile file is a finding and not an error of the re-check: the report must still come
    // back and carry it as a failure.
    ASSERT_TRUE(report) << format_tool_error(report.error());
    const std::string failures = joined(report->failures);
    EXPECT_EQ(failures.find(SECRET), std::string::npos) << failures;
    // The untouched copy must pass, which shows that the failures of the other cases come from
    // their change and not from the package or the copying.
    if (c.failures.empty()) {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass) << failures;
      continue;
    }
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    // Parts are looked for in the joined text, so they may lie in different failures and in any
    // order. The bar test further down is stricter and wants them in one failure, in order.
    for (const std::string& part : c.failures) {
      EXPECT_NE(failures.find(part), std::string::npos) << part << "\n" << failures;
    }
    // The same FAIL must also come out as an error from recheck_result, carrying the reason and
    // not just the verdict.
    const auto result = recheck_result(*report);
    ASSERT_FALSE(result);
    EXPECT_NE(format_tool_error(result.error()).find(c.failures.back()), std::string::npos);
  }
}

// The number of a text with `delta` added, written with as many decimals as it had.
std::string shifted(const std::string& text, double delta) {
  // With "12.340" and a delta of 1.0, the point is at 2 of 6 characters, which leaves 3 decimals
  // and gives "13.340". A delta smaller than the last decimal is rounded away, so the caller must
  // pick one the text can show.
  const std::size_t point = text.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  return fmt::format("{:.{}f}", std::stod(text) + delta, decimals);
}

// Splits on `separator`, keeping empty fields.
std::vector<std::string> split(const std::string& line, char separator) {
  // For "a,,b" this gives "a", "" and "b", and an empty line gives one empty field. Quotes have no
  // meaning here, so a separator inside a quoted field would split it.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    // When no separator is left, `end` is npos; the length is then larger than the rest, and
    // substr stops at the end of the line.
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Undoes split with the same separator, so a row that is split and joined keeps its other fields
// unchanged.
std::string join(const std::vector<std::string>& fields, char separator) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i)
    out += (i ? std::string(1, separator) : "") + fields[i];
  return out;
}

// The first data row's field in the column whose header cell is `column` (ASCII case ignored).
void shift_csv_cell(const fs::path& file, std::string_view column, double delta) {
  // Changes one cell and writes the file back, leaving the other cells as they were. Just the
  // header cell is lowered, so `column` must be given in lower case. If two headers match, the
  // last one counts.
  auto lines = testing::read_lines(file);
  ASSERT_GE(lines.size(), 2u);
  auto header = split(lines[0], ',');
  // One past the last column means not found, which the ASSERT below turns into a failure that
  // prints the header.
  std::size_t at = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string lower = header[i];
    // The cast to unsigned char is required, as std::tolower is undefined for negative values and
    // char may be signed.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == column) at = i;
  }
  ASSERT_LT(at, header.size()) << lines[0];
  auto row = split(lines[1], ',');
  row.at(at) = shifted(row.at(at), delta);
  lines[1] = join(row, ',');
  testing::write_lines(file, lines);
}

// Here the files stay readable and one number in each is moved. The re-check must notice it and
// name the file, the size of the residual and the bar it missed, all within a single failure text.
TEST(VerifyHostile, EachMissedBarNamesTheFileTheFieldTheWorstValueAndTheBar) {
  const fs::path& pkg = package();
  const std::string rerun =
      ". The file no longer carries the values the run derived from the export";
  struct Case {
    std::string what;
    std::function<void(const fs::path& copy)> change;
    std::vector<std::string> parts;  // of one failure, in order
  };
  const Case cases[] = {
      {"a metre in geo.txt",
       [](const fs::path& copy) {
         auto lines = testing::read_lines(copy / "packages/odm/geo.txt");
         ASSERT_GE(lines.size(), 2u);
         auto fields = split(lines[1], ' ');
         fields.at(1) = shifted(fields.at(1), 1.0);
         lines[1] = join(fields, ' ');
         testing::write_lines(copy / "packages/odm/geo.txt", lines);
       },
       {"odm/geo.txt: worst position residual 1.000 m is past the 0.1 mm bar (line 2, C",
        ")" + rerun}},
      {"a metre in blocks.xml",
       [](const fs::path& copy) {
         const fs::path file = copy / "packages/contextcapture/blocks.xml";
         std::string xml = testing::read_bytes(file);
         // Searches from the first <Center>, so that an <x> standing earlier is not taken. If
         // there is no <Center>, the outer search starts at npos, finds nothing, and the ASSERT
         // reports it.
         const std::size_t begin = xml.find("<x>", xml.find("<Center>"));
         ASSERT_NE(begin, std::string::npos);
         const std::size_t end = xml.find("</x>", begin);
         // Replaces just the digits between the tags: begin + 3 skips "<x>", and the length leaves
         // out those same 3 characters.
         xml.replace(
             begin + 3, end - begin - 3, shifted(xml.substr(begin + 3, end - begin - 3), 1.0));
         testing::write_bytes(file, xml);
       },
       {"contextcapture/blocks.xml: worst position residual ",
        " is past the 0.1 mm bar (C",
        rerun}},
      {"a metre of latitude in gis/geodetic.csv",
       [](const fs::path& copy) {
         // A degree of latitude is about 111 km, so 1e-5 degrees is about 1.11 m, which is why the
         // expected text stops after "1.1". The cell needs at least five decimals for the change
         // to show.
         shift_csv_cell(copy / "packages/gis/geodetic.csv", "lat", 1e-5);
       },
       {"gis/geodetic.csv: worst position residual 1.1", " m is past the 0.1 mm bar (C", rerun}},
      {"a metre in metashape/cameras_C2.csv",
       [](const fs::path& copy) {
         shift_csv_cell(copy / "packages/metashape/cameras_C2.csv", "x", 1.0);
       },
       {"metashape/cameras_C2.csv: worst position residual 1.000 m is past the 0.1 mm bar (",
        rerun}},
      {"a metre in pix4d/geoloc_opk_C2.csv",
       [](const fs::path& copy) {
         const fs::path file = copy / "packages/pix4d/geoloc_opk_C2.csv";
         // This file has a second header line that starts with "#imagename,", so its first data
         // row is at index 2. shift_csv_cell edits index 1 and cannot be used here.
         auto lines = testing::read_lines(file);
         ASSERT_GE(lines.size(), 3u);
         ASSERT_TRUE(lines[1].starts_with("#imagename,")) << lines[1];
         auto fields = split(lines[2], ',');
         fields.at(1) = shifted(fields.at(1), 1.0);
         lines[2] = join(fields, ',');
         testing::write_lines(file, lines);
       },
       {"pix4d/geoloc_opk_C2.csv: worst position residual 1.000 m is past the 0.1 mm bar", rerun}},
      {"a degree of kappa in frames.csv",
       [](const fs::path& copy) { shift_csv_cell(copy / "frames.csv", "kappa", 1.0); },
       {"frames.csv: worst angle residual 1.000 deg is past the 1.000e-9 deg bar (line 2 kappa)" +
        rerun}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = root() / ("bar-" + std::to_string(n++));
    fs::copy(pkg, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(copy);
    auto report = verify_existing_package(copy);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
    // Looks for one failure that holds all the parts in their order. Each search starts behind the
    // previous match, so parts cannot overlap or be found the wrong way round, and variable text
    // such as the image name may stand between them.
    const auto found = std::find_if(
        report->failures.begin(), report->failures.end(), [&](const std::string& failure) {
          std::size_t at = 0;
          for (const std::string& part : c.parts) {
            at = failure.find(part, at);
            if (at == std::string::npos) return false;
            at += part.size();
          }
          return true;
        });
    EXPECT_NE(found, report->failures.end()) << joined(report->failures);
    const auto result = recheck_result(*report);
    ASSERT_FALSE(result);
    // Here the first part is looked for, since it holds the file name and the kind of residual.
    EXPECT_NE(format_tool_error(result.error()).find(c.parts.front()), std::string::npos)
        << format_tool_error(result.error());
  }
}

}  // namespace
}  // namespace kestry
