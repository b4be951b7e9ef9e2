#include "app/panic.h"
#include "base/platform.h"
#include "runner/session_log.h"
#include "window.h"

int main() {
  kestry::install_panic_hook(
      {kestry::process_environment(), kestry::utc_timestamp, kestry::show_error_box});
  return kestry::run_window();
}
