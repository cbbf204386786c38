#pragma once

#include <cstdint>

#include "scan/scan_context.h"

namespace sonarex {

// Size of the 669 module whose first byte is at 0-based `start` of the
// scanned file, from the counts and lengths in its header; bytes past the end
// of the file read as 0. Refuses (message box "669 File #n", returns 0) when a
// sum leaves the signed 32-bit range, the total is not positive, or a read
// fails.
int32_t Get669Length(ScanContext& ctx, int64_t start, int hit_number);

// The end-of-file rule: from the module's first byte to the end of the
// scanned file of `file_size` bytes.
inline int64_t EndOfFileLength(int64_t file_size, int64_t start) { return file_size - start; }

}  // namespace sonarex
