#include "tile_writer.h"

#include "chunk_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace objmerge {
namespace {

// What every tile is rewritten with, shared by the workers (read only).
struct Job {
  std::span<const Tile> tiles;
  std::span<const TileMaterialMap> maps;
  const std::optional<Origin>& origin;
  const std::filesystem::path& out_path;
  const kestry::EngineSink& sink;
  std::size_t ahead_limit;
  std::size_t head_limit;
};

// The stop request as a worker sees it: the operator's, or the writer's when it no longer
// wants what the worker is making.
class WorkerSink final : public kestry::EngineSink {
 public:
  WorkerSink(const kestry::EngineSink& inner, const std::atomic<bool>& cancelled)
      : inner_(inner), cancelled_(cancelled) {}
  // The rewriter only polls; lines are the writing thread's to emit.
  void emit_line(std::string_view, bool) override {}
  bool stop_requested() const override {
    return cancelled_.load(std::memory_order_relaxed) || inner_.stop_requested();
  }

 private:
  const kestry::EngineSink& inner_;
  const std::atomic<bool>& cancelled_;
};

// What is known of each tile's counts before it is rewritten, shared by the segments of one
// merge: a forecast once read stays valid when a segment is dropped.
struct Forecasts {
  explicit Forecasts(std::size_t n) : values(n), read(n, 0) {}
  std::vector<std::optional<TileForecast>> values;  // nothing: the tile could not be forecast
  std::vector<unsigned char> read;                  // 1 once values[k] holds the forecast
};

// A run of consecutive tiles rewritten by worker threads into memory while the calling
// thread writes them out in order. The run starts at the true totals and extends as far as
// the forecasts of the tiles in it reach; the workers read those forecasts too, ahead of the
// tiles they rewrite, so writing starts at once instead of after a pass over every tile.
//
// Workers take tiles to rewrite in order, and only within `threads` tiles of the one being
// written out, so the tile being written out has always been taken and nothing waits in a
// circle. The output of the tiles ahead is held to `ahead_limit` in all; the tile being
// written out is held only to `head_limit` of its own, as the writer is taking its chunks:
// it never waits for room that tiles after it hold. Each worker has a chunk being filled, and
// a chunk past the limit at most, and its read block and staged output besides (about 3 MiB).
class Segment {
 public:
  Segment(const Job& job,
          ChunkPool& pool,
          Forecasts& forecasts,
          std::size_t from,
          const TileCounts& totals,
          std::size_t threads)
      : job_(job),
        pool_(pool),
        forecasts_(forecasts),
        from_(from),
        slots_(std::make_unique<Slot[]>(job.tiles.size() - from)),
        window_(threads),
        next_(from),
        head_(from),
        planned_(from + 1),
        forecast_next_(from) {
    bases_.reserve(job.tiles.size() - from);
    bases_.push_back(totals);
    extend_plan();
    try {
      for (std::size_t k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for do the same work, only slower.
    }
  }
  ~Segment() {
    cancel();
    for (std::thread& t : workers_) t.join();
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  bool started() const { return !workers_.empty(); }

  // Whether tile `index` (the one after the last written out) belongs to the segment, and if
  // so, whether it was planned from the totals the tiles before it really have.
  enum class Next { Planned, Misplanned, Beyond };
  Next next(std::size_t index, const TileCounts& totals) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return index < planned_ || planned_final_; });
    if (index >= planned_) return Next::Beyond;
    return same_offsets(totals, bases_[index - from_]) ? Next::Planned : Next::Misplanned;
  }

