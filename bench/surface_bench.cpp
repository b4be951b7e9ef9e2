// Times the surface stage's two passes over a cloud written by tools/gen_cloud.py --bench
// (flat ground along a 200 m walk on the x axis) and the link mode's single leading chunk.
// Prints points, seconds, points per second, the grid's size and the process's peak memory.

#include "base/number_text.h"
#include "surface/surface.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc != 2) {
    std::fprintf(stderr, "usage: surface_bench CLOUD.las\n");
    return 2;
  }
  // The project is built in memory, so only the cloud comes from disk. Its walk has to lie where
  // the cloud's ground does, along the x axis.
  Project project;
  project.project_name = "BENCH";
  project.cloud = argv[1];
  // 2,001 samples 0.1 m apart, from x = 0 to x = 200 inclusive, at a constant height of 1.6 m.
  for (int i = 0; i <= 2000; ++i) {
    PoslSample s;
    s.easting = {0.1 * i, LinearUnit::Metre};
    s.northing = {0.0, LinearUnit::Metre};
    s.height = {1.6, LinearUnit::Metre};
    project.trajectory.samples.push_back(s);
  }
  // One frame per metre from x = 0.3 to x = 199.3, so each lies within the trajectory's ends.
  for (int i = 0; i < 200; ++i) {
    Frame f;
    f.columns[0] = "F" + format_int(i);
    f.easting = {1.0 * i + 0.3, LinearUnit::Metre};
    f.height = {1.6, LinearUnit::Metre};
    project.frames.push_back(f);
  }

  auto start = std::chrono::steady_clock::now();
  const auto package = build_surface(project, true);
  const double package_s = seconds_since(start);
  if (!package) {
    std::fprintf(stderr, "%s\n", format_tool_error(package.error()).c_str());
    return 1;
  }
  // The clock restarts so that this build is timed alone; it runs after the first one has already
  // read the same cloud.
  start = std::chrono::steady_clock::now();
  const auto link = build_surface(project, false);
  const double link_s = seconds_since(start);
  if (!link) {
    std::fprintf(stderr, "%s\n", format_tool_error(link.error()).c_str());
    return 1;
  }
  // The peak covers the whole process, both builds together, and not the link mode by itself.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double points = static_cast<double>(package->points_read);
  const double cells = static_cast<double>(package->grid.columns * package->grid.rows);
  // What a dense grid would take at 5 bytes a cell: 1,000,000 cells give 5.0 MB. The sparse figure
  // below uses capacity rather than size, so it includes memory reserved but not filled.
  const double dense_mb = cells * 5.0 / 1e6;
  const double sparse_mb =
      static_cast<double>(package->grid.cells.capacity() * sizeof(GroundCell)) / 1e6;
  std::printf("points %s\n", format_uint(package->points_read).c_str());
  // Doubled because both passes go over every point: 10,000,000 points in 4 s print as 5,000,000
  // points/s per pass.
  std::printf("two passes %s s, %s points/s per pass\n", format_fixed(package_s, 3).c_str(),
              format_fixed(2.0 * points / package_s, 0).c_str());
  std::printf("link mode %s s for %s points\n", format_fixed(link_s, 3).c_str(),
              format_uint(link->colour_points).c_str());
  std::printf("grid %s cells: %s MB dense, %s MB of ground cells; peak memory %s MB\n",
              format_fixed(cells, 0).c_str(), format_fixed(dense_mb, 1).c_str(),
              format_fixed(sparse_mb, 1).c_str(),
              format_fixed(static_cast<double>(usage.ru_maxrss) / 1024.0, 1).c_str());
  return 0;
}
