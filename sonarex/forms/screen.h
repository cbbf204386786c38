#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::forms {

// The 16-colour text palette.
enum Color : std::uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGray = 7,
  kDarkGray = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// The screen the engine owns, in character cells.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// One character cell: a code page 437 byte and its colours.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = kLightGray;
  std::uint8_t bg = kBlack;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A grid of cells. Writes outside the grid are clipped.
class Screen {
 public:
  Screen(int rows = kScreenRows, int cols = kScreenCols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  void Resize(int rows, int cols);
  void Fill(Cell cell);

  const Cell& at(int row, int col) const { return cells_[row * cols_ + col]; }
  Cell& at(int row, int col) { return cells_[row * cols_ + col]; }
  bool Contains(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < cols_;
  }
  void Put(int row, int col, Cell cell);
  // Writes the bytes of `text` from (row, col) on in the given colours;
  // returns the column after the last cell written.
  int Write(int row, int col, std::string_view text, std::uint8_t fg, std::uint8_t bg);

  // The bytes of `count` cells from (row, col) on (clipped at the right edge).
  std::string Text(int row, int col, int count) const;
  // One row's bytes with trailing blanks removed.
  std::string RowText(int row) const;
  // Every row's text (trailing blanks removed), each followed by '\n'; bytes
  // 0x00 show as blanks. Meant for comparing whole screens in tests.
  std::string Snapshot() const;
  // As Snapshot, with every byte turned into UTF-8 through the CP437 table.
  std::string SnapshotUtf8() const;

  friend bool operator==(const Screen&, const Screen&) = default;

 private:
  int rows_;
  int cols_;
  std::vector<Cell> cells_;
};

}  // namespace sonarex::forms
