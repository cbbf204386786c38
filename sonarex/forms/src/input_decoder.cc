#include "forms/input_decoder.h"

#include <cwchar>
#include <string>
#include <vector>

#include "text/cp437.h"

namespace sonarex::forms {
namespace {

constexpr char kEsc = '\x1B';

// Keys of "ESC [ n ~" by n.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPageUp;
    case 6:
      return kKeyPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kKeyF1 + n - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kKeyF6 + n - 17;
    case 23:
    case 24:
      return kKeyF11 + n - 23;
    default:
      return 0;
  }
}

// Keys of "ESC [ X" and "ESC O X" by the final byte X.
int FinalKey(char c) {
  switch (c) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
      return kKeyF1;
    case 'Q':
      return kKeyF2;
    case 'R':
      return kKeyF3;
    case 'S':
      return kKeyF4;
    case 'Z':
      return kKeyBackTab;
    case 'M':
      return kKeyEnter;  // keypad Enter in application mode
    default:
      return 0;
  }
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
void ApplyModifiers(int m, Input* in) {
  if (m < 2) return;
  --m;
  in->shift = (m & 1) != 0;
  in->alt = (m & 2) != 0;
  in->ctrl = (m & 4) != 0;
}

// Length of the UTF-8 sequence a lead byte starts, 0 if it starts none.
int Utf8Length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// C1 control characters (U+0080..U+009F) are no text.
bool IsText(char32_t cp) { return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0); }

}  // namespace

int InputDecoder::DecodeLocale(std::size_t at, bool timed_out, char32_t* cp) const {
  std::mbstate_t state{};
  wchar_t wc = 0;
  const std::size_t n = std::mbrtowc(&wc, buffer_.data() + at, buffer_.size() - at, &state);
  if (n == static_cast<std::size_t>(-2)) return timed_out ? -1 : 0;
  if (n == 0 || n == static_cast<std::size_t>(-1)) return -1;
  *cp = static_cast<char32_t>(wc);
  return static_cast<int>(n);
}

void InputDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  Decode(false);
}

void InputDecoder::Timeout() { Decode(true); }

bool InputDecoder::Next(Input* out) {
  if (ready_.empty()) return false;
  *out = ready_.front();
  ready_.pop_front();
  return true;
}

void InputDecoder::Decode(bool timed_out) {
  while (!buffer_.empty()) {
    std::size_t used = DecodeOne(timed_out);
    if (used == 0) break;
    buffer_.erase(0, used);
  }
}

