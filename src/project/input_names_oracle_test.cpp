// A name the export reader needs that is there but is not a regular file: a FIFO, a link to a
// disk not mounted, a device. The listings pass over such entries, so the run once went on as if
// the file were missing (a cloud gone, a raw file dropped from the files read) or spoke of a file
// it could not find where one was there. The load refuses each at once, naming it, and never
// waits on a FIFO for a writer.

#include "base/fifo_test_support.h"
#include "project/generated_export.h"
#include "project/load_project.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestry::input_names_test {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("input_names_oracle");
  return root;
}

// The generated export and raw capture, made once; each case works on a copy.
const fs::path& made() {
  static const fs::path dir = [] {
    const fs::path d = scratch() / "made";
    EXPECT_TRUE(testing::generate_export(
        d / "export",
        "--frames 5 --photo-size 32 --cloud-points 300 --raw " + (d / "raw").string()));
    return d;
  }();
  return dir;
}

fs::path file_in(const fs::path& folder, const std::string& ending) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(ending)) return entry.path();
  }
  ADD_FAILURE() << "no file ending in " << ending << " in " << folder;
  return folder / ("missing" + ending);
}

TEST(InputNames, ANameThatIsThereButIsNoRegularFileIsRefusedByName) {
  enum class Kind { Fifo, DanglingLink, Device };
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& exp, const fs::path& raw)> target;
    Kind kind;
    std::string says;  // what the refusal says of it, after its path
  };
  const std::string fifo = "is a FIFO, not a regular file";
  const Case cases[] = {
      {"a .PosC",
       [](const fs::path& e, const fs::path&) { return file_in(e / "Camera1", "_Camera1.PosC"); },
       Kind::Fifo,
       "Camera1's .PosC " + fifo},
      {"the .PosL",
       [](const fs::path& e, const fs::path&) { return file_in(e / "Scanner1", "_Scanner1.PosL"); },
       Kind::Fifo,
       "the body trajectory " + fifo},
      {"Metashape.txt",
       [](const fs::path& e, const fs::path&) { return e / "Camera2" / "Metashape.txt"; },
       Kind::Fifo,
       "Camera2's Metashape.txt " + fifo},
      {"the cloud, a FIFO",
       [](const fs::path& e, const fs::path&) { return file_in(e / "Scanner1", ".las"); },
       Kind::Fifo,
       "the Scanner1 point cloud " + fifo},
      {"the cloud, a link to a disk not mounted",
       [](const fs::path& e, const fs::path&) { return file_in(e / "Scanner1", ".las"); },
       Kind::DanglingLink,
       "the Scanner1 point cloud is a link to "},
      {"the cloud, a device",
       [](const fs::path& e, const fs::path&) { return file_in(e / "Scanner1", ".las"); },
       Kind::Device,
       "the Scanner1 point cloud is a character device, not a regular file"},
      {"the raw rtk.gga beside its info.json",
       [](const fs::path&, const fs::path& r) { return r / "GPS" / "Rtk" / "rtk.gga"; },
       Kind::Fifo,
       "the raw capture's GNSS log " + fifo},
      {"the raw info.json beside its rtk.gga",
       [](const fs::path&, const fs::path& r) { return r / "INFO" / "info.json"; },
       Kind::Fifo,
       "the raw capture's info file " + fifo},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch() / ("case-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::copy(made(), dir, fs::copy_options::recursive);
    const fs::path exp = dir / "export";
    const fs::path raw = dir / "raw";
    const fs::path target = c.target(exp, raw);
    ASSERT_TRUE(fs::is_regular_file(target)) << target;
    fs::remove(target);
    std::optional<testing::FifoGuard> guard;
    switch (c.kind) {
      case Kind::Fifo:
        guard.emplace(target);
        break;
      case Kind::DanglingLink:
        fs::create_symlink(dir / "unmounted-disk" / "cloud.las", target);
        break;
      case Kind::Device:
        fs::create_symlink("/dev/null", target);
        break;
    }
    auto loading = std::async(std::launch::async, [&] { return load_project(exp, raw); });
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto loaded = loading.get();
    if (guard) {
      EXPECT_FALSE(guard->reader_waited());
    }
    ASSERT_FALSE(loaded) << "the export loaded with " << target;
    const std::string said = format_tool_error(loaded.error());
    EXPECT_TRUE(said.starts_with("refused: " + target.string() + ": " + c.says)) << said;
  }
}

}  // namespace
}  // namespace kestry::input_names_test