  // Writes tile `index`'s output to `out` as it comes and returns what its rewriter
  // returned. Called for each tile of the segment in order.
  Result<TileOutcome> drain(std::size_t index, ByteSink& out) {
    Slot& s = slot(index);
    {
      std::lock_guard lock(mutex_);
      // What the tile made while it was ahead now leaves the room ahead. (The segment's
      // first tile starts as the head and was never counted there.)
      if (head_ != index) {
        head_ = index;
        ahead_ -= s.buffered;
      }
    }
    claim_.notify_all();
    // Room ahead was freed, and this tile's worker may wait for room ahead it no longer needs.
    for (std::size_t k = index; k < std::min(job_.tiles.size(), index + window_); ++k)
      slot(k).room.notify_all();
    while (true) {
      Chunk c;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !s.chunks.empty() || s.finished; });
        if (s.chunks.empty()) break;
        c = std::move(s.chunks.front());
        s.chunks.pop_front();
        s.buffered -= c.size;
      }
      s.room.notify_one();
      const std::error_code ec = out.write(std::string_view(c.data.get(), c.size));
      pool_.give_back(std::move(c));
      if (ec) return std::unexpected(io_error(job_.out_path, ec));
    }
    return std::move(*s.outcome);
  }

 private:
  struct Slot {
    std::deque<Chunk> chunks;
    std::size_t buffered = 0;
    bool finished = false;
    std::optional<Result<TileOutcome>> outcome;
    std::condition_variable room;  // its worker waits here for the writer to take chunks
  };

  // One tile's output, a chunk at a time into its slot.
  class ChunkSink final : public ByteSink {
   public:
    ChunkSink(Segment& segment, std::size_t index) : segment_(segment), index_(index) {}
    std::error_code write(std::string_view bytes) override {
      while (!bytes.empty()) {
        if (!chunk_.data) chunk_ = segment_.pool_.take();
        const std::size_t room = segment_.pool_.chunk() - chunk_.size;
        const std::size_t n = std::min(bytes.size(), room);
        std::memcpy(chunk_.data.get() + chunk_.size, bytes.data(), n);
        chunk_.size += n;
        bytes.remove_prefix(n);
        if (n == room && !segment_.hand_over(index_, chunk_, true))
          return std::make_error_code(std::errc::operation_canceled);
      }
      return {};
    }
    // The last chunk, however full, without waiting: the tile is done.
    void close() {
      if (chunk_.size > 0) (void)segment_.hand_over(index_, chunk_, false);
    }

   private:
    Segment& segment_;
    std::size_t index_;
    Chunk chunk_;
  };

  Slot& slot(std::size_t index) { return slots_[index - from_]; }

  // Queues the chunk for the writer (leaving `c` empty) and, when asked to, waits for room.
  // False once the segment is cancelled.
  bool hand_over(std::size_t index, Chunk& c, bool wait) {
    Slot& s = slot(index);
    std::unique_lock lock(mutex_);
    if (cancelled_) return false;
    s.buffered += c.size;
    if (index != head_) ahead_ += c.size;
    s.chunks.push_back(std::move(c));
    c = Chunk{};
    if (index == head_) ready_.notify_one();
    if (wait) {
      s.room.wait(lock, [&] {
        return cancelled_ || (index == head_ ? s.buffered < job_.head_limit
                                             : ahead_ < job_.ahead_limit);
      });
    }
    return !cancelled_;
  }

  // Plans the next tiles from the forecasts read so far; the plan is final at the first tile
  // that could not be forecast (the tile after it needs its true counts). Under the mutex.
  void extend_plan() {
    const std::size_t n = job_.tiles.size();
    while (!planned_final_ && planned_ < n) {
      const std::size_t last = planned_ - 1;
      if (!forecasts_.read[last]) return;
      const auto& forecast = forecasts_.values[last];
      const auto next = forecast ? totals_after(bases_.back(), *forecast) : std::nullopt;
      if (!next) break;
      bases_.push_back(*next);
      ++planned_;
    }
    planned_final_ = true;
  }

  // The next forecast still to read, skipping those read before. Under the mutex.
  bool forecast_left() {
    // The last tile's counts plan nothing.
    while (forecast_next_ + 1 < job_.tiles.size() && forecasts_.read[forecast_next_])
      ++forecast_next_;
    return forecast_next_ + 1 < job_.tiles.size() && !planned_final_;
  }

  enum class Task { None, Forecast, Rewrite };

  // Forecasts are cheap and every tile to rewrite needs those before it: they go first while
  // they are not well ahead of the rewriting. Under the mutex.
  Task pick() {
    const bool can_forecast = forecast_left();
    const bool can_rewrite = next_ < planned_ && next_ < head_ + window_;
    if (can_forecast && forecast_next_ < next_ + 2 * window_) return Task::Forecast;
    if (can_rewrite) return Task::Rewrite;
    if (can_forecast) return Task::Forecast;
    return Task::None;
  }

  void work() {
    const WorkerSink stop(job_.sink, cancelled_);
    while (true) {
      std::size_t index = 0;
      Task task = Task::None;
      TileCounts base;
      {
        std::unique_lock lock(mutex_);
        claim_.wait(lock, [&] {
          task = pick();
          return cancelled_ || task != Task::None || (planned_final_ && next_ >= planned_);
        });
        if (cancelled_ || task == Task::None) return;
        if (task == Task::Forecast) {
          index = forecast_next_++;
        } else {
          index = next_++;
          base = bases_[index - from_];
        }
      }
      if (task == Task::Forecast) {
        auto forecast = forecast_tile(job_.tiles[index].obj);
        {
          std::lock_guard lock(mutex_);
          forecasts_.values[index] = forecast;
          forecasts_.read[index] = 1;
          extend_plan();
        }
        claim_.notify_all();
        ready_.notify_one();
        continue;
      }
      ChunkSink out(*this, index);
      auto outcome = rewrite_obj_line(
          job_.tiles[index], job_.maps[index], job_.origin, base, out, job_.out_path, stop);
      out.close();
      {
        std::lock_guard lock(mutex_);
        slot(index).outcome.emplace(std::move(outcome));
        slot(index).finished = true;
      }
      ready_.notify_one();
    }
  }

  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    claim_.notify_all();
    for (std::size_t k = from_; k < job_.tiles.size(); ++k) slot(k).room.notify_all();
  }

  const Job& job_;
  ChunkPool& pool_;
  Forecasts& forecasts_;
  const std::size_t from_;
  std::vector<TileCounts> bases_;  // the planned starting totals of tiles from_ on
  std::unique_ptr<Slot[]> slots_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the writer waits here for the tile it writes out
  std::condition_variable claim_;  // idle workers wait here for something to do
  std::size_t next_;               // the next tile to rewrite
  std::size_t head_;               // the tile being written out
  std::size_t planned_;            // tiles before this one have planned totals
  bool planned_final_ = false;     // and no more will be planned
  std::size_t forecast_next_;      // the next tile to read a forecast of
  std::size_t ahead_ = 0;          // bytes waiting in the slots of the tiles after the head
  std::atomic<bool> cancelled_{false};
  std::vector<std::thread> workers_;  // last: started once everything else is set up
};

}  // namespace

