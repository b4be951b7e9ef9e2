/*
 * Small path, text and error helpers shared by the georeferencing code.
 */
#include "georef_files.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace mesh_georef {
namespace {

class TextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "mesh-georef text"; }
  std::string message(int) const override { return "stream did not contain valid UTF-8"; }
};

}  // namespace

std::error_code invalid_utf8_error() {
  // Static because an error_code keeps only a pointer to its category, and categories are compared
  // by address.
  static const TextCategory category;
  // Any value but 0 would do; 0 would make the error_code test as success.
  return {1, category};
}

std::filesystem::path path_under(const std::filesystem::path& path,
                                 const std::filesystem::path& base) {
  if (!base.empty() && kestry::path_starts_with(path, base)) {
    return path.lexically_relative(base);
  }
  return path;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    (void)kestry::next_code_point(text, pos);
    ++count;
  }
  std::string out(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  // If the path cannot be made absolute, the parent is taken from dir as given.
  if (ec) absolute = dir;
  return kestry::lexical_parent(absolute.lexically_normal());
}

}  // namespace mesh_georef
