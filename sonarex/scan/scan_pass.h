#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/scan_context.h"

namespace sonarex {

// The scanned file's name: the directory path, "/" unless it ends in one,
// then the file name.
std::string FormScanFileName(std::string_view dir_path, std::string_view file_name);

// A number in a status text: a blank (0 and up) or "-", then the digits.
std::string FormatNumber(int64_t value);

// The progress bar shown before a block is read, with `remaining` bytes of
// `length` still to read.
std::string ProgressText(int64_t remaining, int64_t length);

// The bar after the last block.
std::string FullProgressText();

enum class ScanPassEnd {
  kHits,    // at least one hit recorded; the scanned file stays open
  kNoHits,  // "No music files found!" shown, all files closed
  kNoFile,  // the scanned file could not be opened and the user chose Ignore
};

// The scan pass: opens `file_name` as the scanned file, reads it block by
// block and records every enabled signature's first find per block.
ScanPassEnd ScanPass(ScanContext& ctx, const std::string& file_name);

}  // namespace sonarex
