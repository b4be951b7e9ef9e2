/*
 * Copies one tile's OBJ text into a merged OBJ, shifting face, line and point indices and
 * smoothing groups by the totals of the tiles before it and rewriting group and material names.
 * Input passes through two paths that take turns: a fast one handles runs of common lines inside
 * the read block, and a general one takes the first line the fast one declines, reports its
 * errors, then hands back. Both share the declared counts, the highest index seen and one staged
 * output, so line order is kept whichever path writes. Index range is settled only after the last
 * line, so a refused tile may already have sent bytes to the sink.
 */
#include "rewriter.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "digits.h"
#include "line_reader.h"
#include "smoothing.h"
#include "staged_output.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace objmerge {
namespace {

// The stop request is looked at once the lines read since the last look exceed this.
constexpr std::uint64_t STOP_CHECK_LINES = 65535;

// Room the fast face path asks of the staged output, and what one token can take of it: a
// space, three fields of up to 20 digits, two slashes, and the bytes a word store may touch.
constexpr std::size_t FAST_FACE_ROOM = 4096;
constexpr std::size_t FAST_TOKEN_ROOM = 1 + 3 * 20 + 2 + 8;

// The values follow the field order of a face token, v/vt/vn, so a field's position directly
// indexes KIND_NAME, declared_, highest_ and offsets_. Reordering them would shift indices by the
// wrong totals.
enum Kind { VERTEX = 0, TEXTURE = 1, NORMAL = 2 };
constexpr const char* KIND_NAME[3] = {"vertex", "texture coordinate", "normal"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Pure ASCII is accepted in one pass; the first byte of 0x80 or above hands the whole string to
// the UTF-8 check.
bool is_text(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return kestry::is_valid_utf8(s);
  }
  return true;
}

// The next run of non-space bytes at or after `pos`; empty at the end.
std::string_view next_token(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  // pos is left just past the token, so repeated calls walk the line, and an empty result can only
  // mean that nothing but space was left.
  const std::size_t start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

void append_uint(std::string& out, std::uint64_t n) {
  // A 64-bit number has at most 20 digits; the rest of the buffer is slack for the wider stores
  // put_index may make.
  char buf[32];
  out.append(buf, digits::put_index(buf, n));
}

// A signed 64-bit decimal: optional sign, one or more digits, nothing else.
bool parse_index(std::string_view f, std::int64_t& value) {
  bool negative = false;
  std::size_t i = 0;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    negative = f[0] == '-';
    i = 1;
  }
  // Catches both an empty field and a lone sign.
  if (i == f.size()) return false;
  std::uint64_t magnitude = 0;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<unsigned>(c - '0'), &magnitude)) {
      return false;
    }
  }
  // The two signs have different limits: -9223372036854775808 fits in 64 signed bits and
  // +9223372036854775808 does not.
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > LIMIT) return false;
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    value = magnitude == LIMIT ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude >= LIMIT) return false;
    value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// Removes one carriage return at most; a further one stays in the line, where is_space treats it
// as a blank.
void strip_cr(std::string_view& s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
}

// Holds the state of one tile and is used for one run. The tile, materials, origin, totals and
// output path are kept by reference, so they must outlive it, and the totals must not change while
// it runs.
class TileRewriter {
 public:
  TileRewriter(const Tile& tile,
               const TileMaterialMap& materials,
               const std::optional<Origin>& origin,
               const TileCounts& totals,
               ByteSink& out,
               const std::filesystem::path& out_path)
      : tile_(tile),
        materials_(materials),
        origin_(origin),
        totals_(totals),
        staged_(out),
        out_path_(out_path),
        running_max_(totals.max_smoothing_group),
        offsets_{totals.vertices, totals.texture_coordinates, totals.normals} {
    line_.reserve(256);
  }

  // Staged bytes are flushed even when run_lines returned an error or a stop. A failed flush
  // replaces that result, while output_failed_ prevents a second flush once the sink has already
  // failed.
  Result<TileOutcome> run(ByteSource& in, const kestry::EngineSink& sink) {
    auto r = run_lines(in, sink);
    // What was staged before the end, a stop or a refusal reaches the sink as it would have
    // line by line; a sink that fails reports that first, as it would have.
    if (!output_failed_) {
      if (auto ec = staged_.flush()) return std::unexpected(io_error(out_path_, ec));
    }
    return r;
  }

