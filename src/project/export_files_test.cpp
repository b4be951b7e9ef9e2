/*
 * Checks how an export folder is read at the lowest level: how text breaks into lines and fields,
 * which files may be opened, and which file of a folder is picked. Tests that need files build
 * them in a TestFolder of their own, so links, FIFOs and odd bytes in names behave as the file
 * system makes them. Lookups of optional things answer with an empty list or no value, while reads
 * and the search for exactly one file return an error. The formatted text of those errors is
 * compared too, so rewording a message breaks tests here.
 */
#include "project/export_files.h"

#include "base/platform.h"
#include "project/test_folder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Drains a LineReader and copies each view into a string, so the result doesn't depend on the text
// staying alive.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) out.emplace_back(line);
  return out;
}

TEST(ExportFiles, LineRules) {
  using V = std::vector<std::string>;
  // Empty text holds no line at all, while a lone line feed ends one empty line. A line feed ends
  // a line and doesn't start another, so "a\r\nb\r\n" gives two lines, not three.
  EXPECT_EQ(lines_of(""), V{});
  EXPECT_EQ(lines_of("\n"), V{""});
  EXPECT_EQ(lines_of("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r"), V{"a"});
  EXPECT_EQ(lines_of("a\r\r\n"), V{"a\r"});  // only one carriage return goes
  // A carriage return inside a line is data and stays. The second line feed ends an empty line of
  // its own, hence the "" at the end.
  EXPECT_EQ(lines_of("a\rb\n\n"), (V{"a\rb", ""}));
  LineReader reader("x\n\ny");
  std::string_view line;
  while (reader.next(line)) {
  }
  // The text has three lines, the middle one empty. The call that finds no more text must not
  // raise the count to 4.
  EXPECT_EQ(reader.line_number(), 3u);
}

