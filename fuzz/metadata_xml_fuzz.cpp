// The element look-ups over a mesh export's metadata.xml (renderer and merger), the WKT unit
// readers that follow them, and the unit look-up of a mesh job's .cpr workspace.
#include "delivery.h"
#include "delivery_unit.h"
#include "export_text.h"
#include "fuzz_support.h"
#include "mesh_export.h"
#include "project/wkt_unit.h"

using namespace kestry;

namespace {

// The folder tree and its one-vertex tile are built on the first call and kept for the whole
// process, so each later input costs only a rewrite of metadata.xml.
const std::filesystem::path& model() {
  static const std::filesystem::path dir = [] {
    const auto d = fuzz::scratch_folder() / "Model";
    std::filesystem::create_directories(d / "OBJ" / "Data" / "T");
    fuzz::write_file(d / "OBJ" / "Data" / "T" / "T.obj", "v 0 0 0\n");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto& dir = model();
  // This must come before read_ortho_export, which is given the folder and not the text; otherwise
  // it would meet the previous input's metadata.
  fuzz::write_file(dir / "metadata.xml", text);
  if (const auto found = mesh_ortho::read_ortho_export(dir)) {
    if (const auto unit = mesh_ortho::wkt_linear_unit(found->srs)) {
      (void)mesh_ortho::parse_linear_unit_name(*unit);
    }
  } else {
    (void)mesh_ortho::to_text(found.error());
  }

  // The merger's parser takes the text itself, so it runs whether or not the renderer's reader
  // accepted the file.
  const auto merged = objmerge::parse_delivery_metadata(text, dir / "metadata.xml", {});
  if (merged) {
    // A null pointer here means the metadata has no WKT to look into; the warning, header and
    // georeference texts below are still built for it.
    if (const std::string* wkt = objmerge::wkt_in_force(*merged)) {
      (void)objmerge::wkt_authority_code(*wkt);
      (void)objmerge::one_line_wkt(*wkt);
    }
    (void)objmerge::missing_metadata_warning(*merged);
    (void)objmerge::obj_header_comment(*merged);
    (void)objmerge::georef_txt_text(*merged);
  } else {
    (void)objmerge::delivery_error_message(merged.error());
  }
  (void)objmerge::parse_xyz(text);

  (void)wkt_linear_unit_name(text);
  if (const auto unit = mesh_georef::cpr_unit_of_text(text)) {
    (void)mesh_georef::parse_cpr_unit_name(*unit);
  }
  return 0;
}
