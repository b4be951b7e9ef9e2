// Times read_tile_mesh alone over the tiles of a mesh export, on one thread or on many, and
// prints a digest of everything parsed so that two builds can be shown to read the same values.
// Then times taking as much fresh memory as the parsed values fill, writing one byte a page:
// the part of the parse that no reader of the text can avoid, as the values must be stored.
// usage: obj_parse_bench EXPORT [THREADS [TILES [wide|portable]]]
//   (THREADS 0: all cores; TILES: the first N, 0 all; the line reader, wide where it runs)

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mesh_export.h"
#include "obj_tile.h"

namespace {

// FNV-1a over raw bytes: a change of any bit of any value changes it.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
};

// The process's user and system processor time so far.
std::pair<double, double> cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mesh_ortho;
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: obj_parse_bench EXPORT [THREADS [TILES [wide|portable]]]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  auto mesh = read_ortho_export(argv[1]);
  if (!mesh) {
    std::fprintf(stderr, "cannot read the export\n");
    return 1;
  }
  std::vector<TileEntry> tiles = mesh->tiles;
  if (argc > 3 && std::atoi(argv[3]) > 0) {
    tiles.resize(std::min(tiles.size(), std::size_t(std::atoi(argv[3]))));
  }
  const bool portable = argc > 4 && std::strcmp(argv[4], "portable") == 0;
  choose_line_reader(portable ? TileLineReader::Portable : TileLineReader::Wide);

  std::optional<tbb::global_control> limit;
  if (threads > 0) {
    limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  }
  std::vector<std::optional<TileMesh>> parsed(tiles.size());
  const auto [user0, system0] = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(std::size_t{0}, tiles.size(), [&](std::size_t i) {
    auto tile = read_tile_mesh(tiles[i]);
    if (tile) parsed[i] = std::move(*tile);
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto [user1, system1] = cpu_seconds();

  Digest digest;
  std::uint64_t vertices = 0;
  std::uint64_t texcoords = 0;
  std::uint64_t faces = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (!parsed[i]) {
      std::fprintf(stderr, "tile %s failed\n", tiles[i].name.c_str());
      return 1;
    }
    const TileMesh& t = *parsed[i];
    digest.add(t.vertices.data(), t.vertices.size() * sizeof(t.vertices[0]));
    digest.add(t.texcoords.data(), t.texcoords.size() * sizeof(t.texcoords[0]));
    vertices += t.vertices.size();
    texcoords += t.texcoords.size();
    bytes +=
        t.vertices.size() * sizeof(t.vertices[0]) + t.texcoords.size() * sizeof(t.texcoords[0]);
    for (const auto& group : t.groups) {
      digest.add(group.faces.data(), group.faces.size() * sizeof(group.faces[0]));
      faces += group.faces.size();
      bytes += group.faces.size() * sizeof(group.faces[0]);
    }
  }
  std::printf("%zu tiles, %llu vertices, %llu texcoords, %llu faces, digest %016llx\n",
              tiles.size(),
              static_cast<unsigned long long>(vertices),
              static_cast<unsigned long long>(texcoords),
              static_cast<unsigned long long>(faces),
              static_cast<unsigned long long>(digest.h));
  // On a busy machine the processor time says more than the wall time.
  std::printf("parse %.3f s on %d thread(s), %s line reader; processor time %.3f s user, "
              "%.3f s system\n",
              seconds,
              threads,
              portable || !wide_line_reader_supported() ? "portable" : "wide",
              user1 - user0,
              system1 - system0);

  const auto touch_start = std::chrono::steady_clock::now();
  {
    const std::unique_ptr<char[]> fresh(new char[bytes]);
    for (std::size_t i = 0; i < bytes; i += 4096) fresh[i] = 1;
    // Keep the writes: the buffer is read once before it goes.
    volatile char sink = fresh[bytes / 2];
    (void)sink;
  }
  std::printf("fresh memory for the parsed values (%.0f MiB): %.3f s\n",
              static_cast<double>(bytes) / (1 << 20),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - touch_start)
                  .count());
  return 0;
}
