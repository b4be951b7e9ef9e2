#pragma once

// One frame of the window, drawn anew from the App: the top bar, the result strip, and either
// the home area or the job panel with the run area beside it.

#include "app/app.h"
#include "app/log_rows.h"
#include "app/redraw.h"
#include "screens/fonts.h"

namespace kestry {

// What the drawing keeps between frames that is the window's business, not the App's.
struct UiState {
  Fonts fonts;
  float pixels_per_point = 1.0F;
  float top_bar_height = 0.0F;       // measured from the last frame's content, in pixels
  float result_strip_height = 0.0F;  // likewise
  float job_panel_width = 460.0F;    // points; the user drags its edge
  float start_bar_height = 0.0F;     // pixels, measured from the last frame's content
  // A band measured another height than it was laid out with in the frame being made: the
  // frame shows things where they will not stay, and is laid out again before it is shown.
  bool layout_moved = false;
  RedrawSchedule* redraw = nullptr;
  LogRows log_rows;      // the Log tab's lines broken at its width
  LogScroll log_scroll;  // where its view stood when last drawn
};

inline constexpr float JOB_PANEL_MIN_WIDTH = 380.0F;
inline constexpr float JOB_PANEL_MAX_WIDTH = 680.0F;
// A window too narrow (in points, once zoomed) for the job panel beside a run area this wide
// narrows the job panel, down to its own floor, rather than cut the run area off.
inline constexpr float RUN_AREA_MIN_WIDTH = 260.0F;
inline constexpr float JOB_PANEL_NARROW_WIDTH = 280.0F;

// Lays out the window's regions for this frame. Call between the toolkit's NewFrame and Render.
void draw_screens(App& app, UiState& ui);

}  // namespace kestry
