// Tests only: a library preloaded (LD_PRELOAD) into a program that a test kills at an exact
// moment of its writes. Every file a writer puts in place under its final name goes there by a
// rename, after the write journal has named it; a kill timed from outside almost never lands in
// the few microseconds between the two. With this library the program kills itself with SIGKILL
// just before its `n`th rename onto a path whose last components are
// KESTRY_KILL_BEFORE_RENAME_ONTO (every rename counts when that is empty), n being
// KESTRY_KILL_BEFORE_RENAME_NTH; without those variables it renames as always.
// fault_test_support.h starts programs with it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<long> counted{0};

bool onto_the_name(std::string_view to, std::string_view name) {
  if (name.empty() || to == name) return true;
  return to.size() > name.size() && to.ends_with(name) && to[to.size() - name.size() - 1] == '/';
}

bool the_aimed_rename(const char* to) {
  const char* onto = std::getenv("KESTRY_KILL_BEFORE_RENAME_ONTO");
  const char* nth = std::getenv("KESTRY_KILL_BEFORE_RENAME_NTH");
  if (onto == nullptr || nth == nullptr || to == nullptr || !onto_the_name(to, onto)) return false;
  return counted.fetch_add(1) + 1 == std::strtol(nth, nullptr, 10);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  if (the_aimed_rename(to)) {
    // The whole process goes; this thread never reaches the rename, whatever the others do
    // before the kernel has taken them all.
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  return real(from, to);
}
