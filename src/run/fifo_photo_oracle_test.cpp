// A FIFO where a photo should be, met by every reader of photos a run or a re-check has: the
// check of the photos' heads, of their endings and of what tagging in place would change, the
// masks' measurement, the tagging itself and the re-check of a package. Each refuses it at once,
// naming the photo; none waits for a writer. Opening a FIFO for reading waits until one comes,
// so a reader that forgets the check would hang the run: the guard lets such a reader go after
// a few seconds, and the case fails instead.

#include "base/fifo_test_support.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "georef/identify.h"
#include "mask/masks.h"
#include "mask/saturated_ground.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "run/export_photo_heads.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "tag/images_stage.h"
#include "tag/inplace_export.h"
#include "tag/photo_tags.h"
#include "tag/tag_job.h"
#include "verify/recheck.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry::fifo_photo_test {
namespace {

namespace fs = std::filesystem;

fs::path root() {
  static const fs::path r = testing::process_scratch_folder("fifo_photo");
  return r;
}

// A fresh export under `name`.
fs::path make_export(const std::string& name) {
  const fs::path exp = root() / name / "export";
  EXPECT_TRUE(testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  return exp;
}

Project load(const fs::path& exp) {
  auto project = load_project(exp, std::nullopt);
  EXPECT_TRUE(project) << format_tool_error(project.error());
  return project ? std::move(*project) : Project{};
}

// The export's second photo, where the FIFO goes.
fs::path photo_of(const Project& project) {
  return frame_image_path(project.export_dir, project.frames.at(1));
}

// A package of the export written in `mode` into `out`.
void prep(const fs::path& exp, const fs::path& out, ImagesMode mode) {
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = out;
  options.images = mode;
  options.targets = {Target::Gis};
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << format_tool_error(run.error());
}

std::string error_text(const Result<void>& result) {
  return result ? std::string("no error") : format_tool_error(result.error());
}

TEST(FifoPhoto, EveryReaderOfPhotosRefusesAFifoAtOnceNamingIt) {
  struct Case {
    std::string what;
    // Makes what the reader reads, returns the path that is to become a FIFO and the reader,
    // which gives the text that must name it.
    std::function<std::pair<fs::path, std::function<std::string()>>(const std::string& name)>
        set_up;
  };
  // The readers of an export's photos, each given the loaded project.
  const auto on_export = [](std::function<std::string(const Project&)> reader) {
    return [reader](const std::string& name) {
      auto project = std::make_shared<Project>(load(make_export(name)));
      return std::pair{photo_of(*project), std::function<std::string()>([project, reader] {
                         return reader(*project);
                       })};
    };
  };
  const Case cases[] = {
      {"head", on_export([](const Project& p) { return error_text(check_export_photo_heads(p)); })},
      {"ending", on_export([](const Project& p) { return error_text(check_photos_whole(p)); })},
      {"in-place checks",
       on_export([](const Project& p) { return error_text(check_photos_for_in_place(p)); })},
      {"masks", on_export([](const Project& p) {
         auto masks =
             Masks::build_with_surface(p, MasksMode::PerFrame, std::nullopt, 15.0, nullptr);
         if (!masks) return format_tool_error(masks.error());
         const SaturatedGroundSummary summary = measure_saturated_ground(*masks, p);
         std::string text = fmt::format("{} unreadable\n", summary.frames_failed);
         for (const std::string& warning : masks->warnings) text += warning + "\n";
         return text;
       })},
      {"tagging", on_export([](const Project& p) {
         auto identified = identify_georeference(p, CrsChoice{});
         if (!identified) return format_tool_error(identified.error());
         TagRun run;
         run.project = &p;
         run.georeference = &identified->georeference;
         run.tool_version = "0.1.3";
         run.input_digest = std::string(64, '0');
         std::string text;
         for (const ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace}) {
           const fs::path images =
               p.export_dir.parent_path() / fmt::format("images-{}", images_mode_name(mode));
           fs::create_directories(images);
           auto outcome = tag_image_job(run, mode, images, p.frames.at(1));
           text += outcome ? std::string("delivered\n") : format_tool_error(outcome.error()) + "\n";
         }
         return text;
       })},
      {"the re-check of a package's photo",
       [](const std::string& name) {
         const fs::path exp = make_export(name);
         const fs::path out = exp.parent_path() / "package";
         prep(exp, out, ImagesMode::Copy);
         std::vector<fs::path> photos;
         for (const auto& entry : fs::directory_iterator(out / "images")) {
           if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
         }
         std::sort(photos.begin(), photos.end());
         const fs::path photo = photos.size() > 1 ? photos[1] : fs::path();
         return std::pair{photo, std::function<std::string()>([out] {
                            auto report = verify_existing_package(out);
                            if (!report) return format_tool_error(report.error());
                            std::string text;
                            for (const std::string& f : report->failures) text += f + "\n";
                            return text;
                          })};
       }},
      {"the re-check of an in-place package's export photo",
       [](const std::string& name) {
         const fs::path exp = make_export(name);
         const fs::path out = exp.parent_path() / "package";
         prep(exp, out, ImagesMode::InPlace);
         return std::pair{photo_of(load(exp)), std::function<std::string()>([out] {
                            auto report = verify_existing_package(out);
                            if (!report) return format_tool_error(report.error());
                            std::string text;
                            for (const std::string& f : report->failures) text += f + "\n";
                            return text;
                          })};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [photo, reader] = c.set_up(fmt::format("case-{}", n++));
    ASSERT_FALSE(photo.empty());
    fs::remove(photo);
    const testing::FifoGuard fifo(photo);
    // A reader that waited is let go by the guard after its grace time; this bound is for one
    // that would wait even then.
    auto text = std::async(std::launch::async, reader);
    ASSERT_EQ(text.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const std::string said = text.get();
    EXPECT_FALSE(fifo.reader_waited()) << said;
    EXPECT_NE(said.find(photo.filename().string()), std::string::npos) << said;
    EXPECT_NE(said.find("is a FIFO, not a regular file"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace kestry::fifo_photo_test
