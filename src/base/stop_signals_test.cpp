#include "base/stop_signals.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

  explicit Watcher(bool hangup_ignored) {
    int to_parent[2];
    int to_child[2];
    EXPECT_EQ(::pipe(to_parent), 0);
    EXPECT_EQ(::pipe(to_child), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      if (hangup_ignored) ::signal(SIGHUP, SIG_IGN);
      int never[2];
      if (::pipe(never) != 0) ::_exit(90);
      const int out = to_parent[1];
      StopSignals stop([out, never](int signal) {
        const char told = static_cast<char>(signal);
        if (::write(out, &told, 1) != 1) ::_exit(91);
        char nothing;
        while (::read(never[0], &nothing, 1) != 0) {
        }
      });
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

TEST(StopSignals, NamesTheSignalAsTheOperatorKnowsIt) {
  EXPECT_EQ(stop_signal_name(SIGINT), "Ctrl-C");
  EXPECT_EQ(stop_signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(stop_signal_name(SIGHUP), "SIGHUP");
}

}  // namespace
}  // namespace kestry
