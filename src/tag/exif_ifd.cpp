/*
 * Converts tag values into the numbers and texts EXIF wants and lays them out as a big-endian IFD.
 * A time of day is split into a DayTime, which feeds the DateTime text, the sub-second text and
 * the GPS time stamp. For the block itself, entries must be in tag order before serialize_ifd
 * writes them; ifd_byte_size tells the length in advance. Both take a value's bytes from
 * encode_ifd_value, so the size and the output follow one encoding.
 */
#include "tag/exif_ifd.h"

#include "base/number_text.h"
#include "base/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr double U32_MAX = 4294967295.0;

// Most significant byte first: 258 in 2 bytes gives 01 02. Higher bits are dropped, so a caller
// has to check the range before.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k)
    out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
}

// v in decimal, zero-padded on the left to `width` digits.
std::string padded(std::uint32_t v, std::size_t width) {
  std::string text = format_uint(v);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

Result<IfdValue> exif_ascii_entry(std::string_view name, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // encode_ifd_value ends the text with its own NUL, so one inside would cut the value short for
    // a reader.
    if (b == 0 || b >= 0x80) {
      return std::unexpected(tag_refused(
          fmt::format("EXIF {}: {} is not NUL-free 7-bit ASCII", name, quote_text(text))));
    }
  }
  return IfdValue{IfdAscii{std::string(text)}};
}

Result<Urational> encode_rational(double x, std::string_view name) {
  if (!std::isfinite(x)) {
    const double inf = std::numeric_limits<double>::infinity();
    return std::unexpected(tag_out_of_range(std::string(name), x, -inf, inf));
  }
  const double a = std::fabs(x);
  // 5000.5 m needs 5,000,500,000 millionths, more than 32 bits hold, so it becomes 500,050,000 /
  // 100,000.
  for (std::uint32_t denominator : {1000000u, 100000u, 10000u, 1000u}) {
    const double numerator = std::round(a * denominator);
    if (numerator <= U32_MAX) {
      return Urational{numerator <= 0.0 ? 0u : static_cast<std::uint32_t>(numerator), denominator};
    }
  }
  return std::unexpected(tag_refused(fmt::format(
      "{}: {} m cannot be encoded as an EXIF RATIONAL without a quantum coarser than a millimetre",
      name,
      format_shortest(x))));
}

Result<DayTime> split_seconds_of_day(double x) {
  if (!std::isfinite(x) || x < 0.0 || x >= 86400.0) {
    return std::unexpected(tag_out_of_range("UTC seconds of day", x, 0.0, 86400.0));
  }
  // 45296.5 splits into 12 h (43200 s), 34 min (2040 s) and 56.5 s.
  const double h = std::floor(x / 3600.0);
  const double x1 = x - 3600.0 * h;
  const double m = std::floor(x1 / 60.0);
  return DayTime{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m), x1 - 60.0 * m};
}

Result<void> check_date_stamp(std::string_view d) {
  // Checks the shape, not the calendar: 2025:99:99 passes.
  bool ok = d.size() == 10;
  for (std::size_t i = 0; ok && i < d.size(); ++i) {
    ok = (i == 4 || i == 7) ? d[i] == ':' : (d[i] >= '0' && d[i] <= '9');
  }
  if (!ok) {
    return std::unexpected(
        tag_refused(fmt::format("EXIF: {} is not a YYYY:MM:DD date stamp", quote_text(d))));
  }
  return {};
}

std::string exif_date_time(std::string_view date_stamp, const DayTime& t) {
  const auto s = static_cast<std::uint32_t>(std::min(std::trunc(t.seconds), 59.0));
  return std::string(date_stamp) + " " + padded(t.hours, 2) + ":" + padded(t.minutes, 2) + ":" +
         padded(s, 2);
}

std::string exif_sub_seconds(const DayTime& t) {
  // 59.9999997 s would round to 1000000, seven digits; the cap gives 999999 and so stays in the
  // second that exif_date_time truncated to.
  const double u = std::min(std::round((t.seconds - std::trunc(t.seconds)) * 1e6), 999999.0);
  return padded(static_cast<std::uint32_t>(u), 6);
}

Result<std::vector<Urational>> exif_gps_time_stamp(const DayTime& t) {
  auto seconds = encode_rational(t.seconds, "GPSTimeStamp");
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  // A time of day a few tenths of a microsecond short of the next minute must not round up
  // to a seconds field of 60: keep the largest value below it, as DateTime keeps 59.
  const std::uint64_t limit = 60ull * seconds->second;
  // 59.9999997 s rounds to 60000000 / 1000000 and is set back to 59999999.
  if (seconds->first >= limit) seconds->first = static_cast<std::uint32_t>(limit - 1);
  return std::vector<Urational>{{t.hours, 1}, {t.minutes, 1}, *seconds};
}

