/*
 * Checks the G7 verdict by starting from one lock that passes and changing a few figures at a
 * time. One test pins the complete passing message, a table walks the branches and their exact
 * limits, and a last test pins the length of the sharpness warning. Since the table's rows share
 * the same starting lock, a change to its figures shifts the expected values and messages
 * throughout.
 */
#include "verify/attitude_lock.h"

#include "base/test_support.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

// A lock that clears every bar: 0.47 is 0.37 above the null, over 1.2 x 0.21 = 0.252 for the wrong
// convention and over 1.3 x 0.3 = 0.39 for the baseline.
PhotometricLock sharp_lock() {
  PhotometricLock lock;
  // The largest offset sits exactly on the 1.0 deg limit, so a pass also proves that limit
  // inclusive. It is also the value expected in the rows that leave the offsets alone.
  lock.peak_deg = {0.2, -0.5, 1.0};
  lock.peak_correlation = 0.47;
  lock.baseline_correlation = 0.3;
  lock.null_correlation = 0.1;
  lock.frames_locked = 7;
  lock.frames_won = 8;
  lock.best_wrong_convention = "opk-swapped";
  lock.best_wrong_correlation = 0.21;
  lock.frames_tested = 8;
  lock.z_buffer_cell_px = 4;
  lock.points_scored = 1000;
  return lock;
}

// Compares the message in full, so a change to the wording, the decimals, the signs or the order
// of the figures shows up here.
TEST(AttitudeLock, PassCarriesTheWholeDetailSentence) {
  const GuardVerdict v = attitude_lock_verdict(sharp_lock());
  EXPECT_EQ(v.id, Guard::G7AttitudeLock);
  EXPECT_EQ(v.status, GuardStatus::Pass);
  EXPECT_EQ(v.value, 1.0);
  EXPECT_EQ(v.threshold, 1.0);
  EXPECT_EQ(v.unit_label, "deg");
  EXPECT_EQ(v.message,
            "the pose agrees with the world, and beats every wrong convention on every frame. 8 "
            "of 8 frames beat EVERY wrong convention (the best of them, opk-swapped, reaches 0.210 "
            "against the shipped pose's 0.470); 7 of 8 frames also meet the sharper 1 deg / 1.3x "
            "promise. Peak +0.20/-0.50/+1.00 deg in yaw/pitch/roll, correlation 0.470 against "
            "0.300 at +/-8 deg and 0.100 for a shuffled-colour null, with a 4 px z-buffer");
}

