#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "obj_tile.h"
#include "test_folder.h"

// The tile reader takes the common v, vt and f lines by a shortcut and every other line by the
// full grammar. A blank in front of a line changes nothing for the grammar (lines are trimmed)
// but sends the line the full way, so a tile read as written and read with every line indented
// must give the same values to the bit, or the same error on the same line.
namespace mesh_ortho {
namespace {

using testing::TestFolder;

class Lines {
 public:
  // `odd`: one value or form in about that many is one the shortcuts leave or the grammar
  // refuses.
  Lines(std::uint32_t seed, std::uint32_t odd) : state_(seed), odd_(odd) {}

  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  bool one_in(std::uint32_t n) { return next() % n == 0; }

  std::string digits(std::uint32_t n) {
    std::string s;
    for (std::uint32_t k = 0; k < n; ++k) {
      s += static_cast<char>('0' + (one_in(4) ? 0 : next() % 10));
    }
    return s;
  }

  // Mostly the writers' short decimals; also runs around 8, 16 and 19 digits, signs, leading
  // zeros, and forms only the full grammar reads.
  std::string number() {
    switch (next() % (one_in(odd_) ? 16 : 5)) {
      case 0: return digits(7 + next() % 14) + "." + digits(next() % 12);
      case 1: return "-" + digits(1 + next() % 3) + "." + digits(14 + next() % 8);
      case 2: return "-0.0";
      case 3: return "000" + digits(1 + next() % 3) + "." + digits(1 + next() % 8);
      case 4: return digits(1 + next() % 9);
      case 5: return "1.5e" + digits(1);
      case 6: return one_in(2) ? ".5" : "5.";
      case 7: return one_in(2) ? "-" : "nan";
      default:
        return (one_in(3) ? "-" : "") + digits(1 + next() % 4) + "." + digits(next() % 9);
    }
  }

  std::string blank() {
    switch (next() % (one_in(odd_) ? 5 : 40)) {
      case 0: return "\t";
      case 1: return "  ";
      case 2: return " \f";
      case 3: return " \r ";
      default: return " ";
    }
  }

  // An index as written: mostly within what has been read, sometimes not, sometimes long.
  std::string index(std::uint64_t count) {
    switch (one_in(odd_) ? next() % 5 : 5) {
      case 0: return "0";
      case 1: return "-" + std::to_string(1 + next() % (count + 2));
      case 2: return std::to_string(count + 1);
      case 3: return "0000000" + std::to_string(1 + next() % (count + 1));
      case 4: return digits(19 + next() % 3);
      default: return std::to_string(1 + next() % count);
    }
  }

  std::string corner(std::uint64_t vertices, std::uint64_t texcoords) {
    std::string c = index(vertices);
    if (one_in(odd_)) return one_in(2) ? c : c + "/";
    c += "/" + index(texcoords);
    if (one_in(10)) c += one_in(2) ? "/" + index(vertices) : "/n~";
    return c;
  }

  std::string tile(std::size_t lines) {
    std::string text;
    std::uint64_t vertices = 0;
    std::uint64_t texcoords = 0;
    int materials = 0;
    if (!one_in(odd_)) text += "v 0 0 0\nvt 0 0\nusemtl first\n";
    for (std::size_t i = 0; i < lines; ++i) {
      const std::uint32_t kind = next() % 100;
      std::string line;
      if (kind < 30) {
        line = "v";
        for (int k = one_in(odd_) ? 2 : 3; k > 0; --k) line += blank() + number();
        ++vertices;
      } else if (kind < 55) {
        line = "vt";
        for (int k = one_in(odd_) ? 3 : 2; k > 0; --k) line += blank() + number();
        ++texcoords;
      } else if (kind < 96) {
        line = "f";
        for (int k = one_in(odd_) ? 4 : 3; k > 0; --k) {
          line += blank() + corner(vertices + 1, texcoords + 1);
        }
      } else if (kind < 98) {
        line = "usemtl m" + std::to_string(materials++);
      } else {
        line = one_in(2) ? "# a comment" : "";
      }
      if (one_in(12)) line += one_in(2) ? " " : "\t ";
      text += line;
      if (i + 1 < lines || one_in(2)) text += one_in(6) ? "\r\n" : "\n";
    }
    return text;
  }

