/*
 * Checks the run log on real files in temporary folders: the exact text of header, lines and
 * outcome, a second run appended to the first, the escaping of environment values, and logs that
 * cannot be opened or written. Environment and time stamp are passed in, so the expected text can
 * be spelled out. The tests that read a log back first let the RunLog go out of scope.
 */
#include "runner/run_log.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

const std::string RULE(72, '=');

TEST(RunLog, WritesHeaderLinesAndOutcomeToBothFilesByteForByte) {
  TestFolder folder("kestry-run-log");
  const auto out = folder / "out" / "deeper";
  // APPDATA gives the run its second file, the session log. KESTRY_DEV is set and
  // KESTRY_PROTECTED_EXPORTS left out, so the header shows both forms, Some and None.
  const auto env = env_of({{"APPDATA", (folder / "appdata").string()}, {"KESTRY_DEV", "1"}});
  {
    RunLog log = open_run_log(out, "kestry prep /data/x --out /data/y", RunKind::Prep, env, [] {
      return std::string("2024-05-06T07:08:09Z");
    });
    EXPECT_EQ(log.file_count(), 2U);
    EXPECT_FALSE(log.problem().has_value());
    log.write("read 12 frames\n");
    log.write("[stderr] a warning\n");
    log_run_outcome(log, {"3 files written to /data/y", 12.345, 0, RunOutcome::Pass});
  }
  // One text serves both files, since every write goes to each. The 12.345 seconds come out as
  // 12.3.
  const std::string expected = "\n" + RULE +
                               "\nkestry-gui 0.1.4 - prep - 2024-05-06T07:08:09Z\n"
                               "kestry prep /data/x --out /data/y\n"
                               "KESTRY_DEV=Some(\"1\") KESTRY_PROTECTED_EXPORTS=None\n" +
                               RULE +
                               "\nread 12 frames\n"
                               "[stderr] a warning\n"
                               "\nPASS (2024-05-06T07:08:09Z) in 12.3 s - exit code 0\n"
                               "3 files written to /data/y\n";
  EXPECT_EQ(file_text(out / "kestry-gui.log"), expected);
  EXPECT_EQ(file_text(folder / "appdata" / "Kestry" / "kestry-gui.log"), expected);
}

TEST(RunLog, AppendsARunAfterTheLastOne) {
  TestFolder folder("kestry-run-log");
  const auto env = env_of({});
  const auto stamp = [] { return std::string("(clock before 1970)"); };
  for (RunKind kind : {RunKind::DryRun, RunKind::CombineMeshTiles}) {
    RunLog log = open_run_log(folder.path(), "x", kind, env, stamp);
    EXPECT_EQ(log.file_count(), 1U);  // no session log without a configuration folder
    EXPECT_FALSE(log.problem().has_value());
    // Written with one decimal, 0.05 becomes 0.1. The stamp brings its own brackets, hence the
    // doubled ones in the text searched for below.
    log_run_outcome(log, {"stopped", 0.05, 1, RunOutcome::Cancelled});
  }
  const std::string text = file_text(folder / "kestry-gui.log");
  EXPECT_NE(text.find("kestry-gui 0.1.4 - dry run - (clock before 1970)\n"), std::string::npos);
  EXPECT_NE(text.find("kestry-gui 0.1.4 - combine mesh tiles - "), std::string::npos);
  // The match runs from the first run's outcome across the blank line into the second run's rule,
  // so it fails if the second open truncated the file.
  EXPECT_NE(text.find("\nCANCELLED ((clock before 1970)) in 0.1 s - exit code 1\nstopped\n\n" +
                      RULE),
            std::string::npos);
}

TEST(RunLog, EnvironmentValuesAreWrittenAsDebugTexts) {
  // The text with a NUL inside is given its length, 9, because a plain literal would end at the
  // NUL after 7 characters. Control characters without a short escape become a hex code in braces,
  // while valid UTF-8 stays as it is.
  const struct {
    std::optional<std::string> value;
    std::string text;
  } cases[] = {
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"C:\\a;\"b\"", "Some(\"C:\\\\a;\\\"b\\\"\")"},
      {std::string("t\tr\rn\nz\0e", 9), "Some(\"t\\tr\\rn\\nz\\0e\")"},
      {"\x1b[0m\x7f", "Some(\"\\u{1b}[0m\\u{7f}\")"},
      {"caf\xc3\xa9 \xe3\x80\x80", "Some(\"caf\xc3\xa9 \xe3\x80\x80\")"},
      {"\xff\xfe", "None"},  // not Unicode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(env_value_text(c.value), c.text);
  }
}

TEST(RunLog, AnUnwritableOutputFolderKeepsTheSessionLog) {
  TestFolder folder("kestry-run-log");
  // A plain file where a folder is needed makes creating the path beneath it fail.
  folder.write("blocked", "a file where the folder out would go");
  const auto env = env_of({{"APPDATA", (folder / "appdata").string()}});
  {
    RunLog log = open_run_log(folder / "blocked" / "out", "x", RunKind::Verify, env, {});
    EXPECT_EQ(log.file_count(), 1U);
    ASSERT_TRUE(log.problem().has_value());
    EXPECT_TRUE(log.problem()->starts_with("the run log could not be written to " +
                                           (folder / "blocked" / "out").string() + ": "))
        << *log.problem();
    EXPECT_EQ(log.take_problem_to_announce(), log.problem());
    EXPECT_FALSE(log.take_problem_to_announce().has_value());
    log.write("a line\n");
  }
  EXPECT_NE(file_text(folder / "appdata" / "Kestry" / "kestry-gui.log").find("a line\n"),
            std::string::npos);
}

TEST(RunLog, BothOpensFailingKeepsTheFirstProblemAndWritesNothing) {
  TestFolder folder("kestry-run-log");
  folder.write("file", "x");
  const auto env = env_of({{"APPDATA", (folder / "file").string()}});
  // Both logs would lie beneath the same plain file, so neither opens.
  RunLog log = open_run_log(folder / "file" / "out", "x", RunKind::Prep, env, {});
  EXPECT_EQ(log.file_count(), 0U);
  ASSERT_TRUE(log.problem().has_value());
  EXPECT_TRUE(log.problem()->starts_with("the run log could not be written to "));
  log.write("nothing to write to\n");
}

TEST(RunLog, AFailingWriteIsRecordedOnce) {
  // /dev/full refuses every write, whoever writes.
  RunLog log;
  // The open succeeds and only the write fails, so this reaches the failure that comes after a log
  // was opened.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  log.add_file(fd);
  log.write("x\n");
  ASSERT_TRUE(log.problem().has_value());
  EXPECT_TRUE(log.problem()->starts_with("the run log stopped being writable: No space left"))
      << *log.problem();
  log.write("y\n");
  // The file stays in the list after its failed writes, since a later write tries it again.
  EXPECT_EQ(log.file_count(), 1U);
}

}  // namespace
}  // namespace kestry
