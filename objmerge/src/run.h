#pragma once

#include "args.h"
#include "base/engine_sink.h"
#include "merge_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace objmerge {

struct MergeSummary {
  std::filesystem::path obj_path;
  std::uint64_t tiles = 0;
  std::uint64_t vertices = 0;
  std::uint64_t texture_coordinates = 0;
  std::uint64_t normals = 0;
  std::uint64_t faces = 0;
  std::uint64_t materials = 0;
  std::uint64_t atlases = 0;
  std::uint64_t obj_bytes_in = 0;
  std::uint64_t obj_bytes_out = 0;
  std::uint64_t atlas_bytes = 0;
  std::uint64_t decoded_atlas_bytes = 0;
  std::uint64_t atlases_not_measured = 0;
};

// Owns a .part file until it is renamed into place; a guard dropped while still armed
// deletes its file.
class PartFileGuard {
 public:
  explicit PartFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  PartFileGuard(const PartFileGuard&) = delete;
  PartFileGuard& operator=(const PartFileGuard&) = delete;
  ~PartFileGuard();
  const std::filesystem::path& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// The whole merge: tiles, materials, atlases, georef files, the merged OBJ and MTL.
[[nodiscard]] Result<MergeSummary> run_merge(const MergeArgs& args, kestry::EngineSink& sink);

[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& p);
// Renames the guard's file onto `final_path`, replacing a file there; disarms the guard only
// when the rename succeeded.
[[nodiscard]] Result<void> rename_into_place(PartFileGuard& guard,
                                             const std::filesystem::path& final_path);
[[nodiscard]] Result<std::uint64_t> file_len(const std::filesystem::path& p);
// Height x width x components of a JPEG, read from its frame header; nothing for anything else.
[[nodiscard]] std::optional<std::uint64_t> measure_jpeg_atlas(const std::filesystem::path& p);
void log_merge_summary(const MergeSummary& summary, kestry::EngineSink& sink);
// The absolute path with links resolved through its deepest existing ancestor, for the
// inside-the-export test.
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& p);
// The merged files' stem: --name, else the output folder's name; refused when unusable.
[[nodiscard]] Result<std::string> merged_stem(const MergeArgs& args);
// The folder the output must stay out of: the Model folder above OBJ/Data, else model_dir.
[[nodiscard]] std::filesystem::path export_root(const std::filesystem::path& tile_folder,
                                                const std::filesystem::path& model_dir);

}  // namespace objmerge
