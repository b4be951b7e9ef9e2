/*
 * These tests pin the exact text that verification leaves behind: the short transport claim, the
 * JSON report and the HTML escaping. The formatters are compared with literal strings first, and
 * the writer is then compared with the formatters' own output, so a wording change shows up in the
 * literal tests. A shared sample report with one merged carrier feeds the JSON and file tests, so
 * changing its figures means changing the expected texts too. Values that are not finite recur
 * throughout: the transport text refuses them, while the JSON writes them as null.
 */
#include "verify/verify_outputs.h"

#include "base/test_support.h"
#include "project/generated_export.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::INF;
using kestry::testing::NaN;

TEST(VerifyOutputs, TransportTextAndItsRefusal) {
  auto zero = format_transport_text(0.0, 0.0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero,
            "TRANSPORT: worst round-trip residual across all emitted files: 0.000e+00 mm position, "
            "0.000e+00 deg angle.\n"
            "POSE:      CoPre per-view angular error, measured elsewhere: 0.69 deg median, 1.56 "
            "deg p90,\n"
            "           which is 3.4 cm of ground disagreement between two views at a 1.3 m "
            "baseline.\n"
            "ACCURACY:  NOT STATED. No check points exist for this capture.\n");
  // The position comes in metres and is printed in millimetres, so 1.5e-10 becomes 1.500e-07; the
  // angle stays in degrees and keeps its exponent.
  auto small = format_transport_text(1.5e-10, 2.5e-12);
  ASSERT_TRUE(small);
  EXPECT_TRUE(
      small->starts_with("TRANSPORT: worst round-trip residual across all emitted files: "
                         "1.500e-07 mm position, 2.500e-12 deg angle.\n"))
      << *small;
  // Each pair spoils one argument and leaves the other at zero, so a check that looked at only one
  // of them, or only for NaN, would fail here.
  for (auto [p, a] : {std::pair{NaN, 0.0}, std::pair{0.0, INF}}) {
    auto refused = format_transport_text(p, a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_tool_error(refused.error()),
              "verification failed: the worst residual is not a number, so the TRANSPORT line "
              "would be a claim about nothing");
  }
}

// The folder is created before the residuals are judged, so a refusal leaves an empty verify
// folder behind and neither of the two files.
TEST(VerifyOutputs, ANaNResidualWritesNothingButTheFolder) {
  testing::TestFolder folder("verify-outputs");
  VerifyReport report;
  // Set directly because merging a carrier could not bring it in: the merge keeps the other value
  // when one side is NaN.
  report.worst_position_m = NaN;
  auto written = write_verify_outputs(report, Manifest{}, folder.path());
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::holds_alternative<ToolError::VerificationFailed>(written.error().value));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "verify"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "verify"));
}

// A passing report: 1.5e-10 m lies under the 0.0001 m bar and 2.5e-12 deg under the 1e-9 deg bar,
// so the merge adds no failure line, and the 12 records keep the verdict from being NOTHING TO
// CHECK.
VerifyReport sample_report() {
  VerifyReport r;
  r.truth_origin = "the project parsed by this run";
  CarrierCheck c;
  c.carrier = "frames.csv";
  c.files = {"/p/frames.csv"};
  c.records_checked = 12;
  c.worst_position_m = 1.5e-10;
  c.worst_angle_deg = 2.5e-12;
  // Merging, rather than setting the totals by hand, keeps the report's worst values and record
  // count in step with its carriers list.
  merge_carrier_check(r, c);
  LasSummary las;
  las.path = "/e/c.las";
  las.point_count = 3;
  las.minimum = {1.0, 2.0, 3.0};
  las.maximum = {4.5, 5.0, 6.0};
  las.point_format = 7;
  las.has_colour = true;
  las.has_gps_time = true;
  // The quotes inside the text make the JSON test cover string escaping as well.
  las.wkt = "PROJCS[\"x\"]";
  las.rgb_maximum = 255;
  las.points_sampled = 3;
  r.las = las;
  // The infinite value has to come out as null in the JSON, while the finite threshold beside it
  // stays a number.
  r.guards = {GuardVerdict{Guard::G1NullIsland, GuardStatus::Pass, INF, 0.0, "m", "ok"}};
  return r;
}

