#pragma once

// Expected frames built in code for the verification tests: a frame is its camera, its Name and
// the .PosC texts a test cares about.

#include "emit/expected_frames.h"

#include <string>

namespace kestry::verify_testing {

struct TruthFrame {
  CameraId camera = CameraId::Camera1;
  std::string name;
  std::string easting = "500.125";
  std::string northing = "200.5";
  std::string height = "10.25";
  std::string phi = "3.5";
  std::string omega = "-0.5";
  std::string kappa = "0";
};

inline ExpectedFrame expected_frame(const TruthFrame& t) {
  ExpectedFrame f;
  f.key = expected_key(t.camera, t.name);
  f.camera = t.camera;
  f.texts[TEXT_NAME] = t.name;
  f.texts[TEXT_EASTING] = t.easting;
  f.texts[TEXT_NORTHING] = t.northing;
  f.texts[TEXT_HEIGHT] = t.height;
  f.texts[TEXT_PHI] = t.phi;
  f.texts[TEXT_OMEGA] = t.omega;
  f.texts[TEXT_KAPPA] = t.kappa;
  f.texts[TEXT_ROW] = t.name + " 1.0 " + t.easting + " " + t.northing + " " + t.height;
  f.easting = std::stod(t.easting);
  f.northing = std::stod(t.northing);
  f.height = std::stod(t.height);
  return f;
}

inline ExpectedFrames expected_frames(const std::vector<TruthFrame>& frames) {
  ExpectedFrames e;
  for (const TruthFrame& t : frames) e.frames.push_back(expected_frame(t));
  index_expected_frames(e);
  return e;
}

}  // namespace kestry::verify_testing
