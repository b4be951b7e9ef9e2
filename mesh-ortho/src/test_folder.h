#pragma once

#include "base/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

namespace mesh_ortho::testing {

// A fresh folder of the test's own, removed with everything in it.
using kestry::testing::TestFolder;

inline std::string read_whole_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

using kestry::testing::one_line;

// How a command line ended, and what it printed.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a command line through the shell with both streams captured in files of the folder.
inline Outcome shell(const TestFolder& f, const std::string& command) {
  const auto out = f.path() / "stdout.txt";
  const auto err = f.path() / "stderr.txt";
  const int status = std::system((command + " >" + kestry::testing::shell_quote(out.string()) +
                                  " 2>" + kestry::testing::shell_quote(err.string()))
                                     .c_str());
  return Outcome{
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_whole_file(out), read_whole_file(err)};
}

}  // namespace mesh_ortho::testing
