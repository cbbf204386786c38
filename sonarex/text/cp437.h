#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::text {

// The Unicode code point that shows code page 437 byte `b`. Bytes 0x00 and
// 0x20 are blanks; 0x01..0x1F and 0x7F show their CP437 pictographs.
char32_t Cp437ToUnicode(std::uint8_t b);

// The CP437 byte whose glyph is `cp`, or -1 when code page 437 has none.
// ASCII maps to itself.
int UnicodeToCp437(char32_t cp);

// Appends the UTF-8 encoding of `cp` to `out`.
void AppendUtf8(char32_t cp, std::string& out);

// The UTF-8 text that shows the CP437 bytes of `text`.
std::string Cp437ToUtf8(std::string_view text);

// The cell that stands for a character the screen cannot show, and for each
// byte of a name that does not decode.
inline constexpr std::uint8_t kStandIn = '?';

// File names are bytes in the locale's encoding (LC_CTYPE), shown in CP437
// cells. FileNameToText decodes a name for display: each character as its
// CP437 glyph (kStandIn where CP437 has none), each byte that does not decode
// as kStandIn. TextToFileName encodes CP437 text for the file system ('_' for
// a character the locale cannot encode).
std::string FileNameToText(std::string_view name);
std::string TextToFileName(std::string_view text);

// One character of a name or of typed text: its bytes and the cell that
// shows it.
struct TextChar {
  std::string bytes;
  std::uint8_t cell = kStandIn;
};
// A name split into its characters as FileNameToText shows them (a byte
// that does not decode is a character of its own).
std::vector<TextChar> SplitName(std::string_view name);
// A character typed at the terminal: its bytes in the locale's encoding, or
// in UTF-8 where the locale has no such character (a UTF-8 terminal under
// LANG=C sends it so); shown as its CP437 glyph where the locale has the
// character and CP437 a glyph for it, else as kStandIn.
TextChar TypedChar(char32_t cp);

}  // namespace sonarex::text
