#include "formats/module_view.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sonarex::formats {

std::string Say(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool ReadHeaderAndTitle(const ModuleView& m, int64_t start, std::span<uint8_t> header,
                        int title_at, int title_length, Check& out) {
  if (start < 0) {
    out.reason = Say(why::kBeforeFile, static_cast<long long>(-start));
    return false;
  }
  std::fill(header.begin(), header.end(), uint8_t{0});
  const int64_t in_file =
      std::clamp<int64_t>(m.available(), 0, static_cast<int64_t>(header.size()));
  if (in_file > 0 && !m.Read(0, header.first(static_cast<size_t>(in_file)))) {
    out.reason = why::kReadFailed;
    return false;
  }
  const int64_t title_end = std::min<int64_t>(in_file, title_at + title_length);
  if (title_end > title_at) {
    out.title.assign(header.begin() + title_at, header.begin() + title_end);
  }
  if (in_file < static_cast<int64_t>(header.size())) {
    out.reason = why::kHeaderCut;
    return false;
  }
  return true;
}

bool ReadFixedHeader(const ModuleView& m, int64_t start, const Id& id, std::span<uint8_t> header,
                     int title_at, int title_length, Check& out) {
  if (!ReadHeaderAndTitle(m, start, header, title_at, title_length, out)) return false;
  if (std::memcmp(header.data() + id.offset, id.bytes.data(), id.bytes.size()) != 0) {
    out.reason = Say(why::kNoId, id.offset);
    return false;
  }
  return true;
}

}  // namespace sonarex::formats
