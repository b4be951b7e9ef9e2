/*
 * Decodes a tagged binary tree and picks a coordinate system's parameters out of it. read_crd
 * loads the file, parse_crd checks the four magic bytes, skips the next four and has Parser build
 * the tree from byte 8, then copies the wanted fields into a CrdSystem. One read position is
 * passed by reference through the parser's methods, each step leaving it just past what it
 * consumed. Failures travel back as CrdError values, those of the parser with a byte offset, and
 * to_text words them.
 */
#include "crd_reader.h"

#include "base/overload.h"
#include "base/unicode_printable.h"
#include "base/utf8.h"
#include "georef_files.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

// Takes one of CrdError's alternatives and wraps it, so that a return statement converts to
// whichever expected type the caller has.
std::unexpected<CrdError> fail(auto variant) { return std::unexpected(CrdError{variant}); }

// "[4a, 42, 55, 48]"
std::string hex_list(const std::array<std::uint8_t, 4>& bytes) {
  return fmt::format("[{:02x}, {:02x}, {:02x}, {:02x}]", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The byte read as the character of the same number, in single quotes, with the escapes of a
// character's debug form: 'S', '\n', '\'', '\u{80}'.
std::string char_debug(std::uint8_t byte) {
  // Widened to a code point from U+0000 to U+00FF, so two UTF-8 bytes are the most a character
  // needs.
  const char32_t cp = byte;
  std::string inner;
  switch (cp) {
    case U'\0':
      inner = "\\0";
      break;
    case U'\t':
      inner = "\\t";
      break;
    case U'\r':
      inner = "\\r";
      break;
    case U'\n':
      inner = "\\n";
      break;
    case U'\'':
      inner = "\\'";
      break;
    case U'\\':
      inner = "\\\\";
      break;
    default:
      if (!kestry::is_printable(cp)) {
        inner = fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
      } else if (cp < 0x80) {
        inner = std::string(1, static_cast<char>(cp));
      } else {
        // Two-byte UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        inner = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
  }
  return "'" + inner + "'";
}

// A recursive descent parser over borrowed bytes; the values it returns own their strings and
// children, so they may outlive the data.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> data) : data_(data) {}

  // Expects pos at a type marker and leaves it just past the value on success; after an error pos
  // may stand partway through. `depth` counts the containers around this value.
  std::expected<CrdValue, CrdError> value(std::size_t& pos, std::size_t depth) {
    if (pos >= data_.size()) return fail(CrdError::Truncated{pos, 1});
    // Kept because pos moves on at once, while the errors below must name the marker's own byte.
    const std::size_t marker_at = pos;
    const std::uint8_t marker = data_[pos++];
    switch (marker) {
      case 'C': {
        auto v = take<1>(pos);
        if (!v) return std::unexpected(std::move(v.error()));
        return CrdValue{CrdValue::Char{static_cast<std::uint8_t>(*v)}};
      }
      case 'I': {
        auto v = take<2>(pos);
        if (!v) return std::unexpected(std::move(v.error()));
        // Narrowed to 16 unsigned bits first, then read as two's complement: FF FE is 0xFFFE,
        // which becomes -2.
        return CrdValue{CrdValue::Int16{static_cast<std::int16_t>(static_cast<std::uint16_t>(*v))}};
      }
      case 'l': {
        auto v = take<4>(pos);
        if (!v) return std::unexpected(std::move(v.error()));
        return CrdValue{CrdValue::Int32{static_cast<std::int32_t>(static_cast<std::uint32_t>(*v))}};
      }
      case 'D': {
        auto v = take<8>(pos);
        if (!v) return std::unexpected(std::move(v.error()));
        // The eight bytes are the double's bit pattern, not a number to convert: 3F F0 and six
        // zero bytes give 1.0.
        return CrdValue{CrdValue::Float64{std::bit_cast<double>(*v)}};
      }
      case 'S': {
        auto s = short_string(pos);
        if (!s) return std::unexpected(std::move(s.error()));
        return CrdValue{std::move(*s)};
      }
      case '[': {
        // Bounds the recursion, so a damaged file with a long run of '[' ends in an error instead
        // of exhausting the stack. Plain values at the deepest level are still accepted.
        if (depth >= CRD_MAX_DEPTH) return fail(CrdError::TooDeep{marker_at});
        CrdValue::Array items;
        while (true) {
          // At the end of the data this test fails and value() reports Truncated, so an unclosed
          // array cannot loop for ever.
          if (pos < data_.size() && data_[pos] == ']') break;
          auto item = value(pos, depth + 1);
          if (!item) return std::unexpected(std::move(item.error()));
          items.push_back(std::move(*item));
        }
        ++pos;
        return CrdValue{std::move(items)};
      }
      case '{': {
        if (depth >= CRD_MAX_DEPTH) return fail(CrdError::TooDeep{marker_at});
        CrdValue::Object members;
        while (true) {
          if (pos < data_.size() && data_[pos] == '}') break;
          // A key has no 'S' marker before it; it starts directly with the 'i' token, which cannot
          // be confused with the closing '}'.
          auto key = short_string(pos);
          if (!key) return std::unexpected(std::move(key.error()));
          auto item = value(pos, depth + 1);
          if (!item) return std::unexpected(std::move(item.error()));
          // When a key occurs twice, the later value replaces the earlier one.
          members.insert_or_assign(std::move(*key), std::move(*item));
        }
        ++pos;
        return CrdValue{std::move(members)};
      }
      default:
        return fail(CrdError::UnknownTag{marker_at, marker});
    }
  }

 private:
  // A big-endian payload of N bytes.
  template <std::size_t N>
  std::expected<std::uint64_t, CrdError> take(std::size_t& pos) {
    // Written as a subtraction so that no sum can overflow. It cannot wrap, because value() has
    // just read a byte before pos, which keeps pos at or below the size.
    if (data_.size() - pos < N) return fail(CrdError::Truncated{pos, N});
    std::uint64_t v = 0;
    // The first byte ends up highest: 01 02 gives 0x0102 = 258.
    for (std::size_t i = 0; i < N; ++i) v = (v << 8) | data_[pos + i];
    pos += N;
    return v;
  }

  // Reads 'i', one length byte and that many bytes of UTF-8, so a string holds at most 255 bytes.
  // For 'i' 03 'a' 'b' 'c' at byte 10 the text starts at 12 and pos becomes 15. pos moves only on
  // success.
  std::expected<std::string, CrdError> short_string(std::size_t& pos) {
    const std::size_t q = pos;
    if (q >= data_.size()) return fail(CrdError::Truncated{q, 1});
    if (data_[q] != 'i') return fail(CrdError::ExpectedKey{q, data_[q]});
    if (q + 1 >= data_.size()) return fail(CrdError::Truncated{q + 1, 1});
    const std::size_t n = data_[q + 1];
    // The check above has shown that q + 2 is at most the size, so the subtraction cannot wrap.
    if (data_.size() - (q + 2) < n) return fail(CrdError::Truncated{q + 2, n});
    std::string text(reinterpret_cast<const char*>(data_.data() + q + 2), n);
    if (!kestry::is_valid_utf8(text)) return fail(CrdError::NotUtf8{q});
    pos = q + 2 + n;
    return text;
  }

  // Not owned: the bytes must stay alive while the parser is in use.
  std::span<const std::uint8_t> data_;
};

// Passes null through, so lookups can be nested and tested once at the end of the path.
const CrdValue* lookup(const CrdValue* value, std::string_view key) {
  return value == nullptr ? nullptr : value->get(key);
}

// Null both for an absent field and for one of another type: an Int16 where an Int32 is asked for
// counts as missing. The pointer leads into the tree and is valid only as long as the tree is.
template <class T>
const T* field_of(const CrdValue* parent, std::string_view key) {
  const CrdValue* v = lookup(parent, key);
  return v == nullptr ? nullptr : std::get_if<T>(&v->value);
}

}  // namespace

// Null when this value is not an object, as well as when the key is absent.
const CrdValue* CrdValue::get(std::string_view key) const {
  const auto* object = std::get_if<Object>(&value);
  if (object == nullptr) return nullptr;
  const auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &it->second;
}

std::string to_text(const CrdError& error) {
  // The visit must cover each alternative of the error, so adding one without a text here does not
  // compile.
  return std::visit(
      kestry::Overload{
          [](const CrdError::Magic& e) {
            return fmt::format("not a CHC .crd: magic is {}, expected {} (\"JBUH\")",
                               hex_list(e.found),
                               hex_list({0x4a, 0x42, 0x55, 0x48}));
          },
          [](const CrdError::Truncated& e) {
            return fmt::format("truncated at byte {}: wanted {} more bytes", e.at, e.want);
          },
          [](const CrdError::UnknownTag& e) {
            return fmt::format(
                "unknown type tag {:#04x} ({}) at byte {}", e.tag, char_debug(e.tag), e.at);
          },
          [](const CrdError::ExpectedKey& e) {
            return fmt::format("expected a key token 'i' at byte {}, found {:#04x} ({})",
                               e.at,
                               e.tag,
                               char_debug(e.tag));
          },
          [](const CrdError::NotUtf8& e) {
            return fmt::format("string at byte {} is not UTF-8", e.at);
          },
          [](const CrdError::Missing& e) { return fmt::format(".crd has no field {}", e.name); },
          [](const CrdError::TooDeep& e) {
            return fmt::format(
                "the container at byte {} nests deeper than {} levels, far past anything a .crd "
                "holds; the file is damaged or is not a .crd",
                e.at,
                CRD_MAX_DEPTH);
          },
          [](const CrdError::Io& e) {
            return fmt::format("{}: {}", kestry::display_path(e.path), e.error.message());
          },
      },
      error.value);
}

// Reads a single value starting at pos and does not ask whether data follows it; pos tells the
// caller where it ended.
std::expected<CrdValue, CrdError> read_crd_value(std::span<const std::uint8_t> data,
                                                 std::size_t& pos) {
  Parser parser(data);
  return parser.value(pos, 0);
}

std::expected<CrdSystem, CrdError> parse_crd(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return fail(CrdError::Truncated{0, 4});
  if (std::memcmp(data.data(), "JBUH", 4) != 0) {
    return fail(CrdError::Magic{{data[0], data[1], data[2], data[3]}});
  }
  std::size_t pos = 8;
  // Catches sizes 4 to 7. A file of exactly 8 bytes gets the same error from the parser, which
  // finds nothing at byte 8.
  if (data.size() < 8) return fail(CrdError::Truncated{8, 1});
  auto root = read_crd_value(data, pos);
  if (!root) return std::unexpected(std::move(root.error()));

  // Paths are tested at their end, so a missing "root" is reported as root/CRSTree too.
  const CrdValue* tree = lookup(lookup(&*root, "root"), "CRSTree");
  if (tree == nullptr) return fail(CrdError::Missing{"root/CRSTree"});
  const CrdValue* system = lookup(tree, "Coordinate System");
  if (system == nullptr) return fail(CrdError::Missing{"Coordinate System"});
  const CrdValue* projection = lookup(system, "Projection");
  if (projection == nullptr) return fail(CrdError::Missing{"Projection"});
  const CrdValue* ellipsoid = lookup(lookup(tree, "Datum"), "DstEllipsoid");
  if (ellipsoid == nullptr) return fail(CrdError::Missing{"Datum/DstEllipsoid"});

  CrdSystem out;
  // Holds the name of the first field not found. Once it is set, the three helpers below do
  // nothing, so a run of calls needs one check after it and the error names the earliest gap. It
  // views string literals, which outlive it.
  std::string_view missing;
  auto text = [&](const CrdValue* parent, std::string_view key, std::string& into) {
    if (!missing.empty()) return;
    if (const auto* v = field_of<std::string>(parent, key)) {
      into = *v;
    } else {
      missing = key;
    }
  };
  auto int32 = [&](const CrdValue* parent, std::string_view key, std::int32_t& into) {
    if (!missing.empty()) return;
    if (const auto* v = field_of<CrdValue::Int32>(parent, key)) {
      into = v->value;
    } else {
      missing = key;
    }
  };
  auto float64 = [&](const CrdValue* parent, std::string_view key, double& into) {
    if (!missing.empty()) return;
    if (const auto* v = field_of<CrdValue::Float64>(parent, key)) {
      into = v->value;
    } else {
      missing = key;
    }
  };
  text(system, "crsName", out.crsName);
  int32(system, "usSPCZone", out.usSPCZone);
  int32(projection, "projMethod", out.projMethod);
  float64(projection, "lat0", out.lat0);
  float64(projection, "lon0", out.lon0);
  float64(projection, "scale", out.scale);
  float64(projection, "east0", out.east0);
  float64(projection, "north0", out.north0);
  text(ellipsoid, "ellipsoidName", out.ellipsoidName);
  float64(ellipsoid, "semiMajor", out.semiMajor);
  float64(ellipsoid, "invFlattening", out.invFlattening);
  if (!missing.empty()) return fail(CrdError::Missing{missing});
  // The geoid is optional: without it, or with a value that is not a string, geoidFile keeps its
  // initial value and no error arises.
  if (const auto* geoid = field_of<std::string>(lookup(tree, "Geoid"), "geoidFile")) {
    out.geoidFile = *geoid;
  }
  float64(projection, "stdLat1", out.stdLat1);
  float64(projection, "stdLat2", out.stdLat2);
  if (!missing.empty()) return fail(CrdError::Missing{missing});

  // The file's angles are in radians and CrdSystem's in degrees: 0.5 becomes about 28.648. The
  // scale, the offsets and the ellipsoid's values are passed on as read.
  constexpr double DEG_PER_RAD = 57.29577951308232;
  out.lat0 *= DEG_PER_RAD;
  out.lon0 *= DEG_PER_RAD;
  out.stdLat1 *= DEG_PER_RAD;
  out.stdLat2 *= DEG_PER_RAD;
  return out;
}

// Reads the whole file into memory first. The parser only views these bytes, which live until the
// return, and the result holds its own copies.
std::expected<CrdSystem, CrdError> read_crd(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(CrdError::Io{path, bytes.error()});
  return parse_crd(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace mesh_georef
