#include "app/ortho_readout.h"

#include "app/mesh_probe.h"
#include "base/engine_sink.h"
#include "base/number_parse.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "crd_reader.h"
#include "delivery.h"
#include "delivery_unit.h"
#include "deprecated_declared.h"
#include "export_discovery.h"
#include "export_text.h"
#include "geo/crs_from_grid.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "georef_error.h"
#include "mesh_export.h"
#include "product_crs.h"
#include "runner/mesh_unit.h"
#include "unit_choice.h"
#include "zone_identify.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t NEAR_BUDGET = 400;
constexpr std::size_t RAW_BUDGET = 40;
constexpr std::size_t NEAR_DEPTH = 4;

// The readout only looks; the delivery unit's report lines have nowhere to go.
class SilentSink final : public EngineSink {
 public:
  void emit_line(std::string_view, bool) override {}
  [[nodiscard]] bool stop_requested() const override { return false; }
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// An export without a coordinate system of its own leaves <SRS> empty, "unknown" or "local".
bool names_no_crs(std::string_view srs) {
  const std::string lower = lower_ascii(std::string(trim_white_space(srs)));
  return lower.empty() || lower == "unknown" || lower == "local";
}

std::variant<mesh_georef::CrdSystem, std::string> crd_system_of(
    const std::expected<mesh_georef::MeshExport, mesh_georef::ExportError>& found) {
  using mesh_georef::GeorefError;
  if (!found) return mesh_georef::to_text(GeorefError{GeorefError::Export{found.error()}});
  if (!found->crd)
    return mesh_georef::to_text(GeorefError{GeorefError::NoCrd{found->dir, found->srs}});
  auto crd = mesh_georef::read_crd(*found->crd);
  if (!crd) return mesh_georef::to_text(crd.error());
  SilentSink silent;
  const GridUnit unit =
      mesh_georef::resolve_delivery_unit(std::nullopt, std::nullopt, found->dir, silent);
  const auto zone = mesh_georef::identify_zone(*crd, unit);
  if (!zone) return zone.error();
  if (!crs_from_grid(*zone->record, LinearUnit::Metre)) {
    return fmt::format("{} uses a projection method this build does not compute.",
                       grid_zone_name(*zone->record));
  }
  return std::move(*crd);
}

// The code of the grid a declared code's numbers are on: a compound system's grid part, found by
// PROJ; the code itself otherwise.
std::optional<std::uint32_t> grid_code_of(std::uint32_t code) {
  const std::string srs = fmt::format("EPSG:{}", code);
  if (!mesh_ortho::srs_compound_code(srs)) return code;
  const auto text = mesh_ortho::srs_as_read(srs);
  return text ? grid_epsg_code(*text) : std::nullopt;
}

// The EPSG code of the grid an export's <SRS> declares: "EPSG:n", or the AUTHORITY of a WKT's
// outermost element, a compound system's grid's. The text is metadata.xml's as written,
// entities and all.
std::optional<std::uint32_t> declared_code_of(std::string_view raw) {
  if (const auto code = mesh_ortho::srs_epsg_code(std::string(raw))) return grid_code_of(*code);
  const auto unescaped = xml::unescape(trim_white_space(raw));
  if (!unescaped) return std::nullopt;
  const auto code = objmerge::wkt_authority_code(trim_white_space(*unescaped));
  if (!code) return std::nullopt;
  const auto number = parse_integer<std::uint32_t>(*code);
  return number ? grid_code_of(*number) : std::nullopt;
}

MeshUnitState mesh_unit_of(
    const std::expected<mesh_georef::MeshExport, mesh_georef::ExportError>& found,
    const std::expected<mesh_ortho::OrthoExport, mesh_ortho::MeshReadError>& mesh) {
  if (found && names_no_crs(found->srs)) return MeshUnitState::LocalFrame;
  // "EPSG:n" names no unit itself: the grid table does, as it does for the renderer; a compound
  // code's is its grid's, read by its parts as its WKT is.
  const auto srs = found ? std::optional<std::string>(found->srs) : std::nullopt;
  const auto code = mesh_ortho::srs_epsg_code(srs);
  if (code && !mesh_ortho::srs_compound_code(srs)) {
    const auto unit = epsg_linear_unit(*code);
    return unit ? mesh_unit_state(*unit) : MeshUnitState::Unrecognised;
  }
  if (!code && !mesh) return MeshUnitState::Unrecognised;
  const auto name = mesh_ortho::wkt_grid_unit_name(code ? srs : mesh->srs);
  if (!name) return MeshUnitState::Unrecognised;
  const auto unit = mesh_ortho::parse_linear_unit_name(*name);
  if (!unit) return MeshUnitState::Unrecognised;
  return mesh_unit_state(*unit);
}

// The first ".result" file, in path order, of the folder itself, else of its parent.
std::optional<fs::path> result_file_near(const fs::path& folder) {
  for (const fs::path& where : {folder, folder.parent_path()}) {
    std::error_code error;
    fs::directory_iterator listing(where, error);
    if (error) continue;
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : listing) {
      std::error_code status_error;
      if (!entry.is_regular_file(status_error)) continue;
      const std::string name = entry.path().filename().string();
      if (!is_valid_utf8(name)) continue;
      if (lower_ascii(name).ends_with(".result")) found.push_back(entry.path());
    }
    if (!found.empty()) return *std::min_element(found.begin(), found.end());
  }
  return std::nullopt;
}

