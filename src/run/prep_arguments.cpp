/*
 * Turns the words after the program name into a KestryCommand, or into one line of refusal text,
 * and holds the help and version texts. The first word picks the command; for prep, one pass over
 * the remaining words fills PrepOptions field by field, starting from its defaults, and what
 * depends on several words at once is judged after that pass. Reading stops at the first word that
 * cannot be taken, so a refusal names one problem. The helpers hand back bare texts as errors, and
 * the functions that parse a command wrap them once with the program's prefix and the pointer to
 * the help. Folders are stored as given, without a look at the disk, and the range of a number is
 * left to later checks.
 */
#include "run/prep_arguments.h"

#include "base/number_parse.h"
#include "base/version.h"
#include "emit/registry.h"
#include "run/prep_command_line.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace kestry {

namespace {

using Refusal = std::unexpected<std::string>;

constexpr std::string_view HELP_HINT = "`kestry --help` lists the options";

// Takes a bare text, with neither prefix nor full stop: "--out is given twice" becomes "kestry:
// --out is given twice; `kestry --help` lists the options". A text must pass through here once, or
// the prefix and the hint would be doubled, which is why the helpers below return theirs
// unwrapped. The user's words go in as arguments and not as the format, so braces in a folder name
// do no harm.
Refusal refuse(std::string text) { return Refusal(fmt::format("kestry: {}; {}", text, HELP_HINT)); }

// "metashape, contextcapture, ... and gis".
std::string target_list_text(const std::vector<Target>& targets) {
  std::string text;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The separator goes before every name but the first, so a single target gets none, two are
    // joined by " and " alone, and longer lists have commas up to the last name.
    if (i > 0) text += i + 1 == targets.size() ? " and " : ", ";
    text += target_option_name(targets[i]);
  }
  return text;
}

// Splits the value of --for at its commas and keeps the targets in the order they were named.
// Names are looked up exactly as cut: spaces are not trimmed, so "metashape, gis" looks up " gis"
// with its space, and an empty piece between two commas is looked up as an empty name. The first
// name that fails ends the reading, and no partial list comes back.
std::expected<std::vector<Target>, std::string> targets_from(std::string_view list) {
  std::vector<Target> targets;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // For "metashape,gis" the comma is at 9, so the first name is the 9 characters from 0; the
    // next round starts at 10, finds no comma and takes all that is left.
    const std::string_view name = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::optional<Target> found = parse_target(name);
    const std::vector<Target> offered = available_targets();
    // A name can be a known target and still not be among those offered. The test on `found` comes
    // first, as it guards the dereference, and it also picks the wording below: an unknown name is
    // "no target", a known one is "no target this version can write yet".
    if (!found || std::find(offered.begin(), offered.end(), *found) == offered.end()) {
      const std::string offered_text =
          offered.empty()
              ? std::string("this version writes no target yet")
              : fmt::format("the targets are {}, separated by commas", target_list_text(offered));
      return std::unexpected(fmt::format("--for names \"{}\", which is no target{}; {}",
                                         name,
                                         found ? " this version can write yet" : "",
                                         offered_text));
    }
    // Compares the parsed targets and not their spelling, against those already taken, so the list
    // returned holds no duplicates.
    for (Target t : targets) {
      if (t == *found) {
        return std::unexpected(fmt::format("--for names {} twice", name));
      }
    }
    targets.push_back(*found);
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals the length of the list, which find and substr both still
    // accept: the next round then looks up an empty name.
    start = comma + 1;
  }
  return targets;
}

// Judges only whether the text reads as a number. The option's name is passed in for the refusal,
// as in "--theta-max takes a number, not "wide"".
std::expected<double, std::string> number_from(std::string_view option, std::string_view text) {
  // inf and nan read, so that the option checks can refuse them with their own texts.
  if (auto x = parse_double(text)) return *x;
  return std::unexpected(fmt::format("{} takes a number, not \"{}\"", option, text));
}

