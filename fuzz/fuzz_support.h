#pragma once
// What the fuzz targets share: views of libFuzzer's input, a scratch folder for the readers
// that take a path, and a check that stops the run on a broken property.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestry::fuzz {

[[nodiscard]] inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data,
                                                            std::size_t size) {
  return {data, size};
}

// A property every input must keep; a broken one is a finding like a crash.
#define KESTRY_FUZZ_CHECK(condition)                                                        \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

// A folder of this process's own under the temporary folder, made on first use and removed
// when the process ends normally.
[[nodiscard]] const std::filesystem::path& scratch_folder();

// Writes the bytes to `path`, creating or truncating it; aborts when it cannot, since a run
// that cannot write its input tests nothing.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestry::fuzz
