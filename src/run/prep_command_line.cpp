#include "run/prep_command_line.h"

#include "base/number_text.h"
#include "base/shell_word.h"
#include "emit/registry.h"

namespace kestry {

void push_quoted_argument(std::vector<std::string>& arguments, std::string_view text) {
  arguments.push_back(quote_shell_word(text));
}

std::vector<Target> available_targets() { return targets_with_carriers(); }

std::string prep_command_line(const PrepOptions& options, std::string_view program) {
  std::vector<std::string> args;
  push_quoted_argument(args, program);
  args.emplace_back("prep");
  push_quoted_argument(args, options.export_dir.native());
  args.emplace_back("--out");
  push_quoted_argument(args, options.out_dir.native());
  if (options.targets != available_targets()) {
    args.emplace_back("--for");
    std::string names;
    for (Target target : options.targets) {
      if (!names.empty()) names += ',';
      names += target_option_name(target);
    }
    // An empty target list still needs its argument so that the line stays well formed.
    push_quoted_argument(args, names);
  }
  args.emplace_back("--images");
  args.emplace_back(images_mode_name(options.images));
  if (options.masks != MasksMode::Rim) {
    args.emplace_back("--masks");
    args.emplace_back(masks_mode_name(options.masks));
    if (options.masks == MasksMode::Ground) {
      args.emplace_back("--ground-margin");
      args.push_back(format_float_text(options.ground_margin));
    }
  }
  if (options.theta_max) {
    args.emplace_back("--theta-max");
    args.push_back(format_float_text(*options.theta_max));
  }
  if (options.turn_max != DEFAULT_TURN_MAX_DEG_PER_S) {
    args.emplace_back("--turn-max");
    args.push_back(format_float_text(options.turn_max));
  }
  if (options.crs.kind == CrsChoice::Kind::Epsg) {
    args.emplace_back("--crs");
    args.push_back("EPSG:" + format_uint(options.crs.epsg));
  } else if (options.crs.kind == CrsChoice::Kind::Local) {
    args.emplace_back("--crs");
    args.emplace_back("local");
  }
  if (options.alt_ellipsoidal) {
    args.emplace_back("--alt");
    args.emplace_back("ellipsoidal");
  }
  if (options.datum_wgs84) {
    args.emplace_back("--datum");
    args.emplace_back("wgs84");
    args.emplace_back("--i-know");
  }
  if (options.raw_dir) {
    args.emplace_back("--raw");
    push_quoted_argument(args, options.raw_dir->native());
  }
  if (!options.surface_package) {
    args.emplace_back("--surface");
    args.emplace_back("link");
  }
  if (options.threads) {
    args.emplace_back("--threads");
    args.push_back(format_uint(*options.threads));
  }
  if (options.dry_run) args.emplace_back("--dry-run");

  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

}  // namespace kestry
