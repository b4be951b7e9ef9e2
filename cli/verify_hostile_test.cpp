// `kestry verify` on a package that a hostile hand changed: a photo that is a FIFO or a link to
// a device, a carrier that links out of the package, a frames.csv grown to 10 GiB. Each run ends
// with exit 1 and a FAILED line naming the file, never with a signal, having read less than
// Kestry reads of any one file whole, and prints nothing of a file outside the package.

#include "base/fifo_test_support.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

constexpr std::string_view SECRET = "hostile-secret-line: nothing of this may be printed";

// `kestry verify` of `package` under a shell that, once it has waited for it, writes what the
// processes it waited for were handed by read(2) and its kin (rchar of its own /proc io, which
// the kernel adds a reaped child's to) into `read`: what the re-check cost in reading, whatever
// the load of the machine.
Ran verify_counting_reads(const fs::path& package, const fs::path& root, std::uint64_t& read) {
  const fs::path counted = root / "rchar.txt";
  const Ran r = kestry::testing::run_command(
      "sh -c " + shell_quote("timeout 300 " + shell_quote(KESTRY_BIN) + " verify " +
                             shell_quote(package.string()) +
                             "; status=$?; grep '^rchar:' /proc/$$/io > " +
                             shell_quote(counted.string()) + "; exit $status"),
      root);
  const std::string line = read_bytes(counted);
  read = line.starts_with("rchar: ") ? std::stoull(line.substr(7)) : ~std::uint64_t{0};
  return r;
}

TEST(KestryVerifyHostile, EndsWithExitOneNamingTheFileHavingReadLittle) {
  const fs::path root = process_scratch_folder("verify_hostile");
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path pkg = root / "package";
  const Ran prep = run_kestry(
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(pkg.string()) + " --for odm",
      root,
      {.timeout_s = 60});
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  std::vector<std::string> photos;
  for (const auto& entry : fs::directory_iterator(pkg / "images")) {
    photos.push_back(entry.path().filename().string());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_FALSE(photos.empty());
  const std::string photo = photos.front();
  const fs::path outside = root / "outside.txt";
  kestry::testing::write_bytes(outside, std::string(SECRET) + "\n");

  std::unique_ptr<kestry::testing::FifoGuard> fifo;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string says;
  } cases[] = {
      {"a photo that is a FIFO",
       [&](const fs::path& copy) {
         fs::remove(copy / "images" / photo);
         fifo = std::make_unique<kestry::testing::FifoGuard>(copy / "images" / photo);
       },
       photo + " could not be read: is a FIFO, not a regular file"},
      {"a photo that is a link to /dev/zero",
       [&](const fs::path& copy) {
         fs::remove(copy / "images" / photo);
         fs::create_symlink("/dev/zero", copy / "images" / photo);
       },
       photo + " is a link that leads out of the package, so it is not read"},
      {"geo.txt that is a link out of the package",
       [&](const fs::path& copy) {
         fs::remove(copy / "packages/odm/geo.txt");
         fs::create_symlink(outside, copy / "packages/odm/geo.txt");
       },
       "geo.txt is a link that leads out of the package, so it is not read"},
      {"frames.csv of 10 GiB",
       [](const fs::path& copy) {
         fs::remove(copy / "frames.csv");
         kestry::testing::write_bytes(copy / "frames.csv", "x");
         fs::resize_file(copy / "frames.csv", std::uintmax_t{10} << 30);
       },
       "frames.csv: the file is not the one the run wrote: it holds 10737418240 bytes where the "
       "run wrote "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = root / ("copy-" + std::to_string(n++));
    fs::copy(pkg, copy, fs::copy_options::recursive);
    c.change(copy);
    std::uint64_t read = 0;
    const Ran r = verify_counting_reads(copy, root, read);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_LT(read, std::uint64_t{512} << 20);
    EXPECT_TRUE(r.out.starts_with("FAILED: verification failed: ")) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find(SECRET), std::string::npos);
    if (fifo) {
      EXPECT_FALSE(fifo->reader_waited());
      fifo.reset();
    }
  }
}

}  // namespace
