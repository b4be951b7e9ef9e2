/*
 * Merges a folder of OBJ tiles into one .obj and one .mtl, with the texture atlases copied beside
 * them. run_merge drives it in a fixed order: names, paths, delivery data and material libraries
 * are read and checked first, so a refusal there comes before the output folder is created. Georef
 * files and atlases follow, then the OBJ and its library. Those two are written under a .part name
 * owned by a PartFileGuard and renamed once complete, so a stop or error while tiles are being
 * written leaves an earlier result in place. One MergeSummary collects the figures for the closing
 * log lines.
 */
#include "run.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "delivery.h"
#include "files.h"
#include "materials.h"
#include "rewriter.h"
#include "streams.h"
#include "text.h"
#include "tile_writer.h"
#include "tiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <unistd.h>

namespace objmerge {
namespace {

// Decodes the candidate to refuse it for any character a file name or an mtllib line
// cannot carry: controls, Unicode white space, and the nine characters Windows refuses.
bool usable_stem(std::string_view s) {
  // Emptiness is tested first because back() on an empty view is undefined. The UTF-8 check has to
  // precede the loop, which takes the sequence length from the lead byte alone and reads s[i + k]
  // without a bounds test.
  if (s.empty() || s.back() == '.' || !kestry::is_valid_utf8(s)) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = 0;
    if (n == 1) {
      c = b;
    } else {
      // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four. A no-break space, C2 A0, gives 0x02 here and then (0x02 << 6) | 0x20 = 0xA0, which
      // the white space test refuses.
      c = b & (0xFF >> (n + 1));
      for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || kestry::is_unicode_white_space(c)) return false;
    // Without the range test the cast would cut a larger code point to its low byte and match by
    // chance: U+013C would look like '<' (0x3C).
    if (c < 0x80 &&
        std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    i += n;
  }
  return true;
}

// Reads a file through an 8 KiB buffer, front to back.
class MarkerReader {
 public:
  explicit MarkerReader(int fd) : fd_(fd) {}
  bool byte(unsigned char& out) {
    // Both positions start at 0, so the first call fills the buffer too. End of file and a read
    // error look alike to the caller: false, with out left as it was.
    if (pos_ == end_) {
      ssize_t n = 0;
      do {
        n = ::read(fd_, buf_, sizeof buf_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    out = buf_[pos_++];
    return true;
  }
  // Big-endian, as JPEG stores its numbers: 00 11 gives 17. A short read returns false without
  // setting out, though one byte may already be consumed.
  bool be16(std::uint32_t& out) {
    unsigned char a = 0;
    unsigned char b = 0;
    if (!byte(a) || !byte(b)) return false;
    out = (std::uint32_t{a} << 8) | b;
    return true;
  }
  // Steps through the buffer instead of seeking, which would leave the buffered bytes out of step
  // with the descriptor's offset. The count comes from a 16-bit length, so at most 65533 bytes are
  // passed over.
  bool skip(std::uint32_t n) {
    unsigned char ignored = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!byte(ignored)) return false;
    }
    return true;
  }

 private:
  int fd_;
  unsigned char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

void emit_error_line(kestry::EngineSink& sink, const std::string& line) {
  sink.emit_line(line, true);
}

}  // namespace

PartFileGuard::~PartFileGuard() {
  // The result is ignored because the file may not exist: run_merge sets up each guard before the
  // file is created.
  if (armed_) ::unlink(path_.c_str());
}

std::filesystem::path part_path(const std::filesystem::path& p) {
  std::filesystem::path out = p;
  // Appends to the last component without a separator, so merged.obj becomes merged.obj.part in
  // the same folder. rename needs both names on one file system.
  out += ".part";
  return out;
}

Result<void> rename_into_place(PartFileGuard& guard, const std::filesystem::path& final_path) {
  if (::rename(guard.path().c_str(), final_path.c_str()) != 0) {
    // The error names the destination rather than the .part file. The guard is still armed on this
    // path, so its destructor removes the part file.
    return std::unexpected(io_error(final_path, std::error_code(errno, std::generic_category())));
  }
  guard.disarm();
  return {};
}

Result<std::uint64_t> file_len(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::unexpected(io_error(p, ec));
  return static_cast<std::uint64_t>(size);
}

// Walks the marker segments from the start of the file until a frame header turns up, and gives up
// at the first byte that does not fit that layout. Pixel data is not decoded.
std::optional<std::uint64_t> measure_jpeg_atlas(const std::filesystem::path& p) {
  auto opened = kestry::open_input_file(p);
  if (!opened) return std::nullopt;
  // release() gives up ownership of the descriptor, so Closer is what closes it on each of the
  // returns below.
  const int fd = opened->release();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  MarkerReader in(fd);
  unsigned char a = 0;
  unsigned char b = 0;
  if (!in.byte(a) || !in.byte(b) || a != 0xFF || b != 0xD8) return std::nullopt;
  while (true) {
    unsigned char m = 0;
    if (!in.byte(m) || m != 0xFF) return std::nullopt;
    // A marker may be preceded by extra FF fill bytes; the first byte that is not FF is the marker
    // code.
    while (m == 0xFF) {
      if (!in.byte(m)) return std::nullopt;
    }
    // End of image or start of scan before a frame header: there is no size to report, and the
    // compressed data after a scan header is not laid out as segments.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // These markers stand alone, without a length field. Reading one would take the next marker's
    // bytes for a length.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    std::uint32_t length = 0;
    if (!in.be16(length)) return std::nullopt;
    // The range C0 to CF holds the frame headers, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditioning), which are skipped like other segments.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      unsigned char precision = 0;
      std::uint32_t height = 0;
      std::uint32_t width = 0;
      unsigned char components = 0;
      if (!in.byte(precision) || !in.be16(height) || !in.be16(width) || !in.byte(components))
        return std::nullopt;
      // Widened to 64 bits first, since 65535 x 65535 x 3 does not fit in 32. A 4096 x 4096 atlas
      // with 3 components gives 50331648.
      return std::uint64_t{height} * width * components;
    }
    // The length counts its own two bytes, already read, so a value below 2 is malformed and would
    // wrap around in the subtraction.
    if (length < 2 || !in.skip(length - 2)) return std::nullopt;
  }
}

// The two notes go out with the flag true and the closing result line with false. The tests
// compare text, order and flag exactly, so a change here needs one there.
void log_merge_summary(const MergeSummary& s, kestry::EngineSink& sink) {
  using kestry::format_uint;
  emit_error_line(
      sink,
      fmt::format("objmerge: the merged file holds exactly what the {} tiles held, with "
                  "nothing welded, removed or reordered. OBJ: {} bytes in, {} bytes out. "
                  "Atlases: {} copied byte for byte, {} bytes",
                  format_uint(s.tiles),
                  format_uint(s.obj_bytes_in),
                  format_uint(s.obj_bytes_out),
                  format_uint(s.atlases),
                  format_uint(s.atlas_bytes)));
  const std::string not_measured =
      s.atlases_not_measured == 0
          ? std::string()
          : fmt::format(" ({} atlas(es) could not be measured and are not in that figure)",
                        format_uint(s.atlases_not_measured));
  // The byte count is divided by 2^30 and shown with one decimal, so 50331848 decoded bytes read
  // as 0.0 GB.
  emit_error_line(
      sink,
      fmt::format(
          "objmerge: note: a viewer that opens the merged model decodes all {} atlases at "
          "once, about {} GB of memory{}. The tiles let it load one tile at a time; if the "
          "viewer runs out of memory, that is why",
          format_uint(s.atlases),
          kestry::format_fixed(static_cast<double>(s.decoded_atlas_bytes) / 1073741824.0, 1),
          not_measured));
  sink.emit_line(fmt::format("objmerge: merged {} tiles into {}: {} vertices, {} texture "
                             "coordinates, {} faces, {} materials",
                             format_uint(s.tiles),
                             kestry::display_path(s.obj_path),
                             format_uint(s.vertices),
                             format_uint(s.texture_coordinates),
                             format_uint(s.faces),
                             format_uint(s.materials)),
                 false);
}

Result<std::string> merged_stem(const MergeArgs& args) {
  std::string candidate;
  // An empty --name counts as given: it does not fall back to the folder name but goes on to
  // usable_stem, which refuses it.
  if (args.name) {
    candidate = *args.name;
  } else {
    auto name = final_name(args.out_dir);
    if (!name) {
      return std::unexpected(MergeError{MergeError::Message{
          fmt::format("{} has no folder name to call the merged file by; name it with --name",
                      kestry::display_path(args.out_dir))}});
    }
    candidate = std::move(*name);
  }
  if (!usable_stem(candidate)) {
    return std::unexpected(MergeError{MergeError::Message{fmt::format(
        "the merged file cannot be called {}: a name for it has no spaces, does not end in a dot, "
        "and holds none of < > : \" / \\ | ? *. Name it with --name, or pick an output folder "
        "named that way",
        text::quoted(candidate))}});
  }
  return candidate;
}

std::filesystem::path export_root(const std::filesystem::path& tile_folder,
                                  const std::filesystem::path& model_dir) {
  const auto last = final_name(tile_folder);
  const auto parent = kestry::lexical_parent(tile_folder);
  // Both folder names are compared without regard to ASCII case, so a/Model/obj/DATA gives
  // a/Model. Model/Data lacks the OBJ level and falls through to model_dir.
  if (last && parent && text::iequals_ascii(*last, "Data")) {
    const auto parent_name = final_name(*parent);
    const auto grandparent = kestry::lexical_parent(*parent);
    if (parent_name && grandparent && text::iequals_ascii(*parent_name, "OBJ")) {
      // For the relative path OBJ/Data the grandparent is empty, meaning the current folder, which
      // is spelled out as ".".
      return grandparent->empty() ? std::filesystem::path(".") : *grandparent;
    }
  }
  return model_dir;
}

namespace {

// The first two blank-separated words after a "v".
std::optional<std::pair<double, double>> vertex_xy(std::string_view line) {
  double xy[2];
  std::size_t at = 1;
  for (double& value : xy) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // A carriage return ends a word as well, for files with CRLF line ends. With no blank left,
    // end is npos and end - at is a huge count, which substr cuts to the rest of the line.
    const std::size_t end = line.find_first_of(" \t\r", at);
    const auto parsed = kestry::parse_double(line.substr(at, end - at));
    // An infinite or NaN coordinate would spoil the whole extent, so the line is passed over
    // instead.
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    value = *parsed;
    at = end == std::string_view::npos ? line.size() : end;
  }
  return std::pair{xy[0], xy[1]};
}

// The x and y of every "v" line of every tile: read once more, only for a delivery whose
// declared system needs the tiles' extent, before anything is written.
std::optional<kestry::NumbersExtent> vertex_extent(const TileSet& set) {
  // Stays empty until a vertex parses, so tiles without one yield nothing rather than a box of
  // zeros.
  std::optional<kestry::NumbersExtent> extent;
  for (const Tile& tile : set.tiles) {
    std::ifstream in(tile.obj, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      // Requiring a blank after the v keeps out vt and vn lines.
      if (line.size() < 2 || line[0] != 'v' || (line[1] != ' ' && line[1] != '\t')) continue;
      const auto xy = vertex_xy(line);
      if (!xy) continue;
      const auto [x, y] = *xy;
      if (!extent) {
        extent = kestry::NumbersExtent{x, y, x, y};
        continue;
      }
      extent->min_e = std::min(extent->min_e, x);
      extent->min_n = std::min(extent->min_n, y);
      extent->max_e = std::max(extent->max_e, x);
      extent->max_n = std::max(extent->max_n, y);
    }
  }
  return extent;
}

}  // namespace

Result<MergeSummary> run_merge(const MergeArgs& args, kestry::EngineSink& sink) {
  using kestry::format_uint;
  // 1-3: what to merge, what to call it, and where it may go.
  auto found = find_tiles(args.model_dir);
  if (!found) return std::unexpected(found.error());
  const TileSet& set = *found;
  const std::uint64_t tile_count = set.tiles.size();
  // A tile's name goes into the merged lines ("# tile", names, materials) as it stands.
  for (const Tile& tile : set.tiles) {
    if (!text::has_control_character(tile.name)) continue;
    return std::unexpected(MergeError{MergeError::Message{fmt::format(
        "the tile folder {} under {} holds a control character in its name, and a tile's name "
        "goes into the lines of the merged .obj and .mtl. Rename the folder",
        text::quoted(tile.name),
        kestry::display_path(set.folder))}});
  }
  auto stem = merged_stem(args);
  if (!stem) return std::unexpected(stem.error());
  const std::filesystem::path root = export_root(set.folder, args.model_dir);
  const std::filesystem::path resolved_root = kestry::resolve_path(root);
  // Both sides are resolved, so an output path that enters the export through a link or ".." is
  // caught. The error carries the unresolved paths.
  if (kestry::path_starts_with(kestry::resolve_path(args.out_dir), resolved_root)) {
    return std::unexpected(MergeError{MergeError::InsideExport{args.out_dir, root}});
  }

  // 4-6: everything read before anything is written.
  auto delivery = read_delivery_metadata(
      set.folder, args.srs_origin, args.wkt_file, args.apply_origin, [&set] {
        return vertex_extent(set);
      });
  if (!delivery)
    return std::unexpected(MergeError{MergeError::Delivery{std::move(delivery.error())}});
  MaterialTable table;
  std::vector<Material> materials;
  std::vector<TileMaterialMap> maps;
  for (const Tile& tile : set.tiles) {
    // The tile's default material name enters the shared table before the tile's own materials are
    // read against that same table.
    if (auto r = register_material(table, default_material_name(tile.name), tile.name); !r)
      return std::unexpected(r.error());
    auto read = read_tile_materials(tile, table);
    if (!read) return std::unexpected(read.error());
    // Has to run before the loop below, which moves the materials out of *read.
    if (auto r = refuse_textures_outside(*read, root, resolved_root); !r)
      return std::unexpected(r.error());
    for (Material& m : read->materials) materials.push_back(std::move(m));
    // One map is added per tile, in the order of set.tiles; write_tiles receives the two lists
    // side by side.
    maps.push_back(std::move(read->map));
  }
  auto atlases = build_atlas_table(materials);
  if (!atlases) return std::unexpected(atlases.error());
  emit_error_line(sink,
                  fmt::format("objmerge: {} tile(s) under {}, {} atlas(es) to copy",
                              format_uint(tile_count),
                              kestry::display_path(set.folder),
                              format_uint(atlases->size())));

  // 8-10: the output folder and the georef files.
  std::error_code ec;
  std::filesystem::create_directories(args.out_dir, ec);
  if (ec) return std::unexpected(io_error(args.out_dir, ec));
  if (auto warning = missing_metadata_warning(*delivery)) emit_error_line(sink, *warning);
  // Two layers: a failed Result ends the run, while the optional inside it is merely a line to
  // log.
  auto georef = write_georef_txt(args.out_dir, *delivery);
  if (!georef) return std::unexpected(MergeError{MergeError::Delivery{std::move(georef.error())}});
  if (*georef) emit_error_line(sink, **georef);

  MergeSummary summary;
  // The extension is appended as text, so a stem with a dot in it stays whole: v1.2 becomes
  // v1.2.obj.
  summary.obj_path = args.out_dir / (*stem + ".obj");
  summary.tiles = tile_count;
  // Counts the source materials only. Default materials that merged_mtl_text adds for
  // default_tiles are not included.
  summary.materials = materials.size();
  summary.atlases = atlases->size();

  // 11: atlases, byte for byte.
  for (const Atlas& atlas : *atlases) {
    // Tested before each copy. Atlases already copied stay in the output folder, and the count is
    // 0 because no tile has been written yet.
    if (sink.stop_requested())
      return std::unexpected(MergeError{MergeError::Stopped{0, tile_count}});
    const std::filesystem::path dest = args.out_dir / atlas.name;
    if (const auto same = kestry::is_same_file(atlas.source, dest); same && *same) {
      // The texture already is the file in the output folder (an absolute or "../" path
      // led there); deleting it to copy it would destroy the source.
      auto len = file_len(dest);
      if (!len) return std::unexpected(len.error());
      summary.atlas_bytes += *len;
    } else {
      // The copy is renamed over the destination, which replaces an earlier run's atlas (or a
      // link standing there) at once. Deleting it first would lose it to a stop or a full
      // disk during the copy.
      auto copied = files::copy_file(atlas.source, dest);
      if (!copied) return std::unexpected(io_error(copied.error().path, copied.error().error));
      summary.atlas_bytes += *copied;
    }
    if (auto decoded = measure_jpeg_atlas(atlas.source)) {
      summary.decoded_atlas_bytes += *decoded;
    } else {
      ++summary.atlases_not_measured;
    }
  }

  // 12-15: the merged OBJ, streamed into its .part file.
  const std::filesystem::path obj_part = part_path(summary.obj_path);
  // Declared outside the block that holds the writer, so on an early return the writer is
  // destroyed first and the file is unlinked afterwards.
  PartFileGuard obj_guard(obj_part);
  {
    auto writer = BufferedFileWriter::create(obj_part);
    if (!writer) return std::unexpected(io_error(obj_part, writer.error()));
    const std::string header =
        fmt::format("# objmerge: {} tiles of one CoPre OBJ export, in one file\n{}mtllib {}.mtl\n",
                    format_uint(tile_count),
                    obj_header_comment(*delivery),
                    *stem);
    if (auto wec = (*writer)->write(header)) return std::unexpected(io_error(obj_part, wec));
    std::optional<Origin> origin;
    if (args.apply_origin) {
      if (const OriginValue* o = origin_in_force(*delivery)) origin = Origin{o->x, o->y, o->z};
    }
    std::vector<std::string> default_tiles;
    // As many tiles at once as the process's pool has threads (one per processor unless the
    // program was told otherwise).
    TileWriterOptions options;
    options.threads = kestry::current_pool_threads();
    // The callback changes default_tiles and summary without a lock, so it depends on being called
    // for one tile at a time.
    auto totals = write_tiles(
        set.tiles,
        maps,
        origin,
        **writer,
        obj_part,
        sink,
        options,
        [&](std::size_t i, const TileDone& done) -> Result<void> {
          const Tile& tile = set.tiles[i];
          if (done.used_default_material) default_tiles.push_back(tile.name);
          auto size = file_len(tile.obj);
          if (!size) return std::unexpected(size.error());
          summary.obj_bytes_in += *size;
          emit_error_line(sink, tile_log_line(tile.name, done.counts, *size));
          return {};
        });
    if (!totals) return std::unexpected(totals.error());
    // The writer has to be finished before the rename further down, or an incomplete file could
    // take the final name.
    if (auto fec = (*writer)->finish()) return std::unexpected(io_error(obj_part, fec));
    summary.vertices = totals->vertices;
    summary.texture_coordinates = totals->texture_coordinates;
    summary.normals = totals->normals;
    summary.faces = totals->faces;

    // 16-17: the library, then both renames, library first.
    const std::filesystem::path mtl_path = args.out_dir / (*stem + ".mtl");
    const std::filesystem::path mtl_part = part_path(mtl_path);
    PartFileGuard mtl_guard(mtl_part);
    // Can be written only now, because default_tiles is complete only once write_tiles has
    // returned.
    if (auto wec = files::write_synced(mtl_part, merged_mtl_text(materials, default_tiles)))
      return std::unexpected(io_error(mtl_part, wec));
    // With the library renamed first, the new .obj does not appear before the .mtl it names. If
    // the second rename fails, the new .mtl stays and obj_guard removes the .obj.part.
    if (auto r = rename_into_place(mtl_guard, mtl_path); !r) return std::unexpected(r.error());
    if (auto r = rename_into_place(obj_guard, summary.obj_path); !r)
      return std::unexpected(r.error());
  }

  auto out_len = file_len(summary.obj_path);
  if (!out_len) return std::unexpected(out_len.error());
  summary.obj_bytes_out = *out_len;
  log_merge_summary(summary, sink);
  return summary;
}

}  // namespace objmerge
