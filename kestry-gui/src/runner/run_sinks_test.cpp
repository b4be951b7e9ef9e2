/*
 * Drives the sinks, the run threads and the end of a run with real channels, log files and
 * threads, but without an engine. A test typically puts a channel's sender, an opened log and a
 * stop flag into a RunLink, reports something through it, and then compares both ends: the events
 * taken from the receiver and the text in the log file. The thread tests go through spawn_run
 * instead and read the events from the handle it returns.
 */
#include "runner/run_sinks.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"
#include "runner/run_thread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

std::string stamp() { return "T"; }

// Polls until a Finished arrives (bounded), returning every event.
std::vector<RunEvent> poll_until_finished(RunHandle& handle) {
  std::vector<RunEvent> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (RunEvent& event : handle.poll()) all.push_back(std::move(event));
    // The Finished is a run's last event, so looking at the last one received is enough; an event
    // behind it would keep the loop going until the deadline.
    if (!all.empty() && std::holds_alternative<run_event::Finished>(all.back())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return all;
}

TEST(EngineRunSink, LogsForwardsAndKeepsTheLastNormalLine) {
  TestFolder folder("kestry-sinks");
  RunChannel channel = make_run_channel();
  int redraws = 0;
  EngineRunSink sink(RunLink{std::move(channel.sender),
                             open_run_log(folder.path(), "cmd", RunKind::CombineMeshTiles, env_of({}), stamp),
                             make_stop_flag(),
                             [&] { ++redraws; }});
  sink.emit_line("objmerge: 2 tile(s) under /m, 1 atlas(es) to copy", true);
  // An error line is logged and sent but leaves last_line alone.
  EXPECT_FALSE(sink.last_line().has_value());
  sink.emit_line("objmerge: merged 2 tiles into /o/o.obj: 8 vertices", false);
  sink.emit_line("a note", true);
  EXPECT_EQ(sink.last_line(), "objmerge: merged 2 tiles into /o/o.obj: 8 vertices");
  EXPECT_EQ(redraws, 3);
  EXPECT_TRUE(file_text(folder / "kestry-gui.log")
                  .ends_with("[stderr] objmerge: 2 tile(s) under /m, 1 atlas(es) to copy\n"
                             "objmerge: merged 2 tiles into /o/o.obj: 8 vertices\n"
                             "[stderr] a note\n"));
  std::vector<run_event::Line> lines;
  // What was sent waits in the channel, so it can be drained on this thread after the calls.
  // std::get throws on any other kind of event, so this also shows that no log problem was
  // announced.
  while (true) {
    auto received = channel.receiver.try_receive();
    if (received.status != RunReceiver::Status::Received) break;
    lines.push_back(std::get<run_event::Line>(std::move(*received.event)));
  }
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].text, "objmerge: 2 tile(s) under /m, 1 atlas(es) to copy");
  EXPECT_TRUE(lines[0].from_stderr);
  EXPECT_FALSE(lines[1].from_stderr);
}

TEST(EngineRunSink, ALogProblemIsAnnouncedOnceAfterTheFirstLine) {
  TestFolder folder("kestry-sinks");
  folder.write("file", "x");
  // The log has its problem from the open on, but it is emit_line that announces it: a sink that
  // never emits sends nothing, and two lines give three events with the problem in front.
  for (int lines : {0, 2}) {
    SCOPED_TRACE(lines);
    RunChannel channel = make_run_channel();
    {
      EngineRunSink sink(RunLink{std::move(channel.sender),
                                 open_run_log(folder / "file" / "out", "cmd", RunKind::Orthomosaic, env_of({}), stamp),
                                 make_stop_flag(),
                                 {}});
      for (int n = 0; n < lines; ++n) sink.emit_line("line", false);
    }
    std::vector<RunEvent> events;
    while (true) {
      auto received = channel.receiver.try_receive();
      if (received.status != RunReceiver::Status::Received) break;
      events.push_back(std::move(*received.event));
    }
    if (lines == 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 3U);
    EXPECT_TRUE(std::get<run_event::LogProblem>(events[0]).text.starts_with(
        "the run log could not be written to "));
    EXPECT_TRUE(std::holds_alternative<run_event::Line>(events[1]));
    EXPECT_TRUE(std::holds_alternative<run_event::Line>(events[2]));
  }
}

