#include "base/stop_signals.h"

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

// A child process that watches the stop signals and answers over pipes: it says "R" once it
// watches, the signal that asked first when it is told (its notice then never returns, as one
// writing to a standard error that nobody reads would not), and, for every byte it is sent,
// "1" or "0" for whether a stop was asked for.
struct Watcher {
  pid_t pid = -1;
  int said = -1;  // what the child says
  int ask = -1;   // where the child is asked

  // `out`: where the child's standard output goes (-1: where the test's goes); `second`: the
  // line a second signal writes.
  // `variant`: the line the child picks with use_second_line once it watches.
  explicit Watcher(bool hangup_ignored,
                   int out_fd = -1,
                   const StopSignals::SecondSignalLine& second = {},
                   std::size_t variant = 0) {
    int to_parent[2];
    int to_child[2];
    EXPECT_EQ(::pipe(to_parent), 0);
    EXPECT_EQ(::pipe(to_child), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      if (out_fd >= 0) ::dup2(out_fd, 1);
      if (hangup_ignored) ::signal(SIGHUP, SIG_IGN);
      int never[2];
      if (::pipe(never) != 0) ::_exit(90);
      const int out = to_parent[1];
      StopSignals stop(
          [out, never](int signal) {
            const char told = static_cast<char>(signal);
            if (::write(out, &told, 1) != 1) ::_exit(91);
            char nothing;
            while (::read(never[0], &nothing, 1) != 0) {
            }
          },
          second);
      if (variant != 0) StopSignals::use_second_line(variant);
      if (::write(out, "R", 1) != 1) ::_exit(92);
      char asked;
      while (::read(to_child[0], &asked, 1) == 1) {
        if (::write(out, stop.stop_requested() ? "1" : "0", 1) != 1) ::_exit(93);
      }
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    said = to_parent[0];
    ask = to_child[1];
  }

  char next_said() const {
    char c = 0;
    return ::read(said, &c, 1) == 1 ? c : '\0';
  }
  char stop_asked() const {
    EXPECT_EQ(::write(ask, "?", 1), 1);
    return next_said();
  }
  // The signal that ended the child by itself, asked nothing more; 0 when it exited.
  int ended() const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ask);
    ::close(said);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // The signal that ended the child; 0 when it exited.
  int end() const {
    ::close(ask);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(said);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
};

TEST(StopSignals, TheFirstAsksForAStopAndTheSecondEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stop_signal_name(signal));
    Watcher child(false);
    ASSERT_EQ(child.next_said(), 'R');
    EXPECT_EQ(child.stop_asked(), '0');
    ASSERT_EQ(::kill(child.pid, signal), 0);
    EXPECT_EQ(child.next_said(), static_cast<char>(signal));
    EXPECT_EQ(child.stop_asked(), '1');
    // The notice is stuck, and the second signal still ends the process as its default would.
    ASSERT_EQ(::kill(child.pid, signal), 0);
    EXPECT_EQ(child.end(), signal);
  }
}

// The second signal says what it did in a line of its own on standard output, where a run's last
// line goes, then ends the process as its default would; a standard output that takes nothing
// more does not hold that up.
TEST(StopSignals, TheSecondSaysItsLineAsItEndsTheProcess) {
  const auto line = [](int signal, std::size_t variant) {
    return std::string(stop_signal_name(signal)) + " again, line " + std::to_string(variant) + "\n";
  };
  int out[2];
  // The line the process picked last, the first one when it picked none.
  for (const std::size_t variant : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(variant);
    ASSERT_EQ(::pipe(out), 0);
    {
      Watcher child(false, out[1], line, variant);
      ASSERT_EQ(child.next_said(), 'R');
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
      EXPECT_EQ(child.next_said(), static_cast<char>(SIGINT));
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
      EXPECT_EQ(child.ended(), SIGINT);
    }
    ::close(out[1]);
    std::string said;
    char c;
    while (::read(out[0], &c, 1) == 1) said.push_back(c);
    ::close(out[0]);
    EXPECT_EQ(said, "Ctrl-C again, line " + std::to_string(variant) + "\n");
  }

  // A pipe already full: no line, and the end all the same.
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  while (::write(out[1], "x", 1) == 1) {
  }
  ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
  Watcher full(false, out[1], line);
  ASSERT_EQ(full.next_said(), 'R');
  ASSERT_EQ(::kill(full.pid, SIGTERM), 0);
  EXPECT_EQ(full.next_said(), static_cast<char>(SIGTERM));
  ASSERT_EQ(::kill(full.pid, SIGTERM), 0);
  EXPECT_EQ(full.ended(), SIGTERM);
  ::close(out[0]);
  ::close(out[1]);
}

TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  // As under `nohup`: the terminal going away is not a stop.
  Watcher child(true);
  ASSERT_EQ(child.next_said(), 'R');
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(child.next_said(), static_cast<char>(SIGTERM));
  EXPECT_EQ(child.stop_asked(), '1');
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  EXPECT_EQ(child.end(), SIGINT);
}

// A container's first process is process 1, which the kernel spares the default action of
// every signal: the second signal must end it all the same.
TEST(StopSignals, TheSecondEndsProcessOneOfAContainerToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a pid namespace needs root";
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  // The middle process makes the namespace, and says the number of its first process (as this
  // process sees it) and, once that has ended, how it ended.
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(to_parent[0]);
    const int out = to_parent[1];
    if (::unshare(CLONE_NEWPID) != 0) {
      if (::write(out, "n", 1) != 1) ::_exit(91);
      ::_exit(0);
    }
    int said[2];
    if (::pipe(said) != 0) ::_exit(90);
    const pid_t first = ::fork();
    if (first == 0) {
      ::close(said[0]);
      if (::getpid() != 1) ::_exit(94);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      int never[2];
      if (::pipe(never) != 0) ::_exit(90);
      const int to_middle = said[1];
      StopSignals stop([to_middle, never](int signal) {
        const char told = static_cast<char>(signal);
        if (::write(to_middle, &told, 1) != 1) ::_exit(91);
        char nothing;
        while (::read(never[0], &nothing, 1) != 0) {
        }
      });
      if (::write(to_middle, "R", 1) != 1) ::_exit(92);
      // The run's work, which would go on to its end if the second signal were dropped.
      char nothing;
      while (::read(never[0], &nothing, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(said[1]);
    const std::string number = "p" + std::to_string(first) + "\n";
    if (::write(out, number.data(), number.size()) != static_cast<ssize_t>(number.size())) {
      ::_exit(91);
    }
    char c;
    while (::read(said[0], &c, 1) == 1) {
      if (::write(out, &c, 1) != 1) ::_exit(91);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    const char ended = WIFEXITED(status) ? static_cast<char>(WEXITSTATUS(status)) : 'k';
    if (::write(out, "E", 1) != 1 || ::write(out, &ended, 1) != 1) ::_exit(91);
    ::_exit(0);
  }
  ::close(to_parent[1]);
  const int from = to_parent[0];
  const auto next = [from] {
    char c = 0;
    return ::read(from, &c, 1) == 1 ? c : '\0';
  };
  const char kind = next();
  if (kind == 'n') {
    ::waitpid(middle, nullptr, 0);
    GTEST_SKIP() << "this machine allows no pid namespace";
  }
  ASSERT_EQ(kind, 'p');
  std::string number;
  for (char c = next(); c != '\n' && c != '\0'; c = next()) number += c;
  const pid_t first = static_cast<pid_t>(std::stol(number));
  ASSERT_EQ(next(), 'R');
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  EXPECT_EQ(next(), static_cast<char>(SIGTERM));
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  // Only a guard against waiting for ever where the second signal is dropped: the process
  // ends at once when it is not.
  pollfd ending{from, POLLIN, 0};
  const bool ended = ::poll(&ending, 1, 60000) == 1;
  if (!ended) ::kill(first, SIGKILL);
  EXPECT_TRUE(ended) << "process 1 of the namespace went on after the second SIGTERM";
  EXPECT_EQ(next(), 'E');
  EXPECT_EQ(next(), static_cast<char>(128 + SIGTERM));
  ::close(from);
  ::waitpid(middle, nullptr, 0);
}

TEST(StopSignals, NamesTheSignalAsTheOperatorKnowsIt) {
  EXPECT_EQ(stop_signal_name(SIGINT), "Ctrl-C");
  EXPECT_EQ(stop_signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(stop_signal_name(SIGHUP), "SIGHUP");
}

}  // namespace
}  // namespace kestry
