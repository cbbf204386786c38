#pragma once

// The archive reader's first look at a file: the markers of the kinds it
// takes, read from the bytes at hand without libarchive.

#include <cstddef>
#include <cstdint>

#include "archives/source.h"

namespace sonarex::archives {

struct ArchiveKind;

// The markers of ArchiveReader's test, on the bytes at hand in `source`
// (read, or in memory): whether libarchive may open it; *zip_end: whether
// it may end as a zip file; *crunched: the crunched kind whose ID it starts
// with, or null; *whole (when given): the kind whose whole header the file
// begins with, or null (see WholeKind).
bool MayOpen(Source& source, bool* zip_end, const ArchiveKind** crunched,
             const ArchiveKind** whole = nullptr);

}  // namespace sonarex::archives