 private:
  Result<TileOutcome> run_lines(ByteSource& in, const kestry::EngineSink& sink) {
    if (auto r = write(fmt::format("# tile {}\n", tile_.name)); !r)
      return std::unexpected(r.error());
    LineReader reader(in);
    bool first = true;
    while (true) {
      // The first statement may start with a byte-order mark: it takes the general path.
      if (!first) {
        // Returns with the reader standing on the first line it did not handle, which the call to
        // next below then reads.
        if (auto r = fast_lines(reader); !r) return std::unexpected(r.error());
      }
      std::string_view phys;
      auto got = reader.next(phys);
      if (!got) return std::unexpected(io_error(tile_.obj, got.error()));
      if (!*got) break;
      const std::size_t before_cr = phys.size();
      strip_cr(phys);
      // True only if the byte after the line in memory is its own line feed; a stripped carriage
      // return would lie in between and be copied with it.
      lf_follows_ = reader.lf_follows && phys.size() == before_cr;
      std::uint64_t physical = 1;
      std::string_view line = phys;
      // A trailing backslash joins the next line, with a blank in its place: "f 1 2\" followed by
      // "3" becomes "f 1 2 3". The joined text is a copy with no line feed behind it, hence the
      // cleared flag.
      if (!line.empty() && line.back() == '\\') {
        lf_follows_ = false;
        joined_.assign(line);
        joined_.back() = ' ';
        while (true) {
          auto more = reader.next(phys);
          if (!more) return std::unexpected(io_error(tile_.obj, more.error()));
          // A file that ends right after a backslash still yields the statement gathered so far.
          if (!*more) break;
          strip_cr(phys);
          ++physical;
          joined_.append(phys);
          // joined_ cannot be empty here, as it holds at least the blank that replaced a
          // backslash. An empty continuation line therefore ends the statement.
          if (joined_.back() != '\\') break;
          joined_.back() = ' ';
        }
        line = joined_;
      }
      // Counts physical lines before the statement is handled, so an error in a joined statement
      // names its last line.
      line_no_ += physical;
      since_check_ += physical;
      // fast_lines gives up when the count reaches 65535, so the next line, which always comes
      // through here, brings it to 65536 and triggers the poll. On a stop, the line just read is
      // not written.
      if (since_check_ > STOP_CHECK_LINES) {
        if (sink.stop_requested()) return TileOutcome(TileStopped{});
        since_check_ = 0;
      }
      if (first) {
        first = false;
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      }
      if (auto r = statement(line); !r) return std::unexpected(r.error());
    }
    // A positive index may name something declared later in the tile, so its range can be checked
    // only now that every declaration has been counted. The error carries the number of the last
    // line read, not that of the face.
    for (int k = VERTEX; k <= NORMAL; ++k) {
      if (highest_[k] > declared_[k]) {
        return std::unexpected(fail(fmt::format("a face names {} index {} and the tile declares {}",
                                                KIND_NAME[k],
                                                kestry::format_uint(highest_[k]),
                                                kestry::format_uint(declared_[k]))));
      }
    }
    TileDone done;
    done.counts.vertices = declared_[VERTEX];
    done.counts.texture_coordinates = declared_[TEXTURE];
    done.counts.normals = declared_[NORMAL];
    done.counts.parameter_vertices = parameter_vertices_;
    done.counts.faces = faces_;
    // Unlike the counts above, which are this tile's alone, this maximum already includes the
    // earlier tiles, because running_max_ starts from their total.
    done.counts.max_smoothing_group = running_max_;
    done.used_default_material = used_default_;
    return TileOutcome(done);
  }

  MergeError fail(std::string message) const {
    return parse_error(tile_.obj, line_no_, std::move(message));
  }

  Result<void> write(std::string_view bytes) {
    if (auto ec = staged_.put(bytes)) return output_error(ec);
    return {};
  }

  // Every failed write or reserve must pass through here, so that run does not flush to a sink
  // that has already failed.
  std::unexpected<MergeError> output_error(std::error_code ec) {
    output_failed_ = true;
    return std::unexpected(io_error(out_path_, ec));
  }

