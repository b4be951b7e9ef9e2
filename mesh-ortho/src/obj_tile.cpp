#include "obj_tile.h"

#include "base/number_parse.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "file_io.h"
#include "mtl_file.h"
#include "plain_numbers.h"
#include "text_support.h"
#include "wide_lines.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

static_assert(BlockReader::PADDING + 1 >= wide::LOAD, "a whole-line load may pass a block's end");

const bool WIDE_SUPPORTED = wide::wide_lines_supported();
std::atomic<bool> use_wide{WIDE_SUPPORTED};

class ObjParser {
 public:
  ObjParser(const TileEntry& tile) : tile_(tile) { mesh_.name = tile.name; }

  std::expected<TileMesh, MeshReadError> run() {
    BlockReader reader;
    if (auto ec = reader.open(tile_.obj)) return read_error(kestry::os_error_text(ec));
    size_hint_ = reader.size_hint();
    std::string_view block;
    const bool wide = use_wide.load(std::memory_order_relaxed);
    while (reader.next(block)) {
      block_ = block.data();
      const char* end = block.data() + block.size();
      if (auto failure =
              wide ? read_block_wide(block.data(), end) : read_block(block.data(), end)) {
        return std::unexpected(std::move(*failure));
      }
      block_offset_ += block.size();
    }
    if (reader.error()) return read_error(kestry::os_error_text(reader.error()));
    if (auto failure = attach_materials()) return std::unexpected(std::move(*failure));
    return std::move(mesh_);
  }

 private:
  std::unexpected<MeshReadError> read_error(std::string message) const {
    return std::unexpected(MeshReadError{MeshReadError::Read{tile_.obj, std::move(message)}});
  }
  MeshReadError refuse(std::string message) const {
    return MeshReadError{MeshReadError::Obj{tile_.obj, line_no_, std::move(message)}};
  }

  // The lines of one block. Everything the common lines need is compiled into these loops,
  // the second for processors with the wide line readers.
  [[gnu::flatten]] std::optional<MeshReadError> read_block(const char* p, const char* end) {
    return read_lines<false>(p, end);
  }
  [[gnu::flatten]] KESTRY_WIDE std::optional<MeshReadError> read_block_wide(const char* p,
                                                                            const char* end) {
    return read_lines<true>(p, end);
  }

  template <bool Wide>
  [[gnu::always_inline]] std::optional<MeshReadError> read_lines(const char* p, const char* end) {
    while (p != end) {
      ++line_no_;
      // The common lines are read in one pass, line end included.
      if (const char* next = common_line<Wide>(p, end)) {
        p = next;
        continue;
      }
      if (auto failure = other_line(p, end)) return failure;
    }
    return std::nullopt;
  }

  // Any line the shortcuts leave, read by the full grammar; `p` moves to the next line.
  [[gnu::noinline]] std::optional<MeshReadError> other_line(const char*& p, const char* end) {
    const auto* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    std::string_view line(p, static_cast<std::size_t>((lf != nullptr ? lf : end) - p));
    p = lf != nullptr ? lf + 1 : end;
    // Only a carriage return directly before a line feed ends the line with it.
    if (lf != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8_fast(line)) {
      return MeshReadError{MeshReadError::Read{tile_.obj, INVALID_UTF8_TEXT}};
    }
    if (line_no_ == 1 && line.starts_with(BOM)) {
      line.remove_prefix(BOM.size());
      if (common_line<false>(line.data(), end) != nullptr) return std::nullopt;
    }
    const std::string_view trimmed = trim_line(line);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
    return statement(trimmed);
  }

  // The three line forms that make up nearly all of a tile, "v x y z", "vt u v" and
  // "f a/b c/d e/f" with plain numbers and in-range indices, read straight from the block at
  // `p` and stored. Gives the start of the next line, or nullptr to leave the line, untouched,
  // to the full reader, which alone reports errors. Every byte such a line holds is ASCII, so
  // it needs no UTF-8 check. A line ends at its line feed or, the last one, at the end of the
  // block; every scan stops at either, as no digit, letter or blank is either.
  template <bool Wide>
  [[gnu::always_inline]] const char* common_line(const char* p, const char* end) {
    if (p[0] == 'f' && is_blank(p[1])) {
      if constexpr (Wide) {
        if (const char* next = wide_face(p + 2, end)) return next;
      }
      return common_face(p + 2, end);
    }
    if (p[0] == 'v') {
      if (is_blank(p[1])) return common_vertex(p + 2, end);
      if (p[1] == 't' && is_blank(p[2])) return common_texcoord(p + 3, end);
    }
    return nullptr;
  }

