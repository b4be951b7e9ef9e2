// `kestry verify` on the paths a user types: a package named through a link to its folder
// passes as the folder itself does, and a folder of the package that may not be searched is
// reported as such, not as a file deleted.

#include "project/generated_export.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::read_bytes;
using kestry::testing::shell_quote;

struct Ran {
  int code = -1;
  std::string out;
};

// `prefix` goes before the program (a wrapper that runs it with fewer rights).
Ran run_kestry(const std::string& prefix, const std::string& args, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const std::string command = "timeout 120 " + prefix + shell_quote(KESTRY_BIN) + " " + args +
                              " > " + shell_quote(out.string()) + " 2> /dev/null";
  const int status = std::system(command.c_str());
  Ran r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_bytes(out);
  return r;
}

const fs::path& scratch_root() {
  static const fs::path root = [] {
    fs::path r = fs::path(::testing::TempDir()) / ("verify_paths-" + std::to_string(::getpid()));
    fs::remove_all(r);
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// A package written by `kestry prep`, once for the tests here.
const fs::path& package() {
  static const fs::path pkg = [] {
    const fs::path root = scratch_root();
    const fs::path exp = root / "export";
    const fs::path out = root / "package";
    if (!kestry::testing::generate_export(
            exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null")) {
      return fs::path();
    }
    const Ran prep = run_kestry(
        "", "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
    EXPECT_EQ(prep.code, 0) << prep.out;
    return prep.code == 0 ? out : fs::path();
  }();
  return pkg;
}

TEST(KestryVerifyPaths, APackageNamedThroughALinkToItsFolderPasses) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  const fs::path current = scratch_root() / "current";
  fs::create_directory_symlink(pkg, current);
  for (const std::string& given : {pkg.string(), current.string(), current.string() + "/"}) {
    SCOPED_TRACE(given);
    const Ran r = run_kestry("", "verify " + shell_quote(given), scratch_root());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("PASS: verify: PASS - ")) << r.out;
  }
}

TEST(KestryVerifyPaths, AFolderThatMayNotBeSearchedIsSaidSo) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  // Root reads through permission bits; without its two capabilities for that, it is held to
  // them as any user is.
  std::string prefix;
  if (::geteuid() == 0) {
    if (std::system("setpriv --version > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
    }
    prefix =
        "setpriv --inh-caps=-dac_override,-dac_read_search "
        "--bounding-set=-dac_override,-dac_read_search ";
  }
  const fs::path copy = scratch_root() / "unsearchable";
  fs::copy(pkg, copy, fs::copy_options::recursive);
  fs::permissions(copy / "verify", fs::perms::none);
  const Ran r = run_kestry(prefix, "verify " + shell_quote(copy.string()), scratch_root());
  fs::permissions(copy / "verify", fs::perms::owner_all);
  // The wrapper really held the bits: otherwise this test would prove nothing.
  ASSERT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.out.starts_with("FAILED: verification failed: ")) << r.out;
  EXPECT_NE(r.out.find("verify/verify.json: the run wrote this file and it cannot be looked at: "
                       "Permission denied (os error 13); a folder on its way may not be searched"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("deleted, moved, or a link to nothing"), std::string::npos) << r.out;
}

}  // namespace
