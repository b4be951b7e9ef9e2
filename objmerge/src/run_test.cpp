/*
 * Runs the merge against small exports built in a temporary folder and compares output files, log
 * lines and error messages with exact expected text. Export writes a model with three tiles that
 * differ in what they exercise, args_for and merge_on start a run, and a RecordingSink keeps the
 * log and can ask for a stop. Bodies that must hold for both serial and parallel rewriting are
 * plain functions taking a thread count, called from a TEST with 1 and 4. The remaining tests
 * cover refusals, links, special files, a failing write, and the helpers export_root and
 * measure_jpeg_atlas directly.
 */
#include "run.h"

#include "base/fifo_test_support.h"
#include "base/socket_test_support.h"
#include "base/pool.h"
#include "test_support.h"
#include "text.h"

#include <algorithm>
#include <csignal>
#include <optional>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace objmerge {
namespace {

using testing::list_files;
using testing::read_file;
using testing::RecordingSink;
using testing::TempDir;
using testing::write_file;

// A 1x1 baseline JPEG header is enough for the measurement: SOI, APP0, SOF0.
std::string jpeg_header(std::uint16_t height, std::uint16_t width, std::uint8_t components) {
  std::string s = "\xFF\xD8";
  // The explicit length is needed because the literal contains a zero byte, which would otherwise
  // end the string. The segment length 4 counts itself, leaving AB CD to be skipped.
  s += std::string("\xFF\xE0\x00\x04\xAB\xCD", 6);  // a short APP0 to skip
  s += "\xFF\xFF";                                  // fill bytes before a marker
  // Length 0x0011 is 17: two bytes for itself, six for precision, height, width and component
  // count, and nine for three component entries. The reader returns at this header without using
  // the length, so a component count of 1 works too.
  s += std::string("\xC0\x00\x11\x08", 4);
  // High byte first: 4096 is 0x1000 and goes out as 10 00.
  s += static_cast<char>(height >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(width & 0xFF);
  s += static_cast<char>(components);
  s += std::string(9, '\0');
  s += "\xFF\xD9";
  return s;
}

// A small export: Model/metadata.xml and three tiles under Model/OBJ/Data.
struct Export {
  explicit Export(const std::filesystem::path& root) : model(root / "Model") {
    write_file(
        model / "metadata.xml",
        "<ModelMetadata><SRS>PROJCS[&quot;WGS 84 / UTM zone 33N&quot;,UNIT[&quot;metre&quot;,1],"
        "AUTHORITY[&quot;EPSG&quot;,&quot;32633&quot;]]</SRS>"
        "<SRSOrigin>500000,4000000,100</SRSOrigin></ModelMetadata>");
    // Uses absolute face indices, a named material and smoothing group 1: the plain case, and the
    // base from which the offsets of the later tiles are counted.
    tile("Tile_1",
         "mtllib Tile_1.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
         "usemtl M0\ns 1\nf 1/1 2/2 3/3\n",
         "newmtl M0\nKd 1 1 1\nmap_Kd Tile_1.jpg\n",
         jpeg_header(4096, 4096, 3));
    // Has no usemtl before its face, so a default material is needed; its indices are negative,
    // counting back from the latest vertex. Its atlas is not a JPEG, so it is copied but not
    // measured.
    tile("Tile_2",
         "v 2 0 0\nv 3 0 0\nv 3 1 0\nvt 0 0\nvt 1 0\nvt 1 1\ng part\ns 2\nf -3/-3 -2/-2 -1/-1\n",
         "newmtl M0\nmap_Kd Tile_2.png\n",
         "\x89PNG not a jpeg");
    // Carries an object name and restarts its indices at 1, to show names being prefixed and
    // indices shifted past two earlier tiles.
    tile("Tile_3",
         "o x\nv 4 0 0\nv 5 0 0\nv 5 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nusemtl M0\nf 1/1 2/2 3/3\n",
         "newmtl M0\nmap_Kd Tile_3.jpg\n",
         jpeg_header(10, 20, 1));
  }
  void tile(const std::string& name,
            const std::string& obj,
            const std::string& mtl,
            const std::string& atlas) {
    const auto dir = model / "OBJ" / "Data" / name;
    write_file(dir / (name + ".obj"), obj);
    write_file(dir / (name + ".mtl"), mtl);
    // Takes the text after the last space of the library as the atlas file name, and the next step
    // drops the final newline. The mtl text must therefore end with a texture statement whose file
    // name has no space.
    const auto tex = mtl.substr(mtl.rfind(' ') + 1);
    write_file(dir / tex.substr(0, tex.size() - 1), atlas);
  }
  std::filesystem::path model;
};

// Leaves name unset, so the merged files are called after the output folder: merged gives
// merged.obj.
MergeArgs args_for(const std::filesystem::path& model, const std::filesystem::path& out) {
  MergeArgs a;
  a.model_dir = model;
  a.out_dir = out;
  return a;
}

// The merge on a pool of `threads` threads; with 1 the tiles are rewritten one after another.
Result<MergeSummary> merge_on(std::size_t threads, const MergeArgs& args, RecordingSink& sink) {
  kestry::Pool pool(threads);
  // run_merge sizes its tile writing by current_pool_threads(), so it has to be called from inside
  // the pool for the thread count to matter.
  return pool.run([&] { return run_merge(args, sink); });
}

// Checks one successful run end to end: the folder listing, both merged files, the summary and the
// log.
void merges_and_reports(std::size_t threads) {
  TempDir dir;
  Export e(dir.path());
  const auto out = dir / "merged";
  RecordingSink sink;
  auto r = merge_on(threads, args_for(e.model, out), sink);
  ASSERT_TRUE(r) << merge_error_message(r.error());
  // The exact listing also proves that no .part file is left behind.
  EXPECT_EQ(list_files(out),
            (std::vector<std::string>{"Tile_1.jpg",
                                      "Tile_2.png",
                                      "Tile_3.jpg",
                                      "georef.prj",
                                      "georef.txt",
                                      "merged.mtl",
                                      "merged.obj"}));
  // Each of the three tiles has three vertices, so Tile_2's -3/-3 becomes 4/4 and Tile_3's 1/1
  // becomes 7/7. Smoothing group 2 of Tile_2 becomes 3, moved past the group 1 that Tile_1 uses.
  EXPECT_EQ(read_file(out / "merged.obj"),
            "# objmerge: 3 tiles of one CoPre OBJ export, in one file\n"
            "# SRSOrigin: 500000,4000000,100 (metre)\n# WKT in georef.txt\n"
            "mtllib merged.mtl\n"
            "# tile Tile_1\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
            "usemtl Tile_1_M0\ns 1\nf 1/1 2/2 3/3\n"
            "# tile Tile_2\nv 2 0 0\nv 3 0 0\nv 3 1 0\nvt 0 0\nvt 1 0\nvt 1 1\ng Tile_2_part\ns 3\n"
            "usemtl Tile_2_objmerge_default\nf 4/4 5/5 6/6\n"
            "# tile Tile_3\no Tile_3_x\nv 4 0 0\nv 5 0 0\nv 5 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
            "usemtl Tile_3_M0\nf 7/7 8/8 9/9\n");
  // Tile_2_M0 is kept although no face uses it. The one default material, for the tile whose face
  // had none, comes after all source materials.
  EXPECT_EQ(read_file(out / "merged.mtl"),
            "# objmerge: one material per source material, renamed by tile\n"
            "\nnewmtl Tile_1_M0\nKd 1 1 1\nmap_Kd Tile_1.jpg\n"
            "\nnewmtl Tile_2_M0\nmap_Kd Tile_2.png\n"
            "\nnewmtl Tile_3_M0\nmap_Kd Tile_3.jpg\n"
            "\nnewmtl Tile_2_objmerge_default\n");
  EXPECT_EQ(read_file(out / "Tile_2.png"), "\x89PNG not a jpeg");

  EXPECT_EQ(r->tiles, 3u);
  EXPECT_EQ(r->vertices, 9u);
  EXPECT_EQ(r->texture_coordinates, 9u);
  EXPECT_EQ(r->faces, 3u);
  // The library above has four newmtl entries; the summary leaves out the default one.
  EXPECT_EQ(r->materials, 3u);
  EXPECT_EQ(r->atlases, 3u);
  // 4096 x 4096 x 3 = 50331648 for Tile_1 and 10 x 20 x 1 = 200 for Tile_3. The PNG adds nothing
  // here and shows up as the one atlas not measured.
  EXPECT_EQ(r->decoded_atlas_bytes, 50331648u + 200u);
  EXPECT_EQ(r->atlases_not_measured, 1u);
  const std::uint64_t in = std::filesystem::file_size(e.model / "OBJ/Data/Tile_1/Tile_1.obj") +
                           std::filesystem::file_size(e.model / "OBJ/Data/Tile_2/Tile_2.obj") +
                           std::filesystem::file_size(e.model / "OBJ/Data/Tile_3/Tile_3.obj");
  EXPECT_EQ(r->obj_bytes_in, in);
  EXPECT_EQ(r->obj_bytes_out, std::filesystem::file_size(out / "merged.obj"));

  const auto data = (e.model / "OBJ" / "Data").string();
  auto size_of = [&](const std::string& t) {
    return std::to_string(std::filesystem::file_size(e.model / "OBJ" / "Data" / t / (t + ".obj")));
  };
  // The second value of each pair is the flag passed to emit_line, false only for the closing
  // result. The tile lines are expected in tile order with four threads as well.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"objmerge: 3 tile(s) under " + data + ", 3 atlas(es) to copy", true},
      {"Tile_1: 3 vertices, 3 texture coordinates, 1 faces, " + size_of("Tile_1") + " bytes", true},
      {"Tile_2: 3 vertices, 3 texture coordinates, 1 faces, " + size_of("Tile_2") + " bytes", true},
      {"Tile_3: 3 vertices, 3 texture coordinates, 1 faces, " + size_of("Tile_3") + " bytes", true},
      {"objmerge: the merged file holds exactly what the 3 tiles held, with nothing welded, "
       "removed "
       "or reordered. OBJ: " +
           std::to_string(in) + " bytes in, " + std::to_string(r->obj_bytes_out) +
           " bytes out. Atlases: 3 copied byte for byte, " + std::to_string(r->atlas_bytes) +
           " bytes",
       true},
      {"objmerge: note: a viewer that opens the merged model decodes all 3 atlases at once, about "
       "0.0 GB of memory (1 atlas(es) could not be measured and are not in that figure). The tiles "
       "let it load one tile at a time; if the viewer runs out of memory, that is why",
       true},
      {"objmerge: merged 3 tiles into " + (out / "merged.obj").string() +
           ": 9 vertices, 9 texture coordinates, 3 faces, 3 materials",
       false},
  };
  EXPECT_EQ(sink.lines, expected);
}

TEST(MergeRun, MergesAndReports) {
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    merges_and_reports(threads);
  }
}

