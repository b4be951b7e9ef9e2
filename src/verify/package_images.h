#pragma once

// What the image checks read of a package besides the photos' tags: the published digest
// lists, a second APPn stripper that shares no code with the segment walker, and the
// pixel-stream digest check built on both.

#include "emit/carrier_check.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "tag/jpeg_segments.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Image name as published to its digest in lower case, by name in byte order.
using Sha256Sums = std::map<std::string, std::string, std::less<>>;

// folder/name read as a SHA256SUMS list: a line whose first token is 64 bytes long and which
// has a second token maps that token, less leading '*', to the first; a later line for a name
// wins. A path that is not a regular file (missing, a folder, a link) gives an empty map; a
// file that cannot be read gives its Io error.
[[nodiscard]] Result<Sha256Sums> read_sha256sums(const std::filesystem::path& folder,
                                                 std::string_view name);

// "{name}: {list} publishes {published} where the file hashes to {computed}", and what the user
// can do about a photo changed since the run wrote it. `list` is "the manifest" or the name of
// a SHA256SUMS file. `copy_again`: the package may lie elsewhere than where the run wrote it,
// which may still hold the photo as the run wrote it; false for one that lies there.
[[nodiscard]] std::string photo_digest_text(std::string_view name,
                                            std::string_view list,
                                            std::string_view published,
                                            std::string_view computed,
                                            bool copy_again = true);

// SOI followed by everything from the end of the leading run of APP0-APP15 segments, walked
// with nothing but the segment lengths and the fill bytes (0xFF) a marker may stand behind;
// input that does not begin with SOI comes back whole.
[[nodiscard]] std::vector<std::uint8_t> strip_leading_appn_run(ByteSpan bytes);
// The length of strip_leading_appn_run's result, and whether two results are equal, without
// copying the bytes.
[[nodiscard]] std::size_t stripped_run_size(ByteSpan bytes);
[[nodiscard]] bool same_after_appn_run(ByteSpan a, ByteSpan b);

// The pixel stream of `bytes` (the walker's APPn-stripped bytes) against the record's
// stripped_sha256, and the second stripper against the first; findings go into `check` as
// push_failure keeps them. `subject` is "the package image" or "the export image".
// Returns the pixel stream when it hashes to the recorded digest. `proven` is such a stream
// returned before: bytes equal to it hash to the same digest, so they are compared, not hashed.
// `way_on`, when given, ends the failure of a stream that differs.
std::optional<ByteSpan> check_pixel_stream_digest(CarrierCheck& check,
                                                  std::string_view name,
                                                  std::string_view subject,
                                                  ByteSpan bytes,
                                                  const ImageRecord& record,
                                                  std::optional<ByteSpan> proven = std::nullopt,
                                                  std::string_view way_on = {});

}  // namespace kestry