// The words a re-check's offered command puts where it cannot name a folder: taken as a path,
// EXPORT or RAW would read whatever folder of that name lies where the command is pasted, and
// make a package of it. Each is refused by name until the user puts the folder in its place. A
// user whose folder is truly named so never saw a re-check's command: the refusal leads with
// how such a folder is given, a path, as ./RAW.
std::optional<std::string> placeholder_refusal(std::string_view option, std::string_view value) {
  // `option` is "--raw" for the raw capture and empty for the export folder, which has no option
  // of its own. The match is exact and minds case, so "./RAW" and "raw" pass as ordinary folders.
  // The caller decides whether the text returned is used.
  const bool raw = option == "--raw";
  if (value != (raw ? "RAW" : "EXPORT")) return std::nullopt;
  // The arguments are numbered because the word appears several times. The first carries its own
  // trailing space, so the same pattern reads "--raw RAW alone" for the raw capture and "EXPORT
  // alone" for the export.
  return fmt::format(
      "a folder named {1} is given as ./{1}: {0}{1} alone is a word to replace, not a folder: a "
      "command a re-check offers puts it where {2} goes when {3}, and the path of {4} goes in "
      "its place",
      raw ? "--raw " : "",
      value,
      raw ? "the raw capture folder" : "the export folder",
      raw ? "the capture lies neither where the first run read it nor beside the package"
          : "it does not know where the export lies now",
      raw ? "the folder that holds the raw capture the package was made with (its "
            "INFO/info.json and GPS/Rtk/rtk.gga)"
          : "the CoPre2 export the package was made from");
}

