#include "app/redraw.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Clock = RedrawSchedule::Clock;
using std::chrono::milliseconds;

struct Fixture {
  Clock::time_point now{};
  int wakes = 0;
  RedrawSchedule schedule{[this] { ++wakes; }, [this] { return now; }};

  // Draws every frame the schedule asks for; returns how many.
  int draw_all() {
    int frames = 0;
    while (schedule.next().draw) ++frames;
    return frames;
  }
};

TEST(RedrawSchedule, IdleWindowSleepsUntilSomethingHappens) {
  Fixture f;
  EXPECT_EQ(f.draw_all(), RedrawSchedule::FRAMES_AFTER_WAKE);
  const auto step = f.schedule.next();
  EXPECT_FALSE(step.draw);
  EXPECT_FALSE(step.until.has_value());  // no timer: only an event wakes it
  f.schedule.woke();
  EXPECT_EQ(f.draw_all(), RedrawSchedule::FRAMES_AFTER_WAKE);
  EXPECT_EQ(f.wakes, 0);
}

TEST(RedrawSchedule, RequestFromAnotherThreadWakesTheLoop) {
  Fixture f;
  (void)f.draw_all();
  std::thread([&] { f.schedule.request_redraw(); }).join();
  EXPECT_EQ(f.wakes, 1);
  EXPECT_EQ(f.draw_all(), 1);
}

TEST(RedrawSchedule, ARequestMadeWhileAFrameIsDrawnGetsAFrameOfItsOwn) {
  // A frame that measures a new size asks for the next one to draw with it; that must not be
  // taken as already drawn, also when it was the last frame owed.
  Fixture f;
  (void)f.draw_all();
  f.schedule.woke();
  for (int frame = 0; frame < RedrawSchedule::FRAMES_AFTER_WAKE; ++frame) {
    ASSERT_TRUE(f.schedule.next().draw);
  }
  f.schedule.request_redraw();
  EXPECT_EQ(f.draw_all(), 1);
}

TEST(RedrawSchedule, DelayedRequestsKeepTheEarliest) {
  Fixture f;
  (void)f.draw_all();
  f.schedule.request_redraw_after(milliseconds(300));
  f.schedule.request_redraw_after(milliseconds(500));  // later: changes nothing
  EXPECT_EQ(f.wakes, 1);
  EXPECT_EQ(f.schedule.next().until, Clock::time_point{} + milliseconds(300));
  f.now += milliseconds(100);
  f.schedule.request_redraw_after(milliseconds(50));  // earlier: the loop must look again
  EXPECT_EQ(f.wakes, 2);
  EXPECT_EQ(f.schedule.next().until, Clock::time_point{} + milliseconds(150));
  f.now += milliseconds(49);
  EXPECT_EQ(f.draw_all(), 0);
  f.now += milliseconds(1);
  EXPECT_EQ(f.draw_all(), 1);
  const auto after = f.schedule.next();
  EXPECT_FALSE(after.draw);
  EXPECT_FALSE(after.until.has_value());
}

}  // namespace
}  // namespace kestry
