#include "project/input_digest.h"

#include "base/sha256.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"

namespace kestry {

Result<void> record_input_file(FilesRead& files_read, const std::filesystem::path& path) {
  if (files_read.contains(path)) return {};
  auto digest = sha256_file(path);
  if (!digest) return std::unexpected(project_errors::io(path, digest.error()));
  files_read.emplace(path, digest_hex(*digest));
  return {};
}

std::string compute_input_digest(const FilesRead& files_read) {
  Sha256 hasher;
  for (const auto& [path, hex] : files_read) {
    if (has_extension(path, "jpg") || has_extension(path, "jpeg")) continue;
    hasher.update(decode_utf8_lossy(path.native()));
    hasher.update(std::string_view("\t"));
    hasher.update(hex);
    hasher.update(std::string_view("\n"));
  }
  return digest_hex(hasher.finish());
}

}  // namespace kestry
