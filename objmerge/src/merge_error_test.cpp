/*
 * Compares rendered errors with the full sentences expected of them. Merge errors sit in a table
 * and go through merge_error_message, while two delivery errors are rendered directly by
 * delivery_error_message. The errors are built by hand and only formatted, so the paths in them
 * need not exist.
 */
#include "merge_error.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

TEST(MergeError, Texts) {
  struct Row {
    MergeError error;
    std::string text;
  };
  // The NoGeoreference row is wrapped in a Delivery and so checks that merge_error_message passes
  // the inner error on. OsgbCopy has two rows because its optional folder chooses between two
  // sentences. Positional initialisers follow the field order in the header, so swapping two
  // fields of the same type, such as the tiles of MaterialClash, would still compile but swap them
  // in the text.
  const Row rows[] = {
      {MergeError{MergeError::Io{"a/b.obj", "Permission denied"}}, "a/b.obj: Permission denied"},
      {MergeError{
           MergeError::Delivery{DeliveryError{DeliveryError::NoGeoreference{"M/metadata.xml"}}}},
       "M/metadata.xml: names neither <SRS> nor <SRSOrigin>, so it states nothing about where "
       "these tiles are"},
      {MergeError{MergeError::NoTiles{"x"}},
       "x holds no OBJ tiles. Pick the mesh's Model folder, or the OBJ folder inside it: CoPre "
       "writes the tiles as Model\\OBJ\\Data\\<tile>\\<tile>.obj"},
      {MergeError{MergeError::OneTile{"D/T1", "T1", "D"}},
       "D/T1 is one tile (T1), and combining one tile gives back that tile. Pick the folder that "
       "holds all of them: D"},
      {MergeError{MergeError::OsgbCopy{"M/OSGB", std::filesystem::path("M/OBJ")}},
       "M/OSGB is the OSGB copy of this mesh. Combining works on the OBJ tiles CoPre writes "
       "beside it: pick M/OBJ instead"},
      {MergeError{MergeError::OsgbCopy{"M/OSGB", std::nullopt}},
       "M/OSGB is an OSGB mesh, and there is no OBJ copy beside it to combine. Combining works "
       "on the OBJ tiles CoPre writes under Model\\OBJ\\Data"},
      {MergeError{MergeError::InsideExport{"M/out", "M"}},
       "M/out is inside the export at M. Pick an output folder outside it, so the export stays "
       "exactly as CoPre wrote it"},
      {MergeError{MergeError::Parse{"t/T.obj", 12, "names no vertex"}},
       "t/T.obj line 12: names no vertex"},
      {MergeError{MergeError::MaterialClash{"A_B_M", "A_B", "A"}},
       "material A_B_M would be declared by both A_B and A. Rename one of the two tile folders"},
      {MergeError{MergeError::TextureClash{"x.jpg", "a/x.jpg", "b/x.jpg"}},
       "two tiles name the texture x.jpg and the files differ: a/x.jpg and b/x.jpg. objmerge "
       "copies every atlas into one folder under its own file name, as CoPre2's tiles name each "
       "atlas after its tile; tiles renamed or saved again by another program can share a name. "
       "Combine the tiles as CoPre2 wrote them, or rename one of the two files and the line "
       "naming it in its tile's .mtl"},
      {MergeError{MergeError::ReadBack{0.5, "0.4"}},
       "0.5 did not survive being written and read back as 0.4"},
      {MergeError{MergeError::Stopped{3, 10}},
       "stopped after 3 of 10 tile(s). The part-written file was removed, so the output folder "
       "holds no half-made mesh"},
      {MergeError{MergeError::Message{"plain"}}, "plain"},
  };
  for (const Row& row : rows) {
    // Labels a failure with the row's expected text. EXPECT_EQ does not end the test, so one wrong
    // sentence leaves the later rows checked.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(merge_error_message(row.error), row.text);
  }
}

TEST(DeliveryError, Texts) {
  // "1,2" has two numbers where three are needed, and it appears in the message within quotes.
  EXPECT_EQ(delivery_error_message(DeliveryError{DeliveryError::BadOrigin{"m.xml", "1,2"}}),
            "m.xml: <SRSOrigin> is \"1,2\", not the three comma-separated numbers (x,y,z) a CoPre "
            "export writes");
  // Here the path stands in the middle of the sentence instead of in front, because it is where
  // the search for metadata.xml started and not a file at fault.
  EXPECT_EQ(delivery_error_message(DeliveryError{DeliveryError::NoOriginToApply{"M/OBJ/Data"}}),
            "--apply-origin was given, but nothing states an origin to apply: no metadata.xml "
            "beside, one above or two above M/OBJ/Data, and no --srs-origin X,Y,Z. Adding zero "
            "would leave the vertices local while the OBJ header said otherwise");
}

}  // namespace
}  // namespace objmerge
