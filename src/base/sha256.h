#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kestry {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256 (FIPS 180-4) over OpenSSL's EVP interface, which picks the hardware
// instructions where the processor has them. Feed bytes with update(), then take the digest
// once with finish(); the hasher is then ready for a new message.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);

// The digests of two messages taken side by side: with the processor's SHA instructions the
// rounds of one run while those of the other are still in flight, in about two thirds of the
// time of one message after the other. Without them, one after the other.
[[nodiscard]] std::array<Sha256Digest, 2> sha256_pair(std::span<const std::uint8_t> first,
                                                      std::span<const std::uint8_t> second);

// The 32 bytes in order, each as two lower-case hexadecimal digits: 64 characters.
[[nodiscard]] std::string digest_hex(const Sha256Digest& digest);

// Whether two hexadecimal digest texts name the same digest: a manifest may record its digests
// in either case of the digits.
[[nodiscard]] bool same_hex_digest(std::string_view a, std::string_view b);

// digest_hex(sha256(bytes)).
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The block sha256_file reads a file in: the bytes a worker hashing a file holds.
inline constexpr std::size_t SHA256_FILE_BLOCK_BYTES = std::size_t{1} << 20;

// Hashes a file in blocks of SHA256_FILE_BLOCK_BYTES through one buffer per thread, so files of
// any size hash in constant memory. Interrupted reads are repeated; any other failure to open or
// read is returned.
[[nodiscard]] std::expected<Sha256Digest, std::error_code> sha256_file(
    const std::filesystem::path& path);

}  // namespace kestry