  // Lines of the most common kinds, handled where they lie in the read block: runs of
  // v, vt, vn and vp lines are copied as one piece, and f lines of the usual shape are
  // renumbered straight into the staged output. Stops at the first line that needs more
  // (another statement, a line feed missing from the block, a carriage return, a
  // continuation, an unusual face, the stop poll), which then takes the general path.
  Result<void> fast_lines(LineReader& reader) {
    const char* p = reader.cur();
    const char* const end = reader.end();
    // Lines from run up to p have been counted but not yet written. Each way out of the loop must
    // either write them or leave run equal to p.
    const char* run = p;  // start of the lines to copy as they are
    Result<void> result;
    while (p < end && since_check_ < STOP_CHECK_LINES) {
      // With an origin to apply, v lines must be rewritten, so every line starting with v, vt and
      // vn included, is left to the general path.
      if (p[0] == 'v' && !origin_) {
        std::uint64_t* counter = nullptr;
        if (p[1] == ' ') {
          counter = &declared_[VERTEX];
        } else if (p[2] == ' ') {
          if (p[1] == 't') counter = &declared_[TEXTURE];
          else if (p[1] == 'n') counter = &declared_[NORMAL];
          else if (p[1] == 'p') counter = &parameter_vertices_;
        }
        if (counter == nullptr) break;
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        // No line feed means the line goes on past this block; a carriage return or backslash
        // before it needs the stripping or joining done in run_lines.
        if (nl == nullptr || nl[-1] == '\r' || nl[-1] == '\\') break;
        ++*counter;
        ++line_no_;
        ++since_check_;
        p = nl + 1;
        continue;
      }
      // Before any material is in force, the face must go through element, which writes the
      // default usemtl first.
      if (p[0] == 'f' && p[1] == ' ' && material_in_force_) {
        // The vertex lines gathered so far go out before the face, or the output order would
        // change.
        if (run != p) {
          if (auto r = write(std::string_view(run, static_cast<std::size_t>(p - run))); !r) {
            result = r;
            run = p;
            break;
          }
          run = p;
        }
        // Has to come after the write above and before fast_face, which stores through a raw
        // pointer into the staged buffer without asking for room again.
        if (auto ec = staged_.reserve(FAST_FACE_ROOM)) {
          result = output_error(ec);
          break;
        }
        const char* nl = fast_face(p + 2, end);
        // Nothing was committed and p still points at the start of the face, so the general path
        // reads the whole line afresh.
        if (nl == nullptr) break;
        ++faces_;
        ++line_no_;
        ++since_check_;
        p = nl + 1;
        run = p;
        continue;
      }
      break;
    }
    if (result && run != p) result = write(std::string_view(run, static_cast<std::size_t>(p - run)));
    // Tells the reader how far the lines were consumed; without it the general path would read and
    // write them a second time.
    reader.advance_to(p);
    return result;
  }

  // An f statement of the usual shape (tokens of one to three fields of at most 18 digits,
  // an optional minus sign), renumbered into the staged output; `p` is just after "f ".
  // Returns the line's line feed, or null for anything else, every error included: the
  // general path writes the same bytes for the same valid statement.
  const char* fast_face(const char* p, const char* end) {
    // Bytes stored from here on do not count as output until commit, so returning null discards
    // them. The scanning loops do not compare p with end, so they need a line feed to stop at and
    // readable bytes after the block for the eight-byte loads.
    char* o = staged_.at();
    const char* const limit = staged_.limit() - FAST_TOKEN_ROOM;
    // Works on a copy, so that a face given up halfway leaves highest_ as it was.
    std::uint64_t seen[3] = {highest_[0], highest_[1], highest_[2]};
    *o++ = 'f';
    bool any = false;
    while (true) {
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f') ++p;
      if (*p == '\n') break;
      // A face too long for the reserved room goes to the general path, whose line buffer can
      // grow.
      if (o > limit) return nullptr;
      any = true;
      *o++ = ' ';
      for (int field = 0;; ++field) {
        const bool negative = *p == '-';
        p += negative ? 1 : 0;
        std::uint64_t values = 0;
        const unsigned n = digits::digit_run(digits::load8(p), values);
        if (n == 0) {
          if (negative) return nullptr;  // a lone sign
        } else {
          std::uint64_t value = digits::digits_value(values, n);
          p += n;
          // Eight digits fill the loaded word, so more may follow; they are read one by one up to
          // 18 in total, which cannot overflow 64 bits.
          if (n == 8) {
            unsigned total = 8;
            while (static_cast<unsigned char>(*p - '0') < 10) {
              if (++total > 18) return nullptr;
              value = value * 10 + static_cast<unsigned>(*p - '0');
              ++p;
            }
          }
          if (value == 0) return nullptr;
          std::uint64_t tile_index = value;
          if (negative) {
            if (declared_[field] < value) return nullptr;
            // -1 is the latest declared: with 10 vertices declared so far, -3 gives 10 - 3 + 1 =
            // 8, and an offset of 100 makes it 108 in the output.
            tile_index = declared_[field] - value + 1;
          }
          seen[field] = std::max(seen[field], tile_index);
          o = digits::put_index(o, offsets_[field] + tile_index);
        }
        if (*p != '/') break;
        if (field == 2) return nullptr;
        *o++ = '/';
        ++p;
      }
      if (!is_space(*p)) return nullptr;
    }
    // Declines an f without indices, and a line feed found at end itself, which lies outside the
    // block and is not the line's own.
    if (!any || p == end) return nullptr;
    *o++ = '\n';
    staged_.commit(o);
    highest_[0] = seen[0];
    highest_[1] = seen[1];
    highest_[2] = seen[2];
    return p;
  }

