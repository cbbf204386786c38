#include "extract/naming.h"

#include <cstdint>

#include "text/cp437.h"
#include "text/terminal_text.h"

namespace sonarex {

namespace {

bool IsControl(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b < 0x20 || b == 0x7F;
}

bool IsPad(char c) { return c == ' ' || c == '\0'; }

// Leading dots and blanks off, trailing blanks off.
std::string TrimName(std::string name) {
  size_t from = 0;
  while (from < name.size() && (name[from] == '.' || name[from] == ' ')) ++from;
  size_t to = name.size();
  while (to > from && name[to - 1] == ' ') --to;
  return name.substr(from, to - from);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void CutUtf8(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t at = limit;
  while (at > 0 && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
}

}  // namespace

std::string_view TrimPads(std::string_view text) {
  while (!text.empty() && IsPad(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsPad(text.back())) text.remove_suffix(1);
  return text;
}

std::string FileStem(std::string_view title, std::string_view fallback) {
  std::string name;
  for (char c : title) {
    const auto b = static_cast<uint8_t>(c);
    if (IsControl(c)) continue;
    if (c == '/') {
      name += '_';
      continue;
    }
    if (b == 0xFF) {  // the no-break space
      name += ' ';
      continue;
    }
    text::AppendUtf8(text::Cp437ToUnicode(b), name);
  }
  name = TrimName(std::move(name));
  if (name.empty()) name = TrimName(text::WithoutControls(fallback));
  CutUtf8(name, kMaxStem);
  name = TrimName(std::move(name));
  if (name.empty()) name = "module";
  return name;
}

std::string_view FirstMessageLine(std::string_view message, size_t line_length) {
  for (size_t at = 0; at < message.size(); at += line_length) {
    const std::string_view line = message.substr(at, line_length);
    if (!TrimPads(line).empty()) return line;
  }
  return message.substr(0, line_length);
}

std::string ModuleStem(const formats::Format& format, std::string_view title,
                       std::string_view base, int64_t number) {
  const std::string_view named =
      format.title_line > 0 ? FirstMessageLine(title, static_cast<size_t>(format.title_line))
                            : title;
  return FileStem(named, std::string(base) + "-" + std::to_string(number));
}

}  // namespace sonarex
