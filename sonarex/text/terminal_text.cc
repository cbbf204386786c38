#include "text/terminal_text.h"

#include <cstdint>

namespace sonarex::text {

namespace {

// The length of the UTF-8 character at text[at], 0 when the bytes there are
// none (a stray, overlong or cut sequence); *code gets its code point.
size_t Utf8Length(std::string_view text, size_t at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    *code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    *code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    *code = *code << 6 | (b & 0x3F);
  }
  return length;
}

// Calls piece(bytes, control) for each character of `text` in turn: a
// UTF-8 character or a byte that is none.
template <typename Piece>
void EachCharacter(std::string_view text, const Piece& piece) {
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    uint32_t code = 0;
    const size_t length = b < 0x80 ? 0 : Utf8Length(text, at, &code);
    if (length > 0) {
      piece(text.substr(at, length), code >= 0x80 && code <= 0x9F);
      at += length;
    } else {
      piece(text.substr(at, 1), b < 0x20 || (b >= 0x7F && b <= 0x9F));
      ++at;
    }
  }
}

}  // namespace

std::string TerminalText(std::string_view text, bool eight_bit) {
  std::string out;
  out.reserve(text.size());
  EachCharacter(text, [&out, eight_bit](std::string_view c, bool control) {
    if (control) {
      out += '?';
    } else if (!eight_bit) {
      out += c;
    } else {
      for (const char b : c) {
        const auto u = static_cast<uint8_t>(b);
        out += u >= 0x80 && u <= 0x9F ? '?' : b;
      }
    }
  });
  return out;
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EachCharacter(text, [&out](std::string_view c, bool control) {
    if (!control) out += c;
  });
  return out;
}

}  // namespace sonarex::text
