#include "base/write_journal.h"

#include "base/fault_test_support.h"
#include "base/platform.h"
#include "base/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

std::span<const std::uint8_t> journal_test_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string journal_test_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> native_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& path : paths) names.push_back(path.native());
  return names;
}

TEST(WriteJournal, AnyNameComesBackWhole) {
  const std::vector<std::string> names = {
      "frames.csv",
      "packages/gis/a\nb.csv",       // a line feed inside a name
      "masks/\r\t%41 100%.png",      // the escape character and what looks like an escape
      "images/C1_\xff\xfe\x80.jpg",  // not UTF-8
      "surface/\x7f\x01 \xc3\xa9.las",
  };
  std::string text;
  for (const std::string& name : names) {
    const std::string line = write_journal_line(fs::path(name));
    SCOPED_TRACE(line);
    // One line per entry, whatever the name holds.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    text += line;
  }
  EXPECT_EQ(native_names(parse_write_journal(text).paths), names);
}

TEST(WriteJournal, WhatNoRunWroteWholeIsLeftOut) {
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"a last line cut short", "frames.csv\npackages/gis/cam", {"frames.csv"}},
      {"an empty line", "\nframes.csv\n\n", {"frames.csv"}},
      {"a broken escape", "a%4\nb%zz\nc%\nd%0a\n", {"d\n"}},
      {"an absolute path", "/etc/passwd\nframes.csv\n", {"frames.csv"}},
      {"a path that climbs",
       "../x.csv\npackages/../../x.csv\nverify/verify.json\n",
       {"verify/verify.json"}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(native_names(parse_write_journal(c.text).paths), c.listed);
  }
}

// The head names the run and the run it carried on from; no name of a file reads as a head.
TEST(WriteJournal, TheHeadNamesItsRun) {
  const std::string text =
      write_journal_head("0a1b", "ffee") + "frames.csv\n" + write_journal_line("%00id y");
  const JournalText journal = parse_write_journal(text);
  EXPECT_EQ(journal.id, "0a1b");
  EXPECT_EQ(journal.follows, "ffee");
  EXPECT_EQ(native_names(journal.paths), (std::vector<std::string>{"frames.csv", "%00id y"}));
  const JournalText headless = parse_write_journal("frames.csv\n");
  EXPECT_EQ(headless.id, "");
  EXPECT_EQ(headless.follows, "");
  EXPECT_EQ(parse_write_journal(write_journal_head("1", "")).follows, "");
  EXPECT_FALSE(journal.check_only);
  // A check-only run's journal says so; a file of that name is no head.
  const JournalText checked =
      parse_write_journal(write_journal_head("2", "", true) + write_journal_line("%00check-only"));
  EXPECT_TRUE(checked.check_only);
  EXPECT_EQ(native_names(checked.paths), (std::vector<std::string>{"%00check-only"}));
  EXPECT_FALSE(parse_write_journal(write_journal_line("%00check-only")).check_only);
  const std::string a = new_journal_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, new_journal_id());
}

// Only a path inside an open journal's folder is named, in that journal, relative to it; a
// journal started in place of an earlier one carries on the entries it is given.
TEST(WriteJournal, NamesOnlyWhatIsPutInsideItsFolder) {
  TestFolder dir;
  const fs::path out = dir.mkdir("out");
  const fs::path other = dir.mkdir("out2");
  dir.write("out/.kestry-journal", "packages/gis/earlier.csv\nmasks/cut");
  {
    auto journal = WriteJournal::start(out / "", "r2", "r1", {"packages/gis/earlier.csv"});
    ASSERT_TRUE(journal) << journal.error().message();
    auto second = WriteJournal::start(other, "o1", "", {});
    ASSERT_TRUE(second) << second.error().message();
    for (const fs::path& placed : {out / "frames.csv",
                                   out / "packages/./gis/../gis/cameras.csv",
                                   other / "x.txt",
                                   dir.path() / "out-of-both.txt",
                                   dir.path() / "out2x/y.txt",
                                   out}) {
      EXPECT_FALSE(journal_placement(placed)) << placed;
    }
    // A relative spelling of a path inside it counts too.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_FALSE(journal_placement("out/verify/verify.json"));
    fs::current_path(here);
    EXPECT_EQ(journal_test_read(other / WRITE_JOURNAL_FILE_NAME),
              write_journal_head("o1", "") + "x.txt\n");
    EXPECT_EQ(native_names(second->appended()), std::vector<std::string>{"x.txt"});
  }
  // Closed, it stays, and names nothing more.
  EXPECT_FALSE(journal_placement(out / "README.txt"));
  auto listed = read_write_journal(out);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->id, "r2");
  EXPECT_EQ(listed->follows, "r1");
  EXPECT_EQ(native_names(listed->paths),
            (std::vector<std::string>{"packages/gis/earlier.csv",
                                      "frames.csv",
                                      "packages/gis/cameras.csv",
                                      "verify/verify.json"}));

  auto reopened = WriteJournal::start(out, "r3", "", {});
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->remove());
  EXPECT_FALSE(fs::exists(out / WRITE_JOURNAL_FILE_NAME));
  EXPECT_FALSE(journal_placement(out / "frames.csv"));
  EXPECT_FALSE(fs::exists(out / WRITE_JOURNAL_FILE_NAME));
  auto none = read_write_journal(out);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->paths.empty());
  EXPECT_EQ(none->id, "");
}

// The functions that put a file in place name it before it is there.
TEST(WriteJournal, EveryPlacementIsNamed) {
  TestFolder dir;
  const fs::path out = dir.mkdir("out");
  const fs::path source = dir.write("source.bin", "bytes");
  auto journal = WriteJournal::start(out, "r", "", {});
  ASSERT_TRUE(journal);
  EXPECT_FALSE(write_file_atomic(out / "a.txt", std::string_view("a")));
  EXPECT_FALSE(write_file_atomic_steps(out / "b.png", journal_test_bytes("b")));
  EXPECT_TRUE(copy_file_counted(source, out / "c.bin"));
  EXPECT_TRUE(hard_link_or_copy(source, out / "d.bin"));
  const auto temp = write_temp_beside(out / "e.bin", journal_test_bytes("e"));
  ASSERT_TRUE(temp);
  EXPECT_FALSE(rename_synced(*temp, out / "e.bin"));
  auto listed = read_write_journal(out);
  ASSERT_TRUE(listed);
  EXPECT_EQ(native_names(listed->paths),
            (std::vector<std::string>{"a.txt", "b.png", "c.bin", "d.bin", "e.bin"}));
}

// A journal that cannot be appended to (a full disk, here a file size limit the journal is
// already at) stops the placement: a file that no journal names would be refused by the next run
// after a kill. The limit is set in a child process of its own.
TEST(WriteJournal, APlacementItCannotNameDoesNotHappen) {
  TestFolder dir;
  const fs::path out = dir.mkdir("out");
  const fs::path source = dir.write("source.bin", "s");
  const auto ended = testing::run_killed_after(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        auto journal = WriteJournal::start(out, "r", "", {std::string(4096, 'x')});
        if (!journal) ::_exit(11);
        struct stat info {};
        if (::stat(journal->path().c_str(), &info) != 0) ::_exit(15);
        const auto size = static_cast<rlim_t>(info.st_size + 1);
        const rlimit limit{size, size};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        if (write_file_atomic(out / "a.txt", std::string_view("a")) != std::errc::file_too_large) {
          ::_exit(12);
        }
        const auto copied = copy_file_counted(source, out / "b.bin");
        if (copied || copied.error() != std::errc::file_too_large) ::_exit(13);
        const auto linked = hard_link_or_copy(source, out / "c.bin");
        if (linked || linked.error() != std::errc::file_too_large) ::_exit(14);
        ::_exit(0);
      },
      std::chrono::seconds(30));
  EXPECT_FALSE(ended.killed);
  EXPECT_EQ(ended.exit_code, 0);
  // Nothing was put in place, and no temporary file stays.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".kestry-journal"});
}

}  // namespace
}  // namespace kestry