// Each row edits a fresh copy of the passing lock, then states the status, value, threshold and
// opening words it must give. The opening words matter because different branches can share the
// other three: the null trip and the unseparated trip both give 1.0 against 5.0.
TEST(AttitudeLock, CasesAndTheirBoundaries) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(PhotometricLock&);
    GuardStatus status;
    double value;
    double threshold;
    const char* message_start;
  };
  // Rows sit close to the bars. With 4 wins of 8, a wrong correlation of 0.21 asks for 0.252 and
  // only warns, while 0.4 asks for 0.48, more than 0.47, and trips. A baseline of 0.37 asks for
  // 0.481 and so loses the pass.
  const Case cases[] = {
      {"no frame scored",
       [](PhotometricLock& l) { l.frames_tested = 0, l.frames_won = 0; },
       GuardStatus::Warn,
       0.0,
       1.0,
       "the photometric lock found no frame it could score"},
      {"null margin exactly met",
       [](PhotometricLock& l) {
         // The other correlations must drop with the peak, or 0.05 would fail against 0.252.
         // Subtracting a null of 0.0 is exact, so the margin is 0.05 itself and not a rounded
         // value just below it.
         l.null_correlation = 0.0, l.peak_correlation = 0.05, l.best_wrong_correlation = 0.01,
         l.baseline_correlation = 0.02;
       },
       GuardStatus::Pass,
       1.0,
       1.0,
       "the pose agrees with the world"},
      {"peak equals the null",
       [](PhotometricLock& l) { l.null_correlation = l.peak_correlation; },
       GuardStatus::Trip,
       1.0,
       5.0,
       "the LiDAR colour and the image do not agree at all at the shipped pose (+0.000 above"},
      {"NaN peak correlation",
       [](PhotometricLock& l) { l.peak_correlation = NaN; },
       GuardStatus::Trip,
       1.0,
       5.0,
       "the LiDAR colour and the image do not agree at all"},
      {"wins on exactly half, beats the medians",
       [](PhotometricLock& l) { l.frames_won = 4; },
       GuardStatus::Warn,
       1.0,
       5.0,
       "the shipped pose beats every wrong convention on the medians - 0.470 against "
       "opk-swapped's 0.210, 2.24x, above this guard's 1.2x bar - but it wins on only 4 of 8"},
      {"wins on exactly half, not separated",
       [](PhotometricLock& l) { l.frames_won = 4, l.best_wrong_correlation = 0.4; },
       GuardStatus::Trip,
       1.0,
       5.0,
       "a WRONG attitude convention is not separated from the shipped pose: opk-swapped "
       "reaches 0.400 against the shipped pose's 0.470 (1.17x, and the weakest real separation "
       "in the corpus is 1.5x), winning on 4 of 8 frames."},
      {"wins most frames, not separated",
       [](PhotometricLock& l) { l.best_wrong_correlation = 0.4; },
       GuardStatus::Trip,
       1.0,
       5.0,
       "a WRONG attitude convention is not separated"},
      {"negative best wrong counts as 0, ratio over the floor",
       [](PhotometricLock& l) { l.best_wrong_correlation = -0.3, l.frames_won = 3; },
       GuardStatus::Warn,
       1.0,
       5.0,
       "the shipped pose beats every wrong convention on the medians - 0.470 against "
       "opk-swapped's -0.300, 470000000.00x"},
      {"NaN best wrong counts as 0",
       [](PhotometricLock& l) { l.best_wrong_correlation = NaN; },
       GuardStatus::Pass,
       1.0,
       1.0,
       "the pose agrees with the world"},
      {"offset of exactly 5 with a dull peak",
       [](PhotometricLock& l) {
         // 5.0 is not greater than the 5 deg limit, so this warns, and the threshold reported is
         // the 1 deg one it missed.
         l.peak_deg = {5.0, 0.0, -0.5};
       },
       GuardStatus::Warn,
       5.0,
       1.0,
       "the pose beats every wrong convention on every frame, so the CONVENTION IS CONFIRMED"},
      {"offset past 5",
       [](PhotometricLock& l) {
         // The negative sign checks that size alone counts. 5.25 is exact in binary, so the value
         // compares equal, and the message rounds the tie to 5.2.
         l.peak_deg = {0.0, -5.25, 0.0};
       },
       GuardStatus::Trip,
       5.25,
       5.0,
       "the correlation peaks 5.2 deg off the shipped pose, which is a different pose"},
      {"sharp but not 1.3x the baseline",
       [](PhotometricLock& l) { l.baseline_correlation = 0.37; },
       GuardStatus::Warn,
       1.0,
       1.0,
       "the pose beats every wrong convention on every frame"},
      {"NaN baseline counts as 0",
       [](PhotometricLock& l) { l.baseline_correlation = NaN; },
       GuardStatus::Pass,
       1.0,
       1.0,
       "the pose agrees with the world"},
      {"NaN offset is no pass and no size",
       [](PhotometricLock& l) {
         // The NaN blocks the pass but adds nothing to the value, so the verdict warns with 0.5,
         // which is below its own threshold of 1.0.
         l.peak_deg = {NaN, 0.5, 0.0};
       },
       GuardStatus::Warn,
       0.5,
       1.0,
       "the pose beats every wrong convention on every frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhotometricLock lock = sharp_lock();
    c.change(lock);
    const GuardVerdict v = attitude_lock_verdict(lock);
    EXPECT_EQ(v.status, c.status);
    // Exact comparison holds because the value is an input offset that went through abs and max
    // only, with no rounding.
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(v.threshold, c.threshold);
    EXPECT_TRUE(v.message.starts_with(c.message_start)) << v.message;
    const bool detailed =
        v.message.find(" frames beat EVERY wrong convention") != std::string::npos;
    // The detail sentence must be there for scored frames and absent when none was scored.
    EXPECT_EQ(detailed, lock.frames_tested != 0) << v.message;
  }
}

// Guards the warning's own text apart from the detail that follows it.
TEST(AttitudeLock, TheSharpnessWarningIsOneFixedText) {
  PhotometricLock lock = sharp_lock();
  // 2.0 deg lies between the 1 deg and 5 deg limits, which leads to the sharpness warning.
  lock.peak_deg = {2.0, 0.0, 0.0};
  const GuardVerdict v = attitude_lock_verdict(lock);
  ASSERT_EQ(v.status, GuardStatus::Warn);
  // with_detail joins its sentence with ". ", so this position equals the length of the warning
  // text.
  const std::size_t end = v.message.find(". 8 of 8 frames beat EVERY");
  ASSERT_NE(end, std::string::npos);
  // An edit that changes the length of SHARPNESS_MISSED must change this number too.
  EXPECT_EQ(end, 538u);
  EXPECT_TRUE(v.message.substr(0, end).find(
                  "). MEASURED, and this is why the band is reported rather than refused: ") !=
              std::string::npos);
}

}  // namespace
}  // namespace kestry
