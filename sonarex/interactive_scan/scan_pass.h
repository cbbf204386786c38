#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interactive_scan/scan_context.h"

namespace sonarex {

// The scanned file's name: the directory path, "/" unless it ends in one,
// then the file name.
std::string FormScanFileName(std::string_view dir_path, std::string_view file_name);

// A number in a status text: a blank (0 and up) or "-", then the digits.
std::string FormatNumber(int64_t value);

// The progress bar with `remaining` bytes of `length` still to go.
std::string ProgressText(int64_t remaining, int64_t length);

// The bar after the last byte.
std::string FullProgressText();

enum class ScanPassEnd {
  kFinds,    // at least one module found; the scanned file stays open
  kNoFinds,  // "No music files found!" shown, all files closed
  kNoFile,   // the scanned file could not be opened and the user chose Ignore
};

// The scan pass: opens `file_name` as the scanned file and finds every
// module in it as the command line's --list finds them: every occurrence of
// every ID the checked boxes enable, in the order of the
// modules' starts, each checked by its format's header check; only the finds that pass are recorded and shown.
// Esc (StopRequested) ends it early with the finds so far.
ScanPassEnd ScanPass(ScanContext& ctx, const std::string& file_name);

}  // namespace sonarex
