// The report page against an independent builder (report_html_reference.py, written from the
// page's published layout) and the outside checkers: tidy, xmllint and a headless Chromium,
// whose screenshots stay in the build folder (verify-shots/) for a person to look at.

#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "verify/report_html_cases.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using report_testing::ReportCase;
using testing::shell_quote;

// Exact doubles for Python's json module, which also reads NaN and Infinity.
std::string num(double x) {
  // fmt would write nan and inf, which Python's json module rejects, so both get the spellings it
  // reads.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // 17 significant digits are enough for any double to read back as the same double; 0.1 becomes
  // 0.10000000000000001.
  return fmt::format("{:.17g}", x);
}

std::string str(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, the byte 0xC3 is -61 and would count as below 0x20; the unsigned cast
    // in the next test keeps the bytes of non-ASCII text out of the control branch.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Spells out the report as the JSON that report_html_reference.py is given. Lists and optional
// parts are built first as finished JSON text, then set into the outer object without being quoted
// again. Some fields are left out, such as the LAS path and the lock's frames_won, so the
// reference cannot show them; if the page begins to, they have to be added here as well.
std::string report_json(const VerifyReport& r) {
  std::string guards;
  for (const GuardVerdict& g : r.guards) {
    const char* status = g.status == GuardStatus::Pass   ? "Pass"
                         : g.status == GuardStatus::Warn ? "Warn"
                                                         : "Trip";
    // Doubled braces are fmt's way to print one brace. The id is the enumerator's value plus 1, so
    // it relies on the enum standing in guard order without gaps. The remedy is sent along as
    // text, so the reference repeats it and does not check its wording.
    guards += fmt::format(R"({}{{"id": "G{}", "status": "{}", "value": {}, "threshold": {},
        "unit_label": {}, "message": {}, "remedy": {}}})",
                          guards.empty() ? "" : ", ",
                          static_cast<int>(g.id) + 1,
                          status,
                          num(g.value),
                          num(g.threshold),
                          str(g.unit_label),
                          str(g.message),
                          str(guard_remedy(g.id)));
  }
  std::string carriers;
  for (const CarrierCheck& c : r.carriers) {
    carriers += fmt::format(
        R"({}{{"carrier": {}, "records_checked": {}, "non_bit_exact_fields": {},
        "worst_position_m": {}, "worst_altitude_m": {}, "worst_angle_deg": {}}})",
        carriers.empty() ? "" : ", ",
        str(c.carrier),
        c.records_checked,
        c.non_bit_exact_fields,
        num(c.worst_position_m),
        num(c.worst_altitude_m),
        num(c.worst_angle_deg));
  }
  std::string failures;
  for (const std::string& f : r.failures) failures += (failures.empty() ? "" : ", ") + str(f);
  // An absent optional becomes JSON null, which Python reads as None; an empty object would look
  // like a section that is present.
  std::string audit = "null";
  if (r.audit) {
    const ImageAudit& a = *r.audit;
    audit = fmt::format(
        R"({{"images_checked": {}, "images_with_exif": {}, "images_with_xmp": {},
        "worst_geodetic_m": {}, "worst_altitude_m": {}, "worst_rotation_deg": {}, "quantum_m": {}}})",
        a.images_checked,
        a.images_with_exif,
        a.images_with_xmp,
        num(a.worst_geodetic_m),
        num(a.worst_altitude_m),
        num(a.worst_rotation_deg),
        num(a.quantum_m));
  }
  std::string las = "null";
  if (r.las) {
    const LasSummary& l = *r.las;
    las = fmt::format(
        R"({{"point_count": {}, "point_format": {}, "minimum": [{}, {}, {}],
        "maximum": [{}, {}, {}], "linear_unit_claimed": {}, "rgb_maximum": {},
        "points_sampled": {}}})",
        l.point_count,
        l.point_format,
        num(l.minimum[0]),
        num(l.minimum[1]),
        num(l.minimum[2]),
        num(l.maximum[0]),
        num(l.maximum[1]),
        num(l.maximum[2]),
        l.linear_unit_claimed ? str(*l.linear_unit_claimed) : "null",
        l.rgb_maximum ? std::to_string(*l.rgb_maximum) : "null",
        l.points_sampled);
  }
  std::string lock = "null";
  if (r.photometric_lock) {
    const PhotometricLock& k = *r.photometric_lock;
    lock = fmt::format(
        R"({{"peak_deg": [{}, {}, {}], "peak_correlation": {}, "baseline_correlation": {},
        "null_correlation": {}, "frames_locked": {}, "frames_tested": {}, "z_buffer_cell_px": {}}})",
        num(k.peak_deg[0]),
        num(k.peak_deg[1]),
        num(k.peak_deg[2]),
        num(k.peak_correlation),
        num(k.baseline_correlation),
        num(k.null_correlation),
        k.frames_locked,
        k.frames_tested,
        k.z_buffer_cell_px);
  }
  return fmt::format(
      R"({{"truth_origin": {}, "failures": [{}], "guards": [{}], "carriers": [{}],
  "worst_position_m": {}, "worst_altitude_m": {}, "worst_angle_deg": {},
  "thresholds": {{"horizontal_m": {}, "vertical_m": {}, "angle_deg": {}}},
  "metashape_txt": {{"bit_equal": {}, "text_identical": {}, "rows_checked": {}}},
  "images": {{"bit_identical": {}, "checked": {}}}, "records_checked": {}, "audit": {}, "las": {},
  "photometric_lock": {}, "check_points": {}}})",
      str(r.truth_origin),
      failures,
      guards,
      carriers,
      num(r.worst_position_m),
      num(r.worst_altitude_m),
      num(r.worst_angle_deg),
      num(r.thresholds.horizontal_m),
      num(r.thresholds.vertical_m),
      num(r.thresholds.angle_deg),
      r.metashape_txt.bit_equal,
      r.metashape_txt.text_identical,
      r.metashape_txt.rows_checked,
      r.images_bit_identical,
      r.images_checked,
      r.records_checked,
      audit,
      las,
      lock,
      r.check_points ? str(r.check_points->string()) : "null");
}

