#include "runner/refusals.h"

#include "base/overload.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "run/lock_readiness.h"
#include "verify/package_written.h"

#include <system_error>
#include <variant>

namespace kestry {
namespace {

// A character that continues a file name: a path found in a text ends only where the next
// character is none of these.
bool continues_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the text names the folder or something in it: the folder's path stands there whole,
// not as the start of a longer name (".../Site12_kestry" names no ".../Site12"). A full stop
// after the path ends it when the text or a word ends there.
bool names_folder(std::string_view text, std::string_view folder) {
  if (folder.empty()) return false;
  for (std::size_t at = text.find(folder); at != std::string_view::npos;
       at = text.find(folder, at + 1)) {
    const std::size_t end = at + folder.size();
    if (at > 0 && (continues_name(text[at - 1]) || text[at - 1] == '/')) continue;
    if (end == text.size() || text[end] == '/' || !continues_name(text[end])) return true;
    if (text[end] == '.' && (end + 1 == text.size() || text[end + 1] == ' ')) return true;
  }
  return false;
}

bool writing_refused(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

}  // namespace

std::optional<RunRefusal> prep_refusal(const ToolError& error,
                                       const std::filesystem::path& export_dir) {
  using Found = std::optional<RunRefusal>;
  return std::visit(
      Overload{
          [&](const ToolError::Refused& e) -> Found {
            // The export's own refusals name the file or folder of the export they refuse; the
            // others (an option, the folder out, a user's files in images/, what the
            // coordinates allow) say themselves what to put right.
            if (e.message.starts_with(RAW_OPTION_START)) return RunRefusal::RawCapture;
            if (e.message.starts_with("--") || export_dir.empty()) return RunRefusal::Stated;
            // A compressed cloud is put right by decompressing it, as the text says; the
            // export's way on, exporting the capture again, would bring the same cloud back.
            if (e.message.find(COMPRESSED_CLOUD_TEXT) != std::string::npos) {
              return RunRefusal::Stated;
            }
            for (const std::filesystem::path& exp : {export_dir, resolve_path(export_dir)}) {
              if (names_folder(e.message, display_path(exp))) {
                return RunRefusal::ExportFiles;
              }
            }
            return RunRefusal::Stated;
          },
          [](const ToolError::Parse&) -> Found { return RunRefusal::ExportFiles; },
          [](const ToolError::UnitMismatch&) -> Found { return RunRefusal::ExportFiles; },
          [&](const ToolError::Io& e) -> Found {
            // Out of room, the same run fails the same way, wherever the file was.
            if (is_disk_full(e.error)) return RunRefusal::DiskFull;
            // A file the run reads from the export, not one it writes into the folder out.
            if (export_dir.empty() ||
                !path_starts_with(resolve_path(e.path), resolve_path(export_dir))) {
              // Refused by the system, the same run fails the same way until the folder may be
              // written or another is chosen.
              return writing_refused(e.error) ? std::optional(RunRefusal::OutNotWritable)
                                              : std::nullopt;
            }
            return RunRefusal::ExportFiles;
          },
          [](const auto&) -> Found { return std::nullopt; },
      },
      error.value);
}

std::optional<RunRefusal> recheck_refusal(const ToolError& error) {
  using Found = std::optional<RunRefusal>;
  return std::visit(
      Overload{
          [](const ToolError::Io&) -> Found { return RunRefusal::PackageFiles; },
          [](const ToolError::Json&) -> Found { return RunRefusal::PackageFiles; },
          [](const ToolError::Parse&) -> Found { return RunRefusal::PackageFiles; },
          [](const ToolError::Refused& e) -> Found {
            // A folder a run or another process holds is no fault of the package's: the text
            // says to wait for it.
            return e.message.find(PACKAGE_BEING_WRITTEN) != std::string::npos ||
                           e.message.find(PACKAGE_LOCKED) != std::string::npos
                       ? RunRefusal::Stated
                       : RunRefusal::PackageFiles;
          },
          [](const ToolError::VerificationFailed&) -> Found { return RunRefusal::PackageFiles; },
          [](const auto&) -> Found { return std::nullopt; },
      },
      error.value);
}

std::optional<RunRefusal> ground_refusal(const mesh_georef::GeorefError& error) {
  using mesh_georef::ExportError;
  using mesh_georef::GeorefError;
  using Found = std::optional<RunRefusal>;
  return std::visit(
      Overload{
          [](const GeorefError::Export& e) -> Found {
            // The raw GNSS log is looked for where the user pointed, not in the export.
            return std::holds_alternative<ExportError::NoGnssLog>(e.error.value)
                       ? RunRefusal::Stated
                       : RunRefusal::MeshFiles;
          },
          [](const GeorefError::Crd&) -> Found { return RunRefusal::CrdFile; },
          [](const GeorefError::NoCrd&) -> Found { return RunRefusal::CrdFile; },
          [](const GeorefError::Zone&) -> Found { return RunRefusal::Stated; },
          [](const GeorefError::Geodesy&) -> Found { return std::nullopt; },
          [](const GeorefError::ExportHasCrs&) -> Found { return RunRefusal::Stated; },
          [](const GeorefError::NoPosI&) -> Found { return RunRefusal::MeshFiles; },
          [](const GeorefError::PosIRead&) -> Found { return RunRefusal::MeshFiles; },
          [](const GeorefError::GnssRead&) -> Found { return RunRefusal::Stated; },
          [](const GeorefError::TooFewEpochs&) -> Found { return RunRefusal::Stated; },
          [](const GeorefError::NoExtent&) -> Found { return std::nullopt; },
      },
      error.value);
}

std::optional<RunRefusal> ortho_refusal(const mesh_ortho::OrthoError& error) {
  using mesh_ortho::OrthoError;
  using Found = std::optional<RunRefusal>;
  return std::visit(
      Overload{
          [](const mesh_ortho::MeshReadError&) -> Found { return RunRefusal::MeshFiles; },
          [](const mesh_ortho::AtlasError&) -> Found { return RunRefusal::MeshFiles; },
          [](const mesh_ortho::GridError&) -> Found { return RunRefusal::OrthoGrid; },
          [](const mesh_ortho::WriteError&) -> Found { return std::nullopt; },
          [](const OrthoError::NoVertices&) -> Found { return RunRefusal::MeshFiles; },
          [](const OrthoError::Stopped&) -> Found { return std::nullopt; },
          [](const OrthoError::Refusal&) -> Found { return RunRefusal::Stated; },
      },
      error.value);
}

std::optional<RunRefusal> merge_refusal(const objmerge::MergeError& error) {
  using objmerge::DeliveryError;
  using objmerge::MergeError;
  using Found = std::optional<RunRefusal>;
  return std::visit(
      Overload{
          [](const MergeError::Io&) -> Found { return std::nullopt; },
          [](const MergeError::Delivery& e) -> Found {
            return std::visit(Overload{
                                  [](const DeliveryError::Io&) -> Found { return std::nullopt; },
                                  [](const DeliveryError::NoOriginToApply&) -> Found {
                                    return RunRefusal::Stated;
                                  },
                                  [](const auto&) -> Found { return RunRefusal::TileFiles; },
                              },
                              e.error.value);
          },
          [](const MergeError::NoTiles&) -> Found { return RunRefusal::TileFolder; },
          [](const MergeError::OneTile&) -> Found { return RunRefusal::TileFolder; },
          [](const MergeError::OsgbCopy&) -> Found { return RunRefusal::TileFolder; },
          [](const MergeError::InsideExport&) -> Found { return RunRefusal::FolderOut; },
          [](const MergeError::Unsupported&) -> Found { return RunRefusal::TileFiles; },
          [](const MergeError::Parse&) -> Found { return RunRefusal::TileFiles; },
          [](const MergeError::MaterialClash&) -> Found { return RunRefusal::TileFiles; },
          [](const MergeError::TextureClash&) -> Found { return RunRefusal::TileFiles; },
          [](const MergeError::ReadBack&) -> Found { return std::nullopt; },
          [](const MergeError::Stopped&) -> Found { return std::nullopt; },
          [](const MergeError::Message&) -> Found { return RunRefusal::Stated; },
      },
      error.value);
}

}  // namespace kestry
