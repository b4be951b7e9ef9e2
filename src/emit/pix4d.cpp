/*
 * Wraps the Pix4D writers and re-readers as carriers, and recognises geolocation files by name. A
 * carrier holds just its camera: write and reread pass it on to free functions, and reread first
 * rebuilds the expected frames from the context. The file names come from shared functions, so
 * that writing, re-reading and recognising agree on them. pix4d_carriers hands out the whole set.
 */
#include "emit/pix4d.h"

#include "emit/positional_csv.h"
#include "emit/registry.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace kestry {

namespace {

// One label serves both cameras; it is the carrier's path and also the name given to the CSV
// re-read.
constexpr std::string_view GEOLOC_LABEL = "pix4d/geoloc_opk_Cn.csv";

std::string_view camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

class Pix4dGeolocCsv final : public Carrier {
 public:
  explicit Pix4dGeolocCsv(CameraId camera) : camera_(camera) {}

  [[nodiscard]] std::string_view path() const override { return GEOLOC_LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_pix4d_geoloc(camera_, context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    // Index 0 is the opk file with a header, so this depends on the order in
    // pix4d_geoloc_file_names.
    return reread_pix4d_geoloc(
        expected, package_root / "packages" / "pix4d" / pix4d_geoloc_file_names(camera_)[0]);
  }

 private:
  CameraId camera_;
};

// Its write gives two files, the .cam and the refit table; its reread goes back to the .cam.
class Pix4dCam final : public Carrier {
 public:
  explicit Pix4dCam(CameraId camera) : camera_(camera) {}

  [[nodiscard]] std::string_view path() const override { return "pix4d/ZO7_sn_Cn.cam"; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_pix4d_cam(camera_, context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    // The name is derived again from the project's serial, in the same way as write_pix4d_cam does
    // it. If one side changed alone, the re-read would look for a file under another name.
    return reread_pix4d_cam(expected,
                            package_root / "packages" / "pix4d" /
                                pix4d_cam_file_name(pix4d_unit_serial(context.project), camera_),
                            camera_);
  }

 private:
  CameraId camera_;
};

}  // namespace

// The positions carry meaning: the carrier re-reads index 0, and reread_pix4d_geoloc takes index 2
// as the geodetic file. A reordering has to change both.
std::array<std::string, 3> pix4d_geoloc_file_names(CameraId camera) {
  const std::string_view c = camera_short(camera);
  return {fmt::format("geoloc_opk_{}.csv", c),
          fmt::format("geoloc_opk_{}_noheader.csv", c),
          fmt::format("geoloc_geodetic_{}.csv", c)};
}

namespace {

// Which written file a name is, ASCII case ignored: its camera and its place in
// pix4d_geoloc_file_names.
std::optional<std::pair<CameraId, std::size_t>> geoloc_file_of(std::string_view file_name) {
  // Folds A to Z by hand, so the result does not depend on the locale and other bytes stay as they
  // are.
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::string name = lower(file_name);
  // Both sides are lowered, since the written names hold a capital C themselves.
  // GEOLOC_OPK_c2_NOHEADER.CSV, for example, gives Camera2 and index 1.
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    const std::array<std::string, 3> written = pix4d_geoloc_file_names(camera);
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (lower(written[i]) == name) return std::pair{camera, i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<CameraId> pix4d_geoloc_camera(std::string_view file_name) {
  if (auto file = geoloc_file_of(file_name)) return file->first;
  return std::nullopt;
}

Result<CarrierCheck> reread_pix4d_geoloc(const ExpectedFrames& expected,
                                         const std::filesystem::path& path) {
  std::optional<FrameSelection> written;
  // The two opk files carry the .PosC grid, the geodetic one what the geodetic writers give;
  // a geoloc file of another name is read as its numbers fit, since no writer says otherwise.
  PositionColumns columns = PositionColumns::Undeclared;
  // geoloc_geodetic_C1.csv selects the frames of Camera1 and latitude/longitude columns,
  // geoloc_opk_C2.csv those of Camera2 and grid columns. For an unknown name the selection stays
  // empty and the columns undeclared.
  if (auto file = geoloc_file_of(path.filename().string())) {
    written = camera_frames(file->first);
    columns = file->second == 2 ? PositionColumns::LatLonAltitude : PositionColumns::ProjectGrid;
  }
  return reread_positional_csv(expected, path, GEOLOC_LABEL, columns, written);
}

std::unique_ptr<Carrier> make_pix4d_geoloc_carrier(CameraId camera) {
  return std::make_unique<Pix4dGeolocCsv>(camera);
}

std::unique_ptr<Carrier> make_pix4d_cam_carrier(CameraId camera) {
  return std::make_unique<Pix4dCam>(camera);
}

// A carrier serves one camera, so both kinds appear once for Camera1 and once for Camera2.
CarrierList pix4d_carriers() {
  CarrierList carriers;
  carriers.push_back(make_pix4d_geoloc_carrier(CameraId::Camera1));
  carriers.push_back(make_pix4d_geoloc_carrier(CameraId::Camera2));
  carriers.push_back(make_pix4d_cam_carrier(CameraId::Camera1));
  carriers.push_back(make_pix4d_cam_carrier(CameraId::Camera2));
  return carriers;
}

}  // namespace kestry
