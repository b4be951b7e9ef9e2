/*
 * Adapts the Metashape write and re-read functions to the Carrier interface. An object is bound to
 * one camera when it is built and passes that camera on to both directions. Writing is delegated
 * whole; re-reading first rebuilds the expected frames from the project, then points the checker
 * at the file under the package root. The factories hide the concrete classes, and the list holds
 * one object per file kind and camera.
 */
#include "emit/metashape.h"

#include "emit/registry.h"

#include <fmt/format.h>

namespace kestry {

namespace {

std::string_view camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

// The pattern arrives at run time, hence fmt::runtime; "cameras_{}.csv" with Camera2 gives
// packages/metashape/cameras_C2.csv. The names must match those the writers use, or the re-read
// opens the wrong path.
std::filesystem::path metashape_file(const std::filesystem::path& package_root,
                                     std::string_view pattern,
                                     CameraId camera) {
  return package_root / "packages" / "metashape" /
         fmt::format(fmt::runtime(pattern), camera_short(camera));
}

class MetashapeCamerasCsv final : public Carrier {
 public:
  explicit MetashapeCamerasCsv(CameraId camera) : camera_(camera) {}

  // The letter n is literal, so the carriers of both cameras return the same text.
  [[nodiscard]] std::string_view path() const override { return "metashape/cameras_Cn.csv"; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_metashape_cameras(camera_, context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    // Rebuilt from the context on each call, so nothing has to be kept from write(). The path
    // below is the grid CSV; the _msframe twin is checked by the separate
    // reread_metashape_msframe.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_metashape_cameras(
        expected, metashape_file(package_root, "cameras_{}.csv", camera_), camera_);
  }

 private:
  CameraId camera_;
};

class MetashapeCalibXml final : public Carrier {
 public:
  explicit MetashapeCalibXml(CameraId camera) : camera_(camera) {}

  [[nodiscard]] std::string_view path() const override { return "metashape/calib_Cn.xml"; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_metashape_calib(camera_, context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_metashape_calib(
        expected, metashape_file(package_root, "calib_{}.xml", camera_), camera_);
  }

 private:
  CameraId camera_;
};

}  // namespace

std::unique_ptr<Carrier> make_metashape_cameras_carrier(CameraId camera) {
  return std::make_unique<MetashapeCamerasCsv>(camera);
}

std::unique_ptr<Carrier> make_metashape_calib_carrier(CameraId camera) {
  return std::make_unique<MetashapeCalibXml>(camera);
}

// Reference files come before calibrations, and Camera1 before Camera2 within either kind.
CarrierList metashape_carriers() {
  CarrierList carriers;
  carriers.push_back(make_metashape_cameras_carrier(CameraId::Camera1));
  carriers.push_back(make_metashape_cameras_carrier(CameraId::Camera2));
  carriers.push_back(make_metashape_calib_carrier(CameraId::Camera1));
  carriers.push_back(make_metashape_calib_carrier(CameraId::Camera2));
  return carriers;
}

}  // namespace kestry
