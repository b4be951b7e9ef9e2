#include "run/heartbeat.h"

#include "base/pool.h"
#include "run/recording_reporter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using namespace std::chrono_literals;

bool is_progress(const std::string& line) { return line.starts_with("  build the masks: "); }

// However long a thread waits for the processor, a step that waits for the heartbeat waits until
// this passes; on a machine that keeps up it never comes near it.
constexpr auto GENEROUS = 60s;

// Records every event with the thread it arrived on, and lets the steps wait for a progress line.
class ThreadRecorder final : public PrepReporter {
 public:
  testing::RecordingReporter inner;
  std::vector<std::thread::id> threads;
  void report(PrepEvent event) override {
    const auto* line = std::get_if<prep_event::Line>(&event);
    const bool progress = line != nullptr && is_progress(line->text);
    threads.push_back(std::this_thread::get_id());
    inner.report(std::move(event));
    if (progress) {
      std::lock_guard lock(mutex_);
      ++progress_lines_;
      arrived_.notify_all();
    }
  }
  [[nodiscard]] bool stop_requested() const override { return inner.stop_requested(); }
  [[nodiscard]] std::size_t progress_lines() {
    std::lock_guard lock(mutex_);
    return progress_lines_;
  }
  // Waits until more than `seen` progress lines have arrived, or the generous deadline passes.
  void wait_for_progress_past(std::size_t seen) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, GENEROUS, [&] { return progress_lines_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t progress_lines_ = 0;
};

TEST(Heartbeat, ProgressLineTexts) {
  EXPECT_EQ(format_progress_line("build the masks", {"saturated ground", 1200, 3000}, 35.4),
            "  build the masks: saturated ground, 1200 of 3000 frames, 35 s");
  EXPECT_EQ(format_progress_line("verify what was written", {}, 10.6),
            "  verify what was written: 11 s");
  EXPECT_EQ(format_progress_line("write the images", {"images", 0, 0}, 5.0),
            "  write the images: 5 s");
}

// The steps' own events reach the outer reporter in their order and on the run's thread; a
// stage that stays quiet longer than the limit gets progress lines between them, one that
// speaks often enough gets none, so its log is what it was. The quiet stage waits before each
// frame until the heartbeat has spoken, the chatty one speaks far inside its limit, so neither
// depends on how soon a thread gets a processor.
TEST(Heartbeat, QuietStagesGetProgressLinesAndChattyOnesDoNot) {
  struct Case {
    std::string name;
    std::chrono::milliseconds quiet;
    bool lines_between_frames;  // else the steps wait for a progress line before each frame
    bool expect_progress;
  };
  const std::vector<Case> cases = {
      {"quiet", 60ms, false, true},
      {"chatty", GENEROUS, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadRecorder outer;
    HeartbeatReporter heartbeat(outer, c.quiet);
    std::vector<std::string> sent;
    heartbeat.run([&] {
      heartbeat.report(prep_event::StageStarted{3});
      heartbeat.progress().begin("saturated ground", 4);
      for (int frame = 0; frame < 4; ++frame) {
        if (!c.lines_between_frames) outer.wait_for_progress_past(outer.progress_lines());
        heartbeat.progress().finished();
        if (c.lines_between_frames) {
          sent.push_back("frame " + std::to_string(frame));
          heartbeat.report(prep_event::Line{sent.back()});
        }
      }
      sent.push_back("  saturated ground: done");
      heartbeat.report(prep_event::Line{sent.back()});
      heartbeat.report(prep_event::StageFinished{1.0, 3});
    });
    for (const std::thread::id id : outer.threads) EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_GE(outer.inner.events.size(), 2U + sent.size());
    EXPECT_TRUE(std::holds_alternative<prep_event::StageStarted>(outer.inner.events.front()));
    EXPECT_TRUE(std::holds_alternative<prep_event::StageFinished>(outer.inner.events.back()));
    std::vector<std::string> own;
    std::vector<std::string> progress;
    for (const std::string& line : outer.inner.lines()) {
      (is_progress(line) ? progress : own).push_back(line);
    }
    EXPECT_EQ(own, sent);
    EXPECT_EQ(!progress.empty(), c.expect_progress);
    std::uint64_t last_done = 0;
    for (const std::string& line : progress) {
      // "  build the masks: saturated ground, N of 4 frames, S s", N never going back; a line
      // that came between the stage's start and its job's only has the seconds.
      if (!line.starts_with("  build the masks: saturated ground, ")) {
        EXPECT_TRUE(line.ends_with(" s") && line.find("frames") == std::string::npos) << line;
        continue;
      }
      const std::size_t at = line.find(", ") + 2;
      const std::uint64_t done = std::stoull(line.substr(at));
      EXPECT_TRUE(line.find(" of 4 frames, ") != std::string::npos) << line;
      EXPECT_LE(done, 4U);
      EXPECT_GE(done, last_done);
      last_done = done;
    }
  }
}

TEST(Heartbeat, NoStageNoLineAndTheStopFlagAndErrorsPassThrough) {
  ThreadRecorder outer;
  HeartbeatReporter heartbeat(outer, 20ms);
  bool saw_stop = false;
  outer.inner.stop = true;
  heartbeat.run([&] {
    saw_stop = heartbeat.stop_requested();
    std::this_thread::sleep_for(100ms);  // before any stage: nothing to speak of
  });
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(outer.inner.events.empty());
  EXPECT_THROW(heartbeat.run([] { throw std::runtime_error("steps failed"); }), std::runtime_error);
}

// A receiver that asks to stop on seeing an event has its stop seen by the steps' very next
// check, as when the steps reported to it themselves: a stop after a stage's end cancels the
// next stage, not a later one.
TEST(Heartbeat, AStopAskedOnAnEventIsSeenRightAfterIt) {
  ThreadRecorder outer;
  outer.inner.stop_after = [](const PrepEvent& e) {
    const auto* finished = std::get_if<prep_event::StageFinished>(&e);
    return finished != nullptr && finished->stage == 2;
  };
  HeartbeatReporter heartbeat(outer, 10s);
  std::vector<bool> seen;
  heartbeat.run([&] {
    for (std::uint8_t stage = 0; stage < 4; ++stage) {
      seen.push_back(heartbeat.stop_requested());
      heartbeat.report(prep_event::StageStarted{stage});
      heartbeat.report(prep_event::StageFinished{0.0, stage});
    }
  });
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true}));
}

