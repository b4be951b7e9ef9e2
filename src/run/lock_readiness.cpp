/*
 * Turns a photometric lock that cannot run into a refusal that names the cause and tells the
 * operator how to get past it. The cause is worked out from two sources: the error handed in, and
 * a fresh look at the cloud's header, which tells coloured, colourless, compressed and unreadable
 * clouds apart. When the chosen cloud has no colour, the other clouds in Scanner1 are looked at
 * too, so the advice can point to one that would serve. The code only reads files and builds text;
 * the promise that nothing was written holds only if it is called before the run's first write.
 */
#include "run/lock_readiness.h"

#include "base/las.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "project/export_files.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// Why a refusal here rather than a failed package later, said once for every case.
constexpr std::string_view WHY =
    "the photometric attitude lock (G7) projects the colours of the Scanner1 cloud into the "
    "photos to prove the cameras' attitude against the world, and without it no package of this "
    "export can pass, so nothing was written";

// How much of a cloud is read to tell what the lock would find in it: its header.
constexpr std::size_t CLOUD_HEADER_BYTES = 8192;

// What the lock would find in one cloud, read as far as its header.
enum class CloudState { Coloured, Colourless, Compressed, Unreadable };

// Opening fails for a compressed cloud, so that state is recognised from the start of the error
// text; any other failure to open counts as Unreadable.
CloudState cloud_state(const std::filesystem::path& cloud) {
  auto reader = LasReader::open(cloud, CLOUD_HEADER_BYTES);
  if (!reader) {
    return reader.error().starts_with(LAS_COMPRESSED_RECORDS) ? CloudState::Compressed
                                                              : CloudState::Unreadable;
  }
  return reader->header().layout.colour ? CloudState::Coloured : CloudState::Colourless;
}

// "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The text starts with ". " because it is appended straight after WHY, and it has no closing full
// stop, so the caller decides how the message goes on.
struct OtherClouds {
  std::string text;       // empty when Scanner1 holds no other cloud
  bool would_do = false;  // one of them carries colour: the text says how to use it
};

// The run takes the largest cloud of Scanner1 and says nothing of the others; when the one it
// took cannot serve the lock, another there may: the sentence that names them.
OtherClouds other_clouds(const Project& project) {
  const std::filesystem::path scanner = project.export_dir / "Scanner1";
  std::vector<std::filesystem::path> others;
  for (const char* extension : {"las", "laz"}) {
    for (auto& path : list_files_with_extension(scanner, extension)) {
      // Only file names are compared, so the cloud the run took is left out even if its folder is
      // spelled differently in the two paths.
      if (path.filename() != project.cloud.filename()) others.push_back(std::move(path));
    }
  }
  if (others.empty()) return {};
  // The listing goes extension by extension; sorting mixes .las and .laz names into one order, so
  // the message does not depend on how the folder was listed.
  std::sort(others.begin(), others.end());
  std::vector<std::string> coloured;
  std::vector<std::string> rest;
  for (const auto& path : others) {
    const std::string name = quote_shell_word(display_path(path.filename()));
    (cloud_state(path) == CloudState::Coloured ? coloured : rest).push_back(name);
  }
  const std::string taken = display_path(project.cloud.filename());
  if (!coloured.empty()) {
    std::string text = fmt::format(
        ". {} also holds {} {}, whose points carry colour and would do: Kestry takes the largest "
        "cloud there, {}, so move {} out of {} (or export the coloured cloud from CoPre again in "
        "its place), then run again",
        display_path(scanner),
        coloured.size() == 1 ? "another cloud," : "other clouds,",
        join_names(coloured),
        taken,
        quote_shell_word(taken),
        display_path(scanner));
    return {std::move(text), true};
  }
  // Colourless, compressed and unreadable clouds all end up here, hence "no colour that the lock
  // can read". There is at least one name, since an empty list returned earlier.
  std::string text =
      fmt::format(". {} also holds {}, and {} carries no colour that the lock can read either",
                  display_path(scanner),
                  join_names(rest),
                  rest.size() == 1 ? "it" : "none of them");
  return {std::move(text), false};
}

}  // namespace