  // The blanks between the tokens of a line (its line feed is none of them).
  static bool is_blank(char c) {
    constexpr std::uint64_t BLANKS = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                     (std::uint64_t{1} << '\f') | (std::uint64_t{1} << '\r');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((BLANKS >> u) & 1) != 0;
  }

  [[gnu::always_inline]] static const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
  }

  // After a token: the start of the next one (usually one space on), or nullptr when no
  // blank follows (the token is longer than the shortcut read, or is followed by the line end).
  [[gnu::always_inline]] static const char* token_after(const char* p) {
    if (*p == ' ' && !is_blank(p[1])) [[likely]] return p + 1;
    if (!is_blank(*p)) return nullptr;
    return skip_blanks(p);
  }

  // After the last token: the start of the next line when only blanks are left of this one.
  [[gnu::always_inline]] static const char* line_end(const char* p, const char* end) {
    if (*p == '\n') [[likely]] return p + 1;
    if (p == end) return end;
    if (!is_blank(*p)) return nullptr;
    p = skip_blanks(p);
    if (*p == '\n') return p + 1;
    return p == end ? end : nullptr;
  }

  // The values are kept in registers and stored once, straight into the list: a line built in
  // a local array and copied would be read back before its stores have landed.
  [[gnu::always_inline]] const char* common_vertex(const char* p, const char* end) {
    double x;
    double y;
    double z;
    if ((p = plain::read_f64(skip_blanks(p), x)) == nullptr || (p = token_after(p)) == nullptr ||
        (p = plain::read_f64(p, y)) == nullptr || (p = token_after(p)) == nullptr ||
        (p = plain::read_f64(p, z)) == nullptr) {
      return nullptr;
    }
    const char* next = line_end(p, end);
    if (next != nullptr) append(mesh_.vertices, vertices_from_, next, x, y, z);
    return next;
  }

  [[gnu::always_inline]] const char* common_texcoord(const char* p, const char* end) {
    float u;
    float v;
    if ((p = plain::read_f32(skip_blanks(p), u)) == nullptr || (p = token_after(p)) == nullptr ||
        (p = plain::read_f32(p, v)) == nullptr) {
      return nullptr;
    }
    const char* next = line_end(p, end);
    if (next != nullptr) append(mesh_.texcoords, texcoords_from_, next, u, v);
    return next;
  }

  // A corner "v/t" or "v/t/anything" up to its end, which the caller checks; both indices
  // 1-based and within what has been read, and within 32 bits (a wider one takes the full
  // path, which says so).
  [[gnu::always_inline]] static const char* common_corner(const char* p,
                                                          std::uint64_t vertices,
                                                          std::uint64_t texcoords,
                                                          std::uint32_t& v,
                                                          std::uint32_t& t) {
    std::int64_t vi = 0;
    std::int64_t ti = 0;
    p = plain::read_index(p, vi);
    if (p == nullptr || *p != '/') return nullptr;
    p = plain::read_index(p + 1, ti);
    if (p == nullptr) return nullptr;
    if (*p == '/') [[unlikely]] {
      // The rest of the corner is not looked at, but must be ASCII to keep the line so.
      ++p;
      while (static_cast<unsigned char>(*p - '!') < 0x7F - '!') ++p;
    }
    // Zero wraps to the largest value and fails too.
    const auto vr = static_cast<std::uint64_t>(vi) - 1;
    const auto tr = static_cast<std::uint64_t>(ti) - 1;
    if (vr >= vertices || tr >= texcoords) return nullptr;
    v = static_cast<std::uint32_t>(vr);
    t = static_cast<std::uint32_t>(tr);
    return p;
  }

  [[gnu::always_inline]] const char* common_face(const char* p, const char* end) {
    if (faces_ == nullptr) return nullptr;
    constexpr std::uint64_t U32_COUNT = std::uint64_t{1} << 32;
    const std::uint64_t vertices = std::min<std::uint64_t>(mesh_.vertices.size(), U32_COUNT);
    const std::uint64_t texcoords = std::min<std::uint64_t>(mesh_.texcoords.size(), U32_COUNT);
    std::uint32_t v0, v1, v2, t0, t1, t2;
    if ((p = common_corner(skip_blanks(p), vertices, texcoords, v0, t0)) == nullptr ||
        (p = token_after(p)) == nullptr ||
        (p = common_corner(p, vertices, texcoords, v1, t1)) == nullptr ||
        (p = token_after(p)) == nullptr ||
        (p = common_corner(p, vertices, texcoords, v2, t2)) == nullptr) {
      return nullptr;
    }
    const char* next = line_end(p, end);
    if (next != nullptr) append(*faces_, faces_from_, next, v0, v1, v2, t0, t1, t2);
    return next;
  }

  // The same line by the whole-line reader, which takes only the plainest form ("f" and a
  // space, then up to eight digits an index); nullptr leaves the line to common_face.
  KESTRY_WIDE const char* wide_face(const char* q, const char* end) {
    if (faces_ == nullptr) return nullptr;
    __m512i face;
    const char* feed = wide::face_line(
        q, end, mesh_.vertices.size(), mesh_.texcoords.size(), face);
    if (feed == nullptr) return nullptr;
    if (faces_->size() == faces_->capacity()) [[unlikely]] make_room(*faces_, faces_from_, feed);
    wide::store_face(faces_->emplace_back().data(), face);
    return feed + 1;
  }

  // Appends one entry of the given components, making room first by the policy below when
  // the list is full.
  template <class T, class... Component>
  [[gnu::always_inline]] void append(std::vector<T>& list,
                                     std::uint64_t& from,
                                     const char* at,
                                     Component... components) {
    if (list.size() == list.capacity()) [[unlikely]] make_room(list, from, at);
    T& entry = list.emplace_back();
    std::size_t i = 0;
    ((entry[i++] = components), ...);
  }

  // The lists grow to about what the rest of the file holds if it goes on like the lines of
  // this list so far (`from`: where its first entry was read): one allocation, and no copy,
  // in the usual tile of vertices, then coordinates, then faces. Never less than twice the
  // count (growth stays amortised when the guess is low), never more than eight times it
  // (a poor guess wastes little), and not beyond what the bytes left could hold.
  template <class T>
  [[gnu::noinline]] void make_room(std::vector<T>& list, std::uint64_t& from, const char* at) {
    constexpr std::uint64_t FIRST = 1024;
    constexpr std::uint64_t SHORTEST_LINE = 6;  // "vt 0 0"
    const std::uint64_t offset = block_offset_ + static_cast<std::uint64_t>(at - block_);
    const std::uint64_t count = list.size();
    std::uint64_t wanted = std::max<std::uint64_t>(2 * count, FIRST);
    if (count == 0) from = offset;
    if (size_hint_ > offset) {
      const std::uint64_t left = size_hint_ - offset;
      if (count > 0 && offset > from) {
        const double rate = static_cast<double>(count) / static_cast<double>(offset - from);
        const auto guess = static_cast<std::uint64_t>(static_cast<double>(left) * rate * 1.125);
        wanted = std::clamp<std::uint64_t>(count + guess, 2 * count, 8 * count);
      }
      // The entry being appended, then at most one a line in what is left.
      wanted = std::min(wanted, count + 1 + left / SHORTEST_LINE);
    }
    list.reserve(static_cast<std::size_t>(std::max(wanted, count + 1)));
  }

  std::optional<MeshReadError> statement(std::string_view trimmed) {
    std::string_view rest = trimmed;
    std::string_view directive;
    (void)next_token(rest, directive);
    if (directive == "v") return vertex(rest, trimmed);
    if (directive == "vt") return texcoord(rest, trimmed);
    if (directive == "f") return face(rest);
    if (directive == "usemtl") return usemtl(rest);
    if (directive == "mtllib") {
      std::string joined = join_rest(rest);
      if (joined.empty()) return refuse("mtllib needs a path");
      mtllib_ = tile_.dir / fs::path(std::move(joined));
      return std::nullopt;
    }
    // Meshes saved by other programs often carry normals, groups and smoothing: the refusal
    // says which OBJ this reader takes and how to get a tile into it.
    return refuse(fmt::format(
        "unrecognized directive '{}': mesh-ortho reads the strict OBJ a textured tile needs - v, "
        "vt, triangle faces f v/vt v/vt v/vt, usemtl, mtllib and # comments - and nothing else: "
        "no normals (vn), groups (g), objects (o) or smoothing (s), which a top-down render has "
        "no use for. Save the tiles again as OBJ without normals, groups and smoothing (most mesh "
        "programs offer that), so that every face reads f v/vt v/vt v/vt",
        directive));
  }

  std::optional<MeshReadError> vertex(std::string_view rest, std::string_view trimmed) {
    std::array<double, 3> v{};
    std::string_view token;
    std::size_t count = 0;
    while (next_token(rest, token)) {
      if (count == 3) return refuse(fmt::format("expected 'v x y z', got '{}'", trimmed));
      const auto value = parse_obj_f64(token);
      if (!value) return refuse(fmt::format("expected 'v x y z', got '{}'", trimmed));
      v[count++] = *value;
    }
    if (count != 3) return refuse(fmt::format("expected 'v x y z', got '{}'", trimmed));
    mesh_.vertices.push_back(v);
    return std::nullopt;
  }

  std::optional<MeshReadError> texcoord(std::string_view rest, std::string_view trimmed) {
    std::array<float, 2> t{};
    std::string_view token;
    std::size_t count = 0;
    while (next_token(rest, token)) {
      if (count == 2) return refuse(fmt::format("expected 'vt u v', got '{}'", trimmed));
      const auto value = parse_f32(token);
      if (!value) return refuse(fmt::format("expected 'vt u v', got '{}'", trimmed));
      t[count++] = *value;
    }
    if (count != 2) return refuse(fmt::format("expected 'vt u v', got '{}'", trimmed));
    mesh_.texcoords.push_back(t);
    return std::nullopt;
  }

  std::optional<MeshReadError> face(std::string_view rest) {
    std::string_view corners[3];
    std::size_t count = 0;
    std::string_view token;
    while (next_token(rest, token)) {
      if (count < 3) corners[count] = token;
      ++count;
    }
    if (count != 3) {
      return refuse(
          fmt::format("expected a triangle 'f a/b c/d e/f', got {} vertex ref(s)", count));
    }
    if (mesh_.groups.empty()) return refuse("a face before any usemtl has no material");
    std::array<std::uint32_t, 6> face{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string_view corner = corners[k];
      const auto slash = corner.find('/');
      const auto no_texture = [&] {
        return refuse(fmt::format("face vertex '{}' has no texture coordinate", corner));
      };
      if (slash == std::string_view::npos) return no_texture();
      const std::string_view vpiece = corner.substr(0, slash);
      std::string_view tpiece = corner.substr(slash + 1);
      if (const auto second = tpiece.find('/'); second != std::string_view::npos) {
        tpiece = tpiece.substr(0, second);
      }
      if (vpiece.empty() || tpiece.empty()) return no_texture();
      const auto vi = kestry::parse_integer<std::int64_t>(vpiece);
      const auto ti = kestry::parse_integer<std::int64_t>(tpiece);
      if (!vi || !ti) return no_texture();
      const auto vr = resolve(*vi, mesh_.vertices.size());
      if (!vr) {
        return refuse(fmt::format(
            "vertex index {} is out of range ({} vertices)", *vi, mesh_.vertices.size()));
      }
      const auto tr = resolve(*ti, mesh_.texcoords.size());
      if (!tr) {
        return refuse(fmt::format("texture coordinate index {} is out of range ({} texcoords)",
                                  *ti,
                                  mesh_.texcoords.size()));
      }
      if (*vr > UINT32_MAX) return refuse(fmt::format("vertex index {} overflows u32", *vi));
      if (*tr > UINT32_MAX) return refuse(fmt::format("texcoord index {} overflows u32", *ti));
      face[k] = static_cast<std::uint32_t>(*vr);
      face[k + 3] = static_cast<std::uint32_t>(*tr);
    }
    mesh_.groups.back().faces.push_back(face);
    return std::nullopt;
  }

  // 1-based from the front, negative from the back, against the entries read so far.
  static std::optional<std::uint64_t> resolve(std::int64_t index, std::size_t count) {
    const auto n = static_cast<std::int64_t>(count);
    std::int64_t resolved = 0;
    if (index > 0) resolved = index - 1;
    else if (index < 0) resolved = n + index;
    else return std::nullopt;
    if (resolved < 0 || resolved >= n) return std::nullopt;
    return static_cast<std::uint64_t>(resolved);
  }

  std::optional<MeshReadError> usemtl(std::string_view rest) {
    std::string name = join_rest(rest);
    if (name.empty()) return refuse("usemtl needs a material name");
    if (!used_names_.insert(name).second) {
      return refuse(fmt::format(
          "material '{}' already has a group; a material may not appear in two groups", name));
    }
    mesh_.groups.push_back(FaceGroup{{}, mesh_.materials.size()});
    faces_ = &mesh_.groups.back().faces;
    mesh_.materials.push_back(TileMaterial{std::move(name), std::nullopt, {128, 128, 128}});
    return std::nullopt;
  }

  std::optional<MeshReadError> attach_materials() {
    std::optional<fs::path> mtl;
    if (mtllib_ && is_file(*mtllib_)) {
      mtl = *mtllib_;
    } else if (fs::path own = tile_.dir / (tile_.name + ".mtl"); is_file(own)) {
      mtl = std::move(own);
    }
    if (!mtl) return std::nullopt;
    auto table = read_mtl_file(*mtl, tile_.dir);
    if (!table) return std::move(table.error());
    std::optional<fs::path> root;
    for (auto& material : mesh_.materials) {
      const auto it = table->find(material.name);
      if (it == table->end()) continue;
      const MtlEntry& entry = it->second;
      if (entry.atlas) {
        if (!root) root = kestry::resolve_path(export_folder());
        if (auto refused = atlas_outside(*mtl, entry, *root)) return refused;
      }
      material.atlas = entry.atlas;
      material.kd = entry.kd;
    }
    return std::nullopt;
  }

  // A texture is read into the products, so one that lies outside the export (an absolute
  // path elsewhere, "../" past the export, a link that leads out) is refused.
  std::optional<MeshReadError> atlas_outside(const fs::path& mtl,
                                             const MtlEntry& entry,
                                             const fs::path& root) const {
    const fs::path resolved = kestry::resolve_path(*entry.atlas);
    if (kestry::path_starts_with(resolved, root)) return std::nullopt;
    return MeshReadError{MeshReadError::Obj{
        mtl,
        entry.atlas_line,
        fmt::format("map_Kd {} leads to {}, outside the export at {}; a texture is read only "
                    "from the export itself",
                    entry.atlas_text,
                    kestry::display_path(resolved),
                    kestry::display_path(export_folder()))}};
  }

  // A tile listed without its export stands for itself.
  const fs::path& export_folder() const { return tile_.root.empty() ? tile_.dir : tile_.root; }

  const TileEntry& tile_;
  TileMesh mesh_;
  std::uint64_t line_no_ = 0;
  std::uint64_t size_hint_ = 0;     // the .obj's size, 0 when unknown
  std::uint64_t block_offset_ = 0;  // where the current block starts in the file
  const char* block_ = nullptr;     // the current block
  std::uint64_t vertices_from_ = 0;  // where each list's first entry was read
  std::uint64_t texcoords_from_ = 0;
  std::uint64_t faces_from_ = 0;
  std::optional<fs::path> mtllib_;
  std::unordered_set<std::string> used_names_;
  std::vector<std::array<std::uint32_t, 6>>* faces_ = nullptr;  // the last group's faces
};

}  // namespace

