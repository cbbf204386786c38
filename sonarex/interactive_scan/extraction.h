#pragma once

#include <string>
#include <string_view>

#include "formats/format.h"
#include "interactive_scan/finds.h"
#include "interactive_scan/scan_context.h"

namespace sonarex {

// The title a prompt shows: the format's title field without the blanks and
// zero bytes that pad it, or the hit number when nothing is left. Its
// carriage returns and line feeds are blanks: the box would break its text
// there, and a title could then lay lines of its own over the prompt's.
std::string PromptTitle(const Find& find);

// The prompt for a find: its type, hit number and title, where it lies in
// the scanned file and how long it is (and, for a packed module saved as
// the MOD it depacks to, `depacked` bytes, how long the MOD is), and the
// folder it goes to (as the texts show it).
std::string ExtractPrompt(const Find& find, std::string_view shown_folder, size_t depacked = 0);

// The name to save a find of `format` under, from the name the user gave:
// the format's extension in capitals added when the file name has no dot.
std::string OutputName(std::string_view answer, const formats::Format& format);

// The extraction pass: offers every find in order, each under the name
// --extract gives it (in `folder`, where the scanned file `base` lies), and
// writes each one the user names at its exact length under a temporary name
// in the target folder, giving it its name only when complete. Closes all
// files at the end; the status line then counts the finds saved, skipped
// and failed.
void ExtractFinds(ScanContext& ctx, const std::string& folder, std::string_view base);

}  // namespace sonarex
