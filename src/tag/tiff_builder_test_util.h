/*
 * Turns lists of entries into a TIFF stream in two passes. The first measures each IFD with its
 * out-of-line data and fixes its offset; the second writes the bytes, so a pointer entry can name
 * an IFD that comes later. Both passes encode values through the same lambda and must agree on
 * padding, or the offsets would miss their targets.
 */
#pragma once

// Builds small TIFF streams in either byte order for reader tests, independently of the
// EXIF writer.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestry::test {

// An entry's value comes from `points_to` if set, otherwise from `raw` or `elements`. The count is
// written as given and is not checked against the value, so a test can make the two disagree.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint64_t> elements;   // numbers, each written in the type's width
  std::optional<std::size_t> points_to;  // LONG pointer to IFD number k of the stream
  std::string raw;                       // for types 1, 2, 7: the bytes as they are
};

inline TiffEntry ascii(std::uint16_t tag, std::string text) {
  // The count includes the closing NUL: "abc" has count 4 and still fits inside the entry.
  TiffEntry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}, {}, text};
  e.raw.push_back('\0');
  return e;
}
inline TiffEntry undefined(std::uint16_t tag, std::string bytes) {
  return TiffEntry{tag, 7, static_cast<std::uint32_t>(bytes.size()), {}, {}, std::move(bytes)};
}
inline TiffEntry numbers(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> v) {
  // Types 5 and 10 are rationals and take two numbers per value, so four numbers give count 2.
  const auto n = static_cast<std::uint32_t>((type == 5 || type == 10) ? v.size() / 2 : v.size());
  return TiffEntry{tag, type, n, std::move(v), {}, {}};
}
inline TiffEntry rationals(std::uint16_t tag, std::vector<std::uint64_t> v) {
  return numbers(tag, 5, std::move(v));
}
inline TiffEntry pointer(std::uint16_t tag, std::size_t ifd) {
  // The zero is a placeholder four bytes wide, so the measuring pass adds no out-of-line data for
  // it.
  return TiffEntry{tag, 4, 1, {0}, ifd, {}};
}

// Elements are written as integers, so values of the floating types 11 and 12 are given as their
// bit patterns.
inline int width_of(std::uint16_t type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 5:
    case 10:
      return 4;  // rationals: per half
    case 12:
      return 8;
    default:
      return 1;
  }
}

// 0x012C in width 2 becomes 01 2C in big-endian order and 2C 01 in little-endian. Bits above the
// width are dropped.
inline void put(std::string& out, std::uint64_t v, int width, bool big_endian) {
  for (int k = 0; k < width; ++k) {
    const int shift = big_endian ? 8 * (width - 1 - k) : 8 * k;
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// IFDs laid out one after another from offset 8; IFD 0 is IFD0.
inline std::string build_tiff(bool big_endian, const std::vector<std::vector<TiffEntry>>& ifds) {
  auto encoded = [&](const TiffEntry& e) {
    if (!e.raw.empty() || e.type == 1 || e.type == 2 || e.type == 7) {
      if (e.elements.empty()) return e.raw;
    }
    std::string bytes;
    for (std::uint64_t v : e.elements) put(bytes, v, width_of(e.type), big_endian);
    return bytes;
  };
  std::vector<std::size_t> offsets;
  std::size_t at = 8;
  for (const auto& ifd : ifds) {
    offsets.push_back(at);
    std::size_t data = 0;
    for (const auto& e : ifd) {
      const std::size_t size = encoded(e).size();
      if (size > 4) data += size + (size % 2);
    }
    // An IFD takes 2 bytes for its entry count, 12 per entry and 4 for the next-IFD offset. With
    // one entry and 8 bytes of data, the IFD at 8 is followed by the next at 34.
    at += 6 + 12 * ifd.size() + data;
  }
  std::string out = big_endian ? "MM" : "II";
  put(out, 42, 2, big_endian);
  put(out, 8, 4, big_endian);
  for (std::size_t k = 0; k < ifds.size(); ++k) {
    const auto& ifd = ifds[k];
    std::string data;
    const std::size_t data_at = offsets[k] + 6 + 12 * ifd.size();
    put(out, ifd.size(), 2, big_endian);
    for (const auto& e : ifd) {
      put(out, e.tag, 2, big_endian);
      put(out, e.type, 2, big_endian);
      put(out, e.count, 4, big_endian);
      if (e.points_to) {
        // The index must be below the number of IFDs; it is not checked.
        put(out, offsets[*e.points_to], 4, big_endian);
        continue;
      }
      std::string value = encoded(e);
      if (value.size() <= 4) {
        // Short values sit at the front of the field in both byte orders, with zeros behind them.
        value.resize(4, '\0');
        out += value;
      } else {
        put(out, data_at + data.size(), 4, big_endian);
        data += value;
        if (data.size() % 2 != 0) data.push_back('\0');
      }
    }
    // The next-IFD offset is zero, so the IFDs are not chained: those after the first are reached
    // through pointer entries.
    put(out, 0, 4, big_endian);
    out += data;
  }
  return out;
}

}  // namespace kestry::test
