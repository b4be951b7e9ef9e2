#pragma once

// The options of a prep command line that say what package to make, as words. The equivalent
// command line of a run writes them, and so does every command that offers to make a package
// again, so that a package made again holds what the first run made.

#include "job/prep_options.h"
#include "job/target.h"

#include <span>
#include <string>
#include <vector>

namespace kestry {

// The words after `EXPORT --out DIR`, unquoted, in the command line's order: --for (left out
// when the targets are `default_targets`, the command line's own default; an empty list is
// written), --images, --masks with --ground-margin for ground masks, --theta-max, --turn-max
// when it is not the default, --crs, --alt, --datum wgs84 --i-know, --raw and --surface link.
// --threads and --dry-run are not among them: the one changes no file, the other makes no
// package.
[[nodiscard]] std::vector<std::string> package_option_words(
    const PrepOptions& options, std::span<const Target> default_targets);

}  // namespace kestry