std::vector<Urational> degrees_minutes_seconds(double v) {
  const double a = std::fabs(v);
  double d = std::trunc(a);
  const double r = (a - d) * 60.0;
  double m = std::trunc(r);
  double s = std::round((r - m) * 60.0 * 10000000.0);
  // Rounding can fill up a whole minute: 12.999999999999 degrees gives 12, 59 and 600000000, which
  // carries to 13, 0, 0.
  if (s >= 600000000.0) {
    s -= 600000000.0;
    m += 1.0;
  }
  if (m >= 60.0) {
    m -= 60.0;
    d += 1.0;
  }
  return {{static_cast<std::uint32_t>(d), 1},
          {static_cast<std::uint32_t>(m), 1},
          {static_cast<std::uint32_t>(s), 10000000}};
}

// Entries with equal tags keep their order and are not merged; serialize_ifd then refuses them.
void sort_ifd_entries(std::vector<IfdEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) {
    return a.tag < b.tag;
  });
}

std::vector<std::uint8_t> encode_ifd_value(const IfdValue& value) {
  std::vector<std::uint8_t> out;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, IfdByte>) {
          out = v.values;
        } else if constexpr (std::is_same_v<V, IfdUndefined>) {
          out = v.bytes;
        } else if constexpr (std::is_same_v<V, IfdAscii>) {
          out.assign(v.text.begin(), v.text.end());
          out.push_back(0);
        } else if constexpr (std::is_same_v<V, IfdShort>) {
          for (auto x : v.values) put_be(out, x, 2);
        } else if constexpr (std::is_same_v<V, IfdLong>) {
          for (auto x : v.values) put_be(out, x, 4);
        } else {
          for (const auto& [n, d] : v.values) {
            put_be(out, n, 4);
            put_be(out, d, 4);
          }
        }
      },
      value);
  return out;
}

std::uint16_t ifd_type_code(const IfdValue& value) {
  // Indexed by the alternative's place in IfdValue, so the two orders must change together;
  // IfdUndefined at index 5 gives 7.
  static constexpr std::uint16_t CODES[] = {1, 2, 3, 4, 5, 7};
  return CODES[value.index()];
}

// Counts values, not bytes: three rationals count 3 though they take 24 bytes. A text counts the
// NUL that encode_ifd_value appends.
std::uint64_t ifd_count(const IfdValue& value) {
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, IfdAscii>) {
          return v.text.size() + 1;
        } else if constexpr (std::is_same_v<V, IfdUndefined>) {
          return v.bytes.size();
        } else {
          return v.values.size();
        }
      },
      value);
}

std::size_t ifd_byte_size(const std::vector<IfdEntry>& entries) {
  // Two bytes of entry count, four of next-IFD offset, twelve per entry.
  std::size_t size = 6 + 12 * entries.size();
  for (const IfdEntry& e : entries) {
    const std::size_t length = encode_ifd_value(e.value).size();
    // Up to 4 bytes fit in the entry itself. A longer value goes to the data area, padded to an
    // even length: 7 bytes take 8.
    if (length > 4) size += length + (length % 2);
  }
  return size;
}

Result<void> serialize_ifd(std::vector<std::uint8_t>& stream,
                           const std::vector<IfdEntry>& entries) {
  // Value offsets count from the stream's first byte, so the stream must begin with the TIFF
  // header.
  const std::size_t start = stream.size();
  const std::size_t n = entries.size();
  const std::size_t reserved_end = start + ifd_byte_size(entries);
  if (n > 65535) return std::unexpected(tag_refused("EXIF: more than 65,535 IFD entries"));
  put_be(stream, n, 2);
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < n; ++i) {
    const IfdEntry& e = entries[i];
    // TIFF wants ascending tags, and equal ones are refused too. A failure here leaves a partial
    // block in the stream.
    if (i > 0 && e.tag <= entries[i - 1].tag) {
      return std::unexpected(
          tag_refused(fmt::format("EXIF: IFD entries out of order at tag {:#06x}", e.tag)));
    }
    const std::vector<std::uint8_t> bytes = encode_ifd_value(e.value);
    put_be(stream, e.tag, 2);
    put_be(stream, ifd_type_code(e.value), 2);
    const std::uint64_t count = ifd_count(e.value);
    if (count > 4294967295ull) return std::unexpected(tag_refused("EXIF: value count overflow"));
    put_be(stream, count, 4);
    if (bytes.size() <= 4) {
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      // Short values are left-justified: the SHORT 1 becomes 00 01 00 00.
      stream.insert(stream.end(), 4 - bytes.size(), 0);
    } else {
      // With start 8 and two entries, the first long value lands at 8 + 6 + 24 + 0 = 38.
      const std::uint64_t offset = start + 6 + 12 * n + data.size();
      if (offset > 4294967295ull)
        return std::unexpected(tag_refused("EXIF: value offset overflow"));
      put_be(stream, offset, 4);
      data.insert(data.end(), bytes.begin(), bytes.end());
      // Keeps the next value on an even offset when the block starts on one, and matches the
      // padding ifd_byte_size counted.
      if (data.size() % 2 != 0) data.push_back(0);
    }
  }
  put_be(stream, 0, 4);
  stream.insert(stream.end(), data.begin(), data.end());
  if (stream.size() != reserved_end) {
    return std::unexpected(tag_verification_failed(
        fmt::format("EXIF: IFD serialised to {} bytes where the layout reserved {}",
                    stream.size(),
                    reserved_end)));
  }
  return {};
}

}  // namespace kestry