  Result<void> verbatim(std::string_view line) {
    // Writes the line and its line feed in one piece, reading one byte past the view; lf_follows_
    // vouches for that byte.
    if (lf_follows_) return write(std::string_view(line.data(), line.size() + 1));
    if (auto r = write(line); !r) return r;
    return write("\n");
  }

  // Asked of lines that are rebuilt or quoted; lines copied verbatim are not checked.
  Result<void> require_text(std::string_view rest) const {
    if (!is_text(rest)) return std::unexpected(fail("this line is not text"));
    return {};
  }

  Result<void> statement(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    // Blank lines are dropped but have already been counted in line_no_.
    if (i == line.size()) return {};
    std::size_t k = i;
    while (k < line.size() && !is_space(line[k])) ++k;
    const std::string_view keyword = line.substr(i, k - i);
    const std::string_view rest = k < line.size() ? line.substr(k + 1) : std::string_view();

    if (keyword == "v") {
      // Counted before any later statement is read, so a negative index counts back from exactly
      // the declarations that precede it.
      ++declared_[VERTEX];
      return origin_ ? vertex(rest) : verbatim(line);
    }
    if (keyword == "f") {
      ++faces_;
      return element(keyword, rest);
    }
    if (keyword == "vt") {
      ++declared_[TEXTURE];
      return verbatim(line);
    }
    if (keyword == "vn") {
      ++declared_[NORMAL];
      return verbatim(line);
    }
    if (keyword == "vp") {
      ++parameter_vertices_;
      return verbatim(line);
    }
    if (keyword == "l" || keyword == "p") return element(keyword, rest);
    if (keyword == "g" || keyword == "o") return group(keyword, rest);
    if (keyword == "s") return smoothing(rest);
    if (keyword == "usemtl") return usemtl(rest);
    // Comments and the tile's library references are left out of the output; usemtl writes names
    // that may differ from those in the tile's own library.
    if (keyword == "mtllib" || keyword.front() == '#') return {};
    // An unknown statement is refused rather than copied, since it might carry indices or names
    // that would need rewriting.
    return std::unexpected(MergeError{
        MergeError::Unsupported{tile_.obj, line_no_, kestry::decode_utf8_lossy(keyword)}});
  }

