/*
 * Pins the exact wording of the renderer's error messages. A table pairs error values with their
 * expected text, and a single loop sends each through ortho_error_message, so the nested to_text
 * overloads are exercised through the same entry point that callers use. Because whole strings are
 * compared, a change to punctuation or number formatting fails here as well as a change of words.
 */
#include "ortho_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mesh_ortho {
namespace {

TEST(OrthoErrorMessage, EveryVariant) {
  const double inf = std::numeric_limits<double>::infinity();
  // Braces in a row nest from the outside in: Row, then OrthoError, then the value that picks the
  // variant's alternative, itself wrapping an inner variant for the grouped errors.
  struct Row {
    OrthoError error;
    std::string text;
  };
  // The numbers are chosen for their printed forms. A GSD of -1.0 prints as -1, while a bound of
  // 10 prints as 10.0, since the two go through different formatters. Not-a-number and infinity
  // must come out as NaN and inf, and 1e-5 and 1e16 must keep their exponents.
  const Row rows[] = {
      {{MeshReadError{MeshReadError::Obj{"t/t.obj", 7, "usemtl needs a material name"}}},
       "t/t.obj:7: usemtl needs a material name"},
      {{MeshReadError{MeshReadError::NoTiles{"exp"}}},
       "exp: no OBJ tiles found under OBJ/Data, Data or the directory itself"},
      {{AtlasError{AtlasError::AtlasRead{"a.jpg", "No such file or directory"}}},
       "cannot read a.jpg: No such file or directory"},
      {{AtlasError{AtlasError::AtlasDecode{
           "a.jpg", "truncated JPEG: 1 byte(s), does not end in the FF D9 end-of-image marker"}}},
       "a.jpg: JPEG decode failed: truncated JPEG: 1 byte(s), does not end in the FF D9 "
       "end-of-image marker"},
      {{AtlasError{AtlasError::AtlasSize{4, 2, 24, 20}}}, "atlas of 4 x 2 px needs 24 RGB bytes, got 20"},
      {{GridError{GridError::BadGsd{0.05}}},
       "the GSD must be a positive finite number of metres, got 0.05"},
      {{GridError{GridError::BadGsd{-1.0}}},
       "the GSD must be a positive finite number of metres, got -1"},
      {{GridError{GridError::BadGsd{0.0}}}, "the GSD must be a positive finite number of metres, got 0"},
      {{GridError{GridError::BadGsd{std::nan("")}}},
       "the GSD must be a positive finite number of metres, got NaN"},
      {{GridError{GridError::BadGsd{inf}}}, "the GSD must be a positive finite number of metres, got inf"},
      {{GridError{GridError::BadBounds{Bounds{10, 0, 0, 5}}}},
       "the bounding box Bounds { min_x: 10.0, min_y: 0.0, max_x: 0.0, max_y: 5.0 } is empty, "
       "inverted or not finite"},
      {{GridError{GridError::BadBounds{Bounds{1e-5, -12.5, std::nan(""), 1e16}}}},
       "the bounding box Bounds { min_x: 1e-5, min_y: -12.5, max_x: NaN, max_y: 1e16 } is empty, "
       "inverted or not finite"},
      {{GridError{GridError::GridSize{0, 0, 2147483648}}},
       "a grid of 0 x 0 px is outside 1..=2147483648 pixels; tile the site"},
      {{GridError{GridError::RasterAlloc{7}}}, "the raster needs 7 bytes, which could not be allocated"},
      {{WriteError{WriteError::Write{"o.tif", "Permission denied"}}}, "cannot write o.tif: Permission denied"},
      {{WriteError{WriteError::TiffEncode{"o.tif", "x"}}}, "o.tif: TIFF encode failed: x"},
      {{WriteError{WriteError::JsonEncode{"o_stats.json", "y"}}}, "o_stats.json: JSON encode failed: y"},
      {{OrthoError::NoVertices{}}, "the export has no vertices; pass --bbox or check the tiles"},
      {{OrthoError::Stopped{}}, "the run was stopped before it wrote anything"},
      {{OrthoError::Refusal{"some refusal"}}, "some refusal"},
  };
  for (const auto& row : rows) {
    // The trace adds the expected text to a failure, which tells the rows apart, and EXPECT_EQ
    // lets the rows after a failing one still run.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ortho_error_message(row.error), row.text);
  }
}

}  // namespace
}  // namespace mesh_ortho
