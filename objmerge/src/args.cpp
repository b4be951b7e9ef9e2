/*
 * Turns the command line into a MergeArgs, a request for help, or an error. Help is looked for
 * before anything else, so it wins over every mistake; then one left-to-right walk fills the
 * fields and stops at the first failure. The version has its own query, which a caller must ask
 * first, because the walk rejects --version as an unknown argument. Of the paths named, only the
 * --wkt-file is opened here.
 */
#include "args.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "files.h"
#include "text.h"

#include <fmt/format.h>

namespace objmerge {

// Ends each usage error as well as starting the help, so it must keep its final line feed:
// merge_help_text appends the version option straight after it. UsageTextShape pins its size and
// line count.
const std::string_view MERGE_USAGE =
    "objmerge - combines CoPre's tiled OBJ mesh export into one OBJ\n"
    "\n"
    "USAGE\n"
    "  objmerge <model-dir> --out <out-dir> [--name <stem>]\n"
    "                                       [--srs-origin X,Y,Z]\n"
    "                                       [--wkt-file <path>] [--apply-origin]\n"
    "\n"
    "  <model-dir> is the mesh's Model folder, its OBJ folder, or OBJ\\Data.\n"
    "  Every tile under it is combined into <out-dir>\\<stem>.obj, with one\n"
    "  <stem>.mtl, every texture atlas copied beside them, and georef.txt\n"
    "  (plus georef.prj when the export states a CRS). Nothing is welded or\n"
    "  removed: the merged file holds exactly what the tiles held.\n"
    "\n"
    "  Where the mesh is on Earth is read from the export's own metadata.xml\n"
    "  and recorded in georef.txt. OBJ vertices stay in CoPre's local frame:\n"
    "  a CRS coordinate is the vertex plus SRSOrigin.\n"
    "\n"
    "  --name <stem>        the merged files' name; default: the name of\n"
    "                       <out-dir>. No spaces, because mtllib splits on them\n"
    "  --srs-origin X,Y,Z   assert the local frame's origin, overriding\n"
    "                       metadata.xml; recorded as an operator assertion\n"
    "  --wkt-file <path>    assert the CRS, as WKT read verbatim from <path>,\n"
    "                       overriding metadata.xml; recorded the same way\n"
    "  --apply-origin       add SRSOrigin to every vertex written, so the OBJ\n"
    "                       holds CRS coordinates. Refused when neither\n"
    "                       metadata.xml nor --srs-origin states an origin\n"
    "  -h, --help           this text\n";

std::string merge_help_text() {
  return std::string(MERGE_USAGE) +
         "  -V, --version        the version of objmerge\n"
         "\n"
         "EXIT CODES\n"
         "  0  merged (or this text, or the version, was printed)\n"
         "  1  the merge failed or was stopped; the last line says why, and no\n"
         "     part-written file is left under its final name\n"
         "  2  the command line cannot be run as written; nothing was read\n";
}

std::string merge_version_text() { return "objmerge " + std::string(OBJMERGE_VERSION) + "\n"; }

bool merge_version_requested(std::span<const std::string> args) {
  bool version = false;
  // Option values are not skipped, so "--out -V" asks for the version too.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") return false;
    if (a == "--version" || a == "-V") version = true;
  }
  return version;
}

namespace {

// For mistakes in the command line itself; a --wkt-file that cannot be read is reported as a
// delivery error, without the usage text.
MergeError usage_error(std::string message) {
  return MergeError{MergeError::Message{fmt::format("{}\n\n{}", message, MERGE_USAGE)}};
}

}  // namespace

Result<ParsedArgs> parse_merge_args(std::span<const std::string> args) {
  if (args.empty()) return ParsedArgs(HelpRequested{});
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") return ParsedArgs(HelpRequested{});
  }
  MergeArgs out;
  // Flags rather than a test for an empty path, since "" is accepted as a folder.
  bool have_model = false;
  bool have_out = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value =
        a == "--out" || a == "--name" || a == "--srs-origin" || a == "--wkt-file";
    // Guarantees that each args[++i] below is in range. The value is taken whatever it looks like:
    // "--out --name" makes "--name" the output folder.
    if (takes_value && i + 1 >= args.size()) {
      return std::unexpected(usage_error(fmt::format("{} needs a value", a)));
    }
    if (a == "--out") {
      // A repeated option overwrites the earlier value, so the last one wins.
      out.out_dir = args[++i];
      have_out = true;
    } else if (a == "--name") {
      out.name = args[++i];
    } else if (a == "--srs-origin") {
      const std::string& value = args[++i];
      auto origin = parse_xyz(value);
      if (!origin) {
        return std::unexpected(usage_error(
            fmt::format("--srs-origin takes exactly three comma-separated numbers (X,Y,Z), not {}",
                        text::quoted(value))));
      }
      out.srs_origin = std::move(*origin);
    } else if (a == "--wkt-file") {
      const std::filesystem::path path = args[++i];
      // Read during the walk, so an error in an earlier argument leaves the file untouched.
      auto bytes = files::read_whole(path);
      if (!bytes) {
        return std::unexpected(MergeError{MergeError::Delivery{
            DeliveryError{DeliveryError::Io{path, kestry::os_error_text(bytes.error())}}}});
      }
      if (!kestry::is_valid_utf8(*bytes)) {
        return std::unexpected(
            MergeError{MergeError::Delivery{DeliveryError{DeliveryError::Io{path, NOT_UTF8}}}});
      }
      // Only the end is trimmed; leading white space stays part of the WKT.
      out.wkt_file = std::make_pair(path, std::string(kestry::trim_white_space_end(*bytes)));
    } else if (a == "--apply-origin") {
      out.apply_origin = true;
    } else if (a.starts_with("-") || have_model) {
      // Also reached by a second bare argument: in "M N", N is the unknown one. The "--out=O" form
      // ends here too, as options are matched whole.
      return std::unexpected(usage_error(fmt::format("unknown argument {}", text::quoted(a))));
    } else {
      out.model_dir = a;
      have_model = true;
    }
  }
  // Checked after the walk because the arguments may come in any order. When both are missing, the
  // model folder is the one reported.
  if (!have_model) return std::unexpected(usage_error("objmerge needs a <model-dir>"));
  if (!have_out) return std::unexpected(usage_error("objmerge needs --out <out-dir>"));
  return ParsedArgs(std::move(out));
}

}  // namespace objmerge
