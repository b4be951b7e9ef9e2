/*
 * Checks the JSON that a verification summary turns into, both as a value of its own and as stored
 * in a manifest. The tests start from one passing summary and change single fields, so a differing
 * result can be traced to that field. The first test covers the order of the keys, the units and
 * the verdict, the second the lock object in its two places and its removal.
 */
#include "manifest/verification_json.h"

#include "base/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Lengths are in metres here, while the JSON reports millimetres. Fields left out, such as
// images_checked and photometric_lock, keep their defaults, so the lock starts absent.
VerificationSummary passing_report() {
  VerificationSummary r;
  r.passes = true;
  r.truth_origin = "the export's .PosC";
  r.truth_is_the_source = true;
  r.records_checked = 46;
  r.metashape_txt_bit_equal = true;
  r.metashape_txt_text_identical = true;
  r.jpeg_bit_identical = true;
  r.worst_position_m = 0.00012;
  r.worst_altitude_m = 0.001;
  r.worst_angle_deg = 1e-7;
  return r;
}

// Both lookups are dereferenced unchecked, so the key must exist and hold a bool.
bool passes(const JsonValue& v) { return *v.find("passes")->as_bool(); }

TEST(RunSummary, KeysFiguresAndVerdict) {
  const JsonValue v = run_summary_json(passing_report(), 57, true);
  const auto& members = *v.as_object();
  const std::vector<std::string> keys = {"passes",
                                         "dry_run",
                                         "files_written",
                                         "truth_origin",
                                         "truth_is_the_source",
                                         "records_checked",
                                         "non_bit_exact_fields",
                                         "worst_position_mm",
                                         "worst_altitude_mm",
                                         "worst_angle_deg",
                                         "metashape_txt_bit_equal",
                                         "metashape_txt_text_identical",
                                         "metashape_txt_rows_checked",
                                         "jpeg_bit_identical",
                                         "images_checked",
                                         "photometric_lock",
                                         "failures"};
  // An assertion that stops the test, because the loop below indexes members by the positions of
  // keys.
  ASSERT_EQ(members.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(members[i].first, keys[i]);
  EXPECT_TRUE(passes(v));
  // Exact equality holds only if the conversion is this same single multiplication by 1000.
  EXPECT_EQ(v.find("worst_position_mm")->data, JsonValue::Data(0.00012 * 1000.0));
  // The product as a double: 0.12000000000000001, not the decimal 0.12.
  EXPECT_EQ(format_manifest_json_number(std::get<double>(v.find("worst_position_mm")->data)),
            "0.12000000000000001");
  // The comparison covers the stored type too: the count has to be an unsigned 64-bit integer, not
  // a double.
  EXPECT_EQ(v.find("files_written")->data, JsonValue::Data(std::uint64_t{57}));
  EXPECT_TRUE(*v.find("dry_run")->as_bool());
  EXPECT_TRUE(v.find("photometric_lock")->is_null());

  // Verdict and failure list are set separately, since the summary carries passes as a field of
  // its own.
  VerificationSummary failed = passing_report();
  failed.passes = false;
  failed.failures = {"one failure"};
  const JsonValue f = run_summary_json(failed, 0, false);
  EXPECT_FALSE(passes(f));
  EXPECT_EQ(*f.find("failures")->as_array(), JsonValue::Array{JsonValue("one failure")});

  VerificationSummary nan_angle = passing_report();
  nan_angle.worst_angle_deg = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(run_summary_json(nan_angle, 0, false).find("worst_angle_deg")->is_null());
}

TEST(RunSummary, LockObjectStandsTwiceAndKeepsFiniteFigures) {
  VerificationSummary r = passing_report();
  PhotometricLock lock;
  // The infinity stands between finite numbers to show that one bad element becomes null without
  // taking the array with it.
  lock.peak_deg = {0.5, std::numeric_limits<double>::infinity(), -0.25};
  lock.null_correlation = std::numeric_limits<double>::quiet_NaN();
  lock.peak_correlation = 0.75;
  lock.z_buffer_cell_px = 4;
  lock.best_wrong_convention = "Rz(+heading) Ry(pitch) Rx(roll)";
  r.photometric_lock = lock;
  Manifest m;
  ASSERT_TRUE(set_manifest_verification(m, r, 3, false));
  // Must hold before the optional is dereferenced on the next line.
  ASSERT_TRUE(m.attitude.photometric_lock);
  const JsonValue& o = *m.attitude.photometric_lock;
  EXPECT_EQ(o, *m.verification->find("photometric_lock"));
  ASSERT_EQ(o.as_object()->size(), 11u);
  EXPECT_TRUE(o.find("null_correlation")->is_null());
  EXPECT_EQ(o.find("peak_correlation")->data, JsonValue::Data(0.75));
  const auto& peak = *o.find("peak_deg")->as_array();
  EXPECT_EQ(peak[0].data, JsonValue::Data(0.5));
  EXPECT_TRUE(peak[1].is_null());
  // The field is 32 bits wide in the struct but is expected as the 64-bit alternative.
  EXPECT_EQ(o.find("z_buffer_cell_px")->data, JsonValue::Data(std::uint64_t{4}));

  // The same manifest is used again, so the second call has to remove the lock that the first one
  // stored.
  r.photometric_lock.reset();
  ASSERT_TRUE(set_manifest_verification(m, r, 3, false));
  EXPECT_FALSE(m.attitude.photometric_lock);
  EXPECT_EQ(to_text(photometric_lock_error(JsonError{"bad", 2, 3})),
            "refused: the photometric lock will not serialise: bad at line 2 column 3");
}

}  // namespace
}  // namespace kestry