// Reads the words after "prep" from left to right; the export folder may stand before, between or
// after the options. A new option that takes a value needs both its name in TAKES_VALUE and a
// branch in the chain below: with the name alone, its value would be read and dropped without a
// word.
std::expected<KestryCommand, std::string> parse_prep(std::span<const std::string> args,
                                                     PlaceholderWords placeholders) {
  const bool refuse_placeholders = placeholders == PlaceholderWords::Refused;
  KestryCommand command;
  command.kind = KestryCommand::Kind::Prep;
  PrepOptions& o = command.options;
  // Without --for a run writes all that this version offers. A --for replaces this list and does
  // not add to it.
  o.targets = available_targets();
  std::optional<std::string> export_dir;
  bool out_given = false;
  bool datum_given = false;
  bool i_know = false;
  // Holds the options met so far, not their values and not the export folder, so a folder and an
  // option's value may be the same word.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only two dashes make an option: a word with a single dash is taken as the export folder, and
    // a folder whose name begins with two has to be given with a path before it, as ./--site.
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (export_dir) {
        return refuse(fmt::format(
            "prep takes one export folder, and \"{}\" would be a second one after \"{}\"",
            arg,
            *export_dir));
      }
      // Where the caller lets the placeholder words through, the text made here is dropped and
      // EXPORT is kept as the folder like any other word.
      if (auto refused = placeholder_refusal("", arg); refused && refuse_placeholders) {
        return refuse(std::move(*refused));
      }
      export_dir = arg;
      continue;
    }
    // A repeated option is refused even with the same value, so no rule about the first or the
    // last one winning is needed.
    if (!seen.insert(arg).second) return refuse(fmt::format("{} is given twice", arg));
    if (arg == "--help") {
      // Returns before the checks after the loop, so help needs neither an export folder nor
      // --out. Words before it have been judged already: an unknown option ahead of --help is
      // still refused, while one after it is not read.
      command.kind = KestryCommand::Kind::Help;
      return command;
    }
    if (arg == "--dry-run") {
      o.dry_run = true;
      continue;
    }
    if (arg == "--i-know") {
      i_know = true;
      continue;
    }
    static const std::set<std::string_view> TAKES_VALUE = {"--out",
                                                           "--for",
                                                           "--images",
                                                           "--masks",
                                                           "--ground-margin",
                                                           "--theta-max",
                                                           "--turn-max",
                                                           "--crs",
                                                           "--alt",
                                                           "--datum",
                                                           "--raw",
                                                           "--surface",
                                                           "--threads"};
    // The flags without a value have been dealt with above, so a word that is not in the set is
    // unknown. This comes before the look at the next word, so an unknown option at the end is
    // called unknown and not short of a value.
    if (!TAKES_VALUE.contains(arg)) return refuse(fmt::format("unknown option {}", arg));
    if (i + 1 >= args.size()) return refuse(fmt::format("{} needs a value after it", arg));
    // Moves past the value, so the loop does not take it for an export folder or an option. The
    // value is taken as it stands, even when it begins with a dash.
    const std::string& value = args[++i];
    if (arg == "--out") {
      o.out_dir = value;
      out_given = true;
    } else if (arg == "--for") {
      auto targets = targets_from(value);
      if (!targets) return refuse(targets.error());
      o.targets = std::move(*targets);
    } else if (arg == "--images") {
      auto mode = parse_images_mode(value);
      if (!mode) {
        return refuse(
            fmt::format("--images takes in-place, copy, link or none, not \"{}\"", value));
      }
      o.images = *mode;
    } else if (arg == "--masks") {
      auto mode = parse_masks_mode(value);
      if (!mode) {
        return refuse(
            fmt::format("--masks takes per-frame, static, rim, ground or none, not \"{}\"", value));
      }
      o.masks = *mode;
    } else if (arg == "--ground-margin" || arg == "--theta-max" || arg == "--turn-max") {
      // One branch reads all three numbers, and the option's name then picks the one field that is
      // written.
      auto x = number_from(arg, value);
      if (!x) return refuse(x.error());
      if (arg == "--ground-margin") o.ground_margin = *x;
      if (arg == "--theta-max") o.theta_max = *x;
      if (arg == "--turn-max") o.turn_max = *x;
    } else if (arg == "--crs") {
      if (value == "local") {
        o.crs = CrsChoice::local();
      } else if (value.starts_with("EPSG:")) {
        // Skips the five characters of "EPSG:", so "EPSG:2056" gives 2056. A plus sign is refused,
        // and so is a code that does not fit 32 bits. Whether the grid is one that Kestry knows is
        // not judged here.
        auto code = parse_integer<std::uint32_t>(std::string_view(value).substr(5),
                                                 IntSyntax{.allow_plus = false});
        if (!code) {
          return refuse(fmt::format("--crs takes EPSG:<code> or local, not \"{}\"", value));
        }
        o.crs = CrsChoice::code(*code);
      } else {
        return refuse(fmt::format("--crs takes EPSG:<code> or local, not \"{}\"", value));
      }
    } else if (arg == "--alt") {
      // The option has a single value, since the other heights are what a run gets by leaving it
      // out.
      if (value != "ellipsoidal") {
        return refuse(fmt::format("--alt takes ellipsoidal, not \"{}\"", value));
      }
      o.alt_ellipsoidal = true;
    } else if (arg == "--datum") {
      if (value != "wgs84") return refuse(fmt::format("--datum takes wgs84, not \"{}\"", value));
      // Only noted here: the option field is set after the loop, once it is known whether --i-know
      // was given too.
      datum_given = true;
    } else if (arg == "--raw") {
      // Comes before the value is stored, so a refused placeholder never becomes a folder. Here
      // too the caller's choice decides whether the word is refused or kept as a path.
      if (auto refused = placeholder_refusal(arg, value); refused && refuse_placeholders) {
        return refuse(std::move(*refused));
      }
      o.raw_dir = std::filesystem::path(value);
    } else if (arg == "--surface") {
      if (value == "link") {
        o.surface_package = false;
      } else if (value == "package") {
        o.surface_package = true;
      } else {
        return refuse(fmt::format("--surface takes package or link, not \"{}\"", value));
      }
    } else if (arg == "--threads") {
      auto n = parse_integer<std::uint64_t>(value, IntSyntax{.allow_plus = false});
      if (!n) return refuse(fmt::format("--threads takes a whole number, not \"{}\"", value));
      o.threads = *n;
    }
  }
  // True when exactly one of the two was given. The test waits until all the words are read, so
  // the pair is accepted in either order, and the message depends on which one stands alone.
  if (datum_given != i_know) {
    return refuse(datum_given
                      ? "--datum wgs84 asserts a datum Kestry cannot check, so it needs --i-know "
                        "after it"
                      : "--i-know only goes with --datum wgs84");
  }
  o.datum_wgs84 = datum_given;
  // These two can only be judged at the end, as the folder and --out may come anywhere. With both
  // left out, the export folder is the one named.
  if (!export_dir) return refuse("prep needs the export folder to read");
  if (!out_given) return refuse("prep needs --out and the package folder to write");
  o.export_dir = *export_dir;
  return command;
}

}  // namespace

