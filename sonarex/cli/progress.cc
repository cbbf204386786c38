#include "cli/progress.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace sonarex::cli {

std::string ProgressBar::Text(const std::string& name, int percent, bool utf8) {
  percent = std::clamp(percent, 0, 100);
  const int full = percent * kCells / 100;
  std::string text = name;
  if (name.size() > 40) {
    // The end of the name, from the start of a character.
    size_t from = name.size() - 37;
    while (utf8 && from < name.size() && (static_cast<uint8_t>(name[from]) & 0xC0) == 0x80) ++from;
    text = "..." + name.substr(from);
  }
  text += "  ";
  for (int i = 0; i < kCells; ++i) {
    if (utf8) {
      text += i < full ? "\u2588" : "\u2591";
    } else {
      text += i < full ? '#' : '.';
    }
  }
  text += ' ';
  const std::string number = std::to_string(percent);
  text += std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "%";
  return text;
}

void ProgressBar::Start(const std::string& name, int64_t size) {
  Finish();
  active_ = enabled_ && size >= kMinSize;
  name_ = name;
  size_ = size;
  percent_ = -1;
  Update(0);
}

void ProgressBar::Update(int64_t done) {
  if (!active_) return;
  // A file that grows or shrinks while it is read must not push the bar
  // outside 0..100 (nor divide by zero).
  int percent = 100;
  if (size_ > 0) {
    percent = static_cast<int>(std::clamp<int64_t>(done, 0, size_) * 100 / size_);
  }
  if (percent == percent_ && shown_) return;
  percent_ = percent;
  shown_ = true;
  std::fprintf(out_, "\r%s\033[K", Text(name_, percent, utf8_).c_str());
  std::fflush(out_);
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

void ProgressBar::Finish() {
  Clear();
  active_ = false;
}

bool LocaleIsEightBit() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool eight_bit = MB_CUR_MAX == 1 && codeset != nullptr &&
                         std::strcmp(codeset, "ANSI_X3.4-1968") != 0 &&
                         std::strcmp(codeset, "UTF-8") != 0;
  std::setlocale(LC_CTYPE, "C");
  return eight_bit;
}

bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

}  // namespace sonarex::cli
