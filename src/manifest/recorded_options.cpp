/*
 * Turns the texts in a manifest's run_options back into PrepOptions. recorded_options takes the
 * fields one by one: a known text sets its option, and an unknown one leaves the default and adds
 * a sentence to not_replayed, so nothing here fails outright. The ground margin takes its own path
 * through ground_margin, as run_options does not hold it.
 */
#include "manifest/recorded_options.h"

#include "base/number_parse.h"
#include "base/shell_word.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace {

std::string unknown(std::string_view what, std::string_view text) {
  return fmt::format(
      "the {} \"{}\" the first run recorded, which this version of kestry prep "
      "does not know",
      what,
      text);
}

// The value after `option` in the recorded command line, when it holds one.
std::optional<std::string> invocation_value(const Manifest& manifest, std::string_view option) {
  // A line that cannot be split, such as one with an unclosed quote, counts as holding no value.
  const auto words = split_shell_words(manifest.tool.run.invocation);
  if (!words) return std::nullopt;
  // The option has to be a whole word and the first match counts; as the last word it has no
  // value.
  const auto at = std::find(words->begin(), words->end(), option);
  if (at == words->end() || std::next(at) == words->end()) return std::nullopt;
  return *std::next(at);
}

std::optional<double> ground_margin(const Manifest& manifest) {
  // The margin in the masks section wins over the one on the command line.
  if (manifest.masks && manifest.masks->ground) return manifest.masks->ground->margin_deg;
  if (auto text = invocation_value(manifest, "--ground-margin")) {
    // The finite test keeps a text such as "inf" or "nan" from becoming a margin.
    if (auto value = parse_double(*text); value && std::isfinite(*value)) return value;
  }
  return std::nullopt;
}

}  // namespace

RecordedOptions recorded_options(const Manifest& manifest) {
  RecordedOptions out;
  PrepOptions& o = out.options;
  const RunOptionsSection& r = manifest.run_options;
  std::vector<std::string>& lost = out.not_replayed;

  // The defaults must go first, or a recorded list that is empty would come back as the default
  // targets.
  o.targets.clear();
  for (const std::string& name : r.targets) {
    if (auto target = target_named(name)) {
      o.targets.push_back(*target);
    } else {
      lost.push_back(unknown("target", name));
    }
  }
  if (auto mode = parse_images_mode(r.images)) {
    o.images = *mode;
  } else {
    lost.push_back(unknown("images mode", r.images));
  }
  if (auto mode = parse_masks_mode(r.masks)) {
    o.masks = *mode;
  } else {
    lost.push_back(unknown("masks mode", r.masks));
  }
  // Tests the parsed mode and not the recorded text, so it has to follow the block that sets
  // o.masks.
  if (o.masks == MasksMode::Ground) {
    if (auto margin = ground_margin(manifest)) {
      o.ground_margin = *margin;
    } else {
      // A run records the masks it laid out: with no ground record there, no frame had a
      // camera to lay one out over, and any margin makes the same package.
      out.ground_margin_unknown = !manifest.masks.has_value();
    }
  }
  if (r.theta_max != "auto") {
    const auto theta = parse_double(r.theta_max);
    if (theta && std::isfinite(*theta)) {
      o.theta_max = *theta;
    } else {
      lost.push_back(unknown("fisheye cut angle", r.theta_max));
    }
  }
  o.turn_max = r.turn_max_deg_per_s;
  if (r.crs == "local") {
    o.crs = CrsChoice::local();
  } else if (r.crs.starts_with("EPSG:")) {
    // substr(5) drops "EPSG:", so "EPSG:6340" gives 6340. "EPSG:x" has no number, and a plus sign
    // is refused too; both are reported as lost.
    const auto code = parse_integer<std::uint32_t>(std::string_view(r.crs).substr(5),
                                                   IntSyntax{.allow_plus = false});
    if (code) {
      o.crs = CrsChoice::code(*code);
    } else {
      lost.push_back(unknown("coordinate system", r.crs));
    }
  } else if (r.crs != "auto") {
    lost.push_back(unknown("coordinate system", r.crs));
  }
  if (r.altitude == "ellipsoidal") {
    o.alt_ellipsoidal = true;
  } else if (r.altitude != "orthometric") {
    lost.push_back(unknown("altitude", r.altitude));
  }
  // A prefix test, because the recorded text may go on after the name, as in "wgs84 (--i-know)".
  if (r.datum.starts_with("wgs84")) {
    o.datum_wgs84 = true;
  } else if (r.datum != "as-written") {
    lost.push_back(unknown("datum", r.datum));
  }
  if (r.surface == "link") {
    o.surface_package = false;
  } else if (r.surface != "package") {
    lost.push_back(unknown("surface", r.surface));
  }
  // No option is set for any value but "none"; the choice is only reported.
  if (r.derive_pinhole != "none") {
    lost.push_back(fmt::format(
        "the pinhole derivation \"{}\" the first run recorded, which no option of kestry prep "
        "asks for",
        r.derive_pinhole));
  }
  o.raw_dir = r.raw_dir;
  return out;
}

}  // namespace kestry
