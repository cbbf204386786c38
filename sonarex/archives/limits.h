#pragma once

#include <cstdint>
#include <string>

namespace sonarex::archives {

// How much an archive member may take while it is scanned.
struct ArchiveLimits {
  int64_t memory = int64_t{32} << 20;  // unpacked in memory up to this, then in a temporary file
  // With more than one core, members unpacked ahead of the scan take up to
  // this beyond one member (the batches they are taken in keep the unpacking
  // busy with far less than `memory`).
  int64_t ahead = int64_t{8} << 20;
  // Without a thread, members unpacked ahead of the archive's own finds (so
  // that the file is read once, see UnpackAhead) take up to this beyond one
  // member: as much as one member in memory may, so that an archive of many
  // modules is read once too.
  int64_t ahead_without_thread = int64_t{32} << 20;
  // ... and those of them past `memory`, in temporary files, up to this on
  // disk (so that a large member does not make the rest be read twice).
  int64_t ahead_on_disk = int64_t{1} << 30;
  // With more than one core, archives of at least this many bytes are
  // unpacked on a thread of their own; a smaller one unpacks in less time
  // than starting a thread and handing its members over takes.
  int64_t thread_from = int64_t{256} << 10;
  int64_t max_member = int64_t{4} << 30;  // larger members are skipped
  // A member is a decompression bomb when the archive has unpacked more than
  // `bomb_floor` bytes and more than `max_ratio` times what it has read.
  int64_t bomb_floor = int64_t{16} << 20;
  int64_t max_ratio = 1000;
  std::string temp_dir;  // for members past `memory`: $TMPDIR, else /tmp
};

// Why a member whose header says it has `declared` bytes is not unpacked at
// all ("" when it may be).
std::string RefusedBySize(int64_t declared, const ArchiveLimits& limits);

// Why the unpacking of a member stops once it holds `size` bytes, with the
// archive's members at `total` bytes unpacked from `read` bytes of the file
// ("" while it may go on): the member is too large, or the archive a
// decompression bomb.
std::string PastLimits(int64_t size, int64_t total, int64_t read, const ArchiveLimits& limits);

}  // namespace sonarex::archives