Result<TileCounts> write_tiles(std::span<const Tile> tiles,
                               std::span<const TileMaterialMap> maps,
                               const std::optional<Origin>& origin,
                               ByteSink& out,
                               const std::filesystem::path& out_path,
                               const kestry::EngineSink& sink,
                               const TileWriterOptions& options,
                               const TileFinished& finished) {
  const std::size_t n = tiles.size();
  TileCounts totals;
  auto stopped = [&](std::size_t i) {
    return std::unexpected(MergeError{MergeError::Stopped{i, n}});
  };
  // A tile rewritten without error: into the totals, then the caller's turn.
  auto finish = [&](std::size_t i, const Result<TileOutcome>& outcome) -> Result<void> {
    if (!outcome) return std::unexpected(outcome.error());
    const auto* done = std::get_if<TileDone>(&*outcome);
    if (done == nullptr) return stopped(i);
    totals.vertices += done->counts.vertices;
    totals.texture_coordinates += done->counts.texture_coordinates;
    totals.normals += done->counts.normals;
    totals.parameter_vertices += done->counts.parameter_vertices;
    totals.faces += done->counts.faces;
    totals.max_smoothing_group =
        std::max(totals.max_smoothing_group, done->counts.max_smoothing_group);
    return finished(i, *done);
  };

  const bool parallel = options.threads > 1 && n > 1;
  Forecasts forecasts(n);
  if (options.forecasts) {
    for (std::size_t k = 0; k < n && k < options.forecasts->size(); ++k) {
      forecasts.values[k] = (*options.forecasts)[k];
      forecasts.read[k] = 1;
    }
  }
  const Job job{
      tiles, maps, origin, out_path, sink, options.ahead_limit, options.head_limit};
  ChunkPool pool(std::max<std::size_t>(options.chunk, 1));
  std::size_t i = 0;
  while (i < n) {
    // A segment needs a second tile to plan, that is a forecast of this one (unless it has
    // yet to be read).
    std::optional<Segment> segment;
    if (parallel && i + 1 < n && !(forecasts.read[i] && !forecasts.values[i])) {
      segment.emplace(job, pool, forecasts, i, totals, std::min(options.threads, n - i));
      if (!segment->started()) segment.reset();
    }
    if (!segment) {
      // One tile on its own, straight into the output.
      if (sink.stop_requested()) return stopped(i);
      auto outcome = rewrite_obj_line(tiles[i], maps[i], origin, totals, out, out_path, sink);
      if (auto r = finish(i, outcome); !r) return std::unexpected(r.error());
      ++i;
      continue;
    }
    while (true) {
      // A tile whose plan differs from the true totals (a forecast that was wrong, a file that
      // changed since it was read) ends the segment: what was made ahead is dropped and the
      // rest is planned again from the true totals.
      if (segment->next(i, totals) != Segment::Next::Planned) break;
      if (sink.stop_requested()) return stopped(i);
      auto outcome = segment->drain(i, out);
      if (auto r = finish(i, outcome); !r) return std::unexpected(r.error());
      ++i;
    }
  }
  return totals;
}

}  // namespace objmerge
