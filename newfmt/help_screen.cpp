#include "help_screen.h"

#include <array>
#include <optional>

#include "console.h"

namespace {

// A line without text is a line end alone; an empty text is printed, then a line end.
constexpr std::array<std::optional<std::string_view>, 11> HelpText{
    "The original file will will be renamed to OLDFILE.DAT",
    "A new file will be created with the original filename.",
    "You must include in the command line, the name of the",
    "data file that you want to convert.",
    "Like this:",
    std::nullopt,
    "C> NEWFMT MARMOT.DAT",
    "",
    "This program must be located in the directory or on",
    "          the disk with your data file.",
    "                (Press any Key)",
};

}  // namespace

bool isHelpRequest(std::string_view commandTail) {
  return commandTail.empty() || commandTail == "/?" || commandTail == "?";
}

void showHelpScreen() {
  for (const std::optional<std::string_view>& line : HelpText) {
    if (line) printText(*line);
    printLineEnd();
  }
  // The key is taken out of the queue and dropped, so it never reaches the prompt.
  while (!keyWaiting()) awaitKeyboard();
  clearScreen();
}
