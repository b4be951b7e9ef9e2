// The two material-library readers: the renderer's lenient one and the merger's, which keeps
// every statement and renames the materials.
#include "fuzz_support.h"
#include "materials.h"
#include "mtl_file.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  // Made once per process; each input then truncates and rewrites the same T.mtl in it.
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratch_folder() / "Data" / "T";
    std::filesystem::create_directories(d);
    return d;
  }();
  const auto mtl = dir / "T.mtl";
  fuzz::write_file(mtl, text);
  if (const auto table = mesh_ortho::read_mtl_file(mtl, dir); !table) {
    (void)mesh_ortho::to_text(table.error());
  }

  // A fresh table for each input, so a name left by an earlier input cannot satisfy the contains
  // check below.
  objmerge::MaterialTable merged;
  if (const auto materials = objmerge::parse_tile_materials(text, mtl, "T", merged)) {
    for (const auto& material : materials->materials) {
      // The tile name passed above becomes the prefix: a material "roof" of tile "T" must be
      // "T_roof", and the shared table must hold it under that name.
      KESTRY_FUZZ_CHECK(material.merged_name == "T_" + material.name);
      KESTRY_FUZZ_CHECK(merged.contains(material.merged_name));
    }
  } else {
    (void)objmerge::merge_error_message(materials.error());
  }
  return 0;
}