TEST(MergeRun, ApplyOriginAndWarnings) {
  TempDir dir;
  Export e(dir.path());
  // With the metadata gone the delivery states neither a coordinate system nor an origin, which is
  // what the warnings and the refusal below depend on.
  std::filesystem::remove(e.model / "metadata.xml");
  const auto out = dir / "o";
  // Without metadata.xml: the warning, no georef.prj, and a stale one is reported.
  write_file(out / "georef.prj", "stale");
  RecordingSink sink;
  MergeArgs a = args_for(e.model, out);
  a.name = "mesh";
  ASSERT_TRUE(run_merge(a, sink));
  EXPECT_EQ(read_file(out / "georef.prj"), "stale");
  ASSERT_GE(sink.lines.size(), 3u);
  EXPECT_TRUE(sink.lines[1].first.starts_with("objmerge: warning: no metadata.xml beside"));
  EXPECT_EQ(sink.lines[2].first,
            "objmerge: warning: " + (out / "georef.prj").string() +
                " was written by an earlier run and this delivery states no CRS, so that file now "
                "claims one for tiles that have none. Delete it, or convert into an empty folder.");
  EXPECT_TRUE(sink.lines[2].second);

  // The same arguments again, now asking for an origin that neither metadata nor the command line
  // supplies.
  a.apply_origin = true;
  auto refused = run_merge(a, sink);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      merge_error_message(refused.error()).starts_with("--apply-origin was given, but nothing"));

  // An origin given by hand is enough to make the same request succeed.
  a.srs_origin = parse_xyz("1000,2000,0.5");
  ASSERT_TRUE(run_merge(a, sink));
  const std::string obj = read_file(out / "mesh.obj");
  EXPECT_NE(obj.find("# SRSOrigin: 1000,2000,0.5 (unit not stated by this delivery), already added "
                     "to the vertices below\n"),
            std::string::npos);
  // Tile_3 is checked because it is the last one: v 5 1 0 plus 1000,2000,0.5 gives 1005 2001 0.5,
  // so the shift reaches every axis.
  EXPECT_NE(
      obj.find("# tile Tile_3\no Tile_3_x\nv 1004 2000 0.5\nv 1005 2000 0.5\nv 1005 2001 0.5\n"),
      std::string::npos);
}

