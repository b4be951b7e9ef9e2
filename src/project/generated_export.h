#pragma once

// Small helpers that edit one file of an export made by generate_export (base/test_support.h).

#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "project/project.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines of a file split at line feeds (the final line feed starts no line).
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  const std::string text = read_bytes(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_bytes(path, text);
}

// The lines of the record naming `key` taken out of the file: the line itself, or, given the
// lines that open and close a record spanning lines, the whole block around it.
inline void drop_record(const std::filesystem::path& file,
                        const std::string& key,
                        const std::string& open = "",
                        const std::string& close = "") {
  auto lines = read_lines(file);
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(key) != std::string::npos;
  });
  ASSERT_NE(at, lines.end()) << key << " not in " << file;
  auto first = at;
  auto last = at + 1;
  if (!open.empty()) {
    while (first != lines.begin() && *first != open) --first;
    while (last != lines.end() && *(last - 1) != close) ++last;
  }
  lines.erase(first, last);
  write_lines(file, lines);
}

// The files of a finished package that hold one record per frame, and how a frame's record
// lies in each: one line, or the lines from `open` to `close`. `record` is what the re-read
// calls it when it finds a frame missing.
struct FrameRecordFile {
  std::string file;
  std::string record;
  std::string open, close;
};
inline const FrameRecordFile FILES_WITH_A_RECORD_PER_FRAME[] = {
    {"frames.csv", "row"},
    {"packages/odm/geo.txt", "row"},
    {"packages/contextcapture/blocks.xml", "<Photo>", "    <Photo>", "    </Photo>"},
    {"packages/globalmapper/image_positions.csv", "row"},
    {"packages/metashape/cameras_C1_msframe.csv", "row"},
};

// What the re-read says of `file` (a FrameRecordFile's, inside `package`) once the record of
// the frame whose image is `key`.jpg is gone.
inline std::string missing_record_finding(const std::filesystem::path& package,
                                          const FrameRecordFile& file,
                                          const std::string& key) {
  return display_path(package / file.file) + " holds no " + file.record + " for \"" + key +
         ".jpg\", a frame its writer puts in this file";
}

// The files of a finished package whose rows name a photo and then give its latitude,
// longitude and altitude (Pix4D's for Camera1).
inline const std::string FILES_WITH_GEODETIC_ROWS[] = {
    "packages/gis/geodetic.csv",
    "packages/globalmapper/image_positions.csv",
    "packages/pix4d/geoloc_geodetic_C1.csv",
};

// Each comma-separated line of the file whose first field names a photo (ends in ".jpg"), with
// `edit` applied to its fields; the other lines stay as they are.
inline void edit_photo_rows(const std::filesystem::path& file,
                            const std::function<void(std::vector<std::string>& fields)>& edit) {
  auto lines = read_lines(file);
  std::size_t edited = 0;
  for (std::string& line : lines) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!fields[0].ends_with(".jpg")) continue;
    edit(fields);
    line.clear();
    for (const std::string& f : fields) line += (line.empty() ? "" : ",") + f;
    ++edited;
  }
  EXPECT_GT(edited, 0u) << file;
  write_lines(file, lines);
}

// frames.csv with each photo row's X, Y and Z given that row's own lat, lon and alt: what a
// writer that took the geodetic columns for the grid would write.
inline void frames_csv_grid_as_geodetic(const std::filesystem::path& file) {
  edit_photo_rows(file, [](std::vector<std::string>& fields) {
    ASSERT_GE(fields.size(), 12u);
    ASSERT_FALSE(fields[9].empty()) << fields[0] << " has no geodetic position";
    for (std::size_t a = 0; a < 3; ++a) fields[3 + a] = fields[9 + a];
  });
}

// Each <Center> of a blocks.xml given the latitude, longitude and altitude of its photo's own
// <GPS>: what a writer that took the geodetic position for the grid would write.
inline void blocks_centres_as_gps(const std::filesystem::path& file) {
  std::string text = read_bytes(file);
  const auto inner = [&](std::size_t from, const std::string& name) {
    const std::size_t start = text.find("<" + name + ">", from) + name.size() + 2;
    return text.substr(start, text.find("</" + name + ">", start) - start);
  };
  std::size_t edited = 0;
  for (std::size_t at = text.find("<Center>"); at != std::string::npos;
       at = text.find("<Center>", at + 1)) {
    const std::size_t gps = text.find("<GPS>", at);
    ASSERT_NE(gps, std::string::npos) << file;
    const std::string centre = "<Center><x>" + inner(gps, "Latitude") + "</x><y>" +
                               inner(gps, "Longitude") + "</y><z>" + inner(gps, "Altitude") +
                               "</z></Center>";
    text.replace(at, text.find("</Center>", at) + 9 - at, centre);
    ++edited;
  }
  EXPECT_GT(edited, 0u) << file;
  write_bytes(file, text);
}

// Each photo's H_Ell as text, by its delivered image name: what a writer that took the
// ellipsoidal column for the orthometric one would write (the project is in metres).
inline std::map<std::string, std::string> h_ell_by_image(const Project& project) {
  EXPECT_EQ(project.unit, LinearUnit::Metre);
  std::map<std::string, std::string> by_image;
  for (const Frame& frame : project.frames) {
    const std::string camera = frame.camera == CameraId::Camera1 ? "C1_" : "C2_";
    by_image[camera + frame.name() + ".jpg"] = format_float_text(frame.h_ell.value);
  }
  return by_image;
}

// Sets the XMP property `name` ("Camera:Yaw", "Kestry:Kappa") of a photo to `value` with
// exiftool, which is told the two namespaces and keeps the packet's one rdf:Description with
// its properties as attributes. `scratch` holds exiftool's configuration.
inline void set_xmp_property(const std::filesystem::path& photo,
                             const std::string& name,
                             const std::string& value,
                             const std::filesystem::path& scratch) {
  const std::filesystem::path config = scratch / "xmp-namespaces.config";
  write_bytes(
      config,
      "%Image::ExifTool::UserDefined = ('Image::ExifTool::XMP::Main' => {\n"
      "  Camera => { SubDirectory => { TagTable => 'Image::ExifTool::UserDefined::Cam' } },\n"
      "  Kestry => { SubDirectory => { TagTable => 'Image::ExifTool::UserDefined::Kes' } },\n"
      "});\n"
      "%Image::ExifTool::UserDefined::Cam = (\n"
      "  GROUPS => { 0 => 'XMP', 1 => 'XMP-Camera', 2 => 'Camera' },\n"
      "  NAMESPACE => { 'Camera' => 'http://pix4d.com/camera/1.0/' },\n"
      "  WRITABLE => 'string', Yaw => {}, Pitch => {}, Roll => {},\n"
      ");\n"
      "%Image::ExifTool::UserDefined::Kes = (\n"
      "  GROUPS => { 0 => 'XMP', 1 => 'XMP-Kestry', 2 => 'Camera' },\n"
      "  NAMESPACE => { 'Kestry' => 'https://kestry.app/ns/1.0/' },\n"
      "  WRITABLE => 'string', Omega => {}, Phi => {}, Kappa => {},\n"
      ");\n"
      "1;\n");
  const std::string command = "exiftool -config " + shell_quote(config.string()) +
                              " -api XMPShorthand=1 -api Compact=OneDesc -q -overwrite_original "
                              "-XMP-" +
                              shell_quote(name + "=" + value) + " " + shell_quote(photo.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Whitespace-separated fields of a line, and the line rebuilt from them.
inline std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

inline std::string join_fields(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
  return out;
}

}  // namespace kestry::testing
