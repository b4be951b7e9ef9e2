#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace mesh_ortho {

// Reading a mesh export and its tiles. Each variant owns copies of the paths it names.
struct MeshReadError {
  struct Read {
    std::filesystem::path path;
    std::string error;  // the I/O error's own text
  };
  struct NoMetadata {
    std::filesystem::path dir;
  };
  // --input names no folder: nothing is there, or a file.
  struct NotAFolder {
    std::filesystem::path dir;
    bool is_file = false;
  };
  struct BadOrigin {
    std::filesystem::path metadata;
  };
  struct NoTiles {
    std::filesystem::path dir;
  };
  struct Obj {
    std::filesystem::path path;
    std::uint64_t line = 0;
    std::string message;
  };
  std::variant<Read, NoMetadata, BadOrigin, NoTiles, Obj, NotAFolder> value;
};

// The text of a file that is not UTF-8.
inline constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

[[nodiscard]] std::string to_text(const MeshReadError& error);

}  // namespace mesh_ortho
