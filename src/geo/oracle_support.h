/*
 * Hands text to a Python script through files in a temporary folder and returns its answer as
 * lines, which split_tabs can cut into fields and parse_double can turn into numbers. Problems are
 * reported as test expectations, so the helpers belong inside a running test.
 */
#pragma once

// Test-only helpers of the geo oracle tests: a temporary folder that runs the PROJ oracle.

#include "base/test_support.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {

using testing::shell_quote;

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    // Without a further tab the count is larger than the rest of the line, and substr stops at the
    // end. Empty fields are kept, so an empty line gives one empty field.
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

inline double parse_double(const std::string& text) {
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so trailing characters fail the test.
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
  return v;
}

class OracleFolder {
 public:
  explicit OracleFolder(const std::string& name) : folder_("kestry-geo-" + name) {}

  const std::filesystem::path& path() const { return folder_.path(); }

  // Runs proj_oracle.py in the given mode on the input text; returns its output lines.
  std::vector<std::string> run_python(const std::string& mode, const std::string& input) const {
    const auto in = path() / "in.txt";
    const auto out = path() / "out.txt";
    // The unnamed stream closes at the end of this statement, so the input is written out before
    // the script starts.
    std::ofstream(in, std::ios::binary) << input;
    const std::string command =
        shell_quote(KESTRY_PYTHON) + " " +
        shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/geo/proj_oracle.py") + " " + mode + " " +
        shell_quote(in.string()) + " " + shell_quote(out.string());
    const int status = std::system(command.c_str());
    // A failed run does not stop here; the caller still gets whatever lines can be read.
    EXPECT_EQ(status, 0) << command;
    std::ifstream file(out, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  testing::TestFolder folder_;
};

}  // namespace kestry
