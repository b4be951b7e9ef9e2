/*
 * Reads published photo digests and checks that a JPEG's bytes behind its leading APPn segments
 * are those the manifest recorded. Metadata sits in those segments, so it may differ while the
 * rest must not. Two strippers find the end of the run: leading_appn_run_end supplies the bytes to
 * hash, and simple_strip, which also serves the plain strip and compare functions, cross-checks
 * its size.
 */
#include "verify/package_images.h"

#include "base/sha256.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {

namespace {

// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr std::size_t DIGEST_HEX_LENGTH = 64;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// strip_leading_appn_run's result as a view: whether it starts with the SOI it keeps, and the
// bytes after that (the whole input when there is no SOI).
struct SimpleStrip {
  bool soi = false;
  ByteSpan rest;
};

// A marker may stand behind any number of 0xFF fill bytes, which a decoder skips: fill before
// an application segment belongs to the run, fill before the first other marker to the rest.
SimpleStrip simple_strip(ByteSpan b) {
  // Without an SOI the whole input is returned untouched, so callers must look at `soi` before
  // counting or writing its two bytes.
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return {false, b};
  std::size_t p = 2;
  for (;;) {
    std::size_t marker = p;
    while (marker + 1 < b.size() && b[marker] == 0xFF && b[marker + 1] == 0xFF) ++marker;
    if (marker + 4 > b.size()) break;
    if (b[marker] != 0xFF || (b[marker + 1] & 0xF0) != 0xE0) break;
    // The big-endian length counts its own two bytes but not the marker. For FF D8 FF E1 00 04 and
    // two payload bytes, marker is 2 and length 4, so the next segment starts at 8. A length under
    // 2 or one past the end stops the walk with that segment, fill included, left in the rest.
    const std::size_t length = (std::size_t{b[marker + 2]} << 8) | b[marker + 3];
    if (length < 2 || marker + 2 + length > b.size()) break;
    p = marker + 2 + length;
  }
  return {true, b.subspan(p)};
}

}  // namespace

Result<Sha256Sums> read_sha256sums(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path path = folder / name;
  std::error_code ec;
  // symlink_status does not follow links, so a linked list counts as absent, like a missing one:
  // the result is empty, not an error.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return Sha256Sums{};
  }
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  Sha256Sums sums;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> tokens = split_white_space(line);
    // Lines that are no digest entry are skipped instead of failing the list.
    if (tokens.size() < 2 || tokens[0].size() != DIGEST_HEX_LENGTH) continue;
    std::string_view file = tokens[1];
    while (file.starts_with('*')) file.remove_prefix(1);
    // A name listed twice keeps its last digest. Lower case lets digests be compared as plain
    // text.
    sums.insert_or_assign(std::string(file), ascii_lower(tokens[0]));
  }
  return sums;
}

// Only words the failure; the caller has already compared the digests and decides whether a fresh
// copy can help.
std::string photo_digest_text(std::string_view name,
                              std::string_view list,
                              std::string_view published,
                              std::string_view computed,
                              bool copy_again) {
  return fmt::format(
      "{}: {} publishes {} where the file hashes to {}: the photo has been changed since the run "
      "wrote it (its tags edited, the file saved again, or damaged in a copy), so it is not the "
      "photo this package vouches for{}",
      name,
      list,
      published,
      computed,
      copy_again ? ". Copy the package again from where the run wrote it" : "");
}

std::vector<std::uint8_t> strip_leading_appn_run(ByteSpan b) {
  const SimpleStrip s = simple_strip(b);
  const std::size_t soi = s.soi ? 2 : 0;
  std::vector<std::uint8_t> out(soi + s.rest.size());
  if (s.soi) out[0] = 0xFF, out[1] = 0xD8;
  std::copy(s.rest.begin(), s.rest.end(), out.begin() + static_cast<std::ptrdiff_t>(soi));
  return out;
}

// Equals the size of strip_leading_appn_run's result, without building it.
std::size_t stripped_run_size(ByteSpan bytes) {
  const SimpleStrip s = simple_strip(bytes);
  return (s.soi ? 2 : 0) + s.rest.size();
}

bool same_after_appn_run(ByteSpan a, ByteSpan b) {
  const SimpleStrip x = simple_strip(a);
  const SimpleStrip y = simple_strip(b);
  // `soi` is compared too, since a file that lacks the SOI could otherwise equal the rest of one
  // that has it.
  return x.soi == y.soi && std::ranges::equal(x.rest, y.rest);
}

// `proven` must be bytes already known to hash to the record's stripped_sha256. The span returned
// is a view into `bytes`, valid only as long as they are.
std::optional<ByteSpan> check_pixel_stream_digest(CarrierCheck& check,
                                                  std::string_view name,
                                                  std::string_view subject,
                                                  ByteSpan bytes,
                                                  const ImageRecord& record,
                                                  std::optional<ByteSpan> proven,
                                                  std::string_view way_on) {
  // Only where the leading run ends matters: the stripped bytes are the tail of the file.
  auto run_end = leading_appn_run_end(bytes);
  if (!run_end) {
    push_failure(check,
                 fmt::format("{}: {} could not be walked as a JPEG, so its pixel stream could not "
                             "be isolated",
                             name,
                             subject));
    return std::nullopt;
  }
  const ByteSpan stripped = bytes.subspan(*run_end);
  const bool as_proven = proven && same_bytes(stripped, *proven);
  // Bytes equal to the proven ones must have the recorded digest, so hashing them again is spared.
  const std::string digest = as_proven ? record.stripped_sha256 : sha256_hex(stripped);
  if (digest != record.stripped_sha256) {
    push_failure(check,
                 fmt::format("{}: {} strips to {} where the manifest recorded {} for the pixel "
                             "stream before this package was written. The entropy-coded scan is "
                             "not the one the device produced{}",
                             name,
                             subject,
                             digest,
                             record.stripped_sha256,
                             way_on.empty() ? std::string() : "; " + std::string(way_on)));
    return std::nullopt;
  }
  const std::size_t second = stripped_run_size(bytes);
  // `stripped` starts behind the run and lacks the SOI that the second count includes. In a file
  // of 1000 bytes whose run ends at 300, stripped holds 700 and second must be 702. A disagreement
  // is recorded as a failure, but the bytes are still returned because their digest matched.
  if (second != stripped.size() + 2) {
    push_failure(check,
                 fmt::format("{}: {}: the two independent APPn strippers disagree about where the "
                             "leading run ends ({} against {})",
                             name,
                             subject,
                             second,
                             stripped.size() + 2));
  }
  return stripped;
}

}  // namespace kestry