TEST(MergeRun, NamingAndPlacementRefusals) {
  TempDir dir;
  Export e(dir.path());
  std::filesystem::create_directories(dir / "Link");
  // Gives the export a second path, so that a comparison of the paths as written would miss it.
  std::filesystem::create_directory_symlink(e.model, dir / "Link" / "M");
  // A link into the export whose ".." the system resolves inside it, not beside the link.
  std::filesystem::create_directory_symlink(e.model / "OBJ", dir / "Link" / "O");
  const std::string bad_name =
      ": a name for it has no spaces, does not end in a dot, and holds none of < > : \" / \\ | ? "
      "*. "
      "Name it with --name, or pick an output folder named that way";
  struct Row {
    std::filesystem::path out;
    std::optional<std::string> name;
    std::string error;
  };
  // The first rows fail on the stem, ".." on having no folder name, and the rest on placement. The
  // no-break space literal is split in two because "\xA0b" would be read as one longer hex escape.
  // O/../escaped lands in Model, since O points to Model/OBJ and ".." is taken from there.
  const Row rows[] = {
      {dir / "site 12", std::nullopt, "the merged file cannot be called \"site 12\"" + bad_name},
      {dir / "v1.", std::nullopt, "the merged file cannot be called \"v1.\"" + bad_name},
      {dir / "ok", "", "the merged file cannot be called \"\"" + bad_name},
      {dir / "ok", "a<b", "the merged file cannot be called \"a<b\"" + bad_name},
      {dir / "ok",
       "a\xC2\xA0"
       "b",
       "the merged file cannot be called \"a\\u{a0}b\"" + bad_name},
      {dir / "..",
       std::nullopt,
       (dir / "..").string() +
           " has no folder name to call the merged file by; name it with --name"},
      {e.model,
       std::nullopt,
       e.model.string() + " is inside the export at " + e.model.string() +
           ". Pick an output folder outside it, so the export stays exactly as CoPre wrote it"},
      {e.model / "new" / "deeper",
       std::nullopt,
       (e.model / "new" / "deeper").string() + " is inside the export at " + e.model.string() +
           ". Pick an output folder outside it, so the export stays exactly as CoPre wrote it"},
      {dir / "Link" / "M" / "OBJ" / "out",
       std::nullopt,
       (dir / "Link" / "M" / "OBJ" / "out").string() + " is inside the export at " +
           e.model.string() +
           ". Pick an output folder outside it, so the export stays exactly as CoPre wrote it"},
      {dir / "Link" / "O" / ".." / "escaped",
       std::nullopt,
       (dir / "Link" / "O" / ".." / "escaped").string() + " is inside the export at " +
           e.model.string() +
           ". Pick an output folder outside it, so the export stays exactly as CoPre wrote it"},
      {dir / "Link" / "M" / "x" / ".." / "out",
       std::nullopt,
       (dir / "Link" / "M" / "x" / ".." / "out").string() + " is inside the export at " +
           e.model.string() +
           ". Pick an output folder outside it, so the export stays exactly as CoPre wrote it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out.string());
    MergeArgs a = args_for(e.model, row.out);
    // An unset name keeps the folder name in use, while the row with an empty string tests a name
    // given as empty.
    a.name = row.name;
    RecordingSink sink;
    auto r = run_merge(a, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(merge_error_message(r.error()), row.error);
    // These refusals come before the first log line, so the sink must have recorded nothing.
    EXPECT_TRUE(sink.lines.empty());
  }
  // Nothing was created anywhere: not the refused folders, nothing in the export.
  EXPECT_FALSE(std::filesystem::exists(dir / "site 12"));
  EXPECT_FALSE(std::filesystem::exists(e.model / "new"));
  EXPECT_FALSE(std::filesystem::exists(e.model / "OBJ" / "out"));
  EXPECT_FALSE(std::filesystem::exists(e.model / "escaped"));
  // Picking the Data folder still finds the Model root; a sibling of Model is fine.
  RecordingSink sink;
  // Here model_dir is the Data folder itself, yet Model/out must still count as inside: the root
  // is found by going up two levels.
  auto inside = run_merge(args_for(e.model / "OBJ" / "Data", e.model / "out"), sink);
  ASSERT_FALSE(inside);
  EXPECT_TRUE(std::holds_alternative<MergeError::InsideExport>(inside.error().value));
  // Model2 begins with the same letters as Model, so this passes only if paths are compared by
  // whole components.
  EXPECT_TRUE(run_merge(args_for(e.model / "OBJ" / "Data", dir / "Model2"), sink));
}

TEST(MergeRun, TileNameWithAControlCharacterIsRefused) {
  // A tile's name goes into the lines of the merged .obj and .mtl: a line feed in it would
  // split them, and every material of the tile would collapse into one name.
  for (const std::string name : {"Tile\n2", "Tile\t2", "Tile\x7F", "Tile\xC2\x80"}) {
    SCOPED_TRACE(text::quoted(name));
    TempDir dir;
    Export e(dir.path());
    e.tile(name, "v 0 0 0\nusemtl M0\n", "newmtl M0\nmap_Kd T.jpg\n", jpeg_header(1, 1, 3));
    const auto out = dir / "o";
    RecordingSink sink;
    auto r = run_merge(args_for(e.model, out), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(merge_error_message(r.error()),
              "the tile folder " + text::quoted(name) + " under " +
                  (e.model / "OBJ" / "Data").string() +
                  " holds a control character in its name, and a tile's name goes into the lines "
                  "of the merged .obj and .mtl. Rename the folder");
    // The names are checked before create_directories, so not even an empty output folder appears.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(MergeRun, ExportRoot) {
  // The second argument is a marker: getting "x" back would mean the fallback was taken instead of
  // the path being worked out.
  EXPECT_EQ(export_root("a/Model/obj/DATA", "x"), std::filesystem::path("a/Model"));
  EXPECT_EQ(export_root("OBJ/Data", "x"), std::filesystem::path("."));
  // With no OBJ level above Data, the answer is the model_dir that was passed in.
  EXPECT_EQ(export_root("Model/Data", "Model"), std::filesystem::path("Model"));
  EXPECT_EQ(export_root("Model", "Model"), std::filesystem::path("Model"));
}

void stops_leave_no_part_file(std::size_t threads) {
  TempDir dir;
  Export e(dir.path());
  const auto out = dir / "o";
  // An earlier result stays untouched by a run that ends early.
  write_file(out / "o.obj", "earlier obj");
  write_file(out / "o.mtl", "earlier mtl");

  RecordingSink during_atlases;
  // Set before the run starts, so the stop is seen at the first atlas. The georef files are
  // written earlier, which is why they are in the listing and no atlas is.
  during_atlases.stop = true;
  auto r = merge_on(threads, args_for(e.model, out), during_atlases);
  ASSERT_FALSE(r);
  EXPECT_EQ(merge_error_message(r.error()),
            "stopped after 0 of 3 tile(s). The part-written file was removed, so the output folder "
            "holds no half-made mesh");
  EXPECT_EQ(list_files(out),
            (std::vector<std::string>{"georef.prj", "georef.txt", "o.mtl", "o.obj"}));

  // A fourth tile leaves something to do after Tile_3, so the stop raised from its log line finds
  // the merge unfinished.
  e.tile("Tile_4", "v 0 0 0\n", "newmtl M0\nmap_Kd Tile_4.jpg\n", jpeg_header(1, 1, 3));
  RecordingSink after_three;
  after_three.on_line = [&](std::string_view line) {
    // The callback is raised by the log line of a finished tile, which makes the stopping point
    // the same for one thread and for four.
    if (line.starts_with("Tile_3: ")) after_three.stop = true;
  };
  r = merge_on(threads, args_for(e.model, out), after_three);
  ASSERT_FALSE(r);
  EXPECT_EQ(merge_error_message(r.error()),
            "stopped after 3 of 4 tile(s). The part-written file was removed, so the output folder "
            "holds no half-made mesh");
  // All four atlases are present because they are copied before the first tile is written. The
  // library is written after the last tile, so o.mtl is still the earlier one.
  EXPECT_EQ(list_files(out),
            (std::vector<std::string>{"Tile_1.jpg",
                                      "Tile_2.png",
                                      "Tile_3.jpg",
                                      "Tile_4.jpg",
                                      "georef.prj",
                                      "georef.txt",
                                      "o.mtl",
                                      "o.obj"}));
  EXPECT_EQ(read_file(out / "o.obj"), "earlier obj");
  EXPECT_EQ(read_file(out / "o.mtl"), "earlier mtl");
}

TEST(MergeRun, StopsLeaveNoPartFile) {
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    stops_leave_no_part_file(threads);
  }
}

void failures_leave_no_part_file(std::size_t threads) {
  TempDir dir;
  Export e(dir.path());
  const auto out = dir / "o";
  write_file(out / "o.obj", "earlier obj");
  // A tile that fails halfway through the merge.
  write_file(e.model / "OBJ/Data/Tile_3/Tile_3.obj", "v 1 2 3\nf 1 2\n");
  RecordingSink sink;
  // The two tiles before the broken one are valid, so the failure comes from the rewriting and not
  // from the checks made before any output.
  auto r = merge_on(threads, args_for(e.model, out), sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(merge_error_message(r.error()),
            (e.model / "OBJ/Data/Tile_3/Tile_3.obj").string() +
                " line 2: a face names vertex index 2 and the tile declares 1");
  EXPECT_EQ(read_file(out / "o.obj"), "earlier obj");
  EXPECT_FALSE(std::filesystem::exists(out / "o.obj.part"));
  EXPECT_FALSE(std::filesystem::exists(out / "o.mtl.part"));

  // A rename that cannot happen: a folder stands where the OBJ goes. The new .mtl is in
  // place, the .obj.part is gone.
  write_file(e.model / "OBJ/Data/Tile_3/Tile_3.obj", "v 1 2 3\n");
  // A non-empty folder takes the file's place, and rename cannot put a file over a folder. Tile_3
  // has just been made valid again, so the run gets as far as the renames.
  std::filesystem::remove(out / "o.obj");
  write_file(out / "o.obj" / "blocker", "");
  r = merge_on(threads, args_for(e.model, out), sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(merge_error_message(r.error()).starts_with((out / "o.obj").string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(out / "o.obj.part"));
  // The library is renamed before the OBJ, so it is already the new one when the second rename
  // fails.
  EXPECT_TRUE(read_file(out / "o.mtl").starts_with("# objmerge: one material"));
}

TEST(MergeRun, FailuresLeaveNoPartFile) {
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    failures_leave_no_part_file(threads);
  }
}

TEST(MergeRun, AtlasThatIsItsOwnDestinationIsNotDeleted) {
  // The export's atlas and the file in the output folder are one file under two names.
  TempDir dir;
  Export e(dir.path());
  const auto out = dir / "o";
  write_file(out / "shared.jpg", jpeg_header(2, 2, 3));
  // A hard link is used because its path lies inside the export, which the check on textures
  // outside would otherwise refuse. Both names share one file, so deleting or truncating the
  // destination would destroy the source.
  ASSERT_EQ(::link((out / "shared.jpg").c_str(),
                   (e.model / "OBJ/Data/Tile_1/shared.jpg").c_str()),
            0);
  // Points the tile's material at the shared file, making it an atlas whose destination is
  // o/shared.jpg.
  write_file(e.model / "OBJ/Data/Tile_1/Tile_1.mtl", "newmtl M0\nmap_Kd shared.jpg\n");
  RecordingSink sink;
  auto r = run_merge(args_for(e.model, out), sink);
  ASSERT_TRUE(r) << merge_error_message(r.error());
  // Both names are read back, since damage to the one file would show under either.
  EXPECT_EQ(read_file(out / "shared.jpg"), jpeg_header(2, 2, 3));
  EXPECT_EQ(read_file(e.model / "OBJ/Data/Tile_1/shared.jpg"), jpeg_header(2, 2, 3));
}

TEST(MergeRun, TextureOutsideTheExportIsRefused) {
  // Every texture is copied into the merged delivery, so one whose path leads out of the
  // export (links followed) is refused before anything is written.
  TempDir dir;
  Export e(dir.path());
  const auto tile = e.model / "OBJ" / "Data" / "Tile_1";
  write_file(dir / "secret.jpg", "not the export's");
  std::filesystem::create_symlink(dir / "secret.jpg", tile / "link.jpg");
  std::filesystem::create_directory_symlink(dir.path(), tile / "up");
  // The error message reports the path with links resolved, and the temporary folder may itself be
  // reached through a link, so the expected text is made canonical too.
  const std::string secret = std::filesystem::canonical(dir / "secret.jpg").string();
  const auto out = dir / "o";
  struct Row {
    std::string statement;
    std::string leads_to;  // empty: merged
  };
  // Four ".." steps lead from Tile_1 through Data, OBJ and Model to the temporary folder. The same
  // climb is tried with backslashes, as an absolute path and through links. The row for
  // o/merged.jpg names a file that does not exist, so only its existing parent can be made
  // canonical. The last two rows stay inside the export and must merge.
  const Row rows[] = {
      {"map_Kd ../../../../secret.jpg", secret},
      {"map_Kd ..\\..\\..\\..\\secret.jpg", secret},
      {"map_Kd " + (dir / "secret.jpg").string(), secret},
      {"bump link.jpg", secret},
      {"map_Kd up/secret.jpg", secret},
      {"map_Kd " + kestry::testing::climb_to_root(tile) + "etc/passwd", "/etc/passwd"},
      {"map_Kd " + (out / "merged.jpg").string(),
       (std::filesystem::canonical(dir.path()) / "o" / "merged.jpg").string()},
      {"map_Kd ../Tile_3/Tile_3.jpg", ""},
      {"map_Kd " + (tile / "Tile_1.jpg").string(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    const auto mtl = tile / "Tile_1.mtl";
    write_file(mtl, "newmtl M0\nKd 1 1 1\n" + row.statement + "\n");
    RecordingSink sink;
    auto r = run_merge(args_for(e.model, out), sink);
    if (row.leads_to.empty()) {
      EXPECT_TRUE(r) << merge_error_message(r.error());
      // An accepted row creates the output folder, so it is removed to give the next row a clean
      // start.
      std::filesystem::remove_all(out);
      continue;
    }
    ASSERT_FALSE(r);
    const std::string written = row.statement.substr(row.statement.find(' ') + 1);
    EXPECT_EQ(merge_error_message(r.error()),
              mtl.string() + " line 3: " + row.statement.substr(0, row.statement.find(' ')) + " " +
                  text::quoted(written) + " leads to " + row.leads_to +
                  ", outside the export at " + e.model.string() +
                  "; only a texture inside the export is copied into the merged model");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(MergeRun, OnlyRegularFilesAreRead) {
  // A FIFO would hang the run, a device fill the disk with its endless bytes: each is refused
  // by name before anything is read from it or written for it. (A link to a device elsewhere
  // leads out of the export and is refused for that; a socket stands for the special files that
  // can sit in the export itself.)
  enum class Plant { FifoAtlas, SocketAtlas, FifoLibrary };
  for (const Plant plant : {Plant::FifoAtlas, Plant::SocketAtlas, Plant::FifoLibrary}) {
    SCOPED_TRACE(static_cast<int>(plant));
    TempDir dir;
    Export e(dir.path());
    const auto tile = e.model / "OBJ" / "Data" / "Tile_1";
    // Replaces either the library or the atlas of Tile_1, since the two are read by different
    // steps of the merge.
    const auto target = tile / (plant == Plant::FifoLibrary ? "Tile_1.mtl" : "Tile_1.jpg");
    std::filesystem::remove(target);
    // Filled only for the two FIFO cases, and declared out here so that the guard outlives the run
    // and can be asked about it.
    std::optional<kestry::testing::FifoGuard> fifo;
    std::string what = "is a FIFO, not a regular file";
    if (plant == Plant::SocketAtlas) {
      kestry::testing::make_socket_file(target);
      what = "is a socket, not a regular file";
    } else {
      fifo.emplace(target);
    }
    const auto out = dir / "o";
    RecordingSink sink;
    auto r = run_merge(args_for(e.model, out), sink);
    ASSERT_FALSE(r);
    EXPECT_TRUE(merge_error_message(r.error()).starts_with(target.string() + ": " + what))
        << merge_error_message(r.error());
    EXPECT_FALSE(std::filesystem::exists(out / "Tile_1.jpg"));
    EXPECT_FALSE(std::filesystem::exists(out / "o.obj"));
    if (fifo) {
      // Shows that the run did not block on opening or reading the FIFO before refusing it.
      EXPECT_FALSE(fifo->reader_waited());
    }
  }
}

TEST(MergeRun, FullDiskNamesTheDestination) {
  // A file-size limit stands in for a full disk: the atlas copy cannot be written whole.
  TempDir dir;
  Export e(dir.path());
  // The atlas is over 65536 bytes, well past the 16384-byte limit set below, while the small
  // georef files fit under it.
  write_file(e.model / "OBJ/Data/Tile_1/Tile_1.jpg",
             jpeg_header(8, 8, 3) + std::string(65536, 'x'));
  const auto out = dir / "o";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 16384;
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
  // error 27 on Linux.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RecordingSink sink;
  auto r = run_merge(args_for(e.model, out), sink);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are put back before the first assertion on the result, because a failing
  // ASSERT returns at once and would leave both in force for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(merge_error_message(r.error()),
            (out / "Tile_1.jpg").string() + ": File too large (os error 27)");
  // No half-copied atlas is left, under its name or any other.
  EXPECT_EQ(list_files(out), (std::vector<std::string>{"georef.prj", "georef.txt"}));
}

TEST(MergeRun, MeasureJpegAtlas) {
  TempDir dir;
  struct Row {
    std::string bytes;
    std::optional<std::uint64_t> value;
  };
  // A start-of-scan marker directly after the start of the image: the search ends there without a
  // size.
  std::string scan_first = "\xFF\xD8\xFF\xDA";
  std::string progressive = jpeg_header(3, 5, 3);
  progressive[12] = '\xC2';
  // Puts an empty C4 segment first. Its code lies within the frame header range, so a reader that
  // did not exclude it would take the following bytes for dimensions; instead 3 x 5 x 3 = 45 must
  // come out.
  std::string huffman_first =
      std::string("\xFF\xD8\xFF\xC4\x00\x02", 6) + jpeg_header(3, 5, 3).substr(2);
  // Fourteen bytes end just after the precision, so the frame header is recognised but its height
  // cannot be read.
  std::string truncated = jpeg_header(4096, 4096, 3).substr(0, 14);
  // D0 has no length field. Only a reader that goes straight on to the next marker reaches the 1 x
  // 1 x 1 frame.
  std::string restart = std::string("\xFF\xD8\xFF\xD0", 4) + jpeg_header(1, 1, 1).substr(2);
  const Row rows[] = {
      {jpeg_header(4096, 4096, 3), 50331648},
      {progressive, 45},
      {huffman_first, 45},
      {restart, 1},
      {scan_first, std::nullopt},
      {"\x89PNG\r\n", std::nullopt},
      {truncated, std::nullopt},
      {std::string("\xFF\xD8\xFF\xE0\x00\x01", 6), std::nullopt},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i);
    // Each row gets a file of its own, a0, a1 and so on; the increment also moves the number shown
    // by the next trace.
    const auto p = dir / ("a" + std::to_string(i++));
    write_file(p, row.bytes);
    EXPECT_EQ(measure_jpeg_atlas(p), row.value);
  }
  // A file that cannot be opened gives an empty result, the same as one that is not a JPEG.
  EXPECT_EQ(measure_jpeg_atlas(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace objmerge
