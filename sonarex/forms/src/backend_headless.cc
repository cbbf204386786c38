#include <cctype>

#include "forms/backend.h"

namespace sonarex::forms {

HeadlessBackend& HeadlessBackend::Push(const Input& input) {
  script_.push_back(input);
  return *this;
}

HeadlessBackend& HeadlessBackend::PushKey(int key) { return Push(Input::KeyPress(key)); }

HeadlessBackend& HeadlessBackend::PushAlt(int key) {
  if (key >= 0 && key < 256) key = std::tolower(key);
  return Push(Input::KeyPress(key, true));
}

HeadlessBackend& HeadlessBackend::PushText(std::string_view text) {
  for (char c : text) PushKey(static_cast<unsigned char>(c));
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

void HeadlessBackend::Present(const Screen& screen, Cursor cursor) {
  ++presents_;
  last_ = screen;
  cursor_ = cursor;
  if (term_rows_ < kScreenRows || term_cols_ < kScreenCols) {
    shown_.Fill(Cell{' ', kLightGray, kBlack});
    shown_.Write(0, 0, kSizeNotice.substr(0, term_cols_), kLightGray, kBlack);
    cursor_.visible = false;
  } else {
    shown_ = screen;
  }
}

Input HeadlessBackend::WaitInput() {
  if (script_.empty()) throw ScriptExhausted();
  Input in = script_.front();
  script_.pop_front();
  if (in.type == Input::Type::kResize) {
    term_rows_ = in.row;
    term_cols_ = in.col;
  }
  return in;
}

}  // namespace sonarex::forms
