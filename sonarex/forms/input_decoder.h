#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "forms/input.h"

namespace sonarex::forms {

// Turns the bytes a terminal sends into input events: typed characters
// (Input::Char, whatever code page 437 makes of them), control keys, CSI and
// SS3 sequences of xterm and tmux (arrows, Home/End also as ESC[1~ / ESC[4~,
// ESC[H / ESC[F, PgUp/PgDn, Insert/Delete, F1..F12, Shift+Tab), SGR mouse
// reports (ESC[<b;x;yM / m), and Alt+key both as ESC followed by the key and
// as an 8-bit meta byte (0x80 | key) where that byte does not start valid
// a character.
//
// Characters are UTF-8, or with `utf8` false, in the encoding of the C
// library's locale (LC_CTYPE), falling back to UTF-8 for bytes the locale
// does not decode (a UTF-8 terminal under LANG=C). C1 control characters
// are no text: they are dropped.
//
// A lone ESC, or an incomplete sequence, stays pending until more bytes come
// or the caller declares the escape delay over with Timeout(). The decoder
// keeps no clock: double clicks are told by the caller.
class InputDecoder {
 public:
  explicit InputDecoder(bool utf8 = true) : utf8_(utf8) {}

  // Adds bytes read from the terminal.
  void Feed(std::string_view bytes);
  // The escape delay has passed with no further byte: a pending ESC becomes
  // the Esc key, an incomplete sequence is given up.
  void Timeout();
  // True while bytes wait for more input or a Timeout().
  bool Pending() const { return !buffer_.empty(); }
  // True when Next() has an event.
  bool Ready() const { return !ready_.empty(); }
  // Takes the next decoded event; false when there is none.
  bool Next(Input* out);

 private:
  void Decode(bool timed_out);
  // Decodes one event at the start of buffer_; returns the bytes used, or 0
  // when more bytes are needed.
  std::size_t DecodeOne(bool timed_out);

  // The character that the bytes at `at` start in the locale's encoding:
  // bytes used, 0 when more are needed, -1 when they decode to none.
  int DecodeLocale(std::size_t at, bool timed_out, char32_t* cp) const;

  bool utf8_;
  std::string buffer_;
  std::deque<Input> ready_;
};

}  // namespace sonarex::forms
