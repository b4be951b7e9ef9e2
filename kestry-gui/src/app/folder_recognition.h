#pragma once

// What a folder the user picked, dropped or typed holds, told from its listing alone: a
// CoPre2 photo export (Camera1, Camera2, Scanner1), a mesh export's Model folder (metadata.xml
// beside OBJ), or a folder of mesh tiles. People often pick one level too high, so an
// unrecognised folder has its sub-folders tried, one level down. Everything here only reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestry {

// The same numbers as the jobs they serve: Prep, Ortho, Combine.
enum class FolderKind : std::uint8_t { PhotoExport = 0, MeshFolder = 1, MeshTiles = 2 };

// One folder's entries; every name lower-cased (ASCII), invalid sequences replaced.
struct FolderListing {
  std::vector<std::filesystem::path> subfolders;    // full paths, in path order
  std::vector<std::filesystem::path> tile_folders;  // the subfolders named "tile_...", in order
  std::set<std::string> folder_names;
  std::set<std::string> file_names;
};

enum class ListingFailure : std::uint8_t { Denied, Other };

// A link counts as a folder when its target is one, and as a file when its target cannot be
// read.
[[nodiscard]] std::expected<FolderListing, ListingFailure> inspect_folder(
    const std::filesystem::path& folder);

enum class Recognised : std::uint8_t {
  PhotoExport = 0,
  MeshFolder = 1,
  MeshTiles = 2,
  Both = 3,
  NothingHere = 4,
};

[[nodiscard]] Recognised folder_kind_of(const FolderListing& listing);

// What a recognised folder holds; fields that do not apply to its kind stay empty.
struct FolderContents {
  std::optional<std::uint64_t> photos;       // PhotoExport: JPEGs in Camera1 and Camera2
  std::optional<std::uint64_t> lidar_files;  // PhotoExport: LAS and LAZ files in Scanner1
  std::optional<std::uint64_t> tiles;        // MeshFolder, MeshTiles
  // PhotoExport: the Model and Model(n) mesh exports inside, newest (highest n) first.
  std::vector<std::filesystem::path> mesh_folders;
  // MeshTiles: why the merger refuses it. PhotoExport, once the Prep screen's folder check has
  // looked: why a package run refuses it before it writes, said after its photo count.
  std::optional<std::string> refusal;
  std::optional<std::filesystem::path> suggested_folder;  // MeshTiles: the OBJ copy to use instead

  friend bool operator==(const FolderContents&, const FolderContents&) = default;
};

[[nodiscard]] FolderContents scan_export_folder(FolderKind kind,
                                                const std::filesystem::path& folder,
                                                const FolderListing& listing);

struct FolderVerdict {
  struct FoundHere {
    FolderKind kind;
    FolderContents contents;
    friend bool operator==(const FoundHere&, const FoundHere&) = default;
  };
  struct Both {
    friend bool operator==(const Both&, const Both&) = default;
  };
  struct FoundInside {
    std::filesystem::path folder;
    FolderKind kind;
    FolderContents contents;
    friend bool operator==(const FoundInside&, const FoundInside&) = default;
  };
  struct Candidate {
    std::filesystem::path folder;
    FolderKind kind;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };
  struct Several {
    std::vector<Candidate> candidates;  // in path order
    friend bool operator==(const Several&, const Several&) = default;
  };
  struct NothingInside {
    friend bool operator==(const NothingInside&, const NothingInside&) = default;
  };
  struct NotThere {
    friend bool operator==(const NotThere&, const NotThere&) = default;
  };
  struct Denied {
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  std::variant<FoundHere, Both, FoundInside, Several, NothingInside, NotThere, Denied> value;

  friend bool operator==(const FolderVerdict&, const FolderVerdict&) = default;
};

// Recognises the folder itself, else the first 64 of its sub-folders in path order.
[[nodiscard]] FolderVerdict classify_folder(const std::filesystem::path& folder);

// The entries of `folder` whose extension is `a` or `b` (ASCII case ignored), whatever their
// type; 0 when the folder cannot be listed.
[[nodiscard]] std::uint64_t count_files_with_extension(const std::filesystem::path& folder,
                                                       std::string_view a,
                                                       std::string_view b);

// Whether an entry of one of the first eight folders has the extension (ASCII case ignored).
[[nodiscard]] bool any_file_with_extension(std::span<const std::filesystem::path> folders,
                                           std::string_view extension);

// "model" gives 0, "model(7)" and "model(+7)" give 7; any other name gives none.
[[nodiscard]] std::optional<std::uint32_t> model_folder_number(std::string_view lower_name);

}  // namespace kestry