TEST(PrepRunSink, LogsTheTextKindsAndForwardsEveryEvent) {
  TestFolder folder("kestry-sinks");
  RunChannel channel = make_run_channel();
  auto link = std::make_shared<RunLink>(RunLink{std::move(channel.sender),
                                                open_run_log(folder.path(), "cmd", RunKind::Prep, env_of({}), stamp),
                                                make_stop_flag(),
                                                {}});
  // The sink shares the link with the test, so the flag set through link->stop below is the one
  // the sink looks at.
  auto sink = make_prep_sink(link, folder.path());
  sink->report(prep_event::StageStarted{0});
  sink->report(prep_event::Line{"read 4 frames"});
  sink->report(prep_event::Transport{"TRANSPORT: x\nPOSE: y\n"});
  EXPECT_FALSE(sink->stop_requested());
  link->stop->store(true);
  EXPECT_TRUE(sink->stop_requested());
  // The text follows the header's closing rule directly: the stage event reaches the channel but
  // leaves no text in the log.
  EXPECT_TRUE(file_text(folder / "kestry-gui.log").ends_with("=\nread 4 frames\nTRANSPORT: x\nPOSE: y\n"));
  // Variant indexes start at 0, so -1 marks a slot no event has filled. The numbers expected below
  // follow the order of PrepEvent's alternatives and change with it.
  int kinds[3] = {-1, -1, -1};
  for (int& kind : kinds) {
    auto received = channel.receiver.try_receive();
    ASSERT_EQ(received.status, RunReceiver::Status::Received);
    kind = static_cast<int>(std::get<run_event::PrepProgress>(*received.event).event->index());
  }
  EXPECT_EQ(kinds[0], 1);
  EXPECT_EQ(kinds[1], 0);
  EXPECT_EQ(kinds[2], 8);
}

TEST(RunThreads, StackSizeFromTheEnvironmentValue) {
  // 2097152 is the default of 2 MiB. A value counts as a whole or not at all: "8M" is not read as
  // 8, nor is a leading space skipped. The last one has only digits but does not fit a size_t.
  const struct {
    std::optional<std::string> value;
    std::size_t bytes;
  } cases[] = {
      {std::nullopt, 2097152},
      {"", 2097152},
      {"4194304", 4194304},
      {"+8388608", 8388608},
      {"+", 2097152},
      {"-4096", 2097152},
      {"8M", 2097152},
      {" 4096", 2097152},
      {"99999999999999999999999", 2097152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(run_stack_size(c.value), c.bytes);
  }
}

TEST(RunThreads, ARunReportsThroughItsHandleOnANamedThread) {
  TestFolder folder("kestry-threads");
  RunSpawn spawn;
  spawn.out_dir = folder / "out";
  spawn.command_line = "objmerge a --out b";
  spawn.kind = RunKind::CombineMeshTiles;
  spawn.thread_name = "kestry-combine";
  spawn.env = env_of({});
  spawn.timestamp = stamp;
  // The worker thread raises this count while the test's thread reads it.
  std::atomic<int> redraws = 0;
  spawn.redraw = [&] { ++redraws; };
  ActiveRun run = spawn_run(spawn, [](RunLink link) -> std::function<void()> {
    // A std::function has to be copyable and the sink is not, since its log cannot be copied, so
    // the body holds it by shared_ptr. This part runs inside spawn_run on the calling thread; only
    // the returned body runs on the worker.
    auto sink = std::make_shared<EngineRunSink>(std::move(link));
    return [sink] {
      // A thread name on Linux has at most 15 bytes and a closing NUL; "kestry-combine" has 14.
      // Sending the name as a line lets the test's thread see it.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      sink->emit_line(name, false);
      sink->link().finish({*sink->last_line(), 0.5, 0, RunOutcome::Pass});
    };
  });
  EXPECT_EQ(run.kind, RunKind::CombineMeshTiles);
  EXPECT_EQ(run.handle->out_dir(), folder / "out");
  const auto events = poll_until_finished(*run.handle);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<run_event::Line>(events[0]).text, "kestry-combine");
  EXPECT_EQ(std::get<run_event::Finished>(events[1]).text, "kestry-combine");
  EXPECT_GE(redraws.load(), 2);
  // finish writes the outcome record before it sends the Finished, so once the event is here the
  // record is in the file.
  EXPECT_TRUE(file_text(folder / "out" / "kestry-gui.log")
                  .ends_with("kestry-combine\n\nPASS (T) in 0.5 s - exit code 0\nkestry-combine\n"));
}

