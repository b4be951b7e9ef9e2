#pragma once

// Helpers shared by the merger's tests: a sink that records, a temporary folder, file I/O.
#include "base/engine_sink.h"
#include "base/test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace objmerge::testing {

class RecordingSink final : public kestry::EngineSink {
 public:
  void emit_line(std::string_view text, bool is_error) override {
    lines.emplace_back(std::string(text), is_error);
    if (on_line) on_line(text);
  }
  bool stop_requested() const override {
    ++polls;
    return stop;
  }
  std::vector<std::pair<std::string, bool>> lines;
  std::function<void(std::string_view)> on_line;
  // Atomic: tiles are rewritten on worker threads, which poll while lines are recorded.
  std::atomic<bool> stop{false};
  mutable std::atomic<int> polls{0};
};

using TempDir = kestry::testing::TestFolder;

// The interpreter that has the fixture generators' packages, and the merger's own program.
inline const std::string PYTHON = KESTRY_PYTHON;
inline const std::string OBJMERGE = std::string(KESTRY_BINARY_DIR) + "/bin/objmerge";

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file below `root`, relative, sorted.
inline std::vector<std::string> list_files(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace objmerge::testing
