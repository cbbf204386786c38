#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "files/file_system.h"

namespace sonarex::archives {

// The temporary files of a whole run: what they hold at once and what has
// been written to them in all. Shared by every archive of the run (and the
// unpacking threads), through ArchiveLimits::temp_use.
struct TempUse {
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> written{0};
};

class Inflation;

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
  // A decompression bomb: an archive that has inflated more than
  // `bomb_floor` bytes, and more than `max_ratio` times the bytes read of
  // its file, counting the members it skipped and those of the archives
  // inside it (see Inflation). In such an archive a member is skipped once
  // it has unpacked more than `bomb_floor` bytes of its own, or once the
  // members unpacked there since it became one have taken 4 x `bomb_floor`
  // (a small member after a bomb is no bomb itself, many are); past
  // `bomb_stop` bytes inflated the archive is read no further.
  int64_t bomb_floor = int64_t{16} << 20;
  int64_t max_ratio = 1000;
  int64_t bomb_stop = int64_t{16} << 30;
  // The temporary files of the run: what they may hold at once and what
  // may be written to them in all; a member that would take them past
  // either is skipped.
  int64_t max_temp_held = int64_t{8} << 30;
  int64_t max_temp_written = int64_t{64} << 30;
  TempUse* temp_use = nullptr;  // the run's; null: the reader's own
  // The archive this one lies in (a member of it), whose bomb limits count
  // what this one inflates too; null for a file of its own.
  Inflation* outer = nullptr;
  std::string temp_dir;  // for members past `memory`: $TMPDIR, else /tmp
  // The file system the archive is read and the temporary files written
  // through; null: the machine's.
  FileSystem* fs = nullptr;

  FileSystem& file_system() const { return fs != nullptr ? *fs : FileSystem::Real(); }
};

// What an archive has inflated, for the bomb limits: the bytes of its
// members (those it skipped too, as far as they were inflated), or of its
// decompressed stream where that is more, and everything the archives
// inside its members inflated; against the bytes of its own file (or
// member) read so far. Counted as the unpacking goes, on its thread, and
// read by the unpacking of the archives inside it, on theirs.
class Inflation {
 public:
  explicit Inflation(Inflation* outer) : outer_(outer) {}
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;

  // `bytes` more of this archive's members, and so of every archive around
  // it: unpacked, or inflated only to skip them (`skipped`). Those unpacked
  // where an archive is a bomb already count against what it lets through.
  void AddOwn(int64_t bytes, bool skipped, const ArchiveLimits& limits);
  // How far the archive's file (or member) is read, and how many bytes its
  // decompressed stream has given.
  void SetProgress(int64_t read, int64_t stream);

  // What it has inflated, the archives inside it included.
  int64_t total() const;
  int64_t read() const { return read_.load(std::memory_order_relaxed); }

  // Why a member that has unpacked `own` bytes (or is skipped, when -1)
  // stops here, this archive or one it lies in being a decompression bomb
  // ("" while it may go on); with `more` bytes counted as inflated besides.
  std::string Bomb(int64_t own, const ArchiveLimits& limits, int64_t more = 0) const;
  // Why the archive is read no further: it is a bomb past `bomb_stop`.
  std::string Stopped(const ArchiveLimits& limits) const;

 private:
  void AddInner(int64_t bytes);
  // The ratio of what it inflated (and `more`) to what it read, when past
  // the limits.
  int64_t RatioPast(const ArchiveLimits& limits, int64_t more = 0) const;

  Inflation* const outer_;
  std::atomic<int64_t> own_{0};     // its members' bytes
  std::atomic<int64_t> stream_{0};  // its decompressed stream's
  std::atomic<int64_t> inner_{0};   // the archives inside it
  std::atomic<int64_t> read_{0};
  std::atomic<int64_t> let_through_{0};  // unpacked while it is a bomb
};

// Why a member whose header says it has `declared` bytes is not unpacked at
// all ("" when it may be).
std::string RefusedBySize(int64_t declared, const ArchiveLimits& limits);

// Why the unpacking of a member stops once it holds `size` bytes ("" while
// it may go on): the member is too large, or the archive (or one around
// it) a decompression bomb.
std::string PastLimits(int64_t size, const Inflation& inflation, const ArchiveLimits& limits);

}  // namespace sonarex::archives
