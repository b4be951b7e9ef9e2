/*
 * Numbers the distinct reader texts as they arrive, so that a plain int can stand for each: intern
 * hands out the number and message looks the text up again, both under one mutex.
 */
#include "surface/las_error.h"

#include <deque>
#include <mutex>
#include <string>

namespace kestry {

namespace {

class LasErrorCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kestry.las"; }

  [[nodiscard]] std::string message(int value) const override {
    const std::lock_guard lock(mutex_);
    // Codes start at 1, because 0 means success in a std::error_code; code 1 is texts_[0].
    if (value <= 0 || static_cast<std::size_t>(value) > texts_.size()) return "las: unknown error";
    return texts_[static_cast<std::size_t>(value) - 1];
  }

  // The code of a text, the same code for the same text.
  int intern(std::string text) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i] == text) return static_cast<int>(i + 1);
    }
    texts_.push_back(std::move(text));
    return static_cast<int>(texts_.size());
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
};

LasErrorCategory& category() {
  // Error codes compare equal only if their category is the same object, hence one shared
  // instance.
  static LasErrorCategory instance;
  return instance;
}

}  // namespace

std::error_code las_error(std::string_view reason) {
  std::string text = "las: ";
  text += reason;
  return {category().intern(std::move(text)), category()};
}

}  // namespace kestry
