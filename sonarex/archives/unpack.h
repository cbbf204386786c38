#pragma once

// The unpacking of an archive's members, on the unpacking thread or on the
// caller's.

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <functional>
#include <string>

#include "archives/handover.h"
#include "archives/limits.h"
#include "archives/member.h"

namespace sonarex::archives {

// Unpacks every member from the header `entry` (whose read returned `r`) on,
// and hands each to `hand` (false: the caller has gone). `look` looks at
// each member held in memory while `*delivering` is false. The damage found
// past a member goes to *error.
void Unpack(archive* a, int r, archive_entry* entry, const std::string& name,
            const ArchiveLimits& limits, const MemberLook& look,
            const std::atomic<bool>* delivering, const std::function<bool(Unpacked&&)>& hand,
            std::string* error);

}  // namespace sonarex::archives
