/*
 * Checks how a photometric lock result is folded into a verify report, and the wording given for
 * each origin of the truth. The first test starts every case from a report that already holds a G7
 * verdict between two others, applies one lock result and then reads back the verdicts, their
 * order and the failures. The second compares whole strings, so a change of wording in the texts
 * has to be made here as well.
 */
#include "verify/verify_stage.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The cases differ only in the two arguments: with the peak fixed at 0.5, a null correlation of
// 0.1 passes and one of 0.5, equal to the peak, trips, while 2 frames won of 4 only warns.
PhotometricLock lock_of(std::uint64_t won, double null_correlation) {
  PhotometricLock lock;
  lock.peak_correlation = 0.5;
  lock.baseline_correlation = 0.1;
  lock.null_correlation = null_correlation;
  lock.best_wrong_convention = "opk";
  lock.best_wrong_correlation = 0.2;
  lock.frames_tested = 4;
  lock.frames_won = won;
  lock.frames_locked = won;
  lock.z_buffer_cell_px = 4;
  return lock;
}

TEST(VerifyStage, TheLocksResultInTheReport) {
  const GuardVerdict old_g7{Guard::G7AttitudeLock, GuardStatus::Warn, 0, 1, "deg", "earlier"};
  const GuardVerdict g2{Guard::G2CrsIdentification, GuardStatus::Pass, 0, 1, "m", "g2"};
  const GuardVerdict g9{Guard::G9BasenameCollision, GuardStatus::Pass, 0, 0, "count", "g9"};
  struct Case {
    const char* what;
    Result<PhotometricLock> lock;
    GuardStatus status;  // of the G7 verdict at the end, when the lock ran
    std::size_t failures;
  };
  // The last row's status is never compared, because its branch continues before the check.
  const Case cases[] = {
      {"a pass", lock_of(4, 0.1), GuardStatus::Pass, 0},
      {"a trip", lock_of(4, 0.5), GuardStatus::Trip, 1},
      {"a warning", lock_of(2, 0.1), GuardStatus::Warn, 0},
      {"could not run",
       std::unexpected(ToolError{ToolError::Refused{"no colour"}}),
       GuardStatus::Pass,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyReport report;
    report.guards = {g2, old_g7, g9};
    apply_lock_result(report, c.lock);
    // An assert rather than an expect, since failures[0] is read below.
    ASSERT_EQ(report.failures.size(), c.failures);
    if (!c.lock) {
      EXPECT_EQ(report.failures[0],
                "G7 (photometric attitude lock) could not run: refused: no colour. The lock is "
                "what proves the attitude convention against the world; a package without it is "
                "unproved, not proved");
      EXPECT_FALSE(report.photometric_lock);
      ASSERT_EQ(report.guards.size(), 3u);
      // Without a new result the earlier G7 verdict keeps its place and message.
      EXPECT_EQ(report.guards[1].message, "earlier");
      continue;
    }
    ASSERT_EQ(report.guards.size(), 3u);
    // The old G7 stood in the middle; it is replaced, not joined, so G9 moves up and the new
    // verdict comes last.
    EXPECT_EQ(report.guards[0].id, Guard::G2CrsIdentification);
    EXPECT_EQ(report.guards[1].id, Guard::G9BasenameCollision);
    EXPECT_EQ(report.guards[2].id, Guard::G7AttitudeLock);
    EXPECT_EQ(report.guards[2].status, c.status);
    ASSERT_TRUE(report.photometric_lock);
    if (c.failures == 1) {
      EXPECT_EQ(report.failures[0], "G7 (photometric attitude lock): " + report.guards[2].message);
    }
  }
}

TEST(VerifyStage, TruthOriginTexts) {
  EXPECT_EQ(truth_origin_text(truth_origin::ParsedProject{}), "the project parsed by this run");
  EXPECT_EQ(truth_origin_text(truth_origin::CoprePosc{"/data/export"}),
            "CoPre's own .PosC, re-read from /data/export");
  EXPECT_EQ(truth_origin_text(truth_origin::PackageFramesCsv{"/p/frames.csv"}),
            "the package's own frames.csv (/p/frames.csv) - the export was not reachable, so this "
            "run checks internal consistency, not fidelity to the source");
}

}  // namespace
}  // namespace kestry
