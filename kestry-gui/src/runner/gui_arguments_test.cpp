/*
 * Checks the argument parser against a table of command lines and then against its own help text.
 * The first test fixes the kind, exit code and text for each row; the second reads the options out
 * of the printed help and feeds them back to the parser, so that the two cannot drift apart.
 */
#include "runner/gui_arguments.h"

#include "base/version.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Kind = GuiCommand::Kind;

TEST(GuiArguments, OnlyHelpAndVersionAreTakenAndTheyAnswerWithoutAWindow) {
  const std::string version = "kestry-gui " + std::string(KESTRY_VERSION) + "\n";
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    int exit_code;
  } cases[] = {
      {{}, Kind::OpenWindow, 0},
      {{"--help"}, Kind::Help, 0},
      {{"-h"}, Kind::Help, 0},
      {{"--version"}, Kind::Version, 0},
      {{"-V"}, Kind::Version, 0},
      {{"--version", "--help"}, Kind::Help, 0},
      {{"--version", "--bogus"}, Kind::Version, 0},
      {{"--bogus"}, Kind::Refused, 2},
      {{"--help=yes"}, Kind::Refused, 2},
      {{"/home/crew/AUTOSOLVE"}, Kind::Refused, 2},
      {{""}, Kind::Refused, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const GuiCommand command = parse_gui_arguments(c.arguments);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.exit_code, c.exit_code);
    if (c.kind == Kind::Help) {
      EXPECT_EQ(command.text, gui_help_text());
    }
    if (c.kind == Kind::Version) {
      EXPECT_EQ(command.text, version);
    }
    if (c.kind == Kind::Refused) {
      // The message quotes the first argument, so even an empty one shows up, as "".
      EXPECT_NE(command.text.find("\"" + c.arguments.front() + "\""), std::string::npos)
          << command.text;
    }
  }
}

// Every option the help lists is one the program takes, in both spellings.
TEST(GuiArguments, TheHelpListsWhatTheProgramTakes) {
  std::istringstream lines(gui_help_text());
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Option lines are recognised by two blanks and a dash; the usage lines are indented deeper or
    // start with a word.
    if (!line.starts_with("  -")) continue;
    std::istringstream words(line);
    std::string short_form, long_form;
    words >> short_form >> long_form;
    // The short form is read with its comma, as in "-h,", which has to go before it can be parsed.
    ASSERT_TRUE(short_form.ends_with(",")) << line;
    short_form.pop_back();
    for (const std::string& option : {short_form, long_form}) {
      SCOPED_TRACE(option);
      EXPECT_NE(parse_gui_arguments(std::vector<std::string>{option}).kind, Kind::Refused);
    }
    ++listed;
  }
  // Without this count the test would pass on a help text in which no option line was recognised.
  EXPECT_EQ(listed, 2);
}

}  // namespace
}  // namespace kestry
