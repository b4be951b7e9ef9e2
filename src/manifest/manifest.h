#pragma once

// The records of kestry-manifest.json, the one record of everything a photo run decided.
// Fields are declared in the order the file writes its keys.

#include "base/json.h"
#include "geo/core_types.h"
#include "geo/crs.h"
#include "georef/anchor.h"
#include "georef/identify.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestry {

inline constexpr std::string_view MANIFEST_FILE_NAME = "kestry-manifest.json";

struct RunStamp {
  std::string tool_version;
  std::string started_at;  // YYYY-MM-DDTHH:MM:SSZ
  std::string invocation;
  std::string input_digest;  // 64 lower-case hex digits
};

struct ToolSection {
  std::string name;
  std::string version;
  std::string git_commit;
  RunStamp run;
};

struct ExportSection {
  std::filesystem::path absolute_path;
  std::string project_name;
  std::vector<std::uint64_t> frame_counts;  // Camera1's, then Camera2's
  std::vector<std::pair<std::filesystem::path, std::string>> sha256_of_every_file_read;
  std::string copre_kml_altitude_note;
  // The export as reached from the package folder when the run wrote it ("../export"), so that
  // a site folder copied whole to another disk, package and export together, is re-checked
  // against the export that came with it. None in manifests of earlier versions, and when the
  // two share no path; the key is then left out.
  std::optional<std::filesystem::path> path_from_package;
  // The raw capture (--raw) as reached from the package folder, recorded and read as
  // path_from_package is, and left out the same way.
  std::optional<std::filesystem::path> raw_path_from_package;
  // The first fix of the raw capture's GNSS log as the run read it (its sentence), which tells
  // that log from another receiver's however much of it was copied. None for a run without a
  // log with a fix, and in manifests of earlier versions; the key is then left out.
  std::optional<std::string> raw_log_first_fix;
};

struct UnitSection {
  LinearUnit value = LinearUnit::Metre;
  std::string read_from;
  std::optional<std::string> las_wkt_claimed;
};

struct HeightSection {
  std::string column_used;
  Length geoid_separation;
  double geoid_separation_sd_m = 0.0;
  std::string datum;
  std::optional<GeoidSeparation> geoid_applied;
  bool exif_altituderef_is_nominal = false;
  // Where column_used is H_Ell and it names the IMU point (G8), how each altitude was carried
  // to its camera centre. None otherwise, and in manifests of earlier versions; the key is then
  // left out.
  std::optional<std::string> carried;
};

struct AttitudeSection {
  std::string convention;
  std::string posl_convention;
  double posl_residual_median_m = 0.0;
  double posl_rejected_residual_median_m = 0.0;  // null reads as NaN: the other fit may fail
  bool metashape_txt_bit_exact = false;
  double copre_attitude_copy_gap_deg = 0.0;
  std::optional<JsonValue> photometric_lock;
};

struct CalibrationSection {
  Camera as_read;
  std::vector<std::string> untrusted_fields;
  std::vector<std::array<double, 2>> r_of_theta_table;  // [theta_deg, r_px]
  std::vector<double> mask_radii_px;
  std::array<double, 2> principal_point_emitted{};
  std::array<double, 2> principal_point_alternative{};
  std::vector<NamedResidual> derived_parameterisations;  // [name, value]
};

struct MaskCameraRecord {
  std::string camera;
  double theta_max_deg = 0.0;
  double r_max_px = 0.0;
  double r88_px = 0.0;
  std::uint64_t inside_cut_px = 0;
  std::uint64_t device_shell_excluded_px = 0;
  double device_shell_excluded_fraction = 0.0;
  std::uint64_t device_shell_excluded_px_88 = 0;
  std::uint64_t kept_px = 0;
  double kept_area_fraction = 0.0;
  std::string shell_verdict;
};

struct GroundMaskSection {
  double margin_deg = 0.0;
  double saturated_ground_elevation_deg = 0.0;
  std::uint64_t frames_written = 0;
  double kept_area_fraction_mean = 0.0;
  double kept_area_fraction_min = 0.0;
  double kept_area_fraction_max = 0.0;
  std::string trade;
};

struct MaskSection {
  std::string policy;
  std::string cut;
  std::vector<MaskCameraRecord> cameras;
  std::uint64_t per_frame_written = 0;
  std::optional<GroundMaskSection> ground;  // the key is left out when absent
  std::vector<std::string> warnings;
};

struct ImageRecord {
  std::string name;
  std::string source;
  std::string stripped_sha256;
  std::string sha256;
  std::string delivery;
  bool already_tagged = false;
  bool rewritten_in_place = false;
};

struct ImagesSection {
  std::string mode;
  std::string requested;
  bool tagged = false;
  bool in_place = false;
  std::uint64_t export_files_rewritten = 0;
  std::uint64_t already_tagged = 0;
  std::uint64_t hardlinked = 0;
  std::uint64_t copied = 0;
  std::uint64_t fell_back = 0;
  std::vector<ImageRecord> images;
};

