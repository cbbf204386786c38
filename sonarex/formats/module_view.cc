#include "formats/module_view.h"

#include <cstdarg>
#include <cstdio>

namespace sonarex::formats {

std::string Say(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace sonarex::formats
