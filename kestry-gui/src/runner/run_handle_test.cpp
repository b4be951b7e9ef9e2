/*
 * Exercises the run handle over a real channel, with the test playing the worker through the
 * sender. Whether that sender is still alive decides what a poll reports: while it lives an empty
 * queue gives nothing, and once it is destroyed the handle looks for a Finished. Some tests
 * therefore move the sender into a shorter scope or a thread before polling. The closing cases
 * check a dropped send and the fixed labels.
 */
#include "runner/run_handle.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

struct TestRun {
  RunSender sender;
  ChannelRun handle;
};

// Builds both ends of one run; the handle takes the receiver, and the returned struct holds the
// only sender, so the channel stays open until that sender is moved out and destroyed.
TestRun make_run(std::optional<std::filesystem::path> session_log = std::nullopt) {
  RunChannel channel = make_run_channel();
  return TestRun{std::move(channel.sender),
             ChannelRun(std::move(channel.receiver),
                        std::chrono::steady_clock::now(),
                        "/out",
                        make_stop_flag(),
                        std::move(session_log))};
}

const run_event::Finished& finished_of(const RunEvent& event) {
  return std::get<run_event::Finished>(event);
}

// The sender lives to the end of the test, so both polls see Empty rather than Closed and no
// Finished is made up.
TEST(RunHandle, NothingWaitingGivesNothing) {
  TestRun run = make_run();
  EXPECT_TRUE(run.handle.poll().empty());
  EXPECT_TRUE(run.handle.poll().empty());
  EXPECT_EQ(run.handle.out_dir(), "/out");
}

TEST(RunHandle, AFinishedRunIsNotReportedTwice) {
  std::optional<TestRun> run = make_run();
  {
    // The inner scope ends the last sender before the poll. The channel is then closed with three
    // events still queued, and the Finished among them must stop the handle adding a fourth.
    RunSender sender = std::move(run->sender);
    sender.send(run_event::Line{"one", false});
    sender.send(run_event::Line{"two", true});
    sender.send(run_event::Finished{"done", 1.5, 0, RunOutcome::Pass});
  }
  const auto events = run->handle.poll();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(std::get<run_event::Line>(events[0]).text, "one");
  EXPECT_TRUE(std::get<run_event::Line>(events[1]).from_stderr);
  EXPECT_EQ(finished_of(events[2]), (run_event::Finished{"done", 1.5, 0, RunOutcome::Pass}));
  EXPECT_TRUE(run->handle.poll().empty());
}

TEST(RunHandle, AWorkerThatVanishesIsReportedAsFailedOnce) {
  std::optional<TestRun> run = make_run("/home/u/.config/Kestry/kestry-gui.log");
  // The sender moves into the lambda, which the thread owns and destroys as it ends. After the
  // join no sender is left, so the poll gives the line and then the made-up Finished.
  std::thread worker([sender = std::move(run->sender)] {
    sender.send(run_event::Line{"half way", false});
    // Ends without a Finished: its sender goes with it.
  });
  worker.join();
  const auto events = run->handle.poll();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<run_event::Line>(events[0]).text, "half way");
  const auto& made_up = finished_of(events[1]);
  EXPECT_EQ(made_up.text,
            "the run stopped without reporting why. /home/u/.config/Kestry/kestry-gui.log holds "
            "whatever it managed to write.");
  EXPECT_EQ(made_up.exit_code, 1);
  EXPECT_EQ(made_up.outcome, RunOutcome::Failed);
  // Only a lower bound is checked, because the time runs from the real clock.
  EXPECT_GE(made_up.seconds, 0.0);
  EXPECT_TRUE(run->handle.poll().empty());
  EXPECT_TRUE(run->handle.poll().empty());
}

TEST(RunHandle, WithoutASessionLogTheMadeUpTextSaysSo) {
  EXPECT_EQ(vanished_run_finished(std::nullopt, 2.0).text,
            "the run stopped without reporting why. the session log holds whatever it managed "
            "to write.");
}

TEST(RunHandle, StopIsAskedForOnceAndStays) {
  TestRun run = make_run();
  EXPECT_FALSE(run.handle.stop_requested());
  run.handle.request_stop();
  run.handle.request_stop();
  EXPECT_TRUE(run.handle.stop_requested());
}

TEST(RunHandle, SendsAfterTheWindowLetGoAreDropped) {
  // The receiver is moved into a block and destroyed at its end, which sets the flag that send
  // checks.
  RunChannel channel = make_run_channel();
  { RunReceiver gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send(run_event::Line{"nobody reads this", false}));
}

TEST(RunEvents, LabelsAndKinds) {
  EXPECT_EQ(run_outcome_label(RunOutcome::Pass), "PASS");
  EXPECT_EQ(run_outcome_label(RunOutcome::GuardTripped), "GUARD TRIPPED");
  EXPECT_EQ(run_outcome_label(RunOutcome::Cancelled), "CANCELLED");
  EXPECT_EQ(run_outcome_label(RunOutcome::Failed), "FAILED");
  EXPECT_EQ(run_kind_text(RunKind::DryRun), "dry run");
  EXPECT_EQ(run_kind_text(RunKind::Verify), "verify");
  EXPECT_EQ(run_kind_text(RunKind::Orthomosaic), "orthomosaic");
  EXPECT_EQ(run_kind_text(RunKind::CombineMeshTiles), "combine mesh tiles");
}

}  // namespace
}  // namespace kestry
