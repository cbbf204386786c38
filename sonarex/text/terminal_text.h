#pragma once

#include <string>
#include <string_view>

namespace sonarex::text {

// Text from a scanned file (a name, a title, a tracker's name, a library's
// message) as it may reach a terminal: every control character shown as '?',
// so that no byte of a file can move the cursor, clear the screen, set the
// clipboard or start any other terminal sequence. Controls are the C0 bytes
// (below 0x20), DEL, and the C1 controls, both as U+0080 to U+009F in UTF-8
// and as the raw bytes 0x80 to 0x9F where they are not part of a UTF-8
// character (a terminal in an 8-bit locale takes them as controls). Every
// other byte, UTF-8 or not, is kept. A terminal in a locale of an 8-bit
// character set (`eight_bit`: ISO 8859, KOI8, ...) takes every byte from
// 0x80 to 0x9F for a C1 control, those inside UTF-8 characters too: there
// each of them is shown as '?'.
std::string TerminalText(std::string_view text, bool eight_bit = false);

// The same text with its control characters left out (for file names).
std::string WithoutControls(std::string_view text);

}  // namespace sonarex::text