TEST(ExportFiles, SplitFieldsAtUnicodeWhiteSpace) {
  std::vector<std::string_view> f;
  // The no-break space (U+00A0) and the em space (U+2003) part fields just as blanks and tabs do,
  // and leading or trailing space makes no empty field.
  split_fields("  a\tb \u00a0c\u2003d  ", f);
  EXPECT_EQ(f, (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // The vector still holds four fields from the call before, so this also shows that split_fields
  // clears it first.
  split_fields(" \t ", f);
  EXPECT_TRUE(f.empty());
  // The bytes of a letter outside ASCII must not be taken for white space: the first field keeps
  // both of its accented letters.
  split_fields("\u00e9t\u00e9 x", f);
  EXPECT_EQ(f, (std::vector<std::string_view>{"\u00e9t\u00e9", "x"}));
}

TEST(ExportFiles, ReadTextFile) {
  TestFolder dir;
  auto ok = read_text_file(dir.write("a.txt", "h\u00e9\n"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "h\u00e9\n");
  // The literal is split because "\xffc" would be read as one long hex escape. The length 4 counts
  // a, b, 0xFF and c.
  const auto bad = dir.write("b.txt",
                             std::string("ab\xff"
                                         "c",
                                         4));
  auto r = read_text_file(bad);
  ASSERT_FALSE(r.has_value());
  // 0xFF can't begin a UTF-8 sequence, so that one byte is invalid. The index counts bytes from 0,
  // which puts it at 2, after "ab"; the 1 after the path is the line.
  EXPECT_EQ(format_tool_error(r.error()),
            bad.string() + ":1: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  // 0xC3 opens a two-byte sequence, but the text ends there, so the error says incomplete rather
  // than invalid.
  const auto cut = dir.write("c.txt", std::string("ab\xc3", 3));
  r = read_text_file(cut);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(format_tool_error(r.error()),
            cut.string() + ":1: not valid UTF-8: incomplete utf-8 byte sequence from index 2");
  r = read_text_file(dir.path() / "missing.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(format_tool_error(r.error()),
            (dir.path() / "missing.txt").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(read_text_file(dir.path()).has_value());  // a folder is not a text
}

TEST(ExportFiles, OnlyRegularFilesAreRead) {
  // A FIFO that held the read would end the test here rather than hang it; a device would feed
  // it without end.
  ::alarm(60);
  TestFolder dir;
  const fs::path fifo = dir / "Camera1Param.txt";
  // Mode 0600 lets the owner read the FIFO, so the refusal comes from the kind of file and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir / "rtk.gga";
  // The link has to be followed before the kind is judged: the message expected below names the
  // character device, not a link.
  fs::create_symlink("/dev/zero", device);
  struct Row {
    fs::path path;
    const char* what;
  };
  for (const Row& row : {Row{fifo, "is a FIFO"}, Row{device, "is a character device"}}) {
    SCOPED_TRACE(row.what);
    // The text reader and the byte reader must both refuse, with the same opening words. What
    // follows those words is left open by starts_with.
    for (const bool text : {true, false}) {
      auto r = text ? read_text_file(row.path) : read_file_bytes(row.path);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(format_tool_error(r.error()).starts_with(row.path.string() + ": " + row.what +
                                                           ", not a regular file"))
          << format_tool_error(r.error());
    }
  }
  ::alarm(0);
}

TEST(ExportFiles, Extensions) {
  struct Row {
    const char* path;
    const char* ext;  // nullptr: none
  };
  // A dot that begins the name starts no extension, so ".jpg" has none, but ".b.las" has "las"
  // from its second dot. "a." has an extension that is empty, which differs from having none.
  const Row rows[] = {{"a/photo.JPG", "JPG"},
                      {"a/.jpg", nullptr},
                      {"a/..", nullptr},
                      {"x.tar.gz", "gz"},
                      {"noext", nullptr},
                      {"a.", ""},
                      {"a/.b.las", "las"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const auto ext = path_extension(row.path);
    if (row.ext == nullptr) {
      EXPECT_FALSE(ext.has_value());
    } else {
      ASSERT_TRUE(ext.has_value());
      EXPECT_EQ(*ext, row.ext);
    }
  }
  // Letter case is ignored, but the whole extension must match: "jpeg" doesn't count as "jpg".
  EXPECT_TRUE(has_extension("p.JpG", "jpg"));
  EXPECT_FALSE(has_extension("p.jpeg", "jpg"));
}

TEST(ExportFiles, ListingsSkipFoldersAndSortByBytes) {
  TestFolder dir;
  dir.write("b.jpg", "");
  dir.write("A.JPG", "");
  dir.write("a.Jpg", "");
  dir.write("c.jpeg", "");
  // The file lies in a folder that is itself named like a photo. Neither may be listed, so the
  // listing doesn't descend into folders.
  dir.write("sub.jpg/inner.jpg", "");
  fs::create_symlink("missing-target", dir.path() / "dangling.jpg");
  fs::create_symlink("b.jpg", dir.path() / "link.jpg");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0600), 0);
  // Capital letters have smaller byte values than small ones, so "A.JPG" comes before "a.Jpg", and
  // the order doesn't hang on the locale.
  const auto jpgs = list_files_with_extension(dir.path(), "jpg");
  std::vector<std::string> names;
  for (const auto& p : jpgs) names.push_back(p.filename().string());
  // Links are followed; a dangling link, a folder and a FIFO are no photos.
  EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "a.Jpg", "b.jpg", "link.jpg"}));
  EXPECT_EQ(jpgs.front(), dir.path() / "A.JPG");
  // A folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(list_folder_files(dir.path() / "nowhere").empty());
}

TEST(ExportFiles, ScannerCloudChoice) {
  struct Row {
    std::vector<std::pair<const char*, std::size_t>> files;
    const char* chosen;
  };
  // The larger file wins. At equal size a .laz beats a .las whichever name sorts first, as the
  // third and fourth rows show, and of two .las files the one later in byte order is taken.
  const Row rows[] = {
      {{{"a.las", 10}, {"b.las", 20}}, "b.las"},
      {{{"a.las", 20}, {"b.las", 10}}, "a.las"},
      {{{"a.las", 10}, {"b.laz", 10}}, "b.laz"},
      {{{"b.las", 10}, {"a.laz", 10}}, "a.laz"},
      {{{"A.LAS", 10}, {"a.las", 10}}, "a.las"},
      {{{"x.txt", 10}}, nullptr},
  };
  for (const auto& row : rows) {
    TestFolder dir;
    // The files hold only filler of the exact size, so the choice can rest on nothing but name and
    // size.
    for (auto [name, size] : row.files) dir.write(name, std::string(size, 'x'));
    // This folder ends in .las in each row and must not be picked. In the last row it is the only
    // such name, and the answer is still none.
    fs::create_directories(dir.path() / "big.las");
    const auto cloud = find_scanner_cloud(dir.path());
    if (row.chosen == nullptr) {
      EXPECT_FALSE(cloud.has_value());
    } else {
      ASSERT_TRUE(cloud.has_value());
      EXPECT_EQ(*cloud, dir.path() / row.chosen);
    }
  }
  EXPECT_FALSE(find_scanner_cloud("/nonexistent-kestry-folder").has_value());
}

TEST(ExportFiles, FindOneFileEndingIn) {
  TestFolder dir;
  const auto folder = dir.path() / "Camera1";
  fs::create_directories(folder);
  auto none = find_one_file_ending_in(folder, "_Camera1.PosC");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(format_tool_error(none.error()),
            "refused: " + folder.string() + ": no file ending in \"_Camera1.PosC\"");
  // A name that is not UTF-8 is there, and is refused as such, not as missing.
  dir.write("Camera1/SIT\xC9_Camera1.PosC", "");
  auto latin1 = find_one_file_ending_in(folder, "_Camera1.PosC");
  ASSERT_FALSE(latin1.has_value());
  // The message shows the byte 0xC9 as U+FFFD (EF BF BD), so the error text itself stays valid
  // UTF-8.
  EXPECT_EQ(format_tool_error(latin1.error()),
            "refused: " + folder.string() +
                ": \"SIT\xEF\xBF\xBD_Camera1.PosC\" ends in \"_Camera1.PosC\", but its name is "
                "not valid UTF-8, and Kestry takes the project name from it and writes that name "
                "into the package's files. Rename it, and the export's other files named after "
                "the project, to a UTF-8 name");
  // The bad name has to go first, or the next search could fail because of it and not because of
  // letter case.
  fs::remove(folder / "SIT\xC9_Camera1.PosC");
  dir.write("Camera1/P_camera1.PosC", "");  // letter case matters
  EXPECT_FALSE(find_one_file_ending_in(folder, "_Camera1.PosC").has_value());
  dir.write("Camera1/P_Camera1.PosC", "");
  auto one = find_one_file_ending_in(folder, "_Camera1.PosC");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, folder / "P_Camera1.PosC");
  dir.write("Camera1/Q_Camera1.PosC", "");
  auto two = find_one_file_ending_in(folder, "_Camera1.PosC");
  ASSERT_FALSE(two.has_value());
  // P_camera1.PosC is still in the folder but isn't counted: the message says 2 files, not 3, and
  // names them in byte order.
  EXPECT_EQ(format_tool_error(two.error()),
            "refused: " + folder.string() +
                ": 2 files end in \"_Camera1.PosC\", \"P_Camera1.PosC\" and \"Q_Camera1.PosC\"; "
                "Kestry cannot know which capture is meant. Move every one but this capture's "
                "out of the folder");
}

TEST(ExportFiles, FramePhotoExactThenIgnoringCase) {
  TestFolder dir;
  dir.write("C/0002.JPG", "");
  dir.write("C/0003.jpg", "");
  dir.write("C/0003.JPG", "");
  // Only "0002.JPG" exists, so it is found by ignoring case. For "0003" both spellings exist and
  // the exact "0003.jpg" wins, although "0003.JPG" sorts first by bytes.
  EXPECT_EQ(find_frame_photo(dir.path() / "C", "0002"), dir.path() / "C" / "0002.JPG");
  EXPECT_EQ(find_frame_photo(dir.path() / "C", "0003"), dir.path() / "C" / "0003.jpg");
  EXPECT_FALSE(find_frame_photo(dir.path() / "C", "0004").has_value());
}

}  // namespace
}  // namespace kestry
