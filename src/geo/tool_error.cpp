/*
 * Turns a ToolError into the text a user reads, and checks that two lengths share a unit.
 * format_tool_error_itself picks the wording by the kind of error held in the variant;
 * format_tool_error calls it and appends what the run left behind, if anything.
 */
#include "geo/tool_error.h"

#include "base/number_text.h"
#include "base/overload.h"
#include "base/platform.h"
#include "base/utf8.h"

namespace kestry {
namespace {

// A std::string and a string_view do not join with +, so the unit names are copied into strings
// first.
std::string text_of(std::string_view v) { return std::string(v); }

}  // namespace

std::string format_tool_error_itself(const ToolError& error) {
  // std::visit needs a lambda for each alternative, so a kind added to ToolError without one here
  // does not compile.
  return std::visit(
      Overload{
          [](const ToolError::NotImplemented& e) { return "not implemented: " + e.what; },
          [](const ToolError::Io& e) {
            return display_path(e.path) + ": " + os_error_text(e.error);
          },
          [](const ToolError::Parse& e) {
            return display_path(e.path) + ":" + format_uint(e.line) + ": " + e.message;
          },
          [](const ToolError::GuardTrip& e) {
            return "guard " + format_guard_ref(e.guard) + " TRIP: " + e.message + " (value " +
                   format_shortest(e.value) + ", threshold " + format_shortest(e.threshold) + ")";
          },
          [](const ToolError::UnitMismatch& e) {
            // The context brings its own full stop and blank, so an empty one leaves no trailing
            // punctuation.
            return "unit mismatch: " + text_of(format_length_unit(e.first)) + " and " +
                   text_of(format_length_unit(e.second)) +
                   " cannot combine without an explicit conversion" +
                   (e.context.empty() ? "" : ". " + e.context);
          },
          [](const ToolError::NotOrthonormal& e) {
            return "matrix is not orthonormal: |M^T M - I|max = " + format_sci(e.deviation, 3) +
                   " exceeds " + format_sci(e.limit, 1);
          },
          [](const ToolError::OutOfRange& e) {
            return e.what + ": " + format_shortest(e.value) + " is outside [" +
                   format_shortest(e.lower) + ", " + format_shortest(e.upper) + "]";
          },
          [](const ToolError::Refused& e) { return "refused: " + e.message; },
          [](const ToolError::VerificationFailed& e) {
            return "verification failed: " + e.message;
          },
          [](const ToolError::Cancelled& e) {
            // The last stage's name is no verb: "could manifest and report" says nothing.
            const std::string step =
                e.step == "manifest and report" ? "write the manifest and the report" : e.step;
            return "cancelled by the operator before the run could " + step;
          },
          [](const ToolError::Json& e) {
            const std::string text = "json: " + format_json_error(e.error);
            // Text that came from no known file has an empty path and gets no prefix.
            return e.path.empty() ? text : display_path(e.path) + ": " + text;
          },
      },
      error.value);
}

std::string format_tool_error(const ToolError& error) {
  std::string text = format_tool_error_itself(error);
  // Returns before any punctuation is added, so an error with nothing left behind reads the same
  // from both functions.
  if (error.left_behind.empty()) return text;
  // A message that ends its own sentence takes the next after a blank only.
  text += text.ends_with('.') ? " " : ". ";
  return text + error.left_behind;
}

Result<void> require_same_unit(const Length& a, const Length& b) {
  // Only the units are compared, not the values. The error names a's unit first and leaves the
  // context empty.
  if (a.unit != b.unit) return fail(ToolError::UnitMismatch{a.unit, b.unit});
  return {};
}

}  // namespace kestry