std::size_t InputDecoder::DecodeOne(bool timed_out) {
  const std::string& b = buffer_;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  auto key = [&](int k, bool alt = false) { ready_.push_back(Input::KeyPress(k, alt)); };

  // A character typed as UTF-8 (or in the locale's encoding), or an 8-bit
  // meta byte. Returns the bytes used, 0 when more are needed.
  auto high = [&](std::size_t at, bool alt) -> std::size_t {
    auto typed = [&](char32_t cp, std::size_t used) {
      if (!IsText(cp)) return used;
      if (alt) {
        // Alt with a character is a key: its CP437 code, if it has one.
        const int c = text::UnicodeToCp437(cp);
        if (c > 0x20) key(c, true);
      } else {
        ready_.push_back(Input::Char(cp));
      }
      return used;
    };
    if (!utf8_) {
      char32_t cp = 0;
      const int n = DecodeLocale(at, timed_out, &cp);
      if (n == 0) return 0;
      if (n > 0 && IsText(cp)) return typed(cp, static_cast<std::size_t>(n));
    }
    const int len = Utf8Length(byte(at));
    if (len > 0) {
      char32_t cp = byte(at) & (0xFF >> (len + 1));
      for (int i = 1; i < len; ++i) {
        if (at + i >= b.size()) {
          if (!timed_out) return 0;
          break;  // given up: the lead byte is a meta key
        }
        if ((byte(at + i) & 0xC0) != 0x80) break;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
        if (i == len - 1) return typed(cp, static_cast<std::size_t>(len));
      }
    }
    // Not a character: Alt sent as the high bit.
    key(byte(at) & 0x7F, true);
    return 1;
  };

  const unsigned char c0 = byte(0);
  if (c0 != static_cast<unsigned char>(kEsc)) {
    if (c0 >= 0x80) return high(0, false);
    switch (c0) {
      case 0x7F:
      case 0x08:
        key(kKeyBackspace);
        break;
      case '\t':
        key(kKeyTab);
        break;
      case '\r':
      case '\n':
        key(kKeyEnter);
        break;
      case 0:
        break;  // Ctrl+Space
      default:
        if (c0 < 0x20) {
          Input in = Input::KeyPress('a' + c0 - 1);
          in.ctrl = true;
          ready_.push_back(in);
        } else {
          ready_.push_back(Input::Char(c0));
        }
    }
    return 1;
  }

  // ESC and what follows it.
  if (b.size() == 1) {
    if (!timed_out) return 0;
    key(kKeyEsc);
    return 1;
  }
  const char c1 = b[1];
  if (c1 == '[') {
    // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
    std::size_t i = 2;
    if (i < b.size() && b[i] == 'M') {  // X10 mouse: three raw bytes follow
      if (b.size() < 6) {
        if (!timed_out) return 0;
        return b.size();
      }
      const int button = byte(3) - 32, col = byte(4) - 33, row = byte(5) - 33;
      const int low = button & 3;
      MouseAction action = low == 3 ? MouseAction::kRelease : MouseAction::kPress;
      if (button & 64) action = low == 0 ? MouseAction::kWheelUp : MouseAction::kWheelDown;
      if ((button & 32) && !(button & 64)) action = MouseAction::kDrag;
      if (low == 0 || low == 3 || (button & 64)) ready_.push_back(Input::Mouse(action, row, col));
      return 6;
    }
    while (i < b.size() && byte(i) >= 0x20 && byte(i) <= 0x3F) ++i;
    if (i >= b.size()) {
      if (!timed_out) return 0;
      if (b.size() == 2) {
        key('[', true);
        return 2;
      }
      return b.size();  // a broken sequence is dropped
    }
    const char final = b[i];
    const std::string params = b.substr(2, i - 2);
    const std::size_t used = i + 1;
    if (byte(i) < 0x40 || byte(i) > 0x7E) return used;  // not a sequence: dropped
    std::vector<int> nums;
    bool sgr = false;
    {
      std::size_t p = 0;
      if (!params.empty() && (params[0] == '<' || params[0] == '?' || params[0] == '>')) {
        sgr = params[0] == '<';
        p = 1;
      }
      int n = -1;
      for (; p <= params.size(); ++p) {
        if (p == params.size() || params[p] == ';') {
          nums.push_back(n < 0 ? 0 : n);
          n = -1;
        } else if (params[p] >= '0' && params[p] <= '9') {
          n = (n < 0 ? 0 : n) * 10 + (params[p] - '0');
          if (n > 100000) n = 100000;
        }
      }
    }
    if (sgr && (final == 'M' || final == 'm') && nums.size() >= 3) {
      const int button = nums[0];
      const int col = nums[1] - 1, row = nums[2] - 1;
      MouseAction action;
      if (button & 64) {
        if ((button & 3) > 1) return used;  // horizontal wheel
        action = (button & 1) ? MouseAction::kWheelDown : MouseAction::kWheelUp;
      } else if ((button & 3) != 0) {
        return used;  // middle and right buttons do nothing
      } else if (button & 32) {
        action = MouseAction::kDrag;
      } else {
        action = final == 'M' ? MouseAction::kPress : MouseAction::kRelease;
      }
      ready_.push_back(Input::Mouse(action, row, col));
      return used;
    }
    int k = 0;
    if (final == '~') {
      k = TildeKey(nums.empty() ? 0 : nums[0]);
    } else {
      k = final == 'M' ? 0 : FinalKey(final);  // Enter is "ESC O M" only
    }
    if (k == 0) return used;  // focus reports, bracketed paste marks, ...
    Input in = Input::KeyPress(k);
    if (nums.size() >= 2) ApplyModifiers(nums[1], &in);
    ready_.push_back(in);
    return used;
  }
  if (c1 == 'O') {
    if (b.size() == 2) {
      if (!timed_out) return 0;
      key('o', true);
      return 2;
    }
    const int k = FinalKey(b[2]);
    if (k != 0 && b[2] != 'Z') key(k);
    return 3;
  }
  if (c1 == kEsc) {
    key(kKeyEsc);  // the first of two: the second may start a sequence
    return 1;
  }
  // Alt sent as ESC before the key.
  const unsigned char k1 = static_cast<unsigned char>(c1);
  if (k1 >= 0x80) {
    const std::size_t n = high(1, true);
    return n == 0 ? 0 : n + 1;
  }
  if (k1 == 0x7F || k1 == 0x08) {
    key(kKeyBackspace, true);
  } else if (k1 == '\r') {
    key(kKeyEnter, true);
  } else if (k1 == '\t') {
    key(kKeyTab, true);
  } else if (k1 >= 0x20) {
    key(k1, true);
  }
  return 2;
}

}  // namespace sonarex::forms
