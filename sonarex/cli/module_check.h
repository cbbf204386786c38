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
//
// The length is the one the format's players read: every part that the
// header counts or points at, up to the furthest end of any of them.
//
// The header must lie wholly inside the file, otherwise the find is not
// valid ("header cut off by the end of the file"). The header of each format
// is its fixed part with the tables that follow it directly:
//   MOD  1084 bytes: title, 31 sample headers, song length, orders, ID;
//   STM  1168 bytes: 48 fixed, 31 x 32 sample headers, 128 orders;
//   S3M  96 fixed bytes, the order list, the instrument and pattern
//        parapointers and, when the header says so, the 32 channel pans;
//   669  497 fixed bytes and 25 bytes per sample;
//   MTM  66 fixed bytes, 37 bytes per sample and 128 orders;
//   FAR  as many bytes as its header length field says (at least the 98
//        fixed bytes, the song text, 256 orders, 3 counts and 256 pattern
//        sizes).
// Everything after the header (patterns, tracks, comments, S3M instrument
// headers, FAR sample headers, sample data) may be cut off: the module is
// then valid and truncated. Where a cut-off part would say how long the
// parts after it are (an S3M instrument header, a FAR sample header), the
// length counts the known parts only; it still reaches past the end of the
// file, which is all that the copy of a truncated module needs.
ModuleCheck CheckModule(const ModuleId& id, int64_t start, int64_t file_size, const ReadAtFn& read);

}  // namespace sonarex::cli