TEST(VerifyOutputs, VerifyJsonIsTheWholeReportInOrder) {
  Manifest manifest;
  manifest.images = ImagesSection{};  // a section without a mode says nothing of the delivery
  // The same residual appears twice in different units: 1.5e-7 under max_horizontal_mm and 1.5e-10
  // under worst_position_m. With no rows or images checked, the equality flags are written as null
  // rather than true, although the pass rule counts them as met.
  EXPECT_EQ(verify_json_text(sample_report(), manifest),
            R"({
  "passes": true,
  "verdict": "PASS",
  "thresholds": {
    "horizontal_m": 0.0001,
    "vertical_m": 0.0001,
    "angle_deg": 1e-9,
    "angle_deg_text_carrier": 0.0
  },
  "truth_origin": "the project parsed by this run",
  "truth_is_the_source": true,
  "carrier": {
    "max_horizontal_mm": 1.5e-7,
    "max_vertical_mm": 0.0,
    "max_attitude_deg": 2.5e-12,
    "non_bit_exact_fields": 0,
    "records_checked": 12
  },
  "metashape_txt": {
    "bit_equal": null,
    "text_identical": null,
    "rows_checked": 0
  },
  "images": {
    "bit_identical": null,
    "checked": 0,
    "mode": null,
    "tagged": null,
    "in_place": null,
    "export_files_rewritten": null,
    "inputs_already_tagged": null,
    "hardlinked": null,
    "copied": null,
    "audit": null
  },
  "las": {
    "path": "/e/c.las",
    "point_count": 3,
    "minimum": [
      1.0,
      2.0,
      3.0
    ],
    "maximum": [
      4.5,
      5.0,
      6.0
    ],
    "point_format": 7,
    "has_colour": true,
    "has_gps_time": true,
    "wkt": "PROJCS[\"x\"]",
    "linear_unit_claimed": null,
    "rgb_maximum": 255,
    "points_sampled": 3
  },
  "photometric_lock": null,
  "check_points": null,
  "carriers": [
    {
      "carrier": "frames.csv",
      "files": [
        "/p/frames.csv"
      ],
      "records_checked": 12,
      "non_bit_exact_fields": 0,
      "worst_position_m": 1.5e-10,
      "worst_altitude_m": 0.0,
      "worst_angle_deg": 2.5e-12,
      "failures": []
    }
  ],
  "guards": [
    {
      "id": "G1NullIsland",
      "status": "Pass",
      "value": null,
      "threshold": 0.0,
      "unit_label": "m",
      "message": "ok"
    }
  ],
  "failures": []
})");
}

