#pragma once

#include <string>
#include <string_view>

namespace sonarex::cli {

// A module's title as a list shows it: the CP437 bytes in UTF-8, control
// bytes as their CP437 pictographs, without the blanks and zero bytes that
// pad the field at either end.
std::string DisplayTitle(std::string_view title);

// The name part (without extension) of the file a module is extracted to:
// its title in UTF-8 with no '/', no control bytes and no leading '.', blanks
// inside kept, at most kMaxStem bytes. `fallback` (the scanned file's name
// and the hit number) is used, without its control characters (C1 ones
// too, see TerminalText), when nothing of the title is left.
inline constexpr size_t kMaxStem = 200;
std::string FileStem(std::string_view title, std::string_view fallback);

// A file name as the command line prints it: its control characters shown
// as '?' (see TerminalText), so that a crafted name cannot drive the
// terminal; every other byte as it is.
std::string DisplayName(std::string_view name);

// The part of a song message made of lines of `line_length` characters (a
// 669's) that names its file: the first line that is not blank.
std::string_view FirstMessageLine(std::string_view message, size_t line_length);

}  // namespace sonarex::cli
