#include "forms/screen.h"

#include "text/cp437.h"

namespace sonarex::forms {

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows * cols) {}

void Screen::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  cells_.assign(rows * cols, Cell{});
}

void Screen::Fill(Cell cell) { cells_.assign(cells_.size(), cell); }

void Screen::Put(int row, int col, Cell cell) {
  if (Contains(row, col)) at(row, col) = cell;
}

int Screen::Write(int row, int col, std::string_view text, std::uint8_t fg, std::uint8_t bg) {
  for (char c : text) {
    Put(row, col, Cell{static_cast<std::uint8_t>(c), fg, bg});
    ++col;
  }
  return col;
}

std::string Screen::Text(int row, int col, int count) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = col; c < col + count && c < cols_; ++c) {
    if (c >= 0) out += static_cast<char>(at(row, c).ch);
  }
  return out;
}

std::string Screen::RowText(int row) const {
  std::string out = Text(row, 0, cols_);
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string Screen::Snapshot() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) out += RowText(r) + '\n';
  return out;
}

std::string Screen::SnapshotUtf8() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) out += text::Cp437ToUtf8(RowText(r)) + '\n';
  return out;
}

}  // namespace sonarex::forms