// One fixed text: the target names and the defaults it states, such as 15.0 and 39.0 degrees, are
// written out and not read from PrepOptions or the list of targets. A change to a default, an
// option or a target has to be made here as well.
std::string kestry_help_text() {
  return "usage: kestry prep EXPORT --out DIR [options]\n"
         "       kestry verify PACKAGE\n"
         "       kestry --help | verify --help | --version\n"
         "\n"
         "prep reads a CoPre2 AUTOSOLVE export folder and writes a photogrammetry package.\n"
         "\n"
         "options of prep:\n"
         "  --out DIR                    the package folder to write (outside the export)\n"
         "  --for T,...                  targets, in order: metashape, contextcapture, pix4d,\n"
         "                               openmvg, odm, globalmapper, 3dsurvey, gis (default: all)\n"
         "  --images in-place|copy|link|none   how the photos are delivered (default: copy)\n"
         "                               in-place REWRITES THE EXPORT'S OWN PHOTOS: it writes\n"
         "                               the tags into them, so keep a copy of the raw data\n"
         "                               first; copy writes tagged copies and leaves the export\n"
         "                               as it is; link links the photos untagged; none\n"
         "                               delivers no photos. With copy, the LiDAR cloud in\n"
         "                               surface/ is the package's own copy; with the others it\n"
         "                               is the export's own file under a second name (a hard\n"
         "                               link), so writing into either changes both\n"
         "  --masks per-frame|static|rim|ground|none   which masks are written (default: rim)\n"
         "  --ground-margin X            degrees above the horizon cut from ground masks "
         "(default: 15.0)\n"
         "  --theta-max X                fisheye cut angle in degrees, inside (0, 90)\n"
         "  --turn-max X                 turn-rate limit in degrees per second (default: 39.0)\n"
         "  --crs EPSG:n|local           EPSG:n names the map grid instead of finding it;\n"
         "                               local finds it from the coordinates as without --crs\n"
         "                               and records the choice as local in the manifest.\n"
         "                               Kestry finds, and takes from --crs, the grids of its\n"
         "                               table: North America's map grids: the NAD83 State\n"
         "                               Plane zones, the US county and state reference\n"
         "                               grids, Canada's MTM and provincial grids, UTM zones\n"
         "                               1N to 20N and a few Arctic zones. An export on any\n"
         "                               other grid runs as class B: its package carries the\n"
         "                               export's own latitude, longitude and altitudes\n"
         "  --alt ellipsoidal            write ellipsoidal altitudes (H_Ell). Default:\n"
         "                               orthometric, the Height column on a grid Kestry\n"
         "                               identified (class A) and H_Ell less the raw\n"
         "                               capture's geoid separation on class B with --raw;\n"
         "                               on class B without --raw, ellipsoidal\n"
         "  --datum wgs84 --i-know       assert the WGS 84 datum\n"
         "  --raw DIR                    the raw capture folder (for rtk.gga)\n"
         "  --surface package|link       package (the default) builds the ground model:\n"
         "                               surface/ gets the cloud, trajectory.txt and\n"
         "                               confidence.csv; link builds none, and surface/ gets\n"
         "                               the cloud and trajectory.txt. Either way the cloud\n"
         "                               is placed as --images says: with copy it is copied\n"
         "                               (the package's own file); with link, none and\n"
         "                               in-place it is hard-linked to the export's, or\n"
         "                               copied where the two are on different volumes\n"
         "  --threads N                  worker threads (default: one per core)\n"
         "  --dry-run                    guards, georeference and the check's record only\n"
         "                               (the manifest, the report page and verify/);\n"
         "                               ends CHECKED\n"
         "\n"
         "exit codes: 0 PASS or CHECKED, 2 GUARD TRIPPED, 1 CANCELLED or FAILED; a second\n"
         "Ctrl-C (SIGTERM, SIGHUP) ends the run at once by that signal (130, 143 or 129 in\n"
         "a shell)\n";
}

