#include "cli/naming.h"

#include <cstdint>

#include "extract/naming.h"
#include "forms/cp437.h"

namespace sonarex::cli {

std::string DisplayTitle(std::string_view title) { return forms::Cp437ToUtf8(TrimPads(title)); }

std::string DisplayName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

}  // namespace sonarex::cli
