/*
 * Turns the events and output lines of a run into the RunView that the panels show. A run begins
 * with fresh_run_view, which lays out the stage rows in order. Events then go through
 * apply_prep_event, while raw output goes through apply_engine_line, which recognises progress by
 * fixed fragments of text and keeps its tile counters in the view. end_run_steps comes last and
 * settles which row carries the reason the run ended. Everything is held in the view passed in,
 * and nothing here takes a lock.
 */
#include "app/run_view.h"

#include "base/number_text.h"
#include "base/overload.h"
#include "base/utf8.h"
#include "georef/table_miss.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace kestry {
namespace {

// The stage that checks everything the run wrote.
constexpr std::uint8_t CHECK_STAGE = 6;

// Decimal digits with an optional leading "+", fitting the type.
template <class Number>
std::optional<Number> whole_number(std::string_view token) {
  // std::from_chars takes no leading plus, so one is dropped here: "+5" reads as 5, a lone "+" is
  // empty and gives none, and "++5" fails the digit check.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // A number too large for the type gives none instead of a wrapped value: "4294967296" is refused
  // as a 32-bit width.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// The smaller of 1 and count / total, in single precision; the total is above 0.
float share(std::uint64_t count, std::uint64_t total) {
  // The cap matters when more lines are counted than were announced: 12 of 10 gives 1.0, not 1.2.
  return std::min(1.0F, static_cast<float>(count) / static_cast<float>(total));
}

// The first `count` characters of the text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Steps by code point, not by byte, so the cut cannot fall inside a multi-byte character. A text
  // shorter than `count` comes back whole.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// A whole-number token followed by the token "tile(s)".
std::optional<std::uint64_t> tile_announcement(std::string_view text) {
  const auto tokens = split_white_space(text);
  if (tokens.size() < 2 || tokens[1] != "tile(s)") return std::nullopt;
  return whole_number<std::uint64_t>(tokens[0]);
}

void read_combine_line(RunView& view, std::string_view text) {
  constexpr std::string_view MERGED = "objmerge: merged ";
  constexpr std::string_view PLAN = "objmerge: ";
  // Must be tested before PLAN: a "merged" line also starts with "objmerge: " and would otherwise
  // be taken for a plan line.
  if (text.starts_with(MERGED)) {
    for (std::string_view token : split_white_space(text.substr(MERGED.size()))) {
      // The first token made up wholly of digits is taken as the tile count. Without one the
      // counters and the text stay as they were, and the bar still goes to full.
      if (auto tiles = whole_number<std::uint64_t>(token)) {
        view.tile_total = *tiles;
        view.tiles_done = *tiles;
        view.activity = fmt::format("Combined {} tiles", *tiles);
        break;
      }
    }
    view.fraction = 1.0F;
    return;
  }
  if (text.starts_with(PLAN)) {
    if (auto tiles = tile_announcement(text.substr(PLAN.size()))) {
      view.tile_total = *tiles;
      view.activity = fmt::format("Copying the textures of {} tiles", *tiles);
      view.fraction = 0.0F;
    }
    // A plan line that announces no tiles ends here too, so it never reaches the fallback text
    // below.
    return;
  }
  if (text.find(" vertices, ") != std::string_view::npos &&
      text.find(" texture coordinates, ") != std::string_view::npos) {
    ++view.tiles_done;
    if (view.tile_total) {
      view.activity =
          fmt::format("Combining tiles: {} of {} done", view.tiles_done, *view.tile_total);
      // With 12 tiles announced, the third such line gives 3 / 12 = 0.25. A total of 0 is kept
      // away from the division.
      view.fraction = *view.tile_total > 0 ? share(view.tiles_done, *view.tile_total) : 0.0F;
    } else {
      view.activity = fmt::format("Combining tiles: {} done", view.tiles_done);
      view.fraction.reset();
    }
    return;
  }
  // Unrecognised lines show as the activity only until a tile is counted; after that they would
  // overwrite the progress text.
  if (view.tiles_done == 0) view.activity = "Combining - " + first_characters(text, 80);
}

// 0.25 + 0.65 x the share of `count` with a known total; 0.25 for a total of 0; none without.
std::optional<float> drawing_fraction(const RunView& view, std::uint64_t count) {
  // Drawing fills the bar from 0.25 to 0.9: 5 of 10 tiles give 0.25 + 0.65 x 0.5 = 0.575. The last
  // tenth waits for the "wrote " line.
  if (!view.tile_total) return std::nullopt;
  if (*view.tile_total == 0) return 0.25F;
  return 0.25F + 0.65F * share(count, *view.tile_total);
}

// The first match wins and returns. Reading the mesh fills the first quarter of the bar, drawing
// takes it to 0.9, and the first written file completes it. A line that matches nothing leaves
// activity and fraction alone.
void read_ortho_line(RunView& view, std::string_view text) {
  if (auto tiles = tile_announcement(text)) {
    view.tile_total = *tiles;
    view.activity = fmt::format("Reading the mesh ({} tiles)", *tiles);
    return;
  }
  if (text.find(" vertices, ") != std::string_view::npos && text.size() >= 6 &&
      text.ends_with(" faces")) {
    ++view.tiles_read;
    if (view.tile_total) {
      view.activity =
          fmt::format("Reading the mesh ({} of {} tiles)", view.tiles_read, *view.tile_total);
      view.fraction =
          *view.tile_total > 0 ? share(view.tiles_read, *view.tile_total) * 0.25F : 0.0F;
    } else {
      view.activity = fmt::format("Reading the mesh ({} tiles)", view.tiles_read);
      view.fraction.reset();
    }
    return;
  }
  if (text.starts_with("grid ")) {
    // Width, "x" and height must be separate tokens: "grid 4096 x 2048" gives both numbers, while
    // "grid 4096x2048" falls back to the plain text.
    const auto tokens = split_white_space(text.substr(5));
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    if (tokens.size() >= 3 && tokens[1] == "x") {
      width = whole_number<std::uint32_t>(tokens[0]);
      height = whole_number<std::uint32_t>(tokens[2]);
    }
    view.activity = width && height
                        ? fmt::format("Preparing a {} x {} pixel image", *width, *height)
                        : std::string("Preparing the image");
    // The grid line ends the reading phase, so the bar goes to the full quarter however many tiles
    // were counted as read.
    view.fraction = view.tile_total ? std::optional<float>(0.25F) : std::nullopt;
    return;
  }
  if (text.find(": rendering ") != std::string_view::npos) {
    ++view.tiles_rendering;
    view.activity =
        view.tile_total
            ? fmt::format("Rendering tile {} of {}", view.tiles_rendering, *view.tile_total)
            : fmt::format("Rendering tile {}", view.tiles_rendering);
    // The tile just announced is not drawn yet, so only those before it count: the third of 10
    // gives 0.25 + 0.65 x 0.2 = 0.38. The counter was raised above, so the subtraction cannot
    // wrap.
    view.fraction = drawing_fraction(view, view.tiles_rendering - 1);
    return;
  }
  if (text.find(": drawn=") != std::string_view::npos) {
    ++view.tiles_done;
    view.fraction = drawing_fraction(view, view.tiles_done);
    return;
  }
  if (text.starts_with("wrote ")) {
    view.activity = "Writing the files";
    view.fraction = 1.0F;
  }
}

std::string_view class_label(GeorefClass georef_class) {
  switch (georef_class) {
    case GeorefClass::A:
      return "A - on the grid";
    case GeorefClass::B:
      return "B - on the grid, weak";
    case GeorefClass::C:
      break;
  }
  return "C - no map coordinates";
}

}  // namespace

// Builds the line in one pass and learns that the text is too long only when a character beyond
// the limit arrives. A text of exactly LAST_LINE_CHARACTERS therefore comes back whole, without
// "...".
std::string last_line_text(std::string_view text) {
  constexpr std::pair<std::string_view, char> ENTITIES[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
  std::string line;
  std::size_t characters = 0;
  const auto add = [&](std::string_view piece) {
    if (characters == LAST_LINE_CHARACTERS) return false;
    line += piece;
    ++characters;
    return true;
  };
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::string_view piece;
    for (const auto& [name, character] : ENTITIES) {
      if (text.substr(pos).starts_with(name)) {
        // Views the character inside ENTITIES, which outlives the loop; the binding has to stay a
        // reference, as a copy would leave the view dangling. The decoded character is not scanned
        // again, so "&amp;lt;" becomes "&lt;" and not "<".
        piece = std::string_view(&character, 1);
        pos += name.size();
        break;
      }
    }
    if (piece.empty()) {
      const std::size_t start = pos;
      if (is_unicode_white_space(next_code_point(text, pos))) {
        // White space is only remembered here and written once another character follows, so
        // blanks at the end of the text vanish.
        blank = true;
        continue;
      }
      piece = text.substr(start, pos - start);
    }
    // A blank takes up one of the allowed characters, like any other. The test for an empty line
    // drops blanks at the start.
    const bool added = (!blank || line.empty() || add(" ")) && add(piece);
    blank = false;
    if (!added) {
      // Three characters are given up for the dots: 117 kept and "..." make 120.
      std::string kept(first_characters(line, LAST_LINE_CHARACTERS - 3));
      // Half a word reads as another word ("degr"): the line ends at the blank before a word
      // the cut would split. A run of more than half the line without a blank is a path or a
      // WKT, not a word, and is cut where the line ends.
      if (line.size() > kept.size() && line[kept.size()] != ' ') {
        const auto blank = kept.rfind(' ');
        // The position is in bytes. With the limit at 120, a last blank at 110 shortens the text
        // to there, while one at 20 is ignored and the long run is cut as it stands.
        if (blank != std::string::npos && blank >= LAST_LINE_CHARACTERS / 2) kept.erase(blank);
      }
      return std::string(trim_white_space_end(kept)) + "...";
    }
  }
  return line;
}

RunView fresh_run_view(bool with_stages, EngineKind engine, bool check_only) {
  RunView view;
  view.engine = engine;
  if (engine == EngineKind::Ortho) view.activity = "Starting the orthomosaic";
  if (engine == EngineKind::Combine) view.activity = "Combining the mesh tiles";
  // `check_only` counts only together with stages: without them the view has no rows and its flag
  // stays false.
  if (with_stages && check_only) {
    view.check_only = true;
    for (const std::uint8_t stage : CHECK_ONLY_STAGES) view.steps.push_back(RunStep{stage});
  } else if (with_stages) {
    // The rows must stay in the order the stages run, since a stage that starts marks the pending
    // rows before it as skipped.
    for (std::uint8_t stage = 0; stage < 8; ++stage) view.steps.push_back(RunStep{stage});
  }
  return view;
}

// Makes room before it appends, so the cap is never exceeded. As long as lines are added only
// here, lines_pushed minus the lines held is the number dropped: after 20,005 lines, 5 are gone.
void push_run_line(RunView& view, RunLine line) {
  while (view.lines.size() >= RUN_LINES_KEPT) view.lines.pop_front();
  view.lines.push_back(std::move(line));
  ++view.lines_pushed;
}

void apply_prep_event(RunView& view, const PrepEvent& event) {
  std::visit(
      Overload{
          [&](const prep_event::Line& e) {
            push_run_line(view, RunLine{e.text, false});
          },
          [&](const prep_event::StageStarted& e) {
            // Walks the rows up to the one that starts: if stage 4 starts while 3 is still
            // pending, 3 becomes Skipped. The stage needs a row in the view, or the walk runs to
            // the end and skips every pending one.
            for (RunStep& step : view.steps) {
              if (step.stage == e.stage) {
                step.state = StepState::Running;
                break;
              }
              if (step.state == StepState::Pending) step.state = StepState::Skipped;
            }
          },
          [&](const prep_event::StageFinished& e) {
            for (RunStep& step : view.steps) {
              if (step.stage != e.stage) continue;
              step.state = StepState::Done;
              step.seconds = e.seconds;
            }
          },
          [&](const prep_event::Verdict& e) {
            auto same = std::find_if(view.verdicts.begin(),
                                     view.verdicts.end(),
                                     [&](const GuardVerdict& v) { return v.id == e.verdict.id; });
            // A guard judged again replaces its earlier verdict in place, so each id has one entry
            // and the order of first arrival holds.
            if (same != view.verdicts.end()) {
              *same = e.verdict;
            } else {
              view.verdicts.push_back(e.verdict);
            }
          },
          [&](const prep_event::Identified& e) {
            // Words for a table miss take precedence over the number. Otherwise a finite residual
            // is turned from metres into millimetres (0.0025 becomes 2.5), and a non-finite one
            // means there is nothing to show.
            std::optional<std::string> miss =
                table_miss_words(e.crs_name.has_value(), e.residual_m);
            view.georeference = GeoreferenceSummary{
                std::string(class_label(e.georef_class)),
                e.crs_name.value_or(std::string(unidentified_grid_words(e.grid_kind))),
                miss                          ? "none: " + *miss
                : std::isfinite(e.residual_m) ? format_fixed(e.residual_m * 1000.0, 4) + " mm"
                                              : std::string("n/a - no station was reprojected")};
          },
          [&](const prep_event::TargetDone& e) {
            view.targets.push_back(TargetResult{e.name, e.refused, e.written.size()});
          },
          [&](const prep_event::ImagesDone& e) {
            // Filled by position: the order must match the fields of ImagesSummary. Most
            // neighbours are counts, so two swapped ones could still compile and show under the
            // wrong name.
            view.images = ImagesSummary{e.mode,
                                        e.requested,
                                        e.images,
                                        e.export_files_rewritten,
                                        e.already_tagged,
                                        e.hardlinked,
                                        e.copied,
                                        e.fell_back,
                                        e.tagged,
                                        e.in_place};
          },
          [&](const prep_event::TripNotice& e) { view.refusal_note = e.text; },
          [&](const prep_event::Transport& e) { view.transport_note = e.text; },
      },
      event);
}

// The log keeps the text untrimmed, blank lines included, while the last line and the progress use
// the trimmed text and ignore blank ones. Prep lines are only stored, because that run reports its
// progress through events.
void apply_engine_line(RunView& view, std::string_view text, bool from_stderr) {
  if (view.engine != EngineKind::Prep) {
    const std::string_view trimmed = trim_white_space_end(text);
    if (!trimmed.empty()) {
      view.last_line = last_line_text(trimmed);
      if (view.engine == EngineKind::Combine) {
        read_combine_line(view, trimmed);
      } else {
        read_ortho_line(view, trimmed);
      }
    }
  }
  push_run_line(view, RunLine{std::string(text), from_stderr});
}

void close_pending_steps(RunView& view) {
  for (RunStep& step : view.steps) {
    if (step.state == StepState::Pending) step.state = StepState::NotReached;
  }
}

std::uint8_t guard_stage(Guard guard) {
  switch (guard) {
    case Guard::G2CrsIdentification:
    case Guard::G3GridGeodesicPpm:
    case Guard::G13GeoreferencingAnchor:
    case Guard::G14DatumProvenance:
      return 1;
    case Guard::G7AttitudeLock:
      return CHECK_STAGE;
    default:
      // Guards not named above count as the export's own, and so does a newly added one until it
      // gets a case here.
      return 0;
  }
}

// Chooses at most one row to carry the reason. It starts from the running row, but a tripped guard
// moves it to the stage that guard belongs to: if G13GeoreferencingAnchor trips while stage 3
// runs, row 1 becomes Ended and row 3 NotReached.
void end_run_steps(RunView& view, const run_event::Finished& finished) {
  // Has to come first: the photometric lock case below recognises an unreached check by its
  // NotReached state, which a row still pending would not have.
  close_pending_steps(view);
  const auto step_of = [&view](std::uint8_t stage) -> RunStep* {
    for (RunStep& step : view.steps) {
      if (step.stage == stage) return &step;
    }
    return nullptr;
  };
  RunStep* running = nullptr;
  for (RunStep& step : view.steps) {
    if (step.state == StepState::Running) running = &step;
  }
  RunStep* ended = finished.outcome == RunOutcome::Pass ? nullptr : running;
  std::string why;
  switch (finished.outcome) {
    case RunOutcome::Pass:
      break;
    case RunOutcome::GuardTripped:
      if (finished.tripped) {
        ended = step_of(guard_stage(*finished.tripped));
        // The photometric lock is judged with the coordinate system, before anything is
        // written: a run it stopped there never reached the check of what was written.
        if (*finished.tripped == Guard::G7AttitudeLock && ended != nullptr &&
            ended->state == StepState::NotReached) {
          ended = step_of(1);
        }
        why = format_guard(*finished.tripped) + " tripped";
      } else {
        why = "a check failed";
      }
      break;
    case RunOutcome::Cancelled:
      why = "stopped";
      break;
    case RunOutcome::Failed: {
      // Past its last stage a run fails only on the verdict of the check of what it wrote.
      const bool all_done = !view.steps.empty() &&
                            std::all_of(view.steps.begin(), view.steps.end(), [](const auto& s) {
                              return s.state == StepState::Done;
                            });
      if (ended == nullptr && all_done) ended = step_of(CHECK_STAGE);
      // A surface file that could not be written while the masks were made is the surface's
      // failure. At any other stage a file of the surface's names an earlier run's the stage
      // was removing, and the failure is the running stage's own.
      if (finished.failed_stage && running != nullptr &&
          running == step_of(run_event::MASKS_STAGE)) {
        // The blame moves only if the named stage has a row; otherwise it stays with the running
        // one.
        if (RunStep* owner = step_of(*finished.failed_stage)) ended = owner;
      }
      // A full disk is named before the text is looked at, so it wins even when the text starts
      // with "refused: ".
      why = finished.refusal == RunRefusal::DiskFull ? "disk full"
            : finished.text.starts_with("refused: ") ? "refused"
                                                     : "failed";
      break;
    }
  }
  // A row still working when the run ended worked no further.
  if (running != nullptr && running != ended) running->state = StepState::NotReached;
  // After a pass, or when no row fits (a view without stages), the rows carry no reason and `why`
  // is dropped.
  if (ended == nullptr) return;
  ended->state = StepState::Ended;
  ended->ended = std::move(why);
}

std::string format_thousands(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5. The test on i keeps 123 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace kestry