// Chosen only when --help is the single word after verify. Its verdict words and exit codes are
// fixed text too, to be kept in step with what the check prints and returns.
std::string kestry_verify_help_text() {
  return "usage: kestry verify PACKAGE\n"
         "       kestry verify -- PACKAGE     (when PACKAGE begins with --)\n"
         "\n"
         "verify re-checks a package that kestry prep wrote, at any time after the run: it\n"
         "re-reads every file the package's manifest lists, the photos' tags and bytes and\n"
         "the Metashape.txt proof, and every file of the export the run read. It writes\n"
         "nothing. It needs the export where the run read it: if you moved it, put it back\n"
         "(or mount it) at the path the manifest records. A site folder copied whole to\n"
         "another disk, the export beside the package as the run found it, is checked\n"
         "against the export and the raw capture that came with it, and the verdict says\n"
         "which folder it read.\n"
         "\n"
         "PACKAGE is the package folder, or its manifest kestry-manifest.json; given the\n"
         "manifest, the folder that holds it is checked.\n"
         "\n"
         "The lines of the check go to standard error, the verdict to standard output:\n"
         "  PASS                 every file re-read matches what the manifest records\n"
         "  FAILED               a file is missing, changed or unreadable (the lines before\n"
         "                       name each one), or the package could not be read at all\n"
         "  GUARD TRIPPED        the manifest records a guard that tripped when the package\n"
         "                       was written; the package is a trip record, not a delivery\n"
         "  NOTHING TO CHECK     the package holds no carrier file and no image to re-read;\n"
         "                       it follows \"FAILED: verification failed: \"\n"
         "  CHECKED              the folder of a dry run (--dry-run): its checks held, and it\n"
         "                       holds no package to deliver yet; run kestry prep without\n"
         "                       --dry-run to make it\n"
         "\n"
         "exit codes: 0 PASS, 2 GUARD TRIPPED, 1 FAILED, NOTHING TO CHECK or CHECKED\n";
}

// Ends with its own line break, as both help texts do, so a caller can print any of the three as
// it is.
std::string kestry_version_text() { return "kestry " + std::string(KESTRY_VERSION) + "\n"; }

// The first word alone decides what is run. The test for no words at all has to stay first, as
// everything after it reads arguments[0]. Words that follow a leading --help or --version are not
// looked at. The placeholder choice goes to prep alone.
std::expected<KestryCommand, std::string> parse_kestry_arguments(
    std::span<const std::string> arguments, PlaceholderWords placeholders) {
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    return KestryCommand{};
  }
  if (arguments[0] == "--version" || arguments[0] == "-V") {
    return KestryCommand{.kind = KestryCommand::Kind::Version};
  }
  // Drops the command's own name, which parse_prep would otherwise take for the export folder.
  if (arguments[0] == "prep") return parse_prep(arguments.subspan(1), placeholders);
  if (arguments[0] == "verify") {
    std::span<const std::string> rest = arguments.subspan(1);
    if (rest.size() == 1 && rest[0] == "--help") {
      return KestryCommand{.kind = KestryCommand::Kind::VerifyHelp};
    }
    // "--" ends the options: what follows is the package, whatever it begins with.
    const bool options_ended = !rest.empty() && rest[0] == "--";
    // Only the first "--" is dropped. "verify -- --pkg" leaves the one word "--pkg", which is then
    // accepted because the options have ended; "verify --pkg" is refused, and "verify --" leaves
    // nothing and is refused by the count below.
    if (options_ended) rest = rest.subspan(1);
    if (rest.size() != 1 || (!options_ended && rest[0].starts_with("--"))) {
      return refuse(
          "verify takes exactly one package folder or manifest file (after --, when its name "
          "begins with --)");
    }
    KestryCommand command;
    command.kind = KestryCommand::Kind::Verify;
    // Kept as given: whether it is a package folder, a manifest file or nothing on the disk is not
    // decided here.
    command.package = rest[0];
    return command;
  }
  // A mistyped command, or an option placed before the command, ends here, and the refusal quotes
  // the word that was read as the command.
  return refuse(
      fmt::format("unknown command \"{}\"; the commands are prep and verify", arguments[0]));
}

}  // namespace kestry