  Result<void> vertex(std::string_view rest) {
    if (auto r = require_text(rest); !r) return r;
    line_.assign("v");
    std::size_t pos = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const std::string_view token = next_token(rest, pos);
      if (token.empty()) return std::unexpected(fail("v needs three coordinates"));
      const auto value = kestry::parse_double(token);
      if (!value)
        return std::unexpected(fail(fmt::format("{} is not a coordinate", text::quoted(token))));
      // The addition is done in double and rounds like any other; the checks below concern only
      // whether the text gives back this sum. A coordinate of 1.5 with an origin of 500000.5 gives
      // 500002.
      const double sum = *value + (*origin_)[static_cast<std::size_t>(axis)];
      std::string written = kestry::format_shortest(sum);
      // The shortest form is tried first, then 17 decimals; if neither reads back to the same
      // bits, the tile is refused rather than written with a moved vertex.
      if (!reads_back(written, sum)) {
        const std::string first = written;
        written = kestry::format_fixed(sum, 17);
        if (!reads_back(written, sum)) {
          return std::unexpected(MergeError{MergeError::ReadBack{sum, first}});
        }
      }
      line_ += ' ';
      line_ += written;
    }
    // Whatever follows the three coordinates is copied without being parsed or shifted.
    for (std::string_view token = next_token(rest, pos); !token.empty();
         token = next_token(rest, pos)) {
      line_ += ' ';
      line_ += token;
    }
    line_ += '\n';
    return write(line_);
  }

  static bool reads_back(const std::string& written, double value) {
    const auto back = kestry::parse_double(written);
    // Compares bits rather than values, so 0 and -0 count as different.
    return back && std::memcmp(&*back, &value, sizeof value) == 0;
  }

  Result<void> element(std::string_view keyword, std::string_view rest) {
    // usemtl stays in force until the next one, so without this line the tile's first elements
    // would take the last material of the tile before it.
    if (!material_in_force_) {
      material_in_force_ = true;
      used_default_ = true;
      if (auto r = write(fmt::format("usemtl {}\n", default_material_name(tile_.name))); !r)
        return r;
    }
    // A refusal by fast_element changes neither highest_ nor the output, so the slow path below
    // can start over and name the exact error.
    if (fast_element(keyword, rest)) return write(std::string_view(fast_.data(), fast_len_));
    if (auto r = require_text(rest); !r) return r;
    const std::uint64_t counts[3] = {declared_[VERTEX], declared_[TEXTURE], declared_[NORMAL]};
    const std::uint64_t offsets[3] = {
        totals_.vertices, totals_.texture_coordinates, totals_.normals};
    line_.assign(keyword);
    std::size_t pos = 0;
    bool any = false;
    for (std::string_view token = next_token(rest, pos); !token.empty();
         token = next_token(rest, pos)) {
      any = true;
      line_ += ' ';
      std::size_t field_start = 0;
      for (int field = 0;; ++field) {
        const std::size_t slash = token.find('/', field_start);
        const std::string_view piece = token.substr(
            field_start,
            slash == std::string_view::npos ? std::string_view::npos : slash - field_start);
        // Tested before the piece is looked at, so "1/2/3/" is refused as well, though its fourth
        // field is empty.
        if (field == 3) {
          return std::unexpected(
              fail(fmt::format("{} has more than three fields", text::quoted(token))));
        }
        if (field > 0) line_ += '/';
        // An empty field stays empty: "1//3" keeps both slashes, and only the first and last
        // fields are shifted.
        if (!piece.empty()) {
          if (auto r = index(piece, field, offsets[field], counts[field]); !r) return r;
        }
        if (slash == std::string_view::npos) break;
        field_start = slash + 1;
      }
    }
    if (!any) return std::unexpected(fail("names no vertex"));
    line_ += '\n';
    return write(line_);
  }

  // The common shape of a face, line or point written straight into a byte buffer: fields of
  // at most 18 digits, an optional minus sign, at most three fields per token. Anything else,
  // including every error, is left to the general path, which writes the same bytes for the
  // same valid statement.
  bool fast_element(std::string_view keyword, std::string_view rest) {
    // A very long statement takes the general path, whose memory grows with what it writes
    // rather than with the worst case of twenty digits per byte.
    if (rest.size() > 65536) return false;
    // The worst case is one-digit fields growing to 20 digits plus a separator, 21 bytes per input
    // byte. The 2 covers the first blank and the line feed, the 8 the slack for wide stores. The
    // stores below are not checked against the end, so this bound must hold.
    const std::size_t bound = keyword.size() + 21 * rest.size() + 2 + 8;
    if (fast_.size() < bound) fast_.resize(std::max(bound, fast_.size() * 2));
    char* o = fast_.data();
    std::memcpy(o, keyword.data(), keyword.size());
    o += keyword.size();
    const std::uint64_t offsets[3] = {
        totals_.vertices, totals_.texture_coordinates, totals_.normals};
    const char* p = rest.data();
    const char* const end = p + rest.size();
    std::uint64_t seen[3] = {highest_[0], highest_[1], highest_[2]};
    bool any = false;
    while (true) {
      while (p != end && is_space(*p)) ++p;
      if (p == end) break;
      any = true;
      *o++ = ' ';
      for (int field = 0;; ++field) {
        if (field == 3) return false;
        if (field > 0) *o++ = '/';
        const bool negative = p != end && *p == '-';
        if (negative) ++p;
        const char* digits = p;
        std::uint64_t value = 0;
        while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
          // May wrap on a very long run of digits, but the length test below rejects the value
          // before it is used.
          value = value * 10 + static_cast<unsigned>(*p - '0');
          ++p;
        }
        const auto n = static_cast<std::size_t>(p - digits);
        if (n > 18) return false;
        if (n == 0) {
          if (negative) return false;  // a lone sign
        } else {
          if (value == 0) return false;
          std::uint64_t tile_index = value;
          if (negative) {
            const std::uint64_t count = declared_[field];
            if (count < value) return false;
            tile_index = count - value + 1;
          }
          if (tile_index > seen[field]) seen[field] = tile_index;
          o = digits::put_index(o, offsets[field] + tile_index);
        }
        if (p == end || is_space(*p)) break;
        if (*p != '/') return false;
        ++p;
      }
    }
    if (!any) return false;
    *o++ = '\n';
    // Reached only when the whole statement was accepted.
    highest_[0] = seen[0];
    highest_[1] = seen[1];
    highest_[2] = seen[2];
    fast_len_ = static_cast<std::size_t>(o - fast_.data());
    return true;
  }

  Result<void> index(std::string_view piece, int kind, std::uint64_t offset, std::uint64_t count) {
    std::int64_t value = 0;
    if (!parse_index(piece, value)) {
      return std::unexpected(
          fail(fmt::format("{} is not a {} index", text::quoted(piece), KIND_NAME[kind])));
    }
    if (value == 0)
      return std::unexpected(fail(fmt::format("{} index 0: OBJ numbers from 1", KIND_NAME[kind])));
    std::uint64_t tile_index = 0;
    if (value > 0) {
      tile_index = static_cast<std::uint64_t>(value);
    } else {
      // Adding 1 before negating avoids overflow for the smallest 64-bit value: -3 becomes 2, then
      // 3.
      const std::uint64_t back = static_cast<std::uint64_t>(-(value + 1)) + 1;
      if (count < back) {
        return std::unexpected(
            fail(fmt::format("{} index {} counts back past the {} this tile declared before it",
                             KIND_NAME[kind],
                             kestry::format_int(value),
                             kestry::format_uint(count))));
      }
      tile_index = count - back + 1;
    }
    // Only recorded here; run_lines compares it with the final declared count.
    if (tile_index > highest_[kind]) highest_[kind] = tile_index;
    // The offset counts statements read from earlier tiles and the index is below 2^63, so
    // the sum stays below 2^64.
    append_uint(line_, offset + tile_index);
    return {};
  }

  // Prefixes each name separately: in a tile named T, "g roof wall" becomes "g T_roof T_wall".
  // This keeps equal names from different tiles apart. A statement without names is written as the
  // bare keyword.
  Result<void> group(std::string_view keyword, std::string_view rest) {
    if (auto r = require_text(rest); !r) return r;
    line_.assign(keyword);
    std::size_t pos = 0;
    for (std::string_view token = next_token(rest, pos); !token.empty();
         token = next_token(rest, pos)) {
      if (text::has_control_character(token))
        return std::unexpected(fail(text::control_character_refusal(keyword, token)));
      line_ += ' ';
      line_ += tile_.name;
      line_ += '_';
      line_ += token;
    }
    line_ += '\n';
    return write(line_);
  }

  Result<void> smoothing(std::string_view rest) {
    if (auto r = require_text(rest); !r) return r;
    const std::string_view value = kestry::trim_white_space(rest);
    auto refuse = [&] {
      return std::unexpected(
          fail(fmt::format("s takes a group number or off, not {}", text::quoted(value))));
    };
    const std::optional<std::uint64_t> group = smoothing_group(value);
    if (!group) return refuse();
    // Group 0 is "no smoothing" however it is spelled; shifting it would switch smoothing on.
    if (*group == 0) return write("s off\n");
    const std::uint64_t n = *group;
    std::uint64_t shifted = 0;
    // Shifts by the earlier tiles' maximum, which stays fixed during this tile, so equal groups
    // stay equal: after tiles using up to 5, group 2 becomes 7. Using running_max_ here instead
    // would move the shift with every s line.
    if (__builtin_add_overflow(n, totals_.max_smoothing_group, &shifted)) {
      return std::unexpected(fail(fmt::format(
          "s {} lifted past the {} smoothing groups of the tiles before it does not fit in 64 bits",
          kestry::format_uint(n),
          kestry::format_uint(totals_.max_smoothing_group))));
    }
    if (shifted > running_max_) running_max_ = shifted;
    line_.assign("s ");
    append_uint(line_, shifted);
    line_ += '\n';
    return write(line_);
  }

  Result<void> usemtl(std::string_view rest) {
    if (auto r = require_text(rest); !r) return r;
    // The whole trimmed rest is one name, so a material name may contain blanks, unlike group
    // names, which are split.
    const std::string_view name = kestry::trim_white_space(rest);
    if (name.empty()) return std::unexpected(fail("usemtl names no material"));
    if (text::has_control_character(name))
      return std::unexpected(fail(text::control_character_refusal("usemtl", name)));
    material_in_force_ = true;
    line_.assign("usemtl ");
    const auto it = materials_.find(std::string(name));
    if (it != materials_.end()) {
      line_ += it->second;
    } else {
      // A material missing from the map is not an error; it gets the tile's name as a prefix.
      line_ += tile_.name;
      line_ += '_';
      line_ += name;
    }
    line_ += '\n';
    return write(line_);
  }

  const Tile& tile_;
  const TileMaterialMap& materials_;
  const std::optional<Origin>& origin_;
  const TileCounts& totals_;
  StagedOutput staged_;
  const std::filesystem::path& out_path_;

  std::uint64_t line_no_ = 0;
  // Declarations read so far in this tile, indexed by Kind; negative indices are resolved against
  // them.
  std::uint64_t declared_[3] = {0, 0, 0};
  // Highest tile-local index named so far, before the offset is added, so that it compares
  // directly with declared_.
  std::uint64_t highest_[3] = {0, 0, 0};
  std::uint64_t parameter_vertices_ = 0;
  std::uint64_t faces_ = 0;
  std::uint64_t running_max_;
  std::uint64_t since_check_ = 0;  // lines read since the stop request was last looked at
  const std::uint64_t offsets_[3];
  bool lf_follows_ = false;  // the current line's own line feed follows it in memory
  bool output_failed_ = false;
  bool material_in_force_ = false;
  bool used_default_ = false;
  std::string joined_;
  std::string line_;
  // Kept between statements and only ever grown; fast_len_ gives the part that belongs to the
  // current one.
  std::vector<char> fast_;
  std::size_t fast_len_ = 0;
};

}  // namespace

