#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::formats {

// Random reads of the scanned file: fills `out` with the bytes at 0-based
// `offset` (offset >= 0), zero bytes past the end of the file; false when
// the read fails.
using ReadAtFn = std::function<bool(int64_t offset, std::span<uint8_t> out)>;

// What the header of a possible module says.
struct Check {
  bool valid = false;      // the header checks out: the find is a module
  std::string reason;      // why not, for a find that is not valid
  int64_t length = -1;     // exact length from the header, or -1 when none
  bool truncated = false;  // the scanned file ends before start + length
  std::string title;       // raw bytes of the format's title field
  // The ID is a piece of another format's ID or fixed header at this place,
  // so there is no find here at all (not even a rejected one).
  bool not_a_find = false;
};

struct Id;

// The most bytes of a packed module that are read into memory to be
// depacked: a MOD holds a few MiB at most, and a packed module whose
// offsets place its parts further apart (some headers' are 32 bits) is
// kept as it is.
inline constexpr int64_t kMaxDepackBytes = int64_t{16} << 20;

// Everything the program knows of one module format.
struct Format {
  std::string_view type;         // type code in lists: "MOD", "XM", ...
  std::string_view extension;    // file name extension: ".mod", ".xm", ...
  std::string_view description;  // one line for --help: "FastTracker 2 extended module"
  std::span<const Id> ids;       // the IDs its modules carry, in search order

  // Checks the module of ID `id` whose first byte is at 0-based `start`
  // (negative when the ID lies too close to the start of the file) of a
  // scanned file of `file_size` bytes. The header must lie wholly inside the
  // file; the parts after it may be cut off (the module is then valid and
  // truncated). The length is the one the format's players read: every part
  // the header counts or points at, up to the furthest end of any of them,
  // with the padding and well-formed extension chunks the trackers write
  // after the last part.
  Check (*check)(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);

  // Optional cheap test: `head` holds the first bytes of the possible module
  // (as many as the caller has at hand, maybe none). False when they already
  // show that it is no module. Never false for a module `check` accepts.
  bool (*plausible)(const Id& id, std::span<const uint8_t> head) = nullptr;

  // The title field is a message of lines this long; a file is named after
  // its first line that is not blank (0: the whole field names it).
  int title_line = 0;

  // A packed module's ProTracker MOD: `module` holds the whole module the
  // check accepted; false, with the reason, when its bytes do not decode
  // into one. Null for a format that is no packed MOD.
  bool (*depack)(std::span<const uint8_t> module, std::vector<uint8_t>* mod,
                 std::string* reason) = nullptr;
};

// A byte of the header, `at` bytes into the module, whose bits of `mask`
// lie in [low, high] in every module of the format.
struct FieldRange {
  uint16_t at;
  uint8_t low;
  uint8_t high;
  uint8_t mask = 0xFF;
};

// One identification string that modules of a format carry in real files.
// A format whose modules carry none has an Id with empty bytes and the
// fields its modules always have in range instead: it is looked for at
// every place where they are (the one that rules out most places of other
// data first), and each such place then gets the format's `plausible` test
// and its check.
struct Id {
  std::string_view bytes;   // compared exactly, with case
  int offset;               // place of the ID inside its module
  std::string_view option;  // name of the scan option that enables it ("mod4", "xm", ...)
  int variant = 0;          // the format's own meaning (MOD: the channel count)
  std::span<const FieldRange> fields = {};  // for empty bytes: the fields that find it
  // A word that turns up in any text and in other formats' chunks ("SONG"):
  // its finds whose header fails are no finds at all, and its check sets
  // not_a_find for them.
  bool common = false;
  // Its scan option is off unless asked for: the search costs more than the
  // scan of the others together.
  bool asked_for = false;
};

}  // namespace sonarex::formats
