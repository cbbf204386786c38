#include "forms/input.h"

#include <array>

#include "text/cp437.h"

namespace sonarex::forms {
namespace {

constexpr std::array<const char*, kKeyText - kKeyUp + 1> kKeyNames = {
    "Up",     "Down",   "Left",    "Right", "Home", "End", "PgUp", "PgDn",
    "Insert", "Delete", "BackTab", "F1",    "F2",   "F3",  "F4",   "F5",
    "F6",     "F7",     "F8",      "F9",    "F10",  "F11", "F12",  "Alt",
    "Text",
};

std::string KeyName(int key) {
  switch (key) {
    case kKeyBackspace:
      return "Backspace";
    case kKeyTab:
      return "Tab";
    case kKeyEnter:
      return "Enter";
    case kKeyEsc:
      return "Esc";
    case kKeySpace:
      return "Space";
    default:
      break;
  }
  if (key >= kKeyUp && key <= kKeyText) return kKeyNames[key - kKeyUp];
  if (key > 32 && key < 127) return std::string(1, static_cast<char>(key));
  return "#" + std::to_string(key);
}

}  // namespace

Input Input::Char(char32_t text) {
  Input in;
  const int code = text::UnicodeToCp437(text);
  in.key = code >= 0x20 && code != 0x7F ? code : kKeyText;
  in.text = text;
  return in;
}

std::string Describe(const Input& in) {
  switch (in.type) {
    case Input::Type::kKey:
      if (in.text != 0 && !in.alt && !in.ctrl) {
        std::string utf8;
        text::AppendUtf8(in.text, utf8);
        return "'" + utf8 + "'";
      }
      return std::string(in.ctrl ? "Ctrl+" : "") + (in.alt ? "Alt+" : "") +
             (in.shift ? "Shift+" : "") + KeyName(in.key);
    case Input::Type::kMouse: {
      static constexpr std::array<const char*, 6> kActions = {"Press", "Release", "Double",
                                                              "Drag",  "WheelUp", "WheelDown"};
      return std::string(kActions[static_cast<int>(in.action)]) + " " + std::to_string(in.row) +
             "," + std::to_string(in.col);
    }
    case Input::Type::kResize:
      return "Resize " + std::to_string(in.row) + "x" + std::to_string(in.col);
  }
  return "?";
}

}  // namespace sonarex::forms
