/*
 * Formats an indented notice, without a trailing newline, for a stage that did nothing.
 */
#include "run/not_built.h"

#include <fmt/format.h>

namespace kestry::not_built {

std::string stage_line(std::string_view what, std::string_view done) {
  return fmt::format("  {}: not built yet in this version - nothing was {}", what, done);
}

}  // namespace kestry::not_built
