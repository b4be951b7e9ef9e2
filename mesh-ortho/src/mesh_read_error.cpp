/*
 * Turns a MeshReadError into the text a user reads, by visiting the variant it holds; paths go
 * through display_path first. The tests of read_ortho_export compare several of these texts word
 * for word, so a change of wording has to be made there too.
 */
#include "mesh_read_error.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace mesh_ortho {

std::string to_text(const MeshReadError& error) {
  struct Visitor {
    std::string operator()(const MeshReadError::Read& e) const {
      return fmt::format("cannot read {}: {}", kestry::display_path(e.path), e.error);
    }
    std::string operator()(const MeshReadError::NoMetadata& e) const {
      return fmt::format("{}: no metadata.xml with an <SRSOrigin> was found", kestry::display_path(e.dir));
    }
    std::string operator()(const MeshReadError::NotAFolder& e) const {
      return fmt::format(
          "{}: {}. Give the mesh export's folder, the one that holds metadata.xml and OBJ",
          kestry::display_path(e.dir),
          e.is_file ? "it is a file, not a folder" : "there is no folder at that path");
    }
    std::string operator()(const MeshReadError::BadOrigin& e) const {
      return fmt::format("{}: metadata.xml has no <SRSOrigin> of three numbers",
                         kestry::display_path(e.metadata));
    }
    std::string operator()(const MeshReadError::NoTiles& e) const {
      return fmt::format("{}: no OBJ tiles found under OBJ/Data, Data or the directory itself",
                         kestry::display_path(e.dir));
    }
    std::string operator()(const MeshReadError::Obj& e) const {
      return fmt::format("{}:{}: {}", kestry::display_path(e.path), e.line, e.message);
    }
  };
  // std::visit needs an overload for each alternative, so a new one in MeshReadError does not
  // compile until Visitor has a text for it.
  return std::visit(Visitor{}, error.value);
}

}  // namespace mesh_ortho