// False also covers a cloud that failed to open for another reason, so it does not mean the cloud
// is readable.
bool cloud_is_compressed(const std::filesystem::path& cloud) {
  auto reader = LasReader::open(cloud, CLOUD_HEADER_BYTES);
  return !reader && reader.error().starts_with(LAS_COMPRESSED_RECORDS);
}

// For scan.laz the commands write scan.las in the same folder. The sentence stops without a full
// stop so that a caller can add ", then run again".
std::string decompress_cloud_advice(const std::filesystem::path& cloud) {
  std::filesystem::path las = cloud;
  las.replace_extension(".las");
  const std::string from = quote_shell_word(display_path(cloud));
  const std::string to = quote_shell_word(display_path(las));
  return fmt::format(
      "Decompress it to a .las file beside it, for example with `pdal translate {} {}` or "
      "`laszip -i {} -o {}`, move {} out of {}",
      from,
      to,
      from,
      to,
      display_path(cloud.filename()),
      display_path(cloud.parent_path()));
}

// The order of the cases matters: a missing cloud has no header to read, and compression is tested
// before the parse error so that its own advice wins over the general one.
ToolError lock_cannot_run(const Project& project, const ToolError& error) {
  const std::filesystem::path scanner = project.export_dir / "Scanner1";
  if (project.cloud.empty()) {
    return ToolError{ToolError::Refused{fmt::format(
        "{} holds no point cloud (no .las or .laz file): {}. Export the capture's colourised "
        "point cloud from CoPre into {}, then run again",
        display_path(scanner),
        WHY,
        display_path(scanner))}};
  }
  const std::string cloud = display_path(project.cloud);
  const CloudState state = cloud_state(project.cloud);
  if (state == CloudState::Compressed) {
    return ToolError{
        ToolError::Refused{fmt::format("{}: {}, and Kestry reads uncompressed LAS only: {}. {}, "
                                       "then run again",
                                       cloud,
                                       COMPRESSED_CLOUD_TEXT,
                                       WHY,
                                       decompress_cloud_advice(project.cloud))}};
  }
  // This looks at the caller's error rather than the state, because a header that reads well says
  // nothing about the points after it.
  if (const auto* unread = std::get_if<ToolError::Parse>(&error.value)) {
    return ToolError{ToolError::Refused{fmt::format(
        "{}: the Scanner1 point cloud cannot be read ({}): {}. Export the point cloud from CoPre "
        "into {} again, then run again",
        cloud,
        unread->message,
        WHY,
        display_path(scanner))}};
  }
  if (state == CloudState::Colourless) {
    const OtherClouds others = other_clouds(project);
    // This text already ends with "then run again", so the advice to export the cloud once more is
    // left off.
    if (others.would_do) {
      return ToolError{ToolError::Refused{fmt::format(
          "{}: the Scanner1 point cloud carries no colour (its points have no RGB): {}{}",
          cloud,
          WHY,
          others.text)}};
    }
    return ToolError{ToolError::Refused{fmt::format(
        "{}: the Scanner1 point cloud carries no colour (its points have no RGB): {}{}. Export "
        "the point cloud from CoPre with its colour into {}, then run again",
        cloud,
        WHY,
        others.text,
        display_path(scanner))}};
  }
  // Whatever no case above explains, such as a coloured cloud with an error other than Parse, is
  // refused with the full error quoted.
  return ToolError{ToolError::Refused{fmt::format(
      "G7 (photometric attitude lock) cannot run on {} ({}): {}. Export the capture from CoPre "
      "again, with its photos and its colourised point cloud, then run again",
      display_path(project.export_dir),
      format_tool_error(error),
      WHY)}};
}

}  // namespace kestry
