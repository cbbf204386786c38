#pragma once

#include <string>
#include <string_view>

#include "scan/hit_list.h"
#include "scan/scan_context.h"

namespace sonarex {

struct TitleField {
  int offset;  // from the module's first byte
  int length;
};

// Where a format keeps the title that names a find.
TitleField TitleFieldFor(std::string_view type_code);

// The title without leading and trailing blanks (0x20 only), or the hit
// number when nothing is left.
std::string TrimTitle(std::string_view raw, int hit_number);

// The prompt of the input box for hit `hit_number`.
std::string ExtractPrompt(std::string_view type_code, int hit_number, std::string_view title);

// The name to create: the answer, with ".MOD" appended when it has no dot.
std::string OutputName(std::string_view answer);

// The extraction pass: offers every hit in order, and copies each one the
// user names into its own file. Closes all files at the end.
void ExtractHits(ScanContext& ctx);

}  // namespace sonarex
