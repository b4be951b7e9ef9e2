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
// must give the same values to the bit, or the same error on the same line. Every test runs
// with the portable shortcuts alone and with the whole-line reader in front of them.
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

class ReadTileMeshShortcuts : public ::testing::TestWithParam<TileLineReader> {
 protected:
  void SetUp() override {
    if (GetParam() == TileLineReader::Wide && !wide_line_reader_supported()) {
      GTEST_SKIP() << "this processor has no 512-bit byte instructions";
    }
    choose_line_reader(GetParam());
  }
  void TearDown() override { choose_line_reader(TileLineReader::Wide); }
};

INSTANTIATE_TEST_SUITE_P(Readers,
                         ReadTileMeshShortcuts,
                         ::testing::Values(TileLineReader::Portable, TileLineReader::Wide),
                         [](const auto& info) {
                           return info.param == TileLineReader::Wide ? "Wide" : "Portable";
                         });

// Reads `text` as written and indented (the full grammar), compares the two and gives what
// the shortcuts read.
std::expected<TileMesh, MeshReadError> read_both(TestFolder& folder,
                                                 const std::string& name,
                                                 const std::string& text) {
  const auto path = folder.write(name + "/t.obj", text);
  const auto full_path = folder.write(name + "/full/t.obj", indented(text));
  auto fast = read_tile_mesh(TileEntry{"t", path.parent_path(), path, path.parent_path()});
  const auto full =
      read_tile_mesh(TileEntry{"t", full_path.parent_path(), full_path, full_path.parent_path()});
  expect_same(fast, full);
  return fast;
}

TEST_P(ReadTileMeshShortcuts, AgreeWithTheFullGrammar) {
  TestFolder folder;
  std::size_t read = 0;
  for (std::uint32_t round = 0; round < 300; ++round) {
    // Half the tiles are mostly well formed, half are full of odd forms.
    Lines lines(round + 1, round % 2 == 0 ? 400 : 6);
    const std::string text = lines.tile(5 + lines.next() % 60);
    SCOPED_TRACE(text);
    if (read_both(folder, "r" + std::to_string(round), text)) ++read;
  }
  // Enough of the tiles must get through whole for the values to be compared.
  EXPECT_GT(read, 60u);
}

// Valid tiles of nothing but common lines, written as exporters do: every value compared.
TEST_P(ReadTileMeshShortcuts, AgreeOnPlainTiles) {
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
    SCOPED_TRACE(round);
    const auto fast = read_both(folder, "p" + std::to_string(round), text);
    EXPECT_TRUE(fast.has_value()) << to_text(fast.error());
  }
}

