/*
 * Puts a rendered orthophoto and its height raster on disk as sibling files that share one path
 * prefix: a GeoTIFF and a world file for each, a .prj for each when the system has a WKT, and a
 * JSON record. write_products hands an empty list to write_each_product, which makes the files in
 * a fixed order and adds each path once that file is finished. The previous record goes first and
 * the new one comes last, so a record never stands beside a half-replaced set. Failures come back
 * as WriteError values, and a stop request is one of them.
 */
#include "products.h"


#include "base/number_text.h"
#include "base/platform.h"

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

// Appends to the whole path text and replaces no extension, so a prefix with a dot keeps it:
// "site.v2" with "_dsm.tif" gives "site.v2_dsm.tif".
fs::path with_suffix(const fs::path& prefix, const char* suffix) {
  return fs::path(prefix.native() + suffix);
}

std::unexpected<WriteError> write_error(const fs::path& path, std::error_code ec) {
  return std::unexpected(WriteError{WriteError::Write{path, kestry::os_error_text(ec)}});
}

std::expected<void, WriteError> store(const fs::path& path, std::string_view bytes) {
  if (auto ec = kestry::write_file_atomic(path, bytes)) return write_error(path, ec);
  return {};
}

// Encodes into a temporary file beside the target and renames it into place when whole.
std::expected<void, WriteError> store_geotiff(const fs::path& target,
                                              TiffKind kind,
                                              std::span<const std::uint8_t> pixels,
                                              const OrthoGrid& grid,
                                              const ProductCrs& crs,
                                              const std::function<bool()>& stop) {
  // Staying beside the target keeps the later rename within one directory; a rename cannot move a
  // file across file systems.
  const fs::path temp = kestry::temp_path_beside(target, "image.tif");
  auto written = write_geotiff(temp, kind, pixels, grid, crs, stop);
  if (!written) {
    std::error_code ignored;
    // The removal has its own error code, which is dropped, so the caller gets the encoder's error
    // and not one from the cleanup.
    fs::remove(temp, ignored);
    if (written.error().stopped) return std::unexpected(WriteError{WriteError::Stopped{}});
    // The error names the target, since the temporary name means nothing to whoever asked for the
    // file.
    if (written.error().creating) {
      return std::unexpected(WriteError{WriteError::Write{target, written.error().text}});
    }
    return std::unexpected(WriteError{WriteError::TiffEncode{target, written.error().text}});
  }
  // Until this succeeds, a file already at the target is untouched.
  if (auto ec = kestry::rename_synced(temp, target)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return write_error(target, ec);
  }
  return {};
}

}  // namespace

// Six lines: pixel width, two zero rotation terms, negative pixel height because rows run south,
// then the centre of the top left pixel. The grid's x0 and y1 are outer edges, hence the half
// pixel shift: gsd 0.5, x0 100 and y1 200 give a centre of 100.25, 199.75.
std::string world_file_text(const OrthoGrid& grid) {
  return kestry::format_fixed(grid.gsd, 10) + "\n0.0\n0.0\n" + kestry::format_fixed(-grid.gsd, 10) +
         "\n" + kestry::format_fixed(grid.x0 + 0.5 * grid.gsd, 10) + "\n" +
         kestry::format_fixed(grid.y1 - 0.5 * grid.gsd, 10) + "\n";
}

std::expected<void, WriteError> write_world_file(const fs::path& path, const OrthoGrid& grid) {
  return store(path, world_file_text(grid));
}

namespace {

// The products in order into `written`, each added once it stands under its final name.
std::expected<void, WriteError> write_each_product(const fs::path& prefix,
                                                   const OrthoRasters& rasters,
                                                   const ProductCrs& crs,
                                                   const RenderRecord& record,
                                                   const std::function<bool()>& stop,
                                                   std::vector<fs::path>& written) {
  const OrthoGrid& grid = rasters.grid;
  // An empty stop function means the run cannot be stopped; calling it without this test would
  // throw std::bad_function_call.
  const auto stopped = [&] { return stop && stop(); };
  const fs::path stats = with_suffix(prefix, "_stats.json");
  {
    std::error_code ec;
    fs::remove(stats, ec);
    // A record that cannot be removed ends the run before any product is replaced, so the old set
    // stays whole.
    if (ec && ec != std::errc::no_such_file_or_directory) return write_error(stats, ec);
  }

  const fs::path tif = with_suffix(prefix, ".tif");
  if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
  // The encoder gets stop as well, so a request made during a long encode need not wait for the
  // next check between files.
  if (auto r = store_geotiff(tif, TiffKind::Rgb8, rasters.colours, grid, crs, stop); !r) {
    return std::unexpected(std::move(r.error()));
  }
  written.push_back(tif);
  const fs::path tfw = with_suffix(prefix, ".tfw");
  if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
  if (auto r = write_world_file(tfw, grid); !r) return std::unexpected(std::move(r.error()));
  written.push_back(tfw);
  if (crs.wkt) {
    const fs::path prj = with_suffix(prefix, ".prj");
    if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
    if (auto r = store(prj, *crs.wkt); !r) return std::unexpected(std::move(r.error()));
    written.push_back(prj);
  }

  const fs::path dsm = with_suffix(prefix, "_dsm.tif");
  {
    // Views the heights as raw bytes without copying them, so each element must be four bytes
    // wide: 1,000 heights make a span of 4,000 bytes.
    const std::span<const std::uint8_t> heights(
        reinterpret_cast<const std::uint8_t*>(rasters.heights.data()), rasters.heights.size() * 4);
    if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
    if (auto r = store_geotiff(dsm, TiffKind::Float32, heights, grid, crs, stop); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  written.push_back(dsm);
  const fs::path dsm_tfw = with_suffix(prefix, "_dsm.tfw");
  if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
  if (auto r = write_world_file(dsm_tfw, grid); !r) return std::unexpected(std::move(r.error()));
  written.push_back(dsm_tfw);
  if (crs.wkt) {
    const fs::path prj = with_suffix(prefix, "_dsm.prj");
    if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
    if (auto r = store(prj, *crs.wkt); !r) return std::unexpected(std::move(r.error()));
    written.push_back(prj);
  }

  // The record last: a run's stats record says that everything before it was written.
  if (stopped()) return std::unexpected(WriteError{WriteError::Stopped{}});
  if (auto r = store(stats, render_record_json(record)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  written.push_back(stats);
  return {};
}

}  // namespace

std::expected<std::vector<fs::path>, WriteError> write_products(const fs::path& prefix,
                                                                const OrthoRasters& rasters,
                                                                const ProductCrs& crs,
                                                                const RenderRecord& record,
                                                                const std::function<bool()>& stop) {
  std::vector<fs::path> written;
  // The list is passed by reference so that it survives an error return and the cleanup below
  // knows what was finished.
  auto done = write_each_product(prefix, rasters, crs, record, stop, written);
  // Only a stop takes the finished files away; after any other failure they stay, without a
  // record.
  if (!done && std::holds_alternative<WriteError::Stopped>(done.error().value)) {
    // What a stopped run wrote is not a set of products: none of it is left under its name.
    for (const fs::path& path : written) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return written;
}

}  // namespace mesh_ortho
