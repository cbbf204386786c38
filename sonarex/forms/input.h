#pragma once

#include <cstdint>
#include <string>

namespace sonarex::forms {

// Key codes. Values 0..255 are character codes as code page 437 bytes
// (Enter is 13, Esc 27, Tab 9, Backspace 8); the keys without a character
// code lie above 255. A typed character is told from a key by Input::text:
// "\u266A" (CP437 13) typed is a character, the terminal's Enter is the key.
enum Key : int {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeySpace = 32,
  kKeyUp = 0x100,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyInsert,
  kKeyDelete,
  kKeyBackTab,  // Shift+Tab
  kKeyF1,
  kKeyF2,
  kKeyF3,
  kKeyF4,
  kKeyF5,
  kKeyF6,
  kKeyF7,
  kKeyF8,
  kKeyF9,
  kKeyF10,
  kKeyF11,
  kKeyF12,
  kKeyAltAlone,  // Alt pressed and released on its own, where it can be told
  // A typed character with no character code of its own: one that code page
  // 437 has only in its control range (1..31, 127) or lacks; Input::text.
  kKeyText,
};

// The character code of a key, or 0 when it has none (arrows, F keys...).
inline int CharCode(int key) { return key >= 0 && key <= 255 ? key : 0; }

enum class MouseAction : std::uint8_t {
  kPress,        // left button down
  kRelease,      // left button up
  kDoubleClick,  // second press at the same cell shortly after the first
  kDrag,         // movement with the left button held
  kWheelUp,
  kWheelDown,
};

// One input event, as the backends deliver it to the engine.
struct Input {
  enum class Type : std::uint8_t { kKey, kMouse, kResize };
  Type type = Type::kKey;
  int key = 0;       // kKey: a Key value
  // kKey: a typed character's Unicode code point, 0 for a key. `key` is then
  // its CP437 code (32..126, 128..255), or kKeyText.
  char32_t text = 0;
  bool alt = false;  // kKey: Alt was held (Esc+key or 8-bit meta)
  bool shift = false;
  bool ctrl = false;
  MouseAction action = MouseAction::kPress;  // kMouse
  int row = 0;  // kMouse: 0-based screen cell; kResize: new terminal rows
  int col = 0;  // kMouse: 0-based screen cell; kResize: new terminal columns

  static Input KeyPress(int key, bool alt = false) {
    Input in;
    in.key = key;
    in.alt = alt;
    return in;
  }
  // A typed character.
  static Input Char(char32_t text);
  static Input Mouse(MouseAction action, int row, int col) {
    Input in;
    in.type = Type::kMouse;
    in.action = action;
    in.row = row;
    in.col = col;
    return in;
  }
  static Input Resize(int rows, int cols) {
    Input in;
    in.type = Type::kResize;
    in.row = rows;
    in.col = cols;
    return in;
  }
  friend bool operator==(const Input&, const Input&) = default;
};

// A readable form of an input event ("Alt+F", "Enter", "Press 3,4"), for test
// messages.
std::string Describe(const Input& input);

}  // namespace sonarex::forms
