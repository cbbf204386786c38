#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "forms/input.h"

namespace sonarex::forms {

// Turns the bytes a terminal sends into input events: UTF-8 text (mapped to
// code page 437; characters CP437 lacks are dropped), control keys, CSI and
// SS3 sequences of xterm and tmux (arrows, Home/End also as ESC[1~ / ESC[4~,
// ESC[H / ESC[F, PgUp/PgDn, Insert/Delete, F1..F12, Shift+Tab), SGR mouse
// reports (ESC[<b;x;yM / m), and Alt+key both as ESC followed by the key and
// as an 8-bit meta byte (0x80 | key) where that byte does not start valid
// UTF-8.
//
// A lone ESC, or an incomplete sequence, stays pending until more bytes come
// or the caller declares the escape delay over with Timeout(). The decoder
// keeps no clock: double clicks are told by the caller.
class InputDecoder {
 public:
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

  std::string buffer_;
  std::deque<Input> ready_;
};

}  // namespace sonarex::forms
