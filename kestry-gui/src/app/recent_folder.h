#pragma once

#include "app/job.h"

#include <string>

namespace kestry {

// One "Last time" row of the home screen: a form's folder in, trimmed.
struct RecentFolder {
  std::string path;
  Job job = Job::None;
  bool exists = false;  // it named a folder when the list was built; not refreshed after

  friend bool operator==(const RecentFolder&, const RecentFolder&) = default;
};

}  // namespace kestry
