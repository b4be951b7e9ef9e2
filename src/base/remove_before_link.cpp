// Tests only: a library preloaded (LD_PRELOAD) into a program that a test takes a file from at
// an exact moment of its run. Before the program's first hard link from a path whose last
// components are KESTRY_REMOVE_BEFORE_LINK_FROM, the file at that path is removed, as a disk
// pulled out or a folder moved away while the program ran would take it; the link then fails
// as it would there. Without that variable it links as always.

#include <atomic>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> removed{false};

bool from_the_name(std::string_view from, std::string_view name) {
  if (name.empty()) return false;
  if (from == name) return true;
  return from.size() > name.size() && from.ends_with(name) &&
         from[from.size() - name.size() - 1] == '/';
}

}  // namespace

extern "C" int linkat(
    int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const Linkat real = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
  const char* name = std::getenv("KESTRY_REMOVE_BEFORE_LINK_FROM");
  if (name != nullptr && from != nullptr && from_the_name(from, name) && !removed.exchange(true)) {
    (void)::unlinkat(from_dir, from, 0);
  }
  return real(from_dir, from, to_dir, to, flags);
}
