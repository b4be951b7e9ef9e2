// The renderer's OBJ tile reader, with both of its line readers: they must give the same mesh
// or the same error for every input.
#include "fuzz_support.h"
#include "obj_tile.h"

#include <cstring>

using namespace kestry;

namespace {

const mesh_ortho::TileEntry& tile() {
  // A static local, so the folder and T.mtl are made once per process, at the first input. Later
  // inputs overwrite only T.obj, which keeps the materials the same from one input to the next.
  static const mesh_ortho::TileEntry entry = [] {
    const auto root = fuzz::scratch_folder() / "Model";
    const auto dir = root / "OBJ" / "Data" / "T";
    std::filesystem::create_directories(dir);
    // Materials a and ground name a texture while roof and walls have only a colour; neither jpg
    // is written here.
    fuzz::write_file(dir / "T.mtl",
                     "newmtl a\nKd 1 0 0\nmap_Kd a.jpg\n"
                     "newmtl ground\nKd 1 1 1\nmap_Kd ground.jpg\n"
                     "newmtl roof\nKd 0.2 0.4 0.6\nnewmtl walls\nKd 0.5 0.5 0.5\n");
    return mesh_ortho::TileEntry{"T", dir, dir / "T.obj", root};
  }();
  return entry;
}

// Flattens a read into one string so that two reads compare with ==. Meshes compare by their raw
// bytes, and the prefixes "error: " and "mesh " keep a failure from ever equalling a mesh.
std::string outcome(const std::expected<mesh_ortho::TileMesh, mesh_ortho::MeshReadError>& r) {
  if (!r) return "error: " + mesh_ortho::to_text(r.error());
  std::string text = "mesh " + r->name;
  const auto append = [&text](const void* p, std::size_t n) {
    text.append(static_cast<const char*>(p), n);
  };
  // sizeof does not evaluate its operand, so an empty vector is not indexed here; it just adds no
  // bytes.
  append(r->vertices.data(), r->vertices.size() * sizeof r->vertices[0]);
  append(r->texcoords.data(), r->texcoords.size() * sizeof r->texcoords[0]);
  for (const auto& group : r->groups) {
    text += "|g" + std::to_string(group.material);
    append(group.faces.data(), group.faces.size() * sizeof group.faces[0]);
  }
  for (const auto& material : r->materials) {
    text += "|m" + material.name + (material.atlas ? material.atlas->string() : "-");
    append(material.kd.data(), material.kd.size());
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& entry = tile();
  fuzz::write_file(entry.obj, fuzz::text_of(data, size));
  mesh_ortho::choose_line_reader(mesh_ortho::TileLineReader::Portable);
  const auto portable = mesh_ortho::read_tile_mesh(entry);
  if (portable) {
    for (const auto& group : portable->groups) {
      for (const auto& face : group.faces) {
        // Entries 0 to 2 of a face index vertices and 3 to 5 index texcoords, so a mesh without
        // texcoords may hold no faces.
        for (int i = 0; i < 3; ++i) KESTRY_FUZZ_CHECK(face[i] < portable->vertices.size());
        for (int i = 3; i < 6; ++i) KESTRY_FUZZ_CHECK(face[i] < portable->texcoords.size());
      }
    }
  }
  // The reader chosen stays in force after the call, which is why each input sets Portable again
  // before its first read.
  if (mesh_ortho::wide_line_reader_supported()) {
    mesh_ortho::choose_line_reader(mesh_ortho::TileLineReader::Wide);
    const auto wide = mesh_ortho::read_tile_mesh(entry);
    KESTRY_FUZZ_CHECK(outcome(portable) == outcome(wide));
  }
  return 0;
}