std::expected<TileMesh, MeshReadError> read_tile_mesh(const TileEntry& tile) {
  return ObjParser(tile).run();
}

bool wide_line_reader_supported() { return WIDE_SUPPORTED; }

void choose_line_reader(TileLineReader reader) {
  use_wide.store(reader == TileLineReader::Wide && WIDE_SUPPORTED, std::memory_order_relaxed);
}

std::expected<std::vector<TileMesh>, MeshReadError> read_tile_meshes(const OrthoExport& mesh) {
  std::vector<std::optional<TileMesh>> parsed(mesh.tiles.size());
  std::atomic<bool> failed{false};
  std::mutex guard;
  std::optional<MeshReadError> first_error;
  tbb::parallel_for(std::size_t{0}, mesh.tiles.size(), [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto tile = read_tile_mesh(mesh.tiles[i]);
    if (tile) {
      parsed[i] = std::move(*tile);
      return;
    }
    std::lock_guard lock(guard);
    if (!first_error) first_error = std::move(tile.error());
    failed.store(true, std::memory_order_relaxed);
  });
  if (first_error) return std::unexpected(std::move(*first_error));
  std::vector<TileMesh> tiles;
  tiles.reserve(parsed.size());
  for (auto& tile : parsed) tiles.push_back(std::move(*tile));
  return tiles;
}

}  // namespace mesh_ortho
