#pragma once

#include "base/version.h"

#include <string>
#include <string_view>

namespace kestry {

// The desktop program's version: the panic report, the top bar and the run-log header.
inline constexpr std::string_view GUI_VERSION = KESTRY_VERSION;

// The words after "Kestry - " in the window title, and under the name in the top bar.
inline constexpr std::string_view GUI_TAGLINE = "scanner exports into survey deliverables";

// The X11 class of the window and the program's name for the desktop.
inline constexpr std::string_view GUI_APP_ID = "kestry-gui";

// The title the window opens with: "Kestry - " and the tagline.
[[nodiscard]] inline std::string opening_window_title() {
  return "Kestry - " + std::string(GUI_TAGLINE);
}

}  // namespace kestry
