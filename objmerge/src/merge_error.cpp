/*
 * Turns the merger's error values into the sentences a user reads, and offers short constructors
 * for file and parse errors. Both message functions visit the error's variant with one lambda per
 * alternative, so a new alternative does not compile until it has a text here. A delivery error
 * wrapped in a merge error goes on to delivery_error_message and reads the same either way. The
 * functions keep no state and work only from the values stored in the error, so whoever raises one
 * has to fill in everything its sentence needs.
 */
#include "merge_error.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/overload.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "text.h"

#include <fmt/format.h>

namespace objmerge {

// The lambdas capture nothing, so a text depends on its alternative's fields alone. Each has to
// return std::string, because std::visit demands one return type from all of them.
std::string delivery_error_message(const DeliveryError& error) {
  using kestry::display_path;
  return std::visit(
      kestry::Overload{
          [](const DeliveryError::Io& e) {
            return fmt::format("{}: {}", display_path(e.path), e.message);
          },
          [](const DeliveryError::NoGeoreference& e) {
            return fmt::format(
                "{}: names neither <SRS> nor <SRSOrigin>, so it states nothing about where these "
                "tiles are",
                display_path(e.metadata_path));
          },
          [](const DeliveryError::BadOrigin& e) {
            // The value is quoted so that its ends can be seen; without the quotes an empty or
            // blank text would vanish from the sentence.
            return fmt::format(
                "{}: <SRSOrigin> is {}, not the three comma-separated numbers (x,y,z) a CoPre "
                "export writes",
                display_path(e.metadata_path),
                text::quoted(e.text));
          },
          [](const DeliveryError::NoOriginToApply& e) {
            return fmt::format(
                "--apply-origin was given, but nothing states an origin to apply: no metadata.xml "
                "beside, one above or two above {}, and no --srs-origin X,Y,Z. Adding zero would "
                "leave the vertices local while the OBJ header said otherwise",
                display_path(e.searched_from));
          },
          [](const DeliveryError::OtherCode& e) {
            return fmt::format("{}: {}", display_path(e.metadata_path), e.text);
          },
          [](const DeliveryError::DeprecatedCode& e) {
            // A placement text replaces the whole explanation below: code, deprecation and
            // replacements are then not shown, so it has to stand on its own after the path.
            if (!e.placement.empty()) {
              return fmt::format("{}: {}", display_path(e.named_in), e.placement);
            }
            // Holds the advice as a clause without capital or full stop, because it is set into
            // the middle of a longer sentence. With 25832 as the only replacement it reads "name
            // EPSG:25832 there instead, if the tiles are on it".
            std::string way;
            if (e.replacements.size() == 1) {
              way = fmt::format("name EPSG:{} there instead, if the tiles are on it",
                                e.replacements.front());
            } else if (e.replacements.empty()) {
              way = "name the code of the system the tiles are on there instead";
            } else {
              // With two or more replacements the codes are not listed here. "The one of them"
              // points back to the deprecation sentence, which therefore has to name them and is
              // printed before this clause.
              way = "name there instead the one of them the tiles are on";
            }
            // The asserted flag is used twice and both uses have to agree: it names the place the
            // code was found, --wkt-file or <SRS>, and picks the remedy, editing that file or
            // supplying one.
            return fmt::format(
                "{}: {} names EPSG:{}, and {}. georef.prj would hold the deprecated definition "
                "while GIS programs given the code may read it as a replacement. {}",
                display_path(e.named_in),
                e.asserted ? "--wkt-file" : "<SRS>",
                e.code,
                e.deprecation,
                e.asserted
                    ? fmt::format("In the --wkt-file, {}", way)
                    : fmt::format("Give --wkt-file with a file that holds the system: {}", way));
          },
      },
      error.value);
}

std::string merge_error_message(const MergeError& error) {
  using kestry::display_path;
  using kestry::format_uint;
  // As in delivery_error_message, each alternative yields a std::string; the plain Message returns
  // a copy of its text, so the result does not depend on the error staying alive.
  return std::visit(
      kestry::Overload{
          [](const MergeError::Io& e) {
            return fmt::format("{}: {}", display_path(e.path), e.message);
          },
          [](const MergeError::Delivery& e) { return delivery_error_message(e.error); },
          [](const MergeError::NoTiles& e) {
            return fmt::format(
                "{} holds no OBJ tiles. Pick the mesh's Model folder, or the OBJ folder inside it: "
                "CoPre writes the tiles as Model\\OBJ\\Data\\<tile>\\<tile>.obj",
                display_path(e.folder));
          },
          [](const MergeError::OneTile& e) {
            // The folder and the tile say what was picked, and pick is the folder to choose
            // instead: D/T1, T1 and D in the test.
            return fmt::format(
                "{} is one tile ({}), and combining one tile gives back that tile. Pick the folder "
                "that holds all of them: {}",
                display_path(e.folder),
                e.tile,
                display_path(e.pick));
          },
          [](const MergeError::OsgbCopy& e) {
            // obj_folder may be dereferenced only inside this branch. When it is empty there is no
            // folder to recommend, so the second text says where OBJ tiles would be.
            if (e.obj_folder) {
              return fmt::format(
                  "{} is the OSGB copy of this mesh. Combining works on the OBJ tiles CoPre writes "
                  "beside it: pick {} instead",
                  display_path(e.folder),
                  display_path(*e.obj_folder));
            }
            return fmt::format(
                "{} is an OSGB mesh, and there is no OBJ copy beside it to combine. Combining "
                "works "
                "on the OBJ tiles CoPre writes under Model\\OBJ\\Data",
                display_path(e.folder));
          },
          [](const MergeError::InsideExport& e) {
            return fmt::format(
                "{} is inside the export at {}. Pick an output folder outside it, so the export "
                "stays exactly as CoPre wrote it",
                display_path(e.out_dir),
                display_path(e.export_root));
          },
          [](const MergeError::Unsupported& e) {
            // The list of mergeable statements is fixed text, not derived from the code that reads
            // OBJ lines, so it has to be changed along with that code.
            return fmt::format(
                "{} line {}: `{}` is not something this merge can renumber, so the result would be "
                "silently wrong. It merges what CoPre writes: v, vt, vn, vp, f, l, p, g, o, s, "
                "usemtl, mtllib and comments",
                display_path(e.path),
                format_uint(e.line),
                e.statement);
          },
          [](const MergeError::Parse& e) {
            return fmt::format(
                "{} line {}: {}", display_path(e.path), format_uint(e.line), e.message);
          },
          [](const MergeError::MaterialClash& e) {
            // The order of the tiles matters to the reader: first_tile already held the name when
            // second_tile asked for it.
            return fmt::format(
                "material {} would be declared by both {} and {}. Rename one of the two tile "
                "folders",
                e.material,
                e.first_tile,
                e.second_tile);
          },
          [](const MergeError::TextureClash& e) {
            return fmt::format(
                "two tiles name the texture {} and the files differ: {} and {}. objmerge copies "
                "every atlas into one folder under its own file name, as CoPre2's tiles name "
                "each atlas after its tile; tiles renamed or saved again by another program can "
                "share a name. Combine the tiles as CoPre2 wrote them, or rename one of the two "
                "files and the line naming it in its tile's .mtl",
                e.name,
                display_path(e.first),
                display_path(e.second));
          },
          [](const MergeError::ReadBack& e) {
            // The number is formatted afresh and set beside the text it was written as, so the
            // difference shows: 0.5 against "0.4".
            return fmt::format("{} did not survive being written and read back as {}",
                               kestry::format_shortest(e.value),
                               e.text);
          },
          [](const MergeError::Stopped& e) {
            // The sentence promises that the part-written file is gone, so the code that raises
            // Stopped has to remove it before this text is shown.
            return fmt::format(
                "stopped after {} of {} tile(s). The part-written file was removed, so the output "
                "folder holds no half-made mesh",
                format_uint(e.done),
                format_uint(e.total));
          },
          [](const MergeError::Message& e) { return e.text; },
      },
      error.value);
}

// The code is turned into text at once, so a caller holding the error can no longer test which
// system failure it was.
MergeError io_error(const std::filesystem::path& path, const std::error_code& ec) {
  return MergeError{MergeError::Io{path, kestry::os_error_text(ec)}};
}

// For failures that come with words rather than a system code, such as NOT_UTF8. The message is
// taken by value so that a temporary can be moved into the error without a copy.
MergeError io_error(const std::filesystem::path& path, std::string message) {
  return MergeError{MergeError::Io{path, std::move(message)}};
}

MergeError parse_error(const std::filesystem::path& path, std::uint64_t line, std::string message) {
  return MergeError{MergeError::Parse{path, line, std::move(message)}};
}

}  // namespace objmerge