// Does not update totals: the caller must add the returned counts before rewriting the next tile,
// or its indices would point into this one. After an error or a stop, out may hold part of the
// tile.
Result<TileOutcome> rewrite_obj_stream(ByteSource& in,
                                       const Tile& tile,
                                       const TileMaterialMap& materials,
                                       const std::optional<Origin>& origin,
                                       const TileCounts& totals,
                                       ByteSink& out,
                                       const std::filesystem::path& out_path,
                                       const kestry::EngineSink& sink) {
  TileRewriter rewriter(tile, materials, origin, totals, out, out_path);
  return rewriter.run(in, sink);
}

Result<TileOutcome> rewrite_obj_line(const Tile& tile,
                                     const TileMaterialMap& materials,
                                     const std::optional<Origin>& origin,
                                     const TileCounts& totals,
                                     ByteSink& out,
                                     const std::filesystem::path& out_path,
                                     const kestry::EngineSink& sink) {
  // Reads the whole file at tile.obj; if it cannot be opened, nothing has been written to out.
  auto in = FileSource::open(tile.obj);
  if (!in) return std::unexpected(io_error(tile.obj, in.error()));
  return rewrite_obj_stream(**in, tile, materials, origin, totals, out, out_path, sink);
}

std::string tile_log_line(std::string_view tile, const TileCounts& counts, std::uint64_t bytes) {
  return fmt::format("{}: {} vertices, {} texture coordinates, {} faces, {} bytes",
                     tile,
                     kestry::format_uint(counts.vertices),
                     kestry::format_uint(counts.texture_coordinates),
                     kestry::format_uint(counts.faces),
                     kestry::format_uint(bytes));
}

}  // namespace objmerge
