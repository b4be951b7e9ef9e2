// The LiDAR cloud of a package made with --images copy is a file of its own: an afternoon's
// scan of the same project copied over the morning's export by a writer that writes into the
// files already there (plain cp) leaves it as the morning's run wrote it. In the other modes the
// cloud is the export's own file under a second name, so the same copy changes the package's
// cloud too, and the re-check says that the export's cloud, the same file, was written over.

#include "cli_test_support.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

constexpr std::string_view CLOUD = "surface/SITE_0315_Scanner1.las";
constexpr std::string_view EXPORT_CLOUD = "Scanner1/SITE_0315.las";

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

TEST(KestryOwnCloud, OnlyACopyPackagesCloudOutlivesTheExportsCloudWrittenOver) {
  const fs::path root = process_scratch_folder("own_cloud");
  ASSERT_TRUE(generate_export(root / "export", std::string(SMALL_EXPORT_ARGS) + " > /dev/null"));
  // The afternoon's scan of the same project: another cloud under the same name.
  ASSERT_TRUE(generate_export(root / "afternoon",
                              std::string(SMALL_EXPORT_ARGS) + " --seed 8 > /dev/null"));
  const fs::path export_cloud = root / "export" / EXPORT_CLOUD;
  const std::string morning = read_bytes(export_cloud);
  ASSERT_NE(read_bytes(root / "afternoon" / EXPORT_CLOUD), morning);

  struct Row {
    const char* images;
    bool own;  // the package's cloud is its own file
  };
  const Row rows[] = {{"copy", true}, {"link", false}, {"none", false}, {"in-place", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.images);
    const fs::path package = root / (std::string(row.images) + "-package");
    const Ran r =
        run_kestry("prep export --out " + package.filename().string() + " --images " + row.images,
                   root,
                   {.folder = root});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_bytes(package / CLOUD), morning);
    EXPECT_EQ(same_file(package / CLOUD, export_cloud), !row.own);
    const std::string readme = one_line(read_bytes(package / "README.txt"));
    EXPECT_NE(readme.find(row.own ? "surface/SITE_0315_Scanner1.las is this package's own copy "
                                    "of the export's cloud, Scanner1/SITE_0315.las"
                                  : "surface/SITE_0315_Scanner1.las is the export's own cloud, "
                                    "Scanner1/SITE_0315.las, under a second name: a hard link"),
              std::string::npos)
        << readme;
  }

  // cp writes into the file already there, as it does over a folder copied before.
  const Ran copied = run_command("cp -r " + shell_quote((root / "afternoon").string()) + "/. " +
                                     shell_quote((root / "export").string()) + "/",
                                 root);
  ASSERT_EQ(copied.code, 0) << copied.err;
  ASSERT_EQ(read_bytes(export_cloud), read_bytes(root / "afternoon" / EXPORT_CLOUD));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.images);
    const fs::path package = root / (std::string(row.images) + "-package");
    EXPECT_EQ(read_bytes(package / CLOUD) == morning, row.own);
    const Ran recheck = run_kestry("verify " + package.filename().string(), root, {.folder = root});
    EXPECT_EQ(recheck.code, 1) << recheck.out << recheck.err;
    const std::string said = one_line(recheck.out + recheck.err);
    const std::string written_over =
        std::string(CLOUD) + ": the file is not the one the run wrote: it is the export's cloud, " +
        (root / "export" / EXPORT_CLOUD).string() +
        ", the same file under a second name (a hard link), and that was written over after the "
        "run";
    if (row.own) {
      EXPECT_EQ(said.find(std::string(CLOUD) + ":"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(written_over), std::string::npos) << said;
    }
  }
}

// `kestry prep --help` says what --surface does in each images mode, and a run does it: either
// value places the cloud as --images says (copied with copy, hard-linked with the others), and
// only package builds the ground model and its confidence.csv.
TEST(KestryOwnCloud, TheHelpSaysHowEitherSurfacePlacesTheCloudInEachImagesMode) {
  const fs::path root = process_scratch_folder("own_cloud_help");
  const Ran help = run_kestry("prep --help", root);
  ASSERT_EQ(help.code, 0) << help.err;
  const std::string said = one_line(help.out);
  for (const char* words :
       {"--surface package|link package (the default) builds the ground model: surface/ gets "
        "the cloud, trajectory.txt and confidence.csv; link builds none, and surface/ gets the "
        "cloud and trajectory.txt.",
        "Either way the cloud is placed as --images says: with copy it is copied (the package's "
        "own file); with link, none and in-place it is hard-linked to the export's"}) {
    EXPECT_NE(said.find(words), std::string::npos) << words << "\n" << help.out;
  }
  ASSERT_TRUE(generate_export(root / "export", std::string(SMALL_EXPORT_ARGS) + " > /dev/null"));
  for (const char* surface : {"package", "link"}) {
    for (const char* images : {"copy", "link"}) {
      SCOPED_TRACE(std::string("--surface ") + surface + " --images " + images);
      const fs::path package = root / (std::string(surface) + "-" + images);
      const Ran r = run_kestry("prep export --out " + package.filename().string() + " --images " +
                                   images + " --surface " + surface,
                               root,
                               {.folder = root});
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_EQ(read_bytes(package / CLOUD), read_bytes(root / "export" / EXPORT_CLOUD));
      EXPECT_EQ(same_file(package / CLOUD, root / "export" / EXPORT_CLOUD),
                std::string(images) != "copy");
      EXPECT_TRUE(fs::exists(package / "surface" / "trajectory.txt"));
      EXPECT_EQ(fs::exists(package / "surface" / "confidence.csv"),
                std::string(surface) == "package");
    }
  }
}

