#pragma once

#include <string>
#include <string_view>

#include "formats/format.h"

// The name a module found in a file is saved under, made of its title, by
// the command line's --extract and by the interactive scan alike.
namespace sonarex {

// A title field without the blanks and zero bytes that pad it at either end.
std::string_view TrimPads(std::string_view title);

// The name part (without extension) of the file a module is extracted to:
// its title in UTF-8 with no '/', no control bytes and no leading '.', blanks
// inside kept, at most kMaxStem bytes. `fallback` (the scanned file's name
// and the hit number) is used, without its control characters (C1 ones
// too: text::WithoutControls), when nothing of the title is left.
inline constexpr size_t kMaxStem = 200;
std::string FileStem(std::string_view title, std::string_view fallback);

// The part of a song message made of lines of `line_length` characters (a
// 669's) that names its file: the first line that is not blank.
std::string_view FirstMessageLine(std::string_view message, size_t line_length);

// The name part of the file for find `number` of `format` whose header holds
// `title` (Check::title), in the scanned file named `base`: FileStem of the
// title, or of its first line for a format whose title is a message.
std::string ModuleStem(const formats::Format& format, std::string_view title,
                       std::string_view base, int64_t number);

}  // namespace sonarex
