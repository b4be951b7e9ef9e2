#include "app/crash_signals.h"
#include "app/panic.h"
#include "base/platform.h"
#include "runner/session_log.h"
#include "window.h"

int main() {
  kestry::install_panic_hook(
      {kestry::process_environment(), kestry::utc_timestamp, kestry::show_error_box});
  kestry::install_crash_handlers(kestry::process_environment());
  return kestry::run_window();
}