// The folders that are the job's own, searched for its GNSS log when no record names it: the
// folder in; the export folder above it, where the export keeps its .crd; and the folder of the
// job's .cpr, which holds the job. Never a folder beside the job's, which may be another job's.
std::vector<fs::path> job_folders(const fs::path& folder,
                                  const std::optional<fs::path>& crd,
                                  const std::optional<fs::path>& job_cpr) {
  std::vector<fs::path> folders = {folder};
  if (crd && crd->has_parent_path()) folders.push_back(crd->parent_path());
  if (job_cpr && job_cpr->has_parent_path()) folders.push_back(job_cpr->parent_path());
  return folders;
}

std::optional<fs::path> gnss_folder_of(const fs::path& folder,
                                       const std::optional<fs::path>& crd,
                                       const std::optional<fs::path>& cpr) {
  // The rover log named by CoPre's processing result, where it still is.
  std::string log_name;
  if (const auto result = result_file_near(folder)) {
    constexpr std::array<std::string_view, 1> ROVER = {"RoverStationSetting"};
    if (const auto value = read_xml_attributes(*result, ROVER, "filePath")) {
      const fs::path log = path_from_utf8(*value);
      if (is_file(log)) return log.parent_path();
      // CoPre writes its .result on Windows, so the name of a moved log follows the last
      // separator of either kind.
      const std::string_view text = *value;
      const std::size_t cut = text.find_last_of("/\\");
      const std::string name(cut == std::string_view::npos ? text : text.substr(cut + 1));
      if (is_valid_utf8(name)) log_name = lower_ascii(name);
    }
  }
  const FilePattern named{FilePattern::Kind::Exact, log_name};
  const FilePattern any_log{FilePattern::Kind::Ending, "_t.gps"};
  // The raw capture folder the project names.
  if (cpr) {
    constexpr std::array<std::string_view, 2> RAW = {"RawWorkspace", "Project"};
    if (const auto value = read_xml_attributes(*cpr, RAW, "path")) {
      fs::path project = path_from_utf8(*value);
      // A path written relative to the project is read from the project's folder.
      if (project.is_relative() && project.has_parent_path()) {
        project = (cpr->parent_path() / project).lexically_normal();
      }
      if (project.has_parent_path()) {
        const fs::path raw = project.parent_path();
        std::size_t budget = RAW_BUDGET;
        std::set<fs::path> visited;
        if (!log_name.empty()) {
          if (auto hit = find_file_below(raw, named, 2, budget, visited)) return hit->folder;
        }
        visited.clear();
        if (auto hit = find_file_below(raw, any_log, 2, budget, visited)) return hit->folder;
      }
    }
  }
  const std::vector<fs::path> own = job_folders(folder, crd, cpr);
  std::size_t budget = NEAR_BUDGET;
  for (const FilePattern* pattern : {&named, &any_log}) {
    if (pattern->text.empty()) continue;
    std::set<fs::path> visited;
    for (const fs::path& where : own) {
      if (auto hit = find_file_below(where, *pattern, NEAR_DEPTH, budget, visited)) {
        return hit->folder;
      }
    }
  }
  return std::nullopt;
}

