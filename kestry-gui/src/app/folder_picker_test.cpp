/*
 * Checks the exact argument lists built for both pickers, and how pick_folder turns their answers
 * into a folder. A fake runner stands in for the real one, so no dialog opens: it answers for a
 * single program, fails for others, and notes each attempt in `started`.
 */
#include "app/folder_picker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(FolderPicker, Commands) {
  EXPECT_EQ(zenity_folder_command("Pick the raw capture folder", std::filesystem::path("/j/raw")),
            (std::vector<std::string>{"zenity",
                                      "--file-selection",
                                      "--directory",
                                      "--title=Pick the raw capture folder",
                                      "--filename=/j/raw/"}));
  EXPECT_EQ(zenity_folder_command("T", std::nullopt),
            (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=T"}));
  EXPECT_EQ(kdialog_folder_command("T", std::filesystem::path("/j")),
            (std::vector<std::string>{"kdialog", "--title", "T", "--getexistingdirectory", "/j"}));
}

TEST(FolderPicker, Answers) {
  std::vector<std::string> started;
  // The runner keeps its own copies of `program` and `output`, because these parameters are gone
  // by the time it is called. `started` is shared by reference, so attempts add up over several
  // calls until it is cleared.
  const auto answer = [&](std::string program, ProgramOutput output) {
    return
        [&started, program, output](
            const std::vector<std::string>& argv) -> std::expected<ProgramOutput, std::error_code> {
          started.push_back(argv.front());
          if (argv.front() != program)
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
          return output;
        };
  };
  EXPECT_EQ(pick_folder("T", std::nullopt, answer("zenity", {0, "/j/A B\n"})),
            std::filesystem::path("/j/A B"));
  EXPECT_EQ(started, (std::vector<std::string>{"zenity"}));
  // Cancelled: no folder, and no second picker.
  EXPECT_EQ(pick_folder("T", std::nullopt, answer("zenity", {1, ""})), std::nullopt);
  // The cancelled call noted its attempt too, so the list is emptied before the next order is
  // compared.
  started.clear();
  // No zenity: kdialog.
  EXPECT_EQ(pick_folder("T", std::nullopt, answer("kdialog", {0, "/j/\xff\n"})),
            std::filesystem::path("/j/\xff"));
  EXPECT_EQ(started, (std::vector<std::string>{"zenity", "kdialog"}));
  bool none_started = false;
  EXPECT_EQ(pick_folder("T", std::nullopt, answer("neither", {0, "/j\n"}), &none_started),
            std::nullopt);
  EXPECT_TRUE(none_started);
  // none_started is still true from the call before, so this also shows that pick_folder sets it
  // back to false when a picker ran.
  EXPECT_EQ(pick_folder("T", std::nullopt, answer("kdialog", {1, ""}), &none_started),
            std::nullopt);
  EXPECT_FALSE(none_started);
}

}  // namespace
}  // namespace kestry
