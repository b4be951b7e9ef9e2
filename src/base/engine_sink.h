#pragma once

#include <string_view>

namespace kestry {

// How the orthomosaic, georeference and merge engines report to whoever runs them (the
// window's job runner or a command-line program). The runner owns the sink and lends it for
// one call; an engine never stores it. Reporting cannot fail, so nothing is returned.
class EngineSink {
 public:
  virtual ~EngineSink() = default;
  // One line of text without a line feed. `is_error` marks an error-stream line.
  virtual void emit_line(std::string_view text, bool is_error) = 0;
  // True once the operator asked the run to stop; stays true for the rest of the run.
  virtual bool stop_requested() const = 0;
};

// The renderer's narrower view: ordinary lines only.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::string_view text) = 0;
  virtual bool stop_requested() const = 0;
};

// A LineSink over an EngineSink: every line goes out with the error flag false.
class EngineLineSink final : public LineSink {
 public:
  explicit EngineLineSink(EngineSink& sink) : sink_(sink) {}
  void line(std::string_view text) override { sink_.emit_line(text, false); }
  bool stop_requested() const override { return sink_.stop_requested(); }

 private:
  EngineSink& sink_;
};

}  // namespace kestry
