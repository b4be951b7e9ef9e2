/*
 * Gathers small pieces in one block and passes long ones straight on, flushing first so the bytes
 * keep their order.
 */
#include "staged_output.h"

#include <cstring>

namespace objmerge {

std::error_code StagedOutput::put(std::string_view bytes) {
  if (bytes.size() > CAPACITY - used_ || bytes.size() >= PASS_THROUGH) {
    if (auto ec = flush()) return ec;
    if (bytes.size() >= PASS_THROUGH) return sink_.write(bytes);
  }
  std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::error_code StagedOutput::flush() {
  if (used_ == 0) return {};
  const std::size_t n = used_;
  // Reset before the write, so a block whose write failed is not sent again.
  used_ = 0;
  return sink_.write(std::string_view(buf_.get(), n));
}

}  // namespace objmerge
