#pragma once

// The job screen's fixed texts and the sentences it builds about a folder: what it is, what a
// job will do with it, and what to pick instead.

#include "app/folder_recognition.h"
#include "app/job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

[[nodiscard]] std::string_view folder_in_description(Job job);
[[nodiscard]] std::string_view folder_in_hint(Job job);
[[nodiscard]] std::string_view folder_picker_title(Job job);
[[nodiscard]] std::string_view nothing_recognised_text(Job job);
[[nodiscard]] std::string_view folder_out_description(Job job);
// The line under "2. Folder out": the job's folder-out description while the folder out is the
// form's own proposal and nothing is there yet (`proposed_new`), which is when it is true; else
// what the folder is for, which holds whatever folder it is.
[[nodiscard]] std::string_view folder_out_caption(Job job, bool proposed_new);

// "a photo export (Camera1, Camera2, Scanner1)" and the other two.
[[nodiscard]] std::string_view folder_kind_text(FolderKind kind);

// A line of text with its palette slot.
struct ColouredLine {
  std::string text;
  int slot = 7;

  friend bool operator==(const ColouredLine&, const ColouredLine&) = default;
};

// What the Prep form says of an export whose Scanner1 holds no point cloud, after its photos;
// and the reason Start waits on it.
inline constexpr std::string_view NO_CLOUD_TEXT =
    "no point cloud in Scanner1. Kestry proves the cameras' attitude against the cloud's "
    "colours, so no package can be made without it: export the colourised point cloud from "
    "CoPre2 into Scanner1, then pick this folder again.";
inline constexpr std::string_view NO_CLOUD_REASON =
    "Start waits on a point cloud in the export's Scanner1 folder: the line under the folder in "
    "says why.";

// The "looks right" line for a folder in that serves the job on show, or the warning when it
// does not quite.
[[nodiscard]] ColouredLine found_here_line(FolderKind kind,
                                           const FolderContents& contents,
                                           const std::filesystem::path& folder_in);

[[nodiscard]] std::string picked_inside_text(const std::filesystem::path& picked,
                                             const std::filesystem::path& inner);
[[nodiscard]] std::string mesh_found_status(std::string_view shown_mesh_folder);
[[nodiscard]] std::string several_text(std::string_view shown_folder);
[[nodiscard]] std::string not_recognised_text(std::string_view shown_folder);
[[nodiscard]] std::string not_there_text(std::string_view shown_folder);
[[nodiscard]] std::string denied_text(std::string_view shown_folder);

// The offers under the verdict line.
[[nodiscard]] std::string switch_offer_line(FolderKind found, Job current);
[[nodiscard]] std::string switch_offer_button(FolderKind found);
[[nodiscard]] std::string also_found_line(const std::filesystem::path& mesh_folder);
[[nodiscard]] std::string also_found_button(const std::filesystem::path& mesh_folder);
[[nodiscard]] std::string candidate_line(const std::filesystem::path& folder, FolderKind kind);

// The in-place refusal up to and including its second sentence, for the line under the photo
// choice; the whole text when it has fewer than two.
[[nodiscard]] std::string refusal_summary(std::string_view refusal);

// "Metashape", "OpenDroneMap", "3D Survey" and the others; an unknown name is shown as it is.
[[nodiscard]] std::string_view target_display_name(std::string_view name);

}  // namespace kestry
