/*
 * Paints blocks, boxes and text into the screen's cells, with DrawCaption building on DrawText.
 * Later writes replace earlier ones, so callers paint backgrounds first and text last.
 */
#include "src/engine.h"

namespace sonarex::forms {

void FillRect(Screen& screen, const Rect& r, Cell cell) {
  // A height or width of zero or less draws nothing.
  for (int row = r.top; row < r.top + r.height; ++row) {
    for (int col = r.left; col < r.left + r.width; ++col) screen.Put(row, col, cell);
  }
}

void DrawBox(Screen& screen, const Rect& r, bool double_line, std::uint8_t fg, std::uint8_t bg) {
  // Below two by two there is no room for four separate corners.
  if (r.height < 2 || r.width < 2) return;
  // Corners and lines of code page 437: single ┌┐└┘─│, double ╔╗╚╝═║.
  const std::uint8_t tl = double_line ? 0xC9 : 0xDA, tr = double_line ? 0xBB : 0xBF;
  const std::uint8_t bl = double_line ? 0xC8 : 0xC0, br = double_line ? 0xBC : 0xD9;
  const std::uint8_t h = double_line ? 0xCD : 0xC4, v = double_line ? 0xBA : 0xB3;
  const int bottom = r.top + r.height - 1, right = r.left + r.width - 1;
  // The edges stop short of the corners, and the cells inside are left as they were.
  for (int col = r.left + 1; col < right; ++col) {
    screen.Put(r.top, col, {h, fg, bg});
    screen.Put(bottom, col, {h, fg, bg});
  }
  for (int row = r.top + 1; row < bottom; ++row) {
    screen.Put(row, r.left, {v, fg, bg});
    screen.Put(row, right, {v, fg, bg});
  }
  screen.Put(r.top, r.left, {tl, fg, bg});
  screen.Put(r.top, right, {tr, fg, bg});
  screen.Put(bottom, r.left, {bl, fg, bg});
  screen.Put(bottom, right, {br, fg, bg});
}

void DrawCaption(Screen& screen, int row, int col, int width, const ParsedCaption& caption,
                 std::uint8_t fg, std::uint8_t bg) {
  DrawText(screen, row, col, width, caption.text, fg, bg);
  if (caption.key_pos >= 0 && caption.key_pos < width) {
    // at() reaches the cell directly, so the position is checked here first. A key letter cut off
    // by the width was already ruled out above.
    if (screen.Contains(row, col + caption.key_pos)) {
      screen.at(row, col + caption.key_pos).fg = HotColor(fg);
    }
  }
}

void DrawText(Screen& screen, int row, int col, int width, std::string_view text, std::uint8_t fg,
              std::uint8_t bg) {
  for (int i = 0; i < width; ++i) {
    // The cast keeps bytes above 127 as character codes from 128 to 255.
    std::uint8_t ch = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i]) : ' ';
    screen.Put(row, col + i, {ch, fg, bg});
  }
}

}  // namespace sonarex::forms
