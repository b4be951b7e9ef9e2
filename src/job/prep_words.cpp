/*
 * Rebuilds the words of a prep command line from PrepOptions, leaving out most settings that stand
 * at their default, with the spellings taken from the same name functions the parsers compare
 * against.
 */
#include "job/prep_words.h"

#include "base/number_text.h"

#include <algorithm>

namespace kestry {

std::vector<std::string> package_option_words(const PrepOptions& options,
                                              std::span<const Target> default_targets) {
  std::vector<std::string> words;
  // The order counts too: the default targets in another order are written out.
  if (!std::ranges::equal(options.targets, default_targets)) {
    words.emplace_back("--for");
    // Joined as in metashape,gis. Without targets this stays empty and still becomes a word, so
    // --for keeps its value.
    std::string names;
    for (Target target : options.targets) {
      if (!names.empty()) names += ',';
      names += target_option_name(target);
    }
    words.push_back(std::move(names));
  }
  words.emplace_back("--images");
  words.emplace_back(images_mode_name(options.images));
  if (options.masks != MasksMode::Rim) {
    words.emplace_back("--masks");
    words.emplace_back(masks_mode_name(options.masks));
    // The margin is written even at its default of 15.0.
    if (options.masks == MasksMode::Ground) {
      words.emplace_back("--ground-margin");
      words.push_back(format_float_text(options.ground_margin));
    }
  }
  if (options.theta_max) {
    words.emplace_back("--theta-max");
    words.push_back(format_float_text(*options.theta_max));
  }
  if (options.turn_max != DEFAULT_TURN_MAX_DEG_PER_S) {
    words.emplace_back("--turn-max");
    words.push_back(format_float_text(options.turn_max));
  }
  // Any other kind of choice adds no words.
  if (options.crs.kind == CrsChoice::Kind::Epsg) {
    words.emplace_back("--crs");
    words.push_back("EPSG:" + format_uint(options.crs.epsg));
  } else if (options.crs.kind == CrsChoice::Kind::Local) {
    words.emplace_back("--crs");
    words.emplace_back("local");
  }
  if (options.alt_ellipsoidal) {
    words.emplace_back("--alt");
    words.emplace_back("ellipsoidal");
  }
  if (options.datum_wgs84) {
    words.emplace_back("--datum");
    words.emplace_back("wgs84");
    words.emplace_back("--i-know");
  }
  if (options.raw_dir) {
    words.emplace_back("--raw");
    // The path is one word, blanks included; whoever joins the words into a line has to quote it.
    words.push_back(options.raw_dir->native());
  }
  if (!options.surface_package) {
    words.emplace_back("--surface");
    words.emplace_back("link");
  }
  return words;
}

}  // namespace kestry
