#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "cli/ids.h"

namespace sonarex::cli {

// Random reads of the scanned file: fills `out` with the bytes at 0-based
// `offset` (offset >= 0), zero bytes past the end of the file; false when
// the read fails.
using ReadAtFn = std::function<bool(int64_t offset, std::span<uint8_t> out)>;

// What the header of a possible module says.
struct ModuleCheck {
  bool valid = false;      // the header checks out: the find is a module
  std::string reason;      // why not, for a find that is not valid
  int64_t length = -1;     // exact length from the header, or -1 when none
  bool truncated = false;  // the scanned file ends before start + length
  std::string title;       // raw bytes of the format's title field
};

// Checks the module of ID `id` whose first byte is at 0-based `start`
// (negative when the ID lies too close to the start of the file) of a
// scanned file of `file_size` bytes.
ModuleCheck CheckModule(const ModuleId& id, int64_t start, int64_t file_size, const ReadAtFn& read);

}  // namespace sonarex::cli