TEST(RunThreads, AThreadThatCannotStartBecomesAFailedRun) {
  TestFolder folder("kestry-threads");
  RunSpawn spawn;
  spawn.out_dir = folder.path();
  spawn.command_line = "cmd";
  spawn.env = env_of({});
  spawn.timestamp = stamp;
  spawn.stack_bytes = std::size_t{1} << 60;  // more than any machine can reserve
  bool ran = false;
  ActiveRun run = spawn_run(spawn, [&](RunLink) -> std::function<void()> {
    return [&ran] { ran = true; };
  });
  // The failure is sent before spawn_run returns, so a single poll without waiting finds it.
  const auto events = run.handle->poll();
  ASSERT_EQ(events.size(), 1U);
  const auto& finished = std::get<run_event::Finished>(events[0]);
  EXPECT_TRUE(finished.text.starts_with("the run thread could not be started: ")) << finished.text;
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_EQ(finished.outcome, RunOutcome::Failed);
  EXPECT_EQ(finished.seconds, 0.0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(run.handle->poll().empty());
  // Only the header: it ends with the closing rule.
  EXPECT_TRUE(file_text(folder / "kestry-gui.log").ends_with(std::string(72, '=') + "\n"));
}

// A refused run leaves nothing in a folder out it made; the session log keeps its record. A
// folder that was there before, one the run wrote into, and a run that was not refused keep
// what they hold.
TEST(RunLink, ARefusedRunRemovesOnlyTheFolderOutItMadeForItsLog) {
  // Only the first case meets all the conditions for removal: refused, the folder made by opening
  // the log, and nothing else inside.
  struct Case {
    const char* name;
    bool existed;
    bool other_file;
    bool refused;
    bool folder_left;
  };
  const Case cases[] = {
      {"made, refused", false, false, true, false},
      {"there before, refused", true, false, true, true},
      {"made, wrote a file, refused", false, true, true, true},
      {"made, failed unrefused", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("kestry-sinks");
    // Neither jobs nor the folder in it exists unless the case makes them, so a removal has to
    // take both away again.
    const auto out = folder / "jobs" / "Kestry-photos";
    if (c.existed) std::filesystem::create_directories(out);
    const auto env = env_of({{"APPDATA", (folder / "appdata").string()}});
    RunChannel channel = make_run_channel();
    RunLink link{std::move(channel.sender),
                 open_run_log(out, "cmd", RunKind::Prep, env, stamp),
                 make_stop_flag(),
                 {}};
    // Written after the log was opened, as a run's own output would be; the temporary stream
    // closes at the end of the statement.
    if (c.other_file) std::ofstream(out / "kestry-manifest.json") << "{}";
    run_event::Finished finished{"refused", 0.1, 1, RunOutcome::Failed};
    if (c.refused) finished.refusal = RunRefusal::ExportFiles;
    link.finish(finished);
    EXPECT_EQ(std::filesystem::exists(out), c.folder_left);
    EXPECT_EQ(std::filesystem::exists(out / "kestry-gui.log"), c.folder_left);
    EXPECT_TRUE(std::filesystem::exists(folder / "jobs") == (c.existed || c.folder_left));
    // The record is written before the folder is removed, so the session log has it in every case.
    EXPECT_NE(file_text(folder / "appdata" / "Kestry" / "kestry-gui.log").find("\nrefused\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kestry
