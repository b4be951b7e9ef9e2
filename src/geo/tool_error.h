#pragma once

#include "base/json_error.h"
#include "geo/core_types.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kestry {

// What a prep run that ends on an error left in its folder out, for a caller that words it
// apart from the error itself: the folder as the run found it (holding nothing of Kestry's, an
// earlier finished package, the record of an earlier check or trip, or the files of an earlier
// run that did not finish), or this run's own record of the files it wrote, marked unfinished.
// An earlier package is one to use only when its own run passed and every file its manifest
// lists is still there: one that did not pass, or lacks files, is told apart.
enum class FolderLeft : std::uint8_t {
  Unsaid = 0,  // no run's error, or a run that had not looked at its folder out
  Nothing,
  EarlierPackage,  // its run passed, and it holds every file its manifest lists
  EarlierRecord,
  EarlierUnfinished,
  Unfinished,
  EarlierFailed,        // its own run ended FAILED or GUARD TRIPPED
  EarlierMissingFiles,  // files its manifest lists are gone, or not at their recorded sizes
};

// The one error of the main library. The variant order is fixed: value.index() is the tag.
struct ToolError {
  struct NotImplemented {
    std::string what;  // what is missing
  };
  struct Io {
    std::filesystem::path path;
    std::error_code error;
  };
  struct Parse {
    std::filesystem::path path;
    std::uint32_t line = 0;  // 1-based
    std::string message;
  };
  struct GuardTrip {
    Guard guard = Guard::G1NullIsland;
    std::string message;
    double value = 0.0;
    double threshold = 0.0;
  };
  struct UnitMismatch {
    LinearUnit first = LinearUnit::Metre;
    LinearUnit second = LinearUnit::Metre;
    // Where the two units met and what to do about it, when the caller knows; shown after
    // the mismatch itself.
    std::string context;
  };
  struct NotOrthonormal {
    double deviation = 0.0;
    double limit = 0.0;
  };
  struct OutOfRange {
    std::string what;  // the quantity
    double value = 0.0;
    double lower = 0.0;
    double upper = 0.0;
  };
  struct Refused {
    std::string message;
  };
  struct VerificationFailed {
    std::string message;
  };
  struct Cancelled {
    std::string step;  // the step that was about to run, e.g. "identify the CRS"
  };
  struct Json {
    JsonError error;
    std::filesystem::path path;  // the file the text came from, when the reader knows it
  };

  std::variant<NotImplemented,
               Io,
               Parse,
               GuardTrip,
               UnitMismatch,
               NotOrthonormal,
               OutOfRange,
               Refused,
               VerificationFailed,
               Cancelled,
               Json>
      value;
  // What a run that ends on this error left in the folder it wrote, and what to do next
  // there (the same command again, or another folder). Shown after the error itself, so that
  // the last line a user reads says it, whatever the error.
  std::string left_behind = {};
  // A run that ends here wrote nothing into its folder: it left what an earlier run put there
  // as it was, so a page or README.txt found there is that run's and speaks of none of this.
  bool wrote_nothing = false;
  FolderLeft folder_left = FolderLeft::Unsaid;
};

template <class T>
using Result = std::expected<T, ToolError>;

// `return fail(ToolError::Refused{"..."});` in a function returning a Result.
template <class Variant>
[[nodiscard]] std::unexpected<ToolError> fail(Variant variant) {
  return std::unexpected(ToolError{std::move(variant)});
}

// The display text of an error: every final message of a run, every log line that reports an
// error and every error text embedded in another message. `left_behind`, when there is one,
// follows as a sentence of its own.
[[nodiscard]] std::string format_tool_error(const ToolError& error);
// The error itself, without what the run left behind: for a caller that puts that text on a
// line of its own.
[[nodiscard]] std::string format_tool_error_itself(const ToolError& error);
[[nodiscard]] inline std::string to_text(const ToolError& error) {
  return format_tool_error(error);
}

// The length `b` may be combined with `a`: the same unit, or UnitMismatch.
[[nodiscard]] Result<void> require_same_unit(const Length& a, const Length& b);

}  // namespace kestry
