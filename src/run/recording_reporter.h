#pragma once

// A reporter for tests: keeps every event and asks to stop once a chosen event has been seen.

#include "run/prep_event.h"

#include <functional>
#include <string>
#include <vector>

namespace kestry::testing {

class RecordingReporter final : public PrepReporter {
 public:
  std::vector<PrepEvent> events;
  bool stop = false;
  std::function<bool(const PrepEvent&)> stop_after;  // stop once this returns true

  void report(PrepEvent event) override {
    if (stop_after && stop_after(event)) stop = true;
    events.push_back(std::move(event));
  }
  [[nodiscard]] bool stop_requested() const override { return stop; }

  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* l = std::get_if<prep_event::Line>(&e)) out.push_back(l->text);
    }
    return out;
  }
  [[nodiscard]] std::vector<int> started_stages() const {
    std::vector<int> out;
    for (const auto& e : events) {
      if (const auto* s = std::get_if<prep_event::StageStarted>(&e)) out.push_back(s->stage);
    }
    return out;
  }
};

}  // namespace kestry::testing
