#pragma once

// Temporary: the shared core types are being written on another branch. This copy holds
// exactly the agreed names until they arrive, and then goes away.
#if __has_include("geo/core_types.h")
#include "geo/core_types.h"
#else
#include <cstdint>

namespace kestry {
enum class GridUnit : std::uint8_t { Metre = 0, UsSurveyFoot = 1, InternationalFoot = 2 };
}  // namespace kestry
#endif