// Gives the exit code of a shell command, or -1 when no process could be started for it. A tool
// that is not installed gives the shell's 127, so comparing with 0 fails the test instead of
// skipping the check.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

class ReportPage : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportPage, MatchesTheReferenceAndTheCheckers) {
  const ReportCase& c = GetParam();
  testing::TestFolder dir("kestry-report-page");
  const std::string page = write_verify_report_html(c.report, c.manifest, c.roundtrip);
  // The manifest reaches the reference through the program's own JSON writer, while the report
  // goes through the hand-written report_json.
  auto manifest_json = write_manifest_json(c.manifest);
  ASSERT_TRUE(manifest_json);
  const fs::path manifest = dir.write("manifest.json", *manifest_json);
  const fs::path report = dir.write("report.json", report_json(c.report));
  const fs::path roundtrip = dir.write("roundtrip.txt", c.roundtrip);
  const fs::path html = dir.write("kestry-report.html", page);

  // The independent builder gives the same page, and so does the golden.
  const std::string reference = testing::command_output(
      std::string(KESTRY_PYTHON) + " " +
      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/verify/report_html_reference.py") + " " +
      shell_quote(manifest.string()) + " " + shell_quote(report.string()) + " " +
      shell_quote(roundtrip.string()));
  // This is an EXPECT so that the test goes on after a mismatch and still saves the reference page
  // for a comparison.
  EXPECT_EQ(page, reference);
  const fs::path shots = fs::path(KESTRY_BINARY_DIR) / "verify-shots";
  fs::create_directories(shots);
  {
    std::ofstream out(shots / ("report_" + c.name + ".reference.html"), std::ios::binary);
    out << reference;
  }
  // The golden is held against the reference, not the page; together with the check above, all
  // three have to be the same bytes.
  EXPECT_EQ(testing::read_bytes(fs::path(KESTRY_SOURCE_DIR) / "src/verify/testdata" /
                                ("report_" + c.name + ".html")),
            reference);

  for (char ch : page) ASSERT_LT(static_cast<unsigned char>(ch), 0x80u);
  // tidy exits with 1 for warnings and 2 for errors, so 0 asks for a page without either. Its
  // messages go to tidy.txt, which is printed on failure.
  EXPECT_EQ(run("tidy -q -e " + shell_quote(html.string()) + " 2> " +
                shell_quote((dir / "tidy.txt").string())),
            0)
      << testing::read_bytes(dir / "tidy.txt");
  EXPECT_EQ(run("xmllint --html --noout " + shell_quote(html.string()) + " 2> " +
                shell_quote((dir / "xmllint.txt").string())),
            0);
  // xmllint's HTML parser recovers from bad markup and may still exit with 0, so its message file
  // has to be empty as well.
  EXPECT_EQ(testing::read_bytes(dir / "xmllint.txt"), "");

  // A person's look: Chromium renders the page headless; the picture stays in the build folder.
  const fs::path shot = shots / ("report_" + c.name + ".png");
  // A picture left by an earlier run would satisfy the exists check below even if Chromium wrote
  // none.
  fs::remove(shot);
  fs::copy_file(html, shots / ("report_" + c.name + ".html"), fs::copy_options::overwrite_existing);
  // Chromium keeps its singleton socket under TMPDIR and aborts when that path is longer than a
  // socket address holds; under a deep TMPDIR it gets the system's own temporary folder.
  const char* tmpdir = std::getenv("TMPDIR");
  // A TMPDIR of 48 characters or fewer is left alone; from 49 on the command starts with
  // TMPDIR=/tmp, which holds for that one command and leaves the test's own environment as it was.
  const std::string chromium =
      std::string(tmpdir != nullptr && std::strlen(tmpdir) > 48 ? "TMPDIR=/tmp " : "") +
      "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,2600 "
      "--screenshot=" +
      shell_quote(shot.string()) + " " + shell_quote("file://" + html.string()) +
      " > /dev/null 2>&1";
  ASSERT_EQ(run(chromium), 0) << chromium;
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_EQ(run("pngcheck -q " + shell_quote(shot.string()) + " > /dev/null"), 0);
}

// The last argument names the instances after their case, so a failure reads
// Goldens/ReportPage.MatchesTheReferenceAndTheCheckers/trip instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Goldens,
                         ReportPage,
                         ::testing::Values(report_testing::passing_case(),
                                           report_testing::failing_case(),
                                           report_testing::nothing_case(),
                                           report_testing::trip_case()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestry
