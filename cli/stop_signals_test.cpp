// `kestry prep` told to stop by a signal, and writing into pipes whose reader has gone: it ends
// with its cancelled message and exit code, or goes on to a package that verifies.

#include "base/fault_test_support.h"
#include "base/fifo_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::TestFolder;

// A `kestry` started without a shell, with its standard output and error each going to a pipe
// of the test's or to a file.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output's pipe, when it has one
  int err = -1;  // the same for standard error; -1 when it shares the output's pipe
};

struct Where {
  // SamePipe: standard error into stdout's; Fd: a descriptor of the test's, left open.
  enum Kind { File, Pipe, SamePipe, Fd } kind = File;
  fs::path file;
  int fd = -1;
};

int open_target(const Where& where, int& read_end) {
  if (where.kind == Where::Fd) return ::dup(where.fd);
  if (where.kind == Where::File) {
    return ::open(where.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  read_end = ends[0];
  return ends[1];
}

Child start_kestry(const std::vector<std::string>& args, const Where& out, const Where& err) {
  Child child;
  const int out_fd = open_target(out, child.out);
  const int err_fd = err.kind == Where::SamePipe ? out_fd : open_target(err, child.err);
  child.pid = ::fork();
  if (child.pid == 0) {
    // The signals as a shell would leave them for a program in the foreground.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    std::vector<std::string> argv = {KESTRY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(out_fd);
  if (err_fd != out_fd) ::close(err_fd);
  return child;
}

// Reads up to and with the next line feed, or to the end; empty at the end.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// The exit code; -signal when a signal ended it.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class PrepStopped : public ::testing::Test {
 protected:
  void SetUp() override {
    exp = dir / "export";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  }
  std::vector<std::string> prep(const fs::path& out) const {
    return {"prep", exp.string(), "--out", out.string(), "--for", "gis", "--threads", "2"};
  }
  // What `kestry verify` says of the package, and its exit code.
  std::pair<int, std::string> verify(const fs::path& package) const {
    const fs::path said = dir / "verify-stdout.txt";
    Child child = start_kestry({"verify", package.string()}, {Where::File, said}, {});
    const int code = wait_for(child.pid);
    return {code, kestry::testing::read_bytes(said)};
  }

  TestFolder dir;
  fs::path exp;
};

TEST_F(PrepStopped, TermHupAndIntStopTheRunWithItsCancelledMessage) {
  for (const auto& [signal, name] : std::vector<std::pair<int, std::string>>{
           {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "Ctrl-C"}}) {
    SCOPED_TRACE(name);
    const fs::path out = dir / ("package-" + name);
    const fs::path said = dir / ("stdout-" + name + ".txt");
    Child child = start_kestry(prep(out), {Where::File, said}, {Where::Pipe, {}});
    // The run has begun once it has said something; the stop it is asked for then comes while
    // its stages are still ahead.
    const std::string first = read_line(child.err);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(::kill(child.pid, signal), 0);
    const std::string rest = read_to_end(child.err);
    ::close(child.err);
    EXPECT_EQ(wait_for(child.pid), 1) << first << rest;
    const std::string stdout_text = kestry::testing::read_bytes(said);
    EXPECT_TRUE(
        stdout_text.starts_with("CANCELLED: cancelled by the operator before the run could "))
        << stdout_text;
    // Answered at once, in a line of its own, before the run's last lines.
    const std::string notice = "\n" + name + ": stopping ";
    EXPECT_NE((first + rest).find(notice), std::string::npos) << first << rest;
    EXPECT_NE(rest.find("A second " + name + " ends it at once.\n"), std::string::npos) << rest;
  }
}

// SIGTERM, as a service manager or `timeout` sends it, once the run has begun writing: the
// CANCELLED line says what the run left and that the same command works again; `kestry verify`
// in between says the folder is an unfinished run's; and the same command then passes there.
TEST_F(PrepStopped, TheSameCommandWorksAgainAfterAStop) {
  const fs::path out = dir / "package-stopped";
  const fs::path said = dir / "stdout-stopped.txt";
  Child child = start_kestry(prep(out), {Where::File, said}, {Where::Pipe, {}});
  // The masks are measured in the stage that writes first; the stop comes at its end.
  std::string seen;
  for (std::string line = read_line(child.err); !line.empty(); line = read_line(child.err)) {
    seen += line;
    if (line.starts_with("  saturated ground: ")) break;
  }
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  seen += read_to_end(child.err);
  ::close(child.err);
  ASSERT_EQ(wait_for(child.pid), 1) << seen;
  const std::string stopped = kestry::testing::read_bytes(said);
  EXPECT_TRUE(stopped.starts_with("CANCELLED: cancelled by the operator before the run could "))
      << stopped;
  EXPECT_NE(stopped.find(". It had written "), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("run the same kestry prep again into " + out.string()), std::string::npos)
      << stopped;
  const fs::path said_err = dir / "verify-stderr.txt";
  Child check =
      start_kestry({"verify", out.string()}, {Where::File, said}, {Where::File, said_err});
  EXPECT_EQ(wait_for(check.pid), 1);
  const std::string verdict =
      kestry::testing::read_bytes(said) + kestry::testing::read_bytes(said_err);
  EXPECT_NE(verdict.find("the run that wrote this package stopped before it finished"),
            std::string::npos)
      << verdict;
  Child again = start_kestry(prep(out), {Where::File, said}, {Where::File, said_err});
  EXPECT_EQ(wait_for(again.pid), 0) << kestry::testing::read_bytes(said);
  const auto [code, passed] = verify(out);
  EXPECT_EQ(code, 0) << passed;
  EXPECT_TRUE(passed.starts_with("PASS: verify: PASS - ")) << passed;
}

// A run over a finished package, killed outright while its record marked unfinished is in the
// folder: the earlier package's report page and README.txt go right after that record, so
// nothing in the folder says more than `kestry verify` does; the same command then passes there.
TEST_F(PrepStopped, AKilledRunsFolderHoldsNoPageThatSaysMore) {
  const fs::path out = dir / "package-killed";
  const fs::path said = dir / "stdout-killed.txt";
  const fs::path said_err = dir / "stderr-killed.txt";
  Child first = start_kestry(prep(out), {Where::File, said}, {Where::File, said_err});
  ASSERT_EQ(wait_for(first.pid), 0) << kestry::testing::read_bytes(said);
  ASSERT_TRUE(fs::exists(out / "README.txt"));
  ASSERT_TRUE(fs::exists(out / "kestry-report.html"));
  // The kill comes just before the run stores its record a second time: the first stands, and
  // the run has written its first files since. A kill timed from outside could come after the
  // run had written its own pages, or its finished manifest.
  std::vector<std::string> second = {KESTRY_BIN};
  for (const std::string& arg : prep(out)) second.push_back(arg);
  const auto killed = kestry::testing::run_killed_before_rename(
      second, KESTRY_KILL_BEFORE_RENAME, "kestry-manifest.json", 2, said, said_err);
  ASSERT_TRUE(killed.killed) << kestry::testing::read_bytes(said);
  ASSERT_NE(
      kestry::testing::read_bytes(out / "kestry-manifest.json").find("\"run_finished\": false"),
      std::string::npos)
      << "the run's record is not there";
  EXPECT_FALSE(fs::exists(out / "README.txt"));
  EXPECT_FALSE(fs::exists(out / "kestry-report.html"));
  const auto [code, verdict] = verify(out);
  EXPECT_EQ(code, 1) << verdict;
  // One way on, and it is this folder: the pages the run removed on purpose are no finding
  // that sends the user to another.
  EXPECT_NE(verdict.find("the run that wrote this package stopped before it finished"),
            std::string::npos)
      << verdict;
  EXPECT_EQ(verdict.find("fresh folder"), std::string::npos) << verdict;
  EXPECT_EQ(verdict.find("README.txt"), std::string::npos) << verdict;
  EXPECT_EQ(verdict.find("kestry-report.html"), std::string::npos) << verdict;
  Child again = start_kestry(prep(out), {Where::File, said}, {Where::File, said_err});
  EXPECT_EQ(wait_for(again.pid), 0) << kestry::testing::read_bytes(said);
  const auto [passed_code, passed] = verify(out);
  EXPECT_EQ(passed_code, 0) << passed;
}

TEST_F(PrepStopped, APipeWhoseReaderHasGoneDoesNotEndTheRun) {
  // `kestry prep ... 2>&1 | head -1`: the reader takes one line and goes.
  const fs::path head_out = dir / "head";
  Child head = start_kestry(prep(head_out), {Where::Pipe, {}}, {Where::SamePipe, {}});
  EXPECT_FALSE(read_line(head.out).empty());
  ::close(head.out);
  EXPECT_EQ(wait_for(head.pid), 0);
  const auto [head_code, head_verify] = verify(head_out);
  EXPECT_EQ(head_code, 0) << head_verify;
  EXPECT_TRUE(head_verify.starts_with("PASS: verify: PASS - ")) << head_verify;

  // `kestry prep ... | true`: nobody ever reads the final message.
  const fs::path true_out = dir / "true";
  const fs::path log = dir / "true-stderr.txt";
  Child sink = start_kestry(prep(true_out), {Where::Pipe, {}}, {Where::File, log});
  ::close(sink.out);
  EXPECT_EQ(wait_for(sink.pid), 0);
  EXPECT_NE(kestry::testing::read_bytes(log).find("TRANSPORT: "), std::string::npos);
  const auto [true_code, true_verify] = verify(true_out);
  EXPECT_EQ(true_code, 0) << true_verify;
  EXPECT_TRUE(true_verify.starts_with("PASS: verify: PASS - ")) << true_verify;
}

// How many threads of the process wait in the kernel where `where` says (a part of the name
// /proc gives the wait: "pipe_write", "poll").
int threads_waiting_in(pid_t pid, const std::string& where) {
  int waiting = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string wchan = kestry::testing::read_bytes(task.path() / "wchan");
    if (wchan.find(where) != std::string::npos) ++waiting;
  }
  return waiting;
}

// Whether the process has a handler of its own for `signal` (SigCgt in /proc).
bool catches(pid_t pid, int signal) {
  const std::string status =
      kestry::testing::read_bytes("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nSigCgt:");
  if (at == std::string::npos) return false;
  const std::uint64_t caught = std::stoull(status.substr(at + 9, 17), nullptr, 16);
  return ((caught >> (signal - 1)) & 1U) != 0;
}

// Waits, up to a minute, until `test` holds.
bool within_a_minute(const std::function<bool()>& test) {
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    if (test()) return true;
    ::usleep(10000);
  }
  return false;
}

// A second Ctrl-C that comes before the run's first write ends the run by the signal itself, as
// the README says (130 in a shell, not 1), and its line says that nothing was written, not that
// files were put in --out, which is still empty. The run is held still before its first write by
// a standard error that takes nothing more: its first line waits there. That is the run's stamp
// once it has identified the CRS (no guard tripped, so it writes nothing until it has built its
// masks), or, while it reads the export, the removal of a temporary file an interrupted
// in-place run left there.
TEST_F(PrepStopped, ASecondCtrlCBeforeTheFirstWriteSaysNothingWasWritten) {
  if (!fs::exists("/proc/self/wchan")) {
    GTEST_SKIP() << "no /proc/<pid>/wchan to see where the run waits";
  }
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  ASSERT_FALSE(photos.empty());
  const fs::path left_over =
      exp / "Camera1" / ("." + photos.front().filename().string() + ".kestry-4194000-7.tmp");
  const struct {
    std::string name;
    bool left_over;  // a temporary file of an in-place run is in the export
  } cases[] = {
      {"once the CRS is identified", false},
      {"while it reads the export", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.left_over) kestry::testing::write_bytes(left_over, "a photo half rewritten");
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(err[1], block.data(), block.size()) > 0) {
    }
    while (::write(err[1], "x", 1) > 0) {
    }
    ASSERT_EQ(::fcntl(err[1], F_SETFL, 0), 0);
    const fs::path out = dir / ("second-ctrl-c-" + std::to_string(&c - cases));
    const fs::path said = dir / "second-ctrl-c-stdout.txt";
    Child child = start_kestry(prep(out), {Where::File, said}, {Where::Fd, {}, err[1]});
    ::close(err[1]);
    // The run waits on the pipe, and the thread that takes the signals on its poll.
    const bool held = within_a_minute([&] {
      return threads_waiting_in(child.pid, "pipe_write") == 1 &&
             threads_waiting_in(child.pid, "poll") == 1;
    });
    if (held) {
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
      // Once the first Ctrl-C is taken, a handler of the program's own ends the run at the next
      // one (a second sent before the first is taken would merge with it); its notice then
      // waits behind the run's line.
      EXPECT_TRUE(within_a_minute([&] { return catches(child.pid, SIGINT); }));
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    } else {
      ::kill(child.pid, SIGKILL);
    }
    const int code = wait_for(child.pid);
    ::close(err[0]);
    ASSERT_TRUE(held) << "the run never waited on its standard error";
    EXPECT_EQ(code, -SIGINT);
    EXPECT_EQ(kestry::testing::read_bytes(said),
              "CANCELLED: Ctrl-C again: ended at once, before the run had written any file: "
              "nothing in " +
                  out.string() +
                  " was written or removed. Run the same kestry prep again when you are ready\n");
    // The folder the run made to hold it, if any, is empty.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    // As the line says, the same command works.
    Child again =
        start_kestry(prep(out), {Where::File, said}, {Where::File, dir / "again-err.txt"});
    EXPECT_EQ(wait_for(again.pid), 0) << kestry::testing::read_bytes(said);
    EXPECT_EQ(verify(out).first, 0);
    // Without the temporary file, the line the run waited to write is the first the same
    // command writes: its stamp, said once the CRS is identified.
    if (!c.left_over) {
      const std::string first = kestry::testing::read_bytes(dir / "again-err.txt");
      EXPECT_TRUE(first.starts_with("kestry ")) << first.substr(0, 200);
    }
  }
}

// A second Ctrl-C while the run writes the photos, its record and first files in --out: its line
// says each file there is whole and named by the record or the journal, and, as it says, the
// same command then passes there. The first Ctrl-C is sent once images/ holds a photo, and the
// second once it is taken; a run that reached its next stage in between ended at the first, and
// is tried again.
TEST_F(PrepStopped, ASecondCtrlCAfterTheFirstWriteSaysTheFilesAreNamed) {
  const fs::path many = dir / "export-many-photos";
  ASSERT_TRUE(kestry::testing::generate_export(
      many, "--frames 600 --photo-size 32 --cloud-points 500 > /dev/null"));
  const fs::path out = dir / "second-ctrl-c-writing";
  const std::vector<std::string> args = {
      "prep", many.string(), "--out", out.string(), "--for", "gis", "--threads", "2"};
  const fs::path said = dir / "second-ctrl-c-writing-stdout.txt";
  const fs::path said_err = dir / "second-ctrl-c-writing-stderr.txt";
  int code = 0;
  std::string tries;
  for (int attempt = 0; attempt < 10 && code != -SIGINT; ++attempt) {
    fs::remove_all(out);
    Child child = start_kestry(args, {Where::File, said}, {Where::File, said_err});
    const bool writing = within_a_minute([&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(out / "images", ec)) {
        if (entry.path().extension() == ".jpg") return true;
      }
      int status = 0;
      return ::waitpid(child.pid, &status, WNOHANG) == child.pid;
    });
    if (writing && ::kill(child.pid, SIGINT) == 0 &&
        within_a_minute([&] { return catches(child.pid, SIGINT) || ::kill(child.pid, 0) != 0; })) {
      ::kill(child.pid, SIGINT);
    }
    code = wait_for(child.pid);
    tries += " ended with " + std::to_string(code) + ";";
  }
  ASSERT_EQ(code, -SIGINT) << "no second Ctrl-C came while the photos were written:" << tries;
  EXPECT_TRUE(fs::exists(out / "kestry-manifest.json"));
  EXPECT_EQ(kestry::testing::read_bytes(said),
            "CANCELLED: Ctrl-C again: ended at once, without finishing its stage. Each file it "
            "had put in " +
                out.string() +
                " is whole, and its record or its journal there names it: run the same kestry "
                "prep again into " +
                out.string() + " and it replaces them\n");
  Child again = start_kestry(args, {Where::File, said}, {Where::File, said_err});
  EXPECT_EQ(wait_for(again.pid), 0) << kestry::testing::read_bytes(said);
  const auto [verified, verdict] = verify(out);
  EXPECT_EQ(verified, 0) << verdict;
}

// Whether the process has ended within `seconds`; reaps it when it has.
bool ends_within(pid_t pid, double seconds, int& code) {
  for (int waited_ms = 0; waited_ms <= static_cast<int>(seconds * 1000); waited_ms += 20) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return true;
    }
    ::usleep(20 * 1000);
  }
  return false;
}

// A FIFO where a photo should be: every images mode refuses the run at once, naming the photo,
// instead of waiting at "read the export" for a writer that never comes.
TEST_F(PrepStopped, AFifoWhereAPhotoShouldBeIsRefusedAtOnceInEveryMode) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_GE(photos.size(), 2U);
  const fs::path photo = photos[1];
  fs::remove(photo);
  // Let go only long after the run should have ended, so a run that waits on it is seen to.
  const kestry::testing::FifoGuard fifo(photo, std::chrono::seconds(60));
  for (const std::string mode : {"copy", "link", "none", "in-place"}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir / ("fifo-" + mode);
    const fs::path said = dir / ("fifo-stdout-" + mode + ".txt");
    std::vector<std::string> args = prep(out);
    args.insert(args.end(), {"--images", mode});
    Child child = start_kestry(args, {Where::File, said}, {Where::File, dir / "fifo-err.txt"});
    int code = 0;
    const bool ended = ends_within(child.pid, 30.0, code);
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      wait_for(child.pid);
    }
    ASSERT_TRUE(ended) << kestry::testing::read_bytes(dir / "fifo-err.txt");
    const std::string stdout_text = kestry::testing::read_bytes(said);
    EXPECT_EQ(code, 1) << stdout_text;
    EXPECT_TRUE(stdout_text.starts_with("FAILED: ")) << stdout_text;
    EXPECT_NE(stdout_text.find(photo.string() + " (is a FIFO, not a regular file"),
              std::string::npos)
        << stdout_text;
    EXPECT_FALSE(fs::exists(out / "kestry-manifest.json"));
  }
  EXPECT_FALSE(fifo.reader_waited());
}

// The commands a refusal gives for a stopped holder, in its order: every "kill N" or
// "kill -SIG N" it names.
std::vector<std::string> kill_commands(const std::string& text, pid_t pid) {
  std::vector<std::string> found;
  const std::string number = std::to_string(pid);
  for (std::size_t at = text.find("kill "); at != std::string::npos;
       at = text.find("kill ", at + 1)) {
    std::size_t end = at + 5;
    if (text.compare(end, 1, "-") == 0) end = text.find(' ', end) + 1;
    if (text.compare(end, number.size(), number) != 0) continue;
    found.push_back(text.substr(at, end + number.size() - at));
  }
  return found;
}

// A run stopped with Ctrl-Z (SIGSTOP here) holds its folder: the next run is refused, and what
// the refusal tells to do ends the stopped run, where a plain kill does not.
TEST_F(PrepStopped, AStoppedRunThatHoldsTheFolderEndsAsTheRefusalSays) {
  const fs::path out = dir / "held";
  const fs::path said = dir / "held-stdout.txt";
  Child child = start_kestry(prep(out), {Where::File, said}, {Where::Pipe, {}});
  ASSERT_FALSE(read_line(child.err).empty());
  ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
  int code = 0;
  // Stopped: it is still there, holding --out.
  ASSERT_FALSE(ends_within(child.pid, 0.2, code));

  const fs::path refused = dir / "second-stdout.txt";
  Child second = start_kestry(prep(out), {Where::File, refused}, {Where::File, dir / "e.txt"});
  EXPECT_EQ(wait_for(second.pid), 1);
  const std::string refusal = kestry::testing::read_bytes(refused);
  EXPECT_NE(refusal.find("is stopped and will not end by itself"), std::string::npos) << refusal;
  const std::vector<std::string> commands = kill_commands(refusal, child.pid);
  const std::string pid = std::to_string(child.pid);
  ASSERT_EQ(commands,
            (std::vector<std::string>{"kill " + pid,
                                      "kill -CONT " + pid,
                                      "kill -CONT " + pid,
                                      "kill " + pid,
                                      "kill -KILL " + pid}))
      << refusal;

  // What the refusal warns of: a plain kill leaves the stopped run as it is.
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_FALSE(ends_within(child.pid, 1.0, code));
  // What it says ends it: kill -CONT, then kill.
  for (const std::string& command : {commands[2], commands[3]}) {
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  const bool ended = ends_within(child.pid, 60.0, code);
  if (!ended) {
    ::kill(child.pid, SIGKILL);
    wait_for(child.pid);
  }
  ASSERT_TRUE(ended);
  ::close(child.err);
  EXPECT_NE(code, 0);
  EXPECT_FALSE(kestry::testing::read_bytes(said).starts_with("PASS")) << code;

  // kill -KILL needs no going on.
  Child third = start_kestry(prep(dir / "killed"), {Where::File, dir / "k.txt"}, {Where::Pipe, {}});
  ASSERT_FALSE(read_line(third.err).empty());
  ASSERT_EQ(::kill(third.pid, SIGSTOP), 0);
  const std::string kill_third = "kill -KILL " + std::to_string(third.pid);
  EXPECT_EQ(std::system(kill_third.c_str()), 0);
  EXPECT_TRUE(ends_within(third.pid, 10.0, code));
  ::close(third.err);
  EXPECT_EQ(code, -SIGKILL);
}

}  // namespace
