#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace mesh_georef {

// Containers nest at most this deep; a file asking for more is refused before the stack is.
inline constexpr std::size_t CRD_MAX_DEPTH = 256;

// Why a .crd could not be read. Offsets are bytes from the start of the file.
struct CrdError {
  struct Magic {
    std::array<std::uint8_t, 4> found{};
  };
  struct Truncated {
    std::uint64_t at = 0;
    std::uint64_t want = 0;
  };
  struct UnknownTag {
    std::uint64_t at = 0;
    std::uint8_t tag = 0;
  };
  struct ExpectedKey {
    std::uint64_t at = 0;
    std::uint8_t tag = 0;
  };
  struct NotUtf8 {
    std::uint64_t at = 0;
  };
  struct Missing {
    std::string_view name;  // a key or key path
  };
  struct TooDeep {
    std::uint64_t at = 0;  // the marker of the container one level too deep
  };
  struct Io {
    std::filesystem::path path;
    std::error_code error;
  };
  std::variant<Magic, Truncated, UnknownTag, ExpectedKey, NotUtf8, Missing, TooDeep, Io> value;
};

[[nodiscard]] std::string to_text(const CrdError& error);

// One value of the file's tagged tree.
struct CrdValue {
  using Object = std::map<std::string, CrdValue>;  // byte-wise key order
  using Array = std::vector<CrdValue>;
  struct Int32 {
    std::int32_t value = 0;
  };
  struct Float64 {
    double value = 0.0;
  };
  struct Int16 {
    std::int16_t value = 0;
  };
  struct Char {
    std::uint8_t value = 0;
  };
  std::variant<Object, Array, std::string, Int32, Float64, Int16, Char> value;

  // The value under `key`; null when this is not an object or has no such key.
  [[nodiscard]] const CrdValue* get(std::string_view key) const;
};

// The coordinate system the operator configured, as the .crd stores it. Angles in degrees;
// every other number as stored, in the file's own (unstated) linear unit.
struct CrdSystem {
  std::string crsName;
  std::int32_t usSPCZone = 0;
  std::int32_t projMethod = 0;
  double lat0 = 0.0;
  double lon0 = 0.0;
  double scale = 0.0;
  double east0 = 0.0;
  double north0 = 0.0;
  double stdLat1 = 0.0;
  double stdLat2 = 0.0;
  std::string ellipsoidName;
  double semiMajor = 0.0;
  double invFlattening = 0.0;
  std::string geoidFile;  // empty when the job names none
};

// Parses the value whose marker is at `pos` and moves `pos` past it.
[[nodiscard]] std::expected<CrdValue, CrdError> read_crd_value(std::span<const std::uint8_t> data,
                                                               std::size_t& pos);

// The coordinate system of a .crd file's bytes.
[[nodiscard]] std::expected<CrdSystem, CrdError> parse_crd(std::span<const std::uint8_t> data);

// Reads the file whole and parses it.
[[nodiscard]] std::expected<CrdSystem, CrdError> read_crd(const std::filesystem::path& path);

}  // namespace mesh_georef
