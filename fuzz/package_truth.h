#pragma once
// What the package re-readers check a file against, for their fuzz targets: two frames of each
// camera read from a small frames.csv, named as the generated export's first frames (so the
// seeds' photos find their frames), and a calibration of each camera.
#include "fuzz_support.h"
#include "verify/recheck.h"

namespace kestry::fuzz {

[[nodiscard]] inline const ExpectedFrames& package_truth() {
  static const ExpectedFrames truth = [] {
    const std::filesystem::path csv = scratch_folder() / "frames.csv";
    write_file(
        csv,
        "name,camera,x,y,z,omega,phi,kappa,epoch\n"
        "C1_20250315_121544.300000.jpg,1,200100.5,1000200.25,12.5,10.5,-3.25,170.125,1000\n"
        "C1_20250315_121545.300000.jpg,1,200101.7,1000201.00,12.75,11.5,-2.25,171.125,1001\n"
        "C2_20250315_121544.300000.jpg,2,200100.6,1000200.35,12.55,-169.5,3.25,-9.875,1000\n"
        "C2_20250315_121545.300000.jpg,2,200101.8,1000201.10,12.8,-168.5,2.25,-8.875,1001\n");
    auto read = frames_csv_truth(csv, LinearUnit::Metre);
    KESTRY_FUZZ_CHECK(read.has_value());
    ExpectedFrames frames = std::move(*read);
    for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
      Camera camera;
      camera.index = id;
      camera.width = 3000;
      camera.height = 3000;
      camera.calib =
          Kb4{974.0296, 974.0296, 1501.87, 1499.12, {0.0213, -0.0047, 0.00093, -0.00011}};
      frames.cameras.push_back(camera);
    }
    return frames;
  }();
  return truth;
}

}  // namespace kestry::fuzz