// Inside a pool of one thread the steps cannot have a thread beside the waiting one: they run
// on the calling thread, and the pool's loops inside them still run.
TEST(Heartbeat, InsideAOneThreadPoolTheStepsRunHere) {
  ThreadRecorder outer;
  HeartbeatReporter heartbeat(outer, 10ms);
  Pool one(1);
  std::thread::id steps_thread;
  std::size_t summed = 0;
  one.run([&] {
    heartbeat.run([&] {
      steps_thread = std::this_thread::get_id();
      heartbeat.report(prep_event::StageStarted{3});
      const auto parts = parallel_map(8, [](std::size_t i) { return i; });
      for (const std::size_t part : parts) summed += part;
      heartbeat.report(prep_event::Line{"done"});
    });
  });
  EXPECT_EQ(steps_thread, std::this_thread::get_id());
  EXPECT_EQ(summed, 28U);
  EXPECT_EQ(outer.inner.lines(), std::vector<std::string>{"done"});
}

// A stop that the steps do not reach because a worker waits on something that never comes is
// told to the receiver as overdue, once the stage has shown no progress for the given time; a
// stage that goes on finishing frames after the stop, or steps that wait with no stop asked
// for, are not.
TEST(Heartbeat, AStopThatAStalledStageCannotReachIsToldAsOverdue) {
  // Stops when told; tells when the stop is overdue and lets the blocked steps go.
  class StopRecorder final : public PrepReporter {
   public:
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::string> overdue;
    FrameProgress::Reading reading;
    void report(PrepEvent) override {}
    [[nodiscard]] bool stop_requested() const override { return stop.load(); }
    void stop_overdue(std::string_view stage, const FrameProgress::Reading& progress) override {
      std::lock_guard lock(mutex);
      overdue.emplace_back(stage);
      reading = progress;
      released.notify_all();
    }
    // Waits until told overdue or `limit` has passed.
    void wait_overdue(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex);
      released.wait_for(lock, limit, [&] { return !overdue.empty(); });
    }
  };
  struct Case {
    std::string name;
    bool stop;
    bool frames_go_on;  // frames keep being finished after the stop
    std::chrono::milliseconds stalled;
    std::vector<std::string> overdue;
  };
  // The blocked steps wait for the word that the stop is overdue, as long as it takes; the
  // working ones finish a frame every 50 ms for three times a limit twenty times that, so only a
  // thread kept from the processor for a whole second could make them look stalled.
  const std::vector<Case> cases = {
      {"blocked after a stop", true, false, 300ms, {"write the images"}},
      {"working after a stop", true, true, 1000ms, {}},
      {"blocked without a stop", false, false, 300ms, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopRecorder outer;
    HeartbeatReporter heartbeat(outer, 10s, c.stalled);
    heartbeat.run([&] {
      heartbeat.report(prep_event::StageStarted{5});
      heartbeat.progress().begin("images", 40);
      heartbeat.progress().finished();
      if (c.stop) outer.stop = true;
      if (c.frames_go_on) {
        const auto until = std::chrono::steady_clock::now() + 3 * c.stalled;
        while (std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(50ms);
          heartbeat.progress().finished();
        }
        return;
      }
      outer.wait_overdue(c.stop ? std::chrono::milliseconds(GENEROUS) : 1000ms);
    });
    EXPECT_EQ(outer.overdue, c.overdue);
    if (!c.overdue.empty()) {
      // The stage's job as it stood, for the words that end the run.
      EXPECT_EQ(outer.reading.job, "images");
      EXPECT_EQ(outer.reading.done, 1U);
      EXPECT_EQ(outer.reading.total, 40U);
    }
  }
}

}  // namespace
}  // namespace kestry
