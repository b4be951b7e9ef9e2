#pragma once

#include "streams.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <system_error>

namespace objmerge {

// One large block of output in front of a byte sink: statements are formatted straight into
// it, and the sink gets them a block at a time.
class StagedOutput {
 public:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 20;
  // Bytes past `limit()` that a word-at-a-time writer may touch (and later overwrite).
  static constexpr std::size_t SLACK = 64;
  // Pieces at least this long go to the sink as they are, after what is staged.
  static constexpr std::size_t PASS_THROUGH = std::size_t{1} << 16;

  explicit StagedOutput(ByteSink& sink)
      : sink_(sink), buf_(std::make_unique<char[]>(CAPACITY + SLACK)) {}

  [[nodiscard]] std::error_code put(std::string_view bytes);

  // Makes room for at least `n` (at most CAPACITY) bytes at `at()`, handing what is staged
  // to the sink first when needed.
  [[nodiscard]] std::error_code reserve(std::size_t n) {
    return CAPACITY - used_ >= n ? std::error_code() : flush();
  }
  char* at() { return buf_.get() + used_; }
  const char* limit() const { return buf_.get() + CAPACITY; }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  // Hands everything staged to the sink.
  [[nodiscard]] std::error_code flush();

 private:
  ByteSink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
};

}  // namespace objmerge