 private:
  std::uint32_t state_;
  std::uint32_t odd_;
};

std::string indented(const std::string& text) {
  std::string out = " ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += ' ';
  }
  return out;
}

void expect_same(const std::expected<TileMesh, MeshReadError>& fast,
                 const std::expected<TileMesh, MeshReadError>& full) {
  ASSERT_EQ(fast.has_value(), full.has_value())
      << (fast ? to_text(full.error()) : to_text(fast.error()));
  if (!fast) {
    // The two files differ in name only by their folder.
    const auto* a = std::get_if<MeshReadError::Obj>(&fast.error().value);
    const auto* b = std::get_if<MeshReadError::Obj>(&full.error().value);
    ASSERT_TRUE(a != nullptr && b != nullptr) << to_text(fast.error());
    EXPECT_EQ(a->line, b->line);
    EXPECT_EQ(a->message, b->message);
    return;
  }
  ASSERT_EQ(fast->vertices.size(), full->vertices.size());
  for (std::size_t i = 0; i < fast->vertices.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast->vertices[i][k]),
                std::bit_cast<std::uint64_t>(full->vertices[i][k]))
          << "vertex " << i;
    }
  }
  ASSERT_EQ(fast->texcoords.size(), full->texcoords.size());
  for (std::size_t i = 0; i < fast->texcoords.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast->texcoords[i][k]),
                std::bit_cast<std::uint32_t>(full->texcoords[i][k]))
          << "texcoord " << i;
    }
  }
  ASSERT_EQ(fast->groups.size(), full->groups.size());
  for (std::size_t g = 0; g < fast->groups.size(); ++g) {
    EXPECT_EQ(fast->groups[g].faces, full->groups[g].faces) << "group " << g;
  }
}

TEST(ReadTileMeshShortcuts, AgreeWithTheFullGrammar) {
  TestFolder folder;
  std::size_t read = 0;
  for (std::uint32_t round = 0; round < 300; ++round) {
    // Half the tiles are mostly well formed, half are full of odd forms.
    Lines lines(round + 1, round % 2 == 0 ? 400 : 6);
    const std::string text = lines.tile(5 + lines.next() % 60);
    SCOPED_TRACE(text);
    const std::string name = "r" + std::to_string(round);
    const auto path = folder.write(name + "/t.obj", text);
    const auto full_path = folder.write(name + "/full/t.obj", indented(text));
    const auto fast = read_tile_mesh(TileEntry{"t", path.parent_path(), path});
    const auto full = read_tile_mesh(TileEntry{"t", full_path.parent_path(), full_path});
    expect_same(fast, full);
    if (fast) ++read;
  }
  // Enough of the tiles must get through whole for the values to be compared.
  EXPECT_GT(read, 60u);
}

// Valid tiles of nothing but common lines, written as exporters do: every value compared.
TEST(ReadTileMeshShortcuts, AgreeOnPlainTiles) {
  TestFolder folder;
  for (std::uint32_t round = 0; round < 40; ++round) {
    Lines lines(1000 + round, 1u << 30);
    std::string text;
    const int count = 50 + static_cast<int>(lines.next() % 200);
    for (int i = 0; i < count; ++i) {
      text += "v " + lines.number() + " " + lines.number() + " " + lines.number() + "\n";
      text += "vt " + lines.number() + " " + lines.number() + "\n";
    }
    text += "usemtl m\n";
    for (int i = 0; i < count; ++i) {
      text += "f";
      for (int k = 0; k < 3; ++k) {
        const auto v = std::to_string(1 + lines.next() % count);
        text += " " + v + "/" + (lines.one_in(2) ? v : std::to_string(1 + lines.next() % count));
      }
      text += i + 1 < count || lines.one_in(2) ? "\n" : "";
    }
    const std::string name = "p" + std::to_string(round);
    const auto path = folder.write(name + "/t.obj", text);
    const auto full_path = folder.write(name + "/full/t.obj", indented(text));
    const auto fast = read_tile_mesh(TileEntry{"t", path.parent_path(), path});
    const auto full = read_tile_mesh(TileEntry{"t", full_path.parent_path(), full_path});
    SCOPED_TRACE(round);
    ASSERT_TRUE(fast.has_value()) << to_text(fast.error());
    expect_same(fast, full);
  }
}

}  // namespace
}  // namespace mesh_ortho
