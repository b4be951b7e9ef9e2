/*
 * Wraps the two odm files as Carrier objects that forward to the free write and re-read functions.
 * odm_carriers returns them as owned objects, cameras.json first. Each re-read builds its expected
 * frames afresh from the context, so it needs nothing remembered from the write.
 */
#include "emit/odm.h"

#include "emit/registry.h"

#include <memory>

namespace kestry {

namespace {

// Relative to the package root. The write functions receive only the root and add their own
// relative path, while the re-reads are handed the full path built here, so both spellings have to
// name the same folder.
const std::filesystem::path ODM_FOLDER = "packages/odm";

class OdmCamerasJson final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return ODM_CAMERAS_LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_odm_cameras(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_odm_cameras(expected, package_root / ODM_FOLDER / "cameras.json");
  }
};

class OdmGeoTxt final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return ODM_GEO_LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_odm_geo(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_odm_geo(expected, package_root / ODM_FOLDER / "geo.txt");
  }
};

}  // namespace

CarrierList odm_carriers() {
  CarrierList carriers;
  carriers.push_back(std::make_unique<OdmCamerasJson>());
  carriers.push_back(std::make_unique<OdmGeoTxt>());
  return carriers;
}

}  // namespace kestry
