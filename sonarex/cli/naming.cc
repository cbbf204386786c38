#include "cli/naming.h"

#include <cstdint>

#include "extract/naming.h"
#include "text/cp437.h"
#include "text/terminal_text.h"

namespace sonarex::cli {

std::string DisplayTitle(std::string_view title) { return text::Cp437ToUtf8(TrimPads(title)); }

std::string DisplayName(std::string_view name) { return text::TerminalText(name); }

}  // namespace sonarex::cli
