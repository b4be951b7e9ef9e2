#include "app/log_rows.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Every byte one unit wide: a row of width 10 holds ten characters.
float bytes(std::string_view text) { return static_cast<float>(text.size()); }

std::vector<std::string> texts(const LogRows& rows, const RunView& view) {
  std::vector<std::string> out;
  for (const LogRow& row : rows.rows) out.emplace_back(row_text(view, row));
  return out;
}

// The rows kept from frame to frame are the rows the whole log breaks into afresh, whatever
// came between: lines added, the oldest dropped at the cap, a new run, a new width.
TEST(LogRows, KeptRowsAreTheRowsOfTheLogBrokenAfresh) {
  struct Step {
    const char* what;
    std::function<void(RunView&)> change;
    float width;
    std::vector<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"a short line and a long one",
       [](RunView& v) {
         push_run_line(v, {"short", false});
         push_run_line(v, {"a path /data/site/export is long", false});
       },
       10.0F,
       {"short", "a path", "/data/site", "/export is", "long"}},
      {"a line added",
       [](RunView& v) {
         push_run_line(v, {"one more line", false});
       },
       10.0F,
       {"short", "a path", "/data/site", "/export is", "long", "one more", "line"}},
      {"an indent, a tab, blanks at the end and a word wider than a row",
       [](RunView& v) {
         push_run_line(v, {"  G9\tbasename  ok  ", false});
         push_run_line(v, {"at /a/very/long/path/name", false});
       },
       10.0F,
       {"short",
        "a path",
        "/data/site",
        "/export is",
        "long",
        "one more",
        "line",
        "  G9",
        "basename",
        "ok  ",
        "at",
        "/a/very/lo",
        "ng/path/na",
        "me"}},
      {"wider",
       [](RunView&) {},
       20.0F,
       {"short",
        "a path",
        "/data/site/export is",
        "long",
        "one more line",
        "  G9\tbasename  ok  ",
        "at",
        "/a/very/long/path/na",
        "me"}},
      {"the oldest line dropped at the cap",
       [](RunView& v) {
         v.lines.pop_front();
         push_run_line(v, {"last", false});
       },
       20.0F,
       {"a path",
        "/data/site/export is",
        "long",
        "one more line",
        "  G9\tbasename  ok  ",
        "at",
        "/a/very/long/path/na",
        "me",
        "last"}},
      {"a new run with as many lines",
       [](RunView& v) {
         v = RunView{};
         for (int i = 0; i < 5; ++i)
           push_run_line(v, {"run two, line " + std::to_string(i), false});
       },
       20.0F,
       {"run two, line 0",
        "run two, line 1",
        "run two, line 2",
        "run two, line 3",
        "run two, line 4"}},
  };
  RunView view;
  LogRows rows;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(view);
    update_log_rows(rows, view, step.width, 13.0F, bytes);
    EXPECT_EQ(texts(rows, view), step.rows);
    LogRows fresh;
    update_log_rows(fresh, view, step.width, 13.0F, bytes);
    EXPECT_EQ(rows.rows, fresh.rows);
    // Each line's rows are the line as the window's wrapping breaks it.
    std::map<std::uint64_t, std::string> joined;
    for (const LogRow& row : rows.rows) {
      std::string& text = joined[row.line];
      if (!text.empty()) text += '\n';
      text += row_text(view, row);
    }
    for (const auto& [number, text] : joined) {
      const std::string& line = view.lines[number - (view.lines_pushed - view.lines.size())].text;
      EXPECT_EQ(text, wrap_at_white_space(line, step.width, bytes)) << line;
    }
  }
}

// A resize gives the tab a new width on every frame: the lines measured as they came are not
// measured again, and only those wider than the tab are broken afresh.
TEST(LogRows, ANewWidthMeasuresOnlyTheLinesWiderThanTheTab) {
  RunView view;
  for (int i = 0; i < 50; ++i) push_run_line(view, {"short " + std::to_string(i), false});
  push_run_line(view, {"a path /data/site/export is long", false});
  LogRows rows;
  update_log_rows(rows, view, 20.0F, 13.0F, bytes);
  std::vector<std::string> measured;
  const TextMeasure counting = [&measured](std::string_view text) {
    measured.emplace_back(text);
    return bytes(text);
  };
  for (const float width : {19.0F, 21.0F, 12.0F}) {
    SCOPED_TRACE(width);
    measured.clear();
    update_log_rows(rows, view, width, 13.0F, counting);
    for (const std::string& text : measured) {
      EXPECT_EQ(text.find("short"), std::string::npos) << "measured again: " << text;
    }
    LogRows fresh;
    update_log_rows(fresh, view, width, 13.0F, bytes);
    EXPECT_EQ(rows.rows, fresh.rows);
  }
}

// Frame after frame, the Log tab's view as ImGui reports it (where it stands, how far it could
// go) and whether it is put at its end. A window made narrower after a run breaks the lines into
// more rows: the view it left at its end goes to the new end; one the user scrolled away stays.
TEST(LogRows, AViewAtItsEndStaysThereWhenItsRowsChange) {
  struct Frame {
    const char* what;
    float scroll_y;
    float scroll_max_y;
    bool run_active;
    bool asked;
    bool goes_to_end;
  };
  const Frame frames[] = {
      {"a run adds lines, the view at its end", 0.0F, 0.0F, true, false, true},
      {"more lines under it", 0.0F, 40.0F, true, false, true},
      {"the view followed them", 40.0F, 40.0F, true, false, true},
      {"the run ends and asks for its last lines", 40.0F, 60.0F, false, true, true},
      {"the last lines on show", 60.0F, 60.0F, false, false, false},
      {"a narrower window: more rows under the view", 60.0F, 60.0F, false, false, true},
      {"longer still on the next frame", 60.0F, 180.0F, false, false, true},
      {"at the new end", 180.0F, 180.0F, false, false, false},
      {"a wider window: fewer rows, the view held at the end", 120.0F, 120.0F, false, false, false},
      {"then narrower again", 120.0F, 200.0F, false, false, true},
      {"at the end", 200.0F, 200.0F, false, false, false},
      {"the user scrolls up", 150.0F, 200.0F, false, false, false},
      {"narrower: the view stays where the user put it", 150.0F, 260.0F, false, false, false},
      {"a run scrolled up by the user adds lines", 150.0F, 300.0F, true, false, false},
  };
  LogScroll seen;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.what);
    EXPECT_EQ(
        log_goes_to_end(seen, frame.scroll_y, frame.scroll_max_y, frame.run_active, frame.asked),
        frame.goes_to_end);
  }
}

}  // namespace
}  // namespace kestry