// An empty report has no failures and meets every bar, so report_passes alone would accept it; the
// JSON must still say false, because no record or image was checked.
TEST(VerifyOutputs, NothingReReadIsNoPass) {
  const struct {
    const char* what;
    VerifyReport report;
    const char* head;
  } cases[] = {
      {"nothing re-read",
       VerifyReport{},
       "{\n  \"passes\": false,\n  \"verdict\": \"NOTHING TO CHECK\",\n"},
      {"a record re-read", sample_report(), "{\n  \"passes\": true,\n  \"verdict\": \"PASS\",\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(verify_json_text(c.report, Manifest{}).starts_with(c.head))
        << verify_json_text(c.report, Manifest{});
  }
}

TEST(VerifyOutputs, ImagesLockAndCheckPointsWhenPresent) {
  VerifyReport r = sample_report();
  r.images_checked = 2;
  r.images_bit_identical = false;
  // The NaN rotation becomes null on its own, while 1e-3 is expected in its shortest form, 0.001.
  r.audit = ImageAudit{2, 2, 1, 0.25, 1e-3, NaN};
  r.metashape_txt = MetashapeTxtProof{false, true, 5};
  PhotometricLock lock;
  // A NaN inside the list becomes a null element, so the list keeps its length and the other peaks
  // keep their places.
  lock.peak_deg = {0.5, -1.0, NaN};
  lock.best_wrong_convention = "opk";
  lock.z_buffer_cell_px = 4;
  r.photometric_lock = lock;
  r.check_points = "/p/verify/las_check_points.csv";
  // One failure line is enough to turn passes to false, whatever the figures say; its quotes must
  // come out escaped.
  r.failures = {"frames.csv: line 3 \"x\""};
  Manifest manifest;
  ImagesSection section;
  // With a mode given, counts and flags left at their defaults are written as 0 and false, where
  // the section without a mode gave null.
  section.mode = "copy";
  section.tagged = true;
  section.copied = 2;
  section.already_tagged = 1;
  manifest.images = section;
  const std::string text = verify_json_text(r, manifest);
  // The pieces include indentation, commas and neighbouring keys, so nesting and order are pinned
  // within each piece, but not the order of the pieces among themselves.
  for (std::string_view want : {
           "  \"passes\": false,\n",
           "  \"metashape_txt\": {\n    \"bit_equal\": false,\n    \"text_identical\": true,\n"
           "    \"rows_checked\": 5\n  },\n",
           "    \"bit_identical\": false,\n    \"checked\": 2,\n    \"mode\": \"copy\",\n"
           "    \"tagged\": true,\n    \"in_place\": false,\n"
           "    \"export_files_rewritten\": 0,\n    \"inputs_already_tagged\": 1,\n"
           "    \"hardlinked\": 0,\n    \"copied\": 2,\n    \"audit\": {\n"
           "      \"images_checked\": 2,\n      \"images_with_exif\": 2,\n"
           "      \"images_with_xmp\": 1,\n      \"worst_geodetic_m\": 0.25,\n"
           "      \"worst_altitude_m\": 0.001,\n      \"worst_rotation_deg\": null,\n"
           "      \"quantum_m\": 3.080077568733769e-6\n    }\n",
           "  \"photometric_lock\": {\n    \"peak_deg\": [\n      0.5,\n      -1.0,\n      null\n"
           "    ],\n",
           "    \"best_wrong_convention\": \"opk\",\n",
           "    \"z_buffer_cell_px\": 4,\n    \"points_scored\": 0\n  },\n",
           "  \"check_points\": \"/p/verify/las_check_points.csv\",\n",
           "  \"failures\": [\n    \"frames.csv: line 3 \\\"x\\\"\"\n  ]\n}",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

TEST(VerifyOutputs, WritesBothFilesAndReturnsTheirPaths) {
  testing::TestFolder folder("verify-outputs");
  const VerifyReport report = sample_report();
  auto written = write_verify_outputs(report, Manifest{}, folder.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(*written,
            (std::vector<std::filesystem::path>{folder / "verify" / "verify.json",
                                                folder / "verify" / "roundtrip.txt"}));
  // The two numbers are the worst position and angle from sample_report and must change together
  // with it.
  EXPECT_EQ(testing::read_bytes(folder / "verify" / "roundtrip.txt"),
            *format_transport_text(1.5e-10, 2.5e-12));
  EXPECT_EQ(testing::read_bytes(folder / "verify" / "verify.json"),
            verify_json_text(report, Manifest{}));
}

// The replacement counts characters, not bytes: the two-byte C3 A9 and the four-byte F0 9F 99 82
// each give a single question mark. The ampersands of the entities themselves are not escaped a
// second time.
TEST(VerifyOutputs, EscapeHtml) {
  EXPECT_EQ(escape_html("a<b & 'c'"), "a&lt;b &amp; &#39;c&#39;");
  EXPECT_EQ(escape_html("\"\xC3\xA9\" >"), "&quot;?&quot; &gt;");
  EXPECT_EQ(escape_html("\xF0\x9F\x99\x82 ok"), "? ok");
}

}  // namespace
}  // namespace kestry
