/*
 * Sets up everything a tagging test needs and removes it again. Constructing an ExportFixture
 * makes a unique temporary folder, fills a Project and a Georeference in memory, and writes a JPEG
 * for each frame at the path source() derives from that frame, so records and disk agree. run()
 * hands out a TagRun pointing into the fixture, and export_files() takes a snapshot that a test
 * can compare before and after. The folder goes when the fixture does, so a TagRun must not
 * outlive it.
 */
#pragma once

// A tiny export on disk for the images tests: Camera1/ and Camera2/ with one small JPEG per
// frame (headers and a few scan bytes; tagging never decodes), and the run records that tag
// them.

#include "project/rotation.h"
#include "tag/photo_tags.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestry::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_all(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty, so compare against known bytes rather than
  // against another read.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so for a link this is the inode of its target; 0 stands for a failed
  // lookup.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

// SOI, a JFIF APP0, a DQT, an SOS and scan bytes that depend on `seed`, EOI.
inline Bytes small_jpeg(std::uint8_t seed) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  // Segment lengths count their own two bytes: 0x0005 covers 00 05 00 01 02, and 0x0004 covers 00
  // 04 01 00.
  const Bytes rest = {0xFF, 0xDB, 0x00, 0x05, 0x00, 0x01, 0x02, 0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00};
  b.insert(b.end(), rest.begin(), rest.end());
  for (int i = 0; i < 64; ++i) {
    // The sum wraps to a byte. With seed 31, i = 32 gives 31 + 224 = 255, so that photo gets one
    // stuffed zero.
    b.push_back(static_cast<std::uint8_t>(seed + i * 7));
    if (b.back() == 0xFF) b.push_back(0x00);  // stuffed, as in any scan
  }
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestry-images-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so pattern must be a writable string and is copied
    // to path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

struct ExportFixture {
  TempDir dir;
  Project project;
  Georeference georeference;
  std::string tool_version = "0.1.0";

  // Frames named by `names`, the first `camera1` of them Camera1's, the rest Camera2's.
  explicit ExportFixture(std::vector<std::string> names = {"000001", "000002", "000010"},
                         std::size_t camera1 = 2) {
    // The export is a subfolder, so tests can put files beside it without export_files() listing
    // them.
    project.export_dir = dir.path / "export";
    project.project_name = "site";
    for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
      Camera camera;
      camera.index = id;
      camera.width = 3000;
      camera.height = 3000;
      project.cameras.push_back(camera);
      std::filesystem::create_directories(project.export_dir / format_camera_id(id));
    }
    georeference.georef_class = GeorefClass::A;
    Crs crs;
    crs.epsg = 26929;
    crs.name = "NAD83 / Alabama East";
    georeference.crs = crs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Frame frame;
      const std::string gps = std::to_string(1709597289 + i) + ".25";
      frame.columns = {names[i],
                       gps,
                       "1000.5",
                       "2000.25",
                       "12.5",
                       "33.5",
                       "-86.25",
                       "-21.75",
                       "1.5",
                       "-2.5",
                       "270.0",
                       "0.5",
                       "179.5",
                       "-3"};
      frame.row_text = names[i] + " " + gps;
      frame.gps_time = 1709597289.25 + static_cast<double>(i);
      frame.latitude = 33.5;
      frame.longitude = -86.25;
      frame.height = Length{12.5, LinearUnit::Metre};
      frame.h_ell = Length{-21.75, LinearUnit::Metre};
      frame.camera = i < camera1 ? CameraId::Camera1 : CameraId::Camera2;
      frame.cam_to_enu = cam_to_enu_from_opk(-0.5, -0.5, 3.0);
      // The frame must be in the project before source(i) is called below, since that reads
      // project.frames[i].
      project.frames.push_back(frame);
      write_all(source(i), small_jpeg(static_cast<std::uint8_t>(i * 31)));
    }
  }

  std::filesystem::path source(std::size_t i) const {
    const Frame& f = project.frames[i];
    return project.export_dir / format_camera_id(f.camera) / (f.name() + ".jpg");
  }

  TagRun run() const {
    return TagRun{&project, &georeference, tool_version, std::string(64, 'c'), false, false};
  }

  // Every file under the export with its bytes.
  std::map<std::filesystem::path, Bytes> export_files() const {
    // The map sorts by path, so two snapshots compare equal whatever order the directory is walked
    // in.
    std::map<std::filesystem::path, Bytes> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(project.export_dir)) {
      if (e.is_regular_file()) files[e.path()] = read_all(e.path());
    }
    return files;
  }
};

}  // namespace kestry::test