// The calls of a `strace -f` log without their thread numbers, each whole: a call another
// thread cut short ("<unfinished ...>") joined to its end ("<... name resumed>").
std::vector<std::string> traced_calls(const std::string& log) {
  std::map<std::string, std::string> pending;  // by thread
  std::vector<std::string> calls;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string thread = line.substr(0, blank);
    // The thread number is padded to five places.
    const std::size_t start = line.find_first_not_of(' ', blank);
    if (start == std::string::npos) continue;
    std::string call = line.substr(start);
    constexpr std::string_view CUT = " <unfinished ...>";
    if (call.ends_with(CUT)) {
      pending[thread] = call.substr(0, call.size() - CUT.size());
      continue;
    }
    if (call.starts_with("<... ")) {
      const std::size_t resumed = call.find("resumed>");
      if (resumed == std::string::npos) continue;
      call = pending[thread] + call.substr(resumed + std::string_view("resumed>").size());
      pending.erase(thread);
    }
    calls.push_back(call);
  }
  return calls;
}

// A copy package's cloud is the package's own file, which the manifest vouches for: the run
// forces it to the disk (fsync or fdatasync on the file it wrote) before it is renamed into
// place, as every photo is before the lists that vouch for it, so that a disk pulled right after
// PASS cannot hold a cloud the manifest does not match. strace, run over kestry, reads the calls.
TEST(KestryOwnCloud, ACopyPackagesCloudIsOnTheDiskBeforeItTakesItsName) {
  const fs::path root = process_scratch_folder("own_cloud_synced");
  // A machine that lets no process trace another (a container without ptrace) cannot show the
  // order of the calls; say so rather than fail on the tracer.
  if (run_command("strace -qq -o /dev/null true", root).code != 0) {
    GTEST_SKIP() << "strace cannot trace a process on this machine";
  }
  ASSERT_TRUE(generate_export(root / "export", std::string(SMALL_EXPORT_ARGS) + " > /dev/null"));
  const fs::path log = root / "strace.log";
  const fs::path package = root / "package";
  const Ran r = run_command(
      "strace -f -qq -s 4096 -e trace=openat,fsync,fdatasync,close,rename,renameat,renameat2 -o " +
          shell_quote(log.string()) + " " + shell_quote(KESTRY_BIN) + " prep " +
          shell_quote((root / "export").string()) + " --out " + shell_quote(package.string()) +
          " --images copy",
      root);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(read_bytes(package / CLOUD), read_bytes(root / "export" / EXPORT_CLOUD));
  const std::vector<std::string> calls = traced_calls(read_bytes(log));

  // The temporary file the cloud is written into, beside its name, and its descriptor.
  const std::string temp_prefix =
      (package / "surface" / ("." + fs::path(CLOUD).filename().string() + ".kestry-")).string();
  std::size_t opened_at = calls.size();
  std::string temp;
  std::string fd;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& c = calls[i];
    const std::string opening = "openat(AT_FDCWD, \"" + temp_prefix;
    // strace pads a call's text with blanks up to its " = result".
    const std::size_t result = c.rfind("= ");
    if (!c.starts_with(opening) || c.find("O_CREAT") == std::string::npos ||
        result == std::string::npos) {
      continue;
    }
    opened_at = i;
    temp = c.substr(c.find('"') + 1, c.find('"', opening.size()) - c.find('"') - 1);
    fd = c.substr(result + 2);
  }
  ASSERT_LT(opened_at, calls.size()) << "no temporary file of the cloud was opened";
  std::size_t forced_at = calls.size();
  std::size_t closed_at = calls.size();
  std::size_t renamed_at = calls.size();
  const std::string cloud = (package / CLOUD).string();
  for (std::size_t i = opened_at + 1; i < calls.size(); ++i) {
    const std::string& c = calls[i];
    if (forced_at == calls.size() && closed_at == calls.size() &&
        (c.starts_with("fsync(" + fd + ")") || c.starts_with("fdatasync(" + fd + ")")) &&
        c.ends_with("= 0")) {
      forced_at = i;
    }
    if (closed_at == calls.size() && c.starts_with("close(" + fd + ")")) closed_at = i;
    if (c.starts_with("rename") && c.find("\"" + temp + "\"") != std::string::npos &&
        c.find("\"" + cloud + "\"") != std::string::npos && c.ends_with("= 0")) {
      renamed_at = i;
      break;
    }
  }
  ASSERT_LT(renamed_at, calls.size()) << "the temporary file was not renamed onto " << cloud;
  EXPECT_LT(forced_at, closed_at) << "the cloud's file " << temp << " (fd " << fd
                                  << ") was closed unforced";
  EXPECT_LT(forced_at, renamed_at) << "the cloud's file was renamed before it was forced";
}

}  // namespace
