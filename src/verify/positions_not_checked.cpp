/*
 * Turns the per-check counts of uncompared positions in a verify report into one sentence for the
 * user, or into nothing when no file has to be named. The report is walked twice, once per
 * counter, each pass collecting display names in report order. Each list that is not empty becomes
 * a clause with its own reason, heights first, and a shared closing follows. Only the report and
 * path text are used; the disk is not read.
 */
#include "verify/positions_not_checked.h"

#include "base/utf8.h"
#include "verify/image_audit.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

// Joins names as prose: "a", "a and b", "a, b and c"; an empty list gives an empty string.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// The files of the checks whose count is not zero, as the package names them.
std::vector<std::string> files_where(const VerifyReport& report,
                                     const std::filesystem::path& package,
                                     std::uint64_t CarrierCheck::*count) {
  std::vector<std::string> names;
  for (const CarrierCheck& check : report.carriers) {
    if (check.*count == 0) continue;
    // The photos' tags are read from a folder of them, which their label names.
    if (check.carrier == IMAGE_AUDIT_LABEL) {
      names.emplace_back(IMAGE_AUDIT_LABEL);
      continue;
    }
    for (const std::filesystem::path& file : check.files) {
      const std::filesystem::path relative = file.lexically_relative(package);
      // The relative path is empty when none can be formed, as between an absolute and a relative
      // path, and starts with ".." when the file lies outside the package. Both cases show the
      // path as recorded.
      const bool inside = !relative.empty() && *relative.begin() != "..";
      names.push_back(display_path(inside ? relative : file));
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> positions_not_checked_text(const VerifyReport& report,
                                                      const std::filesystem::path& package) {
  const std::vector<std::string> heights =
      files_where(report, package, &CarrierCheck::heights_not_checked);
  const std::vector<std::string> horizontals =
      files_where(report, package, &CarrierCheck::horizontals_not_checked);
  if (heights.empty() && horizontals.empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (!heights.empty()) {
    parts.push_back(fmt::format(
        "the heights of {} were compared with nothing: the package writes them from the "
        "export's .PosC H_Ell column, and the truth of this re-check, the package's own "
        "frames.csv, carries the Height column only",
        listed(heights)));
  }
  if (!horizontals.empty()) {
    parts.push_back(fmt::format(
        "the latitudes and longitudes of {} were compared with nothing: the truth of this "
        "re-check, the package's own frames.csv, leaves them empty",
        listed(horizontals)));
  }
  std::string text;
  // The separator goes in only once text holds a clause, so a lone clause gets no stray "; ".
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text +
         ". Every other column of those files was checked; a re-check that reads the export "
         "holds these to it too";
}

}  // namespace kestry
