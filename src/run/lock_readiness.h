#pragma once

// Whether the photometric attitude lock (G7) can run on an export, judged before a run writes
// anything. The lock reads only the export (the Scanner1 cloud and a few photos), so a lock that
// cannot run is known at once; found only in the verification, it would leave a whole package,
// and in place every export photo rewritten, behind a FAILED line that names no file.

#include "geo/tool_error.h"
#include "project/project.h"

namespace kestry {

// The refusal for a lock that failed with `error` on `project`: it names the cloud, or says the
// export ships none, and says what to do; a run returns it before its first write.
[[nodiscard]] ToolError lock_cannot_run(const Project& project, const ToolError& error);

}  // namespace kestry
