#include "texts.h"

#include <array>

namespace sonarex::texts {

std::string AboutText() {
  // The credit lines name the program's parts; their roles start in one column.
  static constexpr std::array<std::string_view, 10> kLines = {
      "Sonarex 2.15",
      "Finds music modules hidden in other files and copies them out.",
      "",
      "Made by the parts of Sonarex:",
      "  The scanner      (finds the module IDs)",
      "  The extractor    (measures and copies the modules)",
      "  The forms engine (windows, menus and boxes)",
      "  The file layer   (numbered files and their errors)",
      "",
      "Every song deserves a file of its own.",
  };
  std::string text;
  for (size_t i = 0; i < kLines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += kLines[i];
  }
  return text;
}

std::string InitialProgress() { return std::string(31, '\xB0') + " 0%"; }

}  // namespace sonarex::texts