struct RunOptionsSection {
  std::string images;
  std::string masks;
  std::string surface;
  std::vector<std::string> targets;
  std::string crs;
  std::string theta_max;
  double turn_max_deg_per_s = 0.0;
  std::string derive_pinhole;
  std::string datum;
  std::string altitude;
  std::optional<std::string> datum_assertion_cost;
  std::optional<std::filesystem::path> raw_dir;
  bool dry_run = false;
};

struct FramesSection {
  std::uint64_t total = 0;
  std::uint64_t enabled = 0;
  std::uint64_t disabled = 0;
  std::map<std::string, std::uint64_t> disabled_by_reason;
  std::array<std::uint64_t, 4> collisions_by_class{};
};

struct CarrierRecord {
  std::string carrier;
  std::vector<std::filesystem::path> files;
  std::optional<std::string> mask_cut;
  std::optional<std::string> runbook_frame;
  std::string evidence_status;
  std::vector<std::string> notes;
};

// One file a run wrote, as a re-check finds it again. The size lets the re-check tell a file
// of another length without reading it: a file swapped for one of gigabytes costs a stat, not
// a hash of every byte.
struct WrittenFile {
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t bytes = 0;

  bool operator==(const WrittenFile&) const = default;
};

// One photo of the export as an --images none run read it, whole. Such a package holds no photo:
// its carriers send the photogrammetry tool to the export's own, so a re-check that reaches the
// export holds each to these figures, and a photo re-saved, cut down or swapped since is found,
// not taken for the one the scene files describe. Its pixel stream is what the scene files
// describe; its tags are not, and a rating or an in-place run's tags may come and go.
// How readers show a photo's pixel stream, which its segments before the scan decide: the EXIF
// Orientation, by which they turn or mirror it, and the colour space the decoder takes its
// components to be in, which a JFIF APP0, an Adobe APP14 and the frame header's component ids
// decide together.
struct PhotoShown {
  std::uint32_t orientation = 0;  // the EXIF IFD0 Orientation; 0 when the photo carries none
  std::string colour;  // "YCbCr", "RGB", "grey", "CMYK" or "YCCK"; empty without a frame header

  bool operator==(const PhotoShown&) const = default;
};

struct ExportPhoto {
  std::string source;  // "Camera1/<name>.jpg", relative to the export
  std::string sha256;  // of the whole photo
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;  // pixels, from its frame header
  std::uint32_t height = 0;
  // The APPn-stripped SHA-256, as the images section records a delivered photo's; empty in the
  // manifest of an earlier version, which recorded none.
  std::string stripped_sha256;
  // How readers showed it; none in the manifest of an earlier version, which recorded nothing
  // of it.
  std::optional<PhotoShown> shown;
  // The SHA-256 of the photo without its application segments and comments before the scan,
  // recorded when a comment stood there: a comment is a tag another program may rewrite, and
  // the APPn-stripped digest holds a comment among the segments that follow the leading run.
  // Empty for a photo without one, and in the manifest of an earlier version.
  std::string comment_free_sha256;

  bool operator==(const ExportPhoto&) const = default;
};

struct Manifest {
  ToolSection tool;
  ExportSection export_;  // key "export"
  UnitSection unit;
  std::optional<Georeference> georeference;
  HeightSection height;
  AttitudeSection attitude;
  std::vector<CalibrationSection> calibration;
  std::optional<MaskSection> masks;
  std::optional<ImagesSection> images;
  RunOptionsSection run_options;
  FramesSection frames;
  std::vector<GuardVerdict> guards;
  std::vector<CarrierRecord> carriers;
  std::optional<JsonValue> verification;
  std::vector<std::string> warnings;
  // false in the manifest a run stores before its last files, true in the one it stores when
  // it has written them all; none in manifests of runs that kept no such mark (the key is then
  // left out), which are read as finished.
  std::optional<bool> run_finished;
  // The id of the write journal (base/write_journal.h) that the run of an unfinished record
  // keeps beside it: the journal speaks for that run only. Empty, and the key left out, in a
  // finished manifest.
  std::string journal_id;
  // Every file the run put in the package besides the manifest and the photos (which the images
  // section digests), relative to the package, with its SHA-256 and size, taken when the run
  // finished, so a re-check can tell the files it wrote from files changed or cut short since.
  // The key is left out while the list is empty.
  std::vector<WrittenFile> sha256_of_every_file_written;
  // The export's photos an --images none run read, in the project's frame order; one for every
  // frame. None, and the key left out, in other modes (they digest their photos in the images
  // section) and in a none package of an earlier version, which recorded none.
  std::optional<std::vector<ExportPhoto>> export_photos;
};

}  // namespace kestry
