#pragma once

// Helpers of the tag oracle tests: quoting a path for the shell, reading a file, and the
// "key": value lines of exiftool's JSON.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestry::tag_oracle {

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// What a shell command prints on both its outputs; its wait status in `status` when asked.
inline std::string shell_output(const std::string& command, int* status = nullptr) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return text;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fields of `exiftool -j` output for one file, values as written (strings unquoted).
inline std::map<std::string, std::string> parse_exiftool_json(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto key_start = line.find('"');
    const auto key_end = line.find("\": ", key_start + 1);
    if (key_start == std::string::npos || key_end == std::string::npos) continue;
    std::string value = line.substr(key_end + 3);
    if (!value.empty() && value.back() == ',') value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    fields[line.substr(key_start + 1, key_end - key_start - 1)] = value;
  }
  return fields;
}

}  // namespace kestry::tag_oracle
