#include "emit/pix4d.h"

#include "emit/positional_csv.h"
#include "emit/registry.h"

#include <fmt/format.h>

namespace kestry {

namespace {

std::string_view camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

class Pix4dGeolocCsv final : public Carrier {
 public:
  explicit Pix4dGeolocCsv(CameraId camera) : camera_(camera) {}

  [[nodiscard]] std::string_view path() const override { return "pix4d/geoloc_opk_Cn.csv"; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_pix4d_geoloc(camera_, context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_positional_csv(expected,
                                 package_root / "packages" / "pix4d" /
                                     fmt::format("geoloc_opk_{}.csv", camera_short(camera_)),
                                 path());
  }

 private:
  CameraId camera_;
};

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
    return reread_pix4d_cam(expected,
                            package_root / "packages" / "pix4d" /
                                pix4d_cam_file_name(pix4d_unit_serial(context.project), camera_),
                            camera_);
  }

 private:
  CameraId camera_;
};

}  // namespace

std::unique_ptr<Carrier> make_pix4d_geoloc_carrier(CameraId camera) {
  return std::make_unique<Pix4dGeolocCsv>(camera);
}

std::unique_ptr<Carrier> make_pix4d_cam_carrier(CameraId camera) {
  return std::make_unique<Pix4dCam>(camera);
}

CarrierList pix4d_carriers() {
  CarrierList carriers;
  carriers.push_back(make_pix4d_geoloc_carrier(CameraId::Camera1));
  carriers.push_back(make_pix4d_geoloc_carrier(CameraId::Camera2));
  carriers.push_back(make_pix4d_cam_carrier(CameraId::Camera1));
  carriers.push_back(make_pix4d_cam_carrier(CameraId::Camera2));
  return carriers;
}

}  // namespace kestry