// Face lines around the limits of the whole-line reader: indices of 1 to 10 digits (leading
// zeros make long ones cheap), the last index of each list and the one past it, several
// spaces, trailing blanks, a third corner part, lines near and past 64 bytes, and a last line
// without a line feed.
TEST_P(ReadTileMeshShortcuts, AgreeOnFacesAroundTheWideLimits) {
  TestFolder folder;
  for (std::uint32_t round = 0; round < 120; ++round) {
    Lines lines(5000 + round, 1u << 30);
    const std::uint64_t vertices = 1 + lines.next() % 40;
    const std::uint64_t texcoords = 1 + lines.next() % 40;
    std::string text;
    for (std::uint64_t i = 0; i < vertices; ++i) text += "v 1 2 3\n";
    for (std::uint64_t i = 0; i < texcoords; ++i) text += "vt 0.5 0.25\n";
    text += "usemtl m\n";
    const auto index = [&](std::uint64_t count) {
      // Mostly in range, the last one often, now and then one past the end or zero.
      std::uint64_t value = 1 + lines.next() % count;
      if (lines.one_in(8)) value = count;
      if (round % 4 == 3 && lines.one_in(40)) {
        // Past the end, zero, or past the end by nine digits whose last eight are in range.
        const std::uint64_t wrong[] = {count + 1, 0, 100000000 + value};
        value = wrong[lines.next() % 3];
      }
      std::string digits = std::to_string(value);
      const std::size_t width = 1 + lines.next() % 10;
      if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
      return digits;
    };
    const auto spaces = [&] {
      return std::string(lines.one_in(5) ? 1 + lines.next() % 12 : 1, ' ');
    };
    const int faces = 20 + static_cast<int>(lines.next() % 40);
    for (int i = 0; i < faces; ++i) {
      text += "f" + spaces();
      // Now and then, in the rounds that may fail, a corner the grammar refuses or a fourth.
      const bool odd = round % 4 == 3 && lines.one_in(5);
      const int corners = odd && lines.one_in(2) ? 4 : 3;
      for (int k = 0; k < corners; ++k) {
        if (k > 0) text += spaces();
        const std::string v = index(vertices);
        const std::string t = index(texcoords);
        switch (odd ? lines.next() % 6 : 5) {
          case 0: text += v; break;
          case 1: text += v + "/"; break;
          case 2: text += v + "//" + t; break;
          case 3: text += "/" + t; break;
          default: text += v + "/" + t; break;
        }
        if (lines.one_in(30)) text += "/" + index(vertices);
      }
      if (lines.one_in(6)) text += spaces();
      if (i + 1 < faces || lines.one_in(2)) text += "\n";
    }
    SCOPED_TRACE(text);
    const auto fast = read_both(folder, "w" + std::to_string(round), text);
    // Only the rounds that may write an index out of range may fail.
    if (round % 4 != 3) {
      EXPECT_TRUE(fast.has_value()) << to_text(fast.error());
    }
  }
}

// Face lines that are nearly the plain form, one a tile, each behind the same nine vertices
// and texture coordinates: what the whole-line reader must leave to the grammar, and the
// plain forms at its limits.
TEST_P(ReadTileMeshShortcuts, AgreeOnNearlyPlainFaces) {
  const std::string head =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 0 0\nv 2 1 0\nv 0 2 0\nv 1 2 0\nv 2 2 0\n"
      "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0\nvt 0.5 1\nvt 0 0.5\nvt 1 0.5\nvt 0.5 0.5\n"
      "usemtl m\n";
  const std::string lines[] = {
      "f 1/2 3/4 5/6\n",
      "f 9/9 8/8 7/7",                      // the last line, with no line feed
      "f 1/2 3/4 5/6 \n",                   // trailing blank
      "f   1/2   3/4   5/6\n",              // several spaces
      "f 1/2 3/4 5/6" + std::string(60, ' ') + "\n",  // past 64 bytes
      "f 00000001/00000002 00000003/00000004 00000005/00000006\n",  // eight digits each
      "f 000000001/2 3/4 5/6\n",            // nine digits
      "f 100000001/2 3/4 5/6\n",            // nine digits, the last eight in range
      "f 1/2 3/4 100000005/6\n",
      "f 1/2/3 4/5 6\n",                    // slashes in the wrong gaps
      "f 1/2 3/4/5 6\n",
      "f 1/ 2 3/4 5/6\n",                   // a slash at a corner's end
      "f 1/2 3/4 5 /6\n",
      "f 1/2 3/4 5/6 7\n",                  // a fourth corner
      "f 1/2 3/4 5/6 7/8\n",
      "f 1/2 3/4\n",
      "f 1/2 3/4 5/6/7\n",                  // a third part
      "f 1//2 3/4 5/6\n",
      "f 0/2 3/4 5/6\n",                    // out of range
      "f 1/2 3/4 5/10\n",
      "f 10/2 3/4 5/6\n",
      "f 1/2 3/4 5/6\r\n",                 // other blanks
      "f\t1/2 3/4 5/6\n",
      "f 1/2\t3/4 5/6\n",
      "f 1/2 3/4 5/+6\n",
      "f 1/2 3/4 -1/6\n",
  };
  TestFolder folder;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string text = head + lines[i] + (i % 2 == 0 ? "f 1/1 2/2 3/3\n" : "");
    (void)read_both(folder, "n" + std::to_string(i), text);
  }
}

}  // namespace
}  // namespace mesh_ortho
