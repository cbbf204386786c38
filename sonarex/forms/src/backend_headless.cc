#include <algorithm>
#include <cctype>

#include "forms/backend.h"
#include "text/cp437.h"
#include "forms/input_decoder.h"

namespace sonarex::forms {

HeadlessBackend& HeadlessBackend::Push(const Input& input) {
  script_.push_back({input, typing_ahead_});
  return *this;
}

HeadlessBackend& HeadlessBackend::TypeAhead(bool on) {
  typing_ahead_ = on;
  return *this;
}

HeadlessBackend& HeadlessBackend::PushKey(int key) { return Push(Input::KeyPress(key)); }

HeadlessBackend& HeadlessBackend::PushAlt(int key) {
  if (key >= 0 && key < 256) key = std::tolower(key);
  return Push(Input::KeyPress(key, true));
}

HeadlessBackend& HeadlessBackend::PushText(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b == 0x7F) {
      PushKey(b);
    } else {
      PushChar(text::Cp437ToUnicode(b));
    }
  }
  return *this;
}

HeadlessBackend& HeadlessBackend::PushChar(char32_t cp) { return Push(Input::Char(cp)); }

HeadlessBackend& HeadlessBackend::PushUtf8(std::string_view text) {
  InputDecoder decoder;
  decoder.Feed(text);
  decoder.Timeout();
  Input in;
  while (decoder.Next(&in)) Push(in);
  return *this;
}

HeadlessBackend& HeadlessBackend::PushClick(int row, int col) {
  Push(Input::Mouse(MouseAction::kPress, row, col));
  return Push(Input::Mouse(MouseAction::kRelease, row, col));
}

HeadlessBackend& HeadlessBackend::PushDoubleClick(int row, int col) {
  PushClick(row, col);
  Push(Input::Mouse(MouseAction::kDoubleClick, row, col));
  return Push(Input::Mouse(MouseAction::kRelease, row, col));
}

HeadlessBackend& HeadlessBackend::PushMouse(MouseAction action, int row, int col) {
  return Push(Input::Mouse(action, row, col));
}

HeadlessBackend& HeadlessBackend::PushResize(int rows, int cols) {
  return Push(Input::Resize(rows, cols));
}

int HeadlessBackend::ShownRows() const { return std::min(term_rows_, kScreenRows); }

bool HeadlessBackend::TooSmall() const { return term_rows_ < kMinRows || term_cols_ < kMinCols; }

void HeadlessBackend::Present(const Screen& screen, Cursor cursor) {
  ++presents_;
  last_ = screen;
  cursor_ = cursor;
  if (TooSmall()) {
    shown_.Fill(Cell{' ', kLightGray, kBlack});
    shown_.Write(0, 0, kSizeNotice.substr(0, term_cols_), kLightGray, kBlack);
    cursor_.visible = false;
    return;
  }
  shown_ = screen;
  // Rows the terminal lacks are not drawn.
  for (int r = term_rows_; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) shown_.at(r, c) = Cell{' ', kLightGray, kBlack};
    if (cursor_.row == r) cursor_.visible = false;
  }
}

bool HeadlessBackend::Take(Input* input) {
  const Input in = script_.front().input;
  script_.pop_front();
  ++taken_;
  if (in.type == Input::Type::kResize) {
    term_rows_ = in.row;
    term_cols_ = in.col;
  } else if (TooSmall()) {
    return false;  // nobody sees the screen this would act on
  }
  *input = in;
  return true;
}

Input HeadlessBackend::WaitInput() {
  Input in;
  for (;;) {
    if (script_.empty()) throw ScriptExhausted();
    if (Take(&in)) return in;
  }
}

bool HeadlessBackend::TryInput(Input* input) {
  while (!script_.empty() && script_.front().typed_ahead) {
    if (Take(input)) return true;
  }
  return false;
}

void HeadlessBackend::DiscardInput() {
  Input in;
  while (!script_.empty() && script_.front().typed_ahead) Take(&in);
}

}  // namespace sonarex::forms
