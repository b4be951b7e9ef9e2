// The order in which the images stage forces its files to the disk, seen at the system calls:
// this test program's own fsync and fdatasync stand in front of the C library's and note the
// file each one is asked for before passing it on.

#include "base/test_support.h"
#include "tag/images_stage.h"
#include "tag/images_test_fixture.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex synced_lock;
std::vector<std::string> synced;  // the files forced to the disk, in order

void note_synced(int fd) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return;
  std::lock_guard lock(synced_lock);
  synced.emplace_back(target, static_cast<std::size_t>(n));
}

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  note_synced(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  note_synced(fd);
  return real(fd);
}

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Every photo copied into images/ is forced to the disk before the checksum lists that vouch
// for it are, in every mode: also the copies that link and in-place mode fall back to across
// file systems, where no hard link can be made.
TEST(ImagesStage, EveryCopyIsForcedToDiskBeforeTheChecksumLists) {
  // /dev/shm is a memory file system on Linux: no link reaches it from the temporary folder.
  struct stat shm {};
  struct stat tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system to link across";
  }
  std::string pattern = "/dev/shm/kestry-images-sync-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  kestry::testing::remove_at_exit(pattern);
  for (ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace}) {
    SCOPED_TRACE(std::string(images_mode_name(mode)));
    test::ExportFixture f;
    PrepOptions options;
    options.images = mode;
    const fs::path out = fs::path(pattern) / images_mode_name(mode);
    {
      std::lock_guard lock(synced_lock);
      synced.clear();
    }
    auto outcome =
        write_images_package(f.run(),
                             options,
                             out,
                             [](const char*) -> std::optional<std::string> { return std::nullopt; },
                             {},
                             {});
    ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
    std::lock_guard lock(synced_lock);
    const auto first_list = std::find_if(synced.begin(), synced.end(), [](const std::string& p) {
      return p.find("SHA256SUMS") != std::string::npos;
    });
    ASSERT_NE(first_list, synced.end());
    ASSERT_EQ(outcome->section.images.size(), 3u);
    for (const ImageRecord& record : outcome->section.images) {
      SCOPED_TRACE(record.name);
      EXPECT_EQ(record.delivery, "copy");
      const std::string photo = (out / "images" / record.name).string();
      EXPECT_NE(std::find(synced.begin(), first_list, photo), first_list);
    }
  }
  std::error_code ec;
  fs::remove_all(pattern, ec);
}

}  // namespace
}  // namespace kestry
