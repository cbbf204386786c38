#pragma once

#include <string>
#include <string_view>

namespace sonarex::cli {

// A module's title as a list shows it: the CP437 bytes in UTF-8, control
// bytes as their CP437 pictographs, without the blanks and zero bytes that
// pad the field at either end.
std::string DisplayTitle(std::string_view title);

// A file name as the command line prints it: its control characters shown
// as '?' (text::TerminalText; Output filters the whole line again for a
// terminal of an 8-bit character set), so that a crafted name cannot drive
// the terminal; every other byte as it is.
std::string DisplayName(std::string_view name);

}  // namespace sonarex::cli
