// Kills an in-place run at seeded random moments and checks that every photo of the export is
// then either the camera's file, byte for byte, or the whole tagged photo.
#include "base/test_support.h"
#include "tag/jpeg_segments.h"
#include "tag/oracle/generated_project.h"
#include "tag/oracle/oracle_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using tag_oracle::read_bytes;

// Returns the raw status of std::system, where 0 means that the command ran and succeeded.
int shell(const std::string& command) { return std::system(command.c_str()); }
using tag_oracle::quoted;

// A pid of -1 marks a child that did not start. Otherwise out is the read end of the pipe on the
// child's standard output, open until wait_child closes it.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts the child and returns once it says the stage has started.
Child start_child(const fs::path& export_dir, const fs::path& raw, const fs::path& out) {
  const std::string program = std::string(KESTRY_BINARY_DIR) + "/tests/images_inplace_child";
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(program.c_str(),
            program.c_str(),
            export_dir.c_str(),
            raw.c_str(),
            out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Blocks until the child has loaded the export and writes its first byte. The parent has closed
  // its own write end by now, so a child that dies earlier gives end of file here instead of a
  // hang.
  char started = 0;
  if (::read(fds[0], &started, 1) != 1) {
    ::close(fds[0]);
    // The failed child is reaped here, since the caller gets no pid to wait for.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {};
  }
  return {pid, fds[0]};
}

// Reaps the child and closes its pipe, so it is to be called once for each started child. The
// status is raw and needs the WIFEXITED family to read.
int wait_child(const Child& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  return status;
}

TEST(InPlaceFault, KilledRunsLeaveOnlyWholePhotos) {
  std::string pattern = (fs::temp_directory_path() / "kestry-inplace-fault-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  kestry::testing::remove_at_exit(pattern);
  const fs::path dir = pattern;
  ASSERT_EQ(shell(std::string(KESTRY_PYTHON) + " " +
                  quoted(fs::path(KESTRY_SOURCE_DIR) / "tools/gen_export.py") + " " +
                  quoted(dir / "export") + " --frames 10 --photo-size 384 --prj site --raw " +
                  quoted(dir / "raw") + " > /dev/null"),
            0);
  // The expected photos are computed from this export, which no child is ever given; each run
  // works on a copy.
  auto loaded = test::load_generated_run(dir / "export", dir / "raw");
  ASSERT_TRUE(loaded);

  // What each photo is before and what it must be once tagged, by path inside the export.
  struct Expected {
    Bytes original;
    Bytes tagged;
  };
  std::map<fs::path, Expected> photos;
  for (const Frame& frame : loaded->project.frames) {
    const fs::path relative = fs::path(format_camera_id(frame.camera)) / (frame.name() + ".jpg");
    Expected e;
    e.original = read_bytes(dir / "export" / relative);
    const std::string digest = sha256_hex_string(appn_stripped_bytes(e.original).value());
    // The tagged photo is predicted in this process from the same kind of run record that the
    // child loads for itself. The comparison below holds only while the tagged bytes do not depend
    // on the folder the export lies in.
    e.tagged = build_tagged_jpeg(loaded->run(), frame, e.original, digest).value();
    photos[relative] = std::move(e);
  }

  // One whole run sets the span the kills are spread over.
  ASSERT_EQ(shell("cp -a " + quoted(dir / "export") + " " + quoted(dir / "whole")), 0);
  const Child whole = start_child(dir / "whole", dir / "raw", dir / "whole-package");
  ASSERT_GT(whole.pid, 0);
  // The clock starts once the child has reported the start, so loading the export is not part of
  // the span.
  const auto started = std::chrono::steady_clock::now();
  char ended = 0;
  // A child whose stage fails exits without the second byte, and the read then returns 0.
  ASSERT_EQ(::read(whole.out, &ended, 1), 1);
  // Taken before waiting for the child, which keeps its exit out of the span.
  const auto stage_end = std::chrono::steady_clock::now();
  const int whole_status = wait_child(whole);
  ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(stage_end - started);

  std::mt19937_64 random(20261212);
  // Delays run from 0 to 1.2 times the measured span: for 50000 us, up to 60000 us. The extra
  // fifth allows for slower rounds and lets some kills fall after the end. The seed fixes the
  // random sequence, while the delays still follow the machine's speed.
  std::uniform_int_distribution<long> delay_us(0, span.count() + span.count() / 5);
  std::size_t partial_runs = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path copy = dir / ("round" + std::to_string(round));
    // Each round needs a fresh copy, because a killed run may leave some photos tagged.
    ASSERT_EQ(shell("cp -a " + quoted(dir / "export") + " " + quoted(copy)), 0);
    const auto delay = std::chrono::microseconds(delay_us(random));
    const Child child = start_child(copy, dir / "raw", copy.string() + "-package");
    ASSERT_GT(child.pid, 0);
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. One that has already
    // finished stays a zombie until it is waited for, so its pid still belongs to it.
    std::this_thread::sleep_for(delay);
    ::kill(child.pid, SIGKILL);
    // The status is ignored, as both a killed and a finished child are valid outcomes. Waiting
    // first ensures that nothing is still writing when the photos are read.
    wait_child(child);

    std::size_t tagged = 0;
    for (const auto& [relative, expected] : photos) {
      SCOPED_TRACE(relative.string());
      const Bytes now = read_bytes(copy / relative);
      const bool whole_original = now == expected.original;
      const bool whole_tagged = now == expected.tagged;
      // A half-written photo equals neither version. A missing one reads as empty and fails as
      // well, reported as 0 bytes.
      EXPECT_TRUE(whole_original || whole_tagged) << now.size() << " bytes";
      if (whole_tagged) ++tagged;
    }
    // With 10 frames for each of two cameras there are 20 photos, so 1 to 19 tagged counts as
    // midway. The count is printed and not asserted, since it depends on timing.
    if (tagged > 0 && tagged < photos.size()) ++partial_runs;
    // Besides the photos and the export's other files, at most dot-named temporary files.
    for (const auto& e : fs::recursive_directory_iterator(copy)) {
      const std::string name = e.path().filename().string();
      // Names with another ending, such as the temporary files, are passed over; a .jpg that the
      // export did not have before is an error.
      if (!name.ends_with(".jpg")) continue;
      EXPECT_TRUE(photos.contains(fs::relative(e.path(), copy))) << e.path();
    }
    std::printf("round %d: killed after %ld us, %zu of %zu photos tagged\n",
                round,
                static_cast<long>(delay.count()),
                tagged,
                photos.size());
  }
  std::printf("%zu of 16 rounds were killed midway\n", partial_runs);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kestry