CoordinateMode default_coordinates(const MeshReadout& readout) {
  const bool has_system = std::holds_alternative<mesh_georef::CrdSystem>(readout.system);
  const bool own_unit = readout.mesh_unit == MeshUnitState::Metre ||
                        readout.mesh_unit == MeshUnitState::UsSurveyFoot ||
                        readout.mesh_unit == MeshUnitState::InternationalFoot;
  const bool ground = own_unit ? has_system : has_system && readout.gnss_folder.has_value();
  return ground ? ground_mode_of(readout.delivery_unit) : CoordinateMode::AsScanned;
}

}  // namespace

MeshReadout inspect_mesh_folder(const fs::path& folder) {
  MeshReadout readout;
  const auto found = mesh_georef::discover_export(folder);
  const auto mesh = mesh_ortho::read_ortho_export(folder);
  readout.system = crd_system_of(found);
  readout.mesh_unit = mesh_unit_of(found, mesh);
  if (found && !names_no_crs(found->srs)) {
    readout.declared_code = declared_code_of(found->srs);
    if (const auto deprecated = mesh_ortho::deprecated_declaration(found->srs)) {
      readout.deprecated_code = deprecated->code;
    }
  }
  if (mesh) {
    readout.origin = std::pair{mesh->srs_origin[0], mesh->srs_origin[1]};
    if (const auto own = mesh_grid_unit(readout.mesh_unit)) {
      readout.own_system_wkt = mesh_ortho::export_products_wkt(mesh->srs, *own);
    }
  }
  // The job's own .cpr, where the GNSS search finds the job: a .cpr found by searching down
  // from a folder above may be a neighbouring job's, in another unit.
  readout.cpr_path = mesh_georef::find_cpr_above(folder);
  if (readout.cpr_path) {
    readout.cpr_unit_text = mesh_georef::read_cpr_unit(*readout.cpr_path);
    if (readout.cpr_unit_text) {
      readout.delivery_unit =
          mesh_georef::parse_cpr_unit_name(*readout.cpr_unit_text).value_or(GridUnit::Metre);
    }
  }
  readout.gnss_folder = gnss_folder_of(folder, found ? found->crd : std::nullopt, readout.cpr_path);
  return readout;
}

void refresh_mesh_readout(App& app) {
  const std::string_view text = trim_white_space(app.settings.ortho.in_dir);
  if (text == app.mesh_inspected_dir) return;
  app.mesh_inspected_dir = std::string(text);
  app.mesh_probe.reset();
  ++app.mesh_readouts;
  // The choice kept with this folder was made for it, by the user or by its readout last time:
  // a default worked out afresh would put, say, the ground back over an As scanned the user
  // chose, and the code typed for that choice would hold Start.
  const bool kept_choice = app.coordinates_saved_for == text;
  app.coordinates_saved_for.reset();
  if (text.empty()) return;
  const fs::path folder = path_from_utf8(text);
  if (!is_file(folder / "metadata.xml") && !is_file(folder / "Model" / "metadata.xml")) {
    return;
  }
  MeshReadout readout = inspect_mesh_folder(folder);
  OrthoForm& form = app.settings.ortho;
  const std::string_view typed = trim_white_space(form.gnss);
  // A folder an earlier readout filled in belongs to the job it was found for: a folder in
  // without a GNSS log of its own must not be placed by another job's.
  const bool filled_before = !typed.empty() && typed == app.gnss_filled;
  if (readout.gnss_folder) {
    const std::string found = display_path(*readout.gnss_folder);
    if (typed.empty() || filled_before ||
        common_prefix_len(*readout.gnss_folder, folder) >
            common_prefix_len(path_from_utf8(typed), folder)) {
      form.gnss = found;
    }
    // The readout's own find, also when the field already read it (as kept from last time).
    app.gnss_filled = trim_white_space(form.gnss) == found ? found : std::string();
  } else if (filled_before) {
    form.gnss.clear();
    app.gnss_filled.clear();
  }
  if (!app.coordinates_chosen && !kept_choice) form.coordinates = default_coordinates(readout);
  app.mesh_probe = std::move(readout);
}

}  // namespace kestry
