#pragma once

// The unpacking of an archive's members, on the unpacking thread or on the
// caller's.

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <functional>
#include <string>

#include "archives/handover.h"
#include "archives/layer.h"
#include "archives/limits.h"
#include "archives/member.h"
#include "archives/source.h"

namespace sonarex::archives {

// What the unpacking of one archive keeps from one call of Unpack to the
// next (UnpackAhead, then Deliver).
struct Unpacking {
  archive* a;
  const std::string& name;
  const ArchiveLimits& limits;
  TempUse& temp_use;
  Inflation& inflation;
  const Source& source;
  Layer* layer;  // the compression layer the archive is read from, or null
  int members = 0;       // regular files met so far, for the account of damage
  bool stopped = false;  // a bomb past its stop: the rest is not read
  bool over = false;     // read to its end, or as far as it can be
  bool layer_damage_told = false;  // as the damage of a lone compressed file's member
  std::string* error;    // the first damage found past a member ("" when none)
};

// Unpacks every member from the header `entry` (whose read returned `r`) on,
// and hands each to `hand` (false: the caller has gone). `look` looks at
// each member held in memory while `*delivering` is false. A member that
// is skipped is handed over with the reason, and so is, with an empty name,
// the rest of an archive that is read no further.
void Unpack(Unpacking& u, int r, archive_entry* entry, const MemberLook& look,
            const std::atomic<bool>* delivering, const std::function<bool(Unpacked&&)>& hand);

}  // namespace sonarex::archives
