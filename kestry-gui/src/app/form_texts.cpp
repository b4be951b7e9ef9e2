/*
 * Holds the wording of the form and builds the sentences that depend on a folder, a count or a
 * job. Fixed texts for each job sit in one table, which texts_of indexes by the job's number, and
 * the small accessors return views into it. Sentences with a path or count in them are put
 * together as new strings. found_here_line does the most choosing: from a folder's kind and
 * contents it picks both the words and the colour slot.
 */
#include "app/form_texts.h"

#include "app/output_folders.h"
#include "app/run_view.h"
#include "base/utf8.h"

#include <array>
#include <utility>

namespace kestry {
namespace {

struct JobTexts {
  std::string_view folder_in_description;
  std::string_view folder_in_hint;
  std::string_view picker_title;
  std::string_view nothing_recognised;
  std::string_view folder_out_description;
};

// The rows are in the order of the job numbers, Prep, Ortho, Combine, because texts_of uses the
// number as the index. The table lasts as long as the program, so views into it stay valid.
constexpr std::array<JobTexts, 3> JOB_TEXTS = {{
    {"The export folder with Camera1, Camera2 and Scanner1 inside",
     "...\\Results\\Export\\<project>\\AUTOSOLVE",
     "Pick the folder that has Camera1 inside",
     "Kestry cannot see Camera1, Camera2 or Scanner1 in this folder. Open it in your file manager "
     "and pick the AUTOSOLVE folder under Results\\Export.",
     "A new folder next to your export. Created when you press the button."},
    {"The mesh folder with metadata.xml and an OBJ folder inside",
     "...\\AUTOSOLVE\\Model(1)",
     "Pick the Model folder (it has an OBJ folder inside)",
     "Kestry cannot see metadata.xml and an OBJ folder here. Pick the Model folder itself (it has "
     "metadata.xml inside).",
     "A new folder next to your mesh. Created when you press the button."},
    {"The mesh folder with metadata.xml and an OBJ folder inside (the OBJ folder works too)",
     "...\\AUTOSOLVE\\Model(1)   or   ...\\Model(1)\\OBJ",
     "Pick the Model folder, or the OBJ folder inside it",
     "Kestry cannot see mesh tiles here. Pick the Model folder itself (it has metadata.xml and an "
     "OBJ folder inside).",
     "A new folder next to your mesh; the .obj takes its name. Created when you press the button."},
}};

const JobTexts& texts_of(Job job) {
  // With no job chosen the texts of Prep are shown. at() throws for a number without a row instead
  // of reading past the table.
  return JOB_TEXTS.at(static_cast<std::size_t>(job == Job::None ? Job::Prep : job));
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> TARGET_NAMES = {{
    {"metashape", "Metashape"},
    {"contextcapture", "ContextCapture"},
    {"pix4d", "Pix4D"},
    {"openmvg", "OpenMVG"},
    {"odm", "OpenDroneMap"},
    {"globalmapper", "Global Mapper"},
    {"3dsurvey", "3D Survey"},
    {"gis", "Any GIS"},
    {"package root", "Package folder"},
}};

// found_here_line gives the first to folders that look ready to use and the second to those the
// user should look at again.
constexpr int SUCCESS_SLOT = 1;
constexpr int WARNING_SLOT = 2;

}  // namespace

std::string_view folder_in_description(Job job) { return texts_of(job).folder_in_description; }
std::string_view folder_in_hint(Job job) { return texts_of(job).folder_in_hint; }
std::string_view folder_picker_title(Job job) { return texts_of(job).picker_title; }
std::string_view nothing_recognised_text(Job job) { return texts_of(job).nothing_recognised; }
std::string_view folder_out_description(Job job) { return texts_of(job).folder_out_description; }

// The job's own description promises a new folder that is created on the button press, which holds
// only for the proposed one. For another folder the caption just says what is written there.
std::string_view folder_out_caption(Job job, bool proposed_new) {
  if (proposed_new) return folder_out_description(job);
  switch (job) {
    case Job::Ortho:
      return "The folder Kestry writes the orthomosaic and its height map into.";
    case Job::Combine:
      return "The folder Kestry writes the one mesh into; the .obj takes its name.";
    case Job::Prep:
    // No job reads like Prep, the same choice as in texts_of.
    case Job::None:
      break;
  }
  return "The folder Kestry writes the package into.";
}

std::string_view folder_kind_text(FolderKind kind) {
  switch (kind) {
    case FolderKind::PhotoExport:
      return "a photo export (Camera1, Camera2, Scanner1)";
    case FolderKind::MeshFolder:
      return "a mesh folder (metadata.xml and OBJ)";
    case FolderKind::MeshTiles:
      return "a folder of mesh tiles (Data, under OBJ or OSGB)";
  }
  // Reached only by a value that is none of the three kinds. With no default in the switch,
  // compilers can warn when a kind is added but not handled.
  return {};
}

// The first matching check wins, so the order sets which problem is named. An export with 1200
// photos, no cloud files and a refusal is told about the missing cloud, not the refusal.
ColouredLine found_here_line(FolderKind kind,
                             const FolderContents& contents,
                             const std::filesystem::path& folder_in) {
  const std::string shown = short_path_text(folder_in);
  if (kind == FolderKind::PhotoExport) {
    // A count of 0 and a missing count are treated alike: both go on to the message about Camera1
    // further down.
    if (contents.photos && *contents.photos != 0) {
      // Every package run proves the cameras against the cloud's colours, and is refused
      // without it: an export without one is no green light.
      if (contents.lidar_files && *contents.lidar_files == 0) {
        return {shown + ": " + format_thousands(*contents.photos) + " photos but " +
                    std::string(NO_CLOUD_TEXT),
                WARNING_SLOT};
      }
      // Nor is an export a run refuses before it writes for what the folder check found.
      if (contents.refusal) {
        return {
            shown + ": " + format_thousands(*contents.photos) + " photos but " + *contents.refusal,
            WARNING_SLOT};
      }
      return {shown + ": looks right: " + format_thousands(*contents.photos) +
                  " photos and a point cloud.",
              SUCCESS_SLOT};
    }
    return {shown +
                ": Camera1 is here but holds no photos directly. Pick the export under "
                "Results\\Export, not the processing folder.",
            WARNING_SLOT};
  }
  if (kind == FolderKind::MeshFolder) {
    // Without a tile count, or with 0, the mesh folder still gets the success colour; only the
    // number is left out.
    if (contents.tiles && *contents.tiles != 0) {
      return {shown + ": looks right: a mesh with " + std::to_string(*contents.tiles) + " tiles.",
              SUCCESS_SLOT};
    }
    return {shown + ": looks right: this is a CoPre2 mesh export.", SUCCESS_SLOT};
  }
  // Must come before the count is read: a refused folder has no tile count, so it would be taken
  // as 0 and end on the success line below.
  if (contents.refusal) return {*contents.refusal + ".", WARNING_SLOT};
  const std::uint64_t tiles = contents.tiles.value_or(0);
  if (tiles == 1) return {shown + ": looks right: a mesh in one tile.", SUCCESS_SLOT};
  if (tiles > 1) {
    return {
        shown + ": looks right: a mesh in " + std::to_string(tiles) + " tiles, to become one .obj.",
        SUCCESS_SLOT};
  }
  return {shown + ": looks right: this is a CoPre2 mesh export.", SUCCESS_SLOT};
}

std::string picked_inside_text(const std::filesystem::path& picked,
                               const std::filesystem::path& inner) {
  return "You picked " + last_component_text(picked) + "; the " + last_component_text(inner) +
         " folder inside it is the one Kestry uses.";
}

// Takes the folder as text ready for display, while also_found_line takes a path and shortens it
// to its last part itself.
std::string mesh_found_status(std::string_view shown_mesh_folder) {
  return "Mesh export found at " + std::string(shown_mesh_folder) +
         " - the best orthomosaic comes from the mesh, not the photos. Prep photos is one click "
         "away, under \"or choose a different job:\" above.";
}

std::string several_text(std::string_view shown_folder) {
  return std::string(shown_folder) +
         " holds more than one thing Kestry can use. Open it in your file manager and pick the one "
         "you want.";
}

std::string not_recognised_text(std::string_view shown_folder) {
  return "Kestry does not recognise " + std::string(shown_folder) +
         ". It looks for a folder with Camera1, Camera2 and Scanner1 (photos), or metadata.xml and "
         "OBJ (mesh). Open the folder in your file manager and pick the one that looks like a card "
         "below.";
}

std::string not_there_text(std::string_view shown_folder) {
  return "That folder is not there: " + std::string(shown_folder) +
         ". Was the drive or network share disconnected?";
}

std::string denied_text(std::string_view shown_folder) {
  return "The system would not let Kestry read " + std::string(shown_folder) +
         ". Check the folder's permissions - on a network share, that you are still signed in to "
         "it.";
}

// Ortho and Combine both work from a mesh, so one wording serves the two. A mesh folder found
// during Prep reads "This looks like a mesh folder (metadata.xml and OBJ), not a photo export."
std::string switch_offer_line(FolderKind found, Job current) {
  return "This looks like " + std::string(folder_kind_text(found)) + ", not " +
         (current == Job::Prep ? "a photo export" : "a mesh folder") + ".";
}

std::string switch_offer_button(FolderKind found) {
  // The cast relies on FolderKind having the same numbers as the jobs; renumbering one alone would
  // offer the wrong job here and in candidate_line.
  return "Switch to " + std::string(job_title(static_cast<Job>(found)));
}

std::string also_found_line(const std::filesystem::path& mesh_folder) {
  return "This export also has a mesh in " + last_component_text(mesh_folder) + ".";
}

std::string also_found_button(const std::filesystem::path& mesh_folder) {
  return "Make an orthomosaic from " + last_component_text(mesh_folder);
}

std::string candidate_line(const std::filesystem::path& folder, FolderKind kind) {
  return last_component_text(folder) + "  -  " + std::string(job_title(static_cast<Job>(kind)));
}

// Keeps the first two sentences, where a sentence ends at a full stop followed by a space. In "A.
// B. C." the stops at 1 and 4 move `from` to 3 and then 6, and the first 6 characters trimmed give
// "A. B.".
std::string refusal_summary(std::string_view refusal) {
  std::size_t from = 0;
  for (int sentence = 0; sentence < 2; ++sentence) {
    const std::size_t stop = refusal.find(". ", from);
    // Fewer than two such stops means there is nothing to cut. A full stop inside a name like
    // metadata.xml has no space after it and does not count.
    if (stop == std::string_view::npos) return std::string(trim_white_space(refusal));
    from = stop + 2;
  }
  return std::string(trim_white_space(refusal.substr(0, from)));
}

// Names are compared exactly, case included. An unknown one is returned as it came, as a view of
// the caller's own text, which must therefore outlive the result.
std::string_view target_display_name(std::string_view name) {
  for (const auto& [option, shown] : TARGET_NAMES) {
    if (option == name) return shown;
  }
  return name;
}

}  // namespace kestry
