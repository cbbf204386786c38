#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "find/finder.h"

namespace sonarex::cli {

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

// What a MemberLook keeps of a member beside its hits, for the caller that
// made the look; what it takes counts against the limits of members held.
struct MemberNotes {
  virtual ~MemberNotes() = default;
  virtual int64_t Footprint() const = 0;
};

// One unpacked member: `fd` can be read at any position, or, for a member
// held in memory when the events take such members, is -1 and `memory`
// holds its bytes. Either is freed (the fd closed) when the callback
// returns.
struct ArchiveMember {
  std::string name;  // its path in the archive
  int fd;
  int64_t size;
  std::span<const uint8_t> memory = {};
  // What the reader's MemberLook found in the member's bytes, when it
  // looked; `dropped`: it needed the bytes no more, and `memory` is empty.
  const std::vector<find::IdHit>* hits = nullptr;
  bool dropped = false;
  const MemberNotes* notes = nullptr;  // what the look kept beside `hits`, or null
  // Why its bytes failed the archive's check (a CRC), though they were
  // unpacked: "" when they passed.
  std::string damage = {};
};

// A look at the bytes of a member held in memory, on the unpacking thread
// as soon as it is unpacked, while the caller is busy elsewhere (with the
// archive's own bytes, before Deliver), so it must be thread-safe: it keeps
// what it finds in `hits` (and anything more in `notes`), and returns
// whether the bytes are still needed. The ones not needed are freed at once,
// so that the unpacking can run far ahead of the caller. Only for events
// that take members in memory.
using MemberLook =
    std::function<bool(std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits,
                       std::unique_ptr<MemberNotes>* notes)>;

struct ArchiveEvents {
  std::function<void(const ArchiveMember&)> member;
  // Members up to ArchiveLimits::memory come as bytes in memory rather than
  // as a file: no file to make, write and read back for each.
  bool in_memory = false;
  // A member that is not scanned: too large, a bomb, or unreadable
  // (`failed`), with the reason.
  std::function<void(const std::string& member, const std::string& why, bool failed)> skipped;
};

struct ArchiveResult {
  bool is_archive = false;
  std::string error;  // the archive is damaged past its first member ("" when read to its end)
  std::string unavailable;  // as ArchiveReader::unavailable
};

// The file `fd` of `size` bytes opened as an archive or a compressed file,
// when libarchive recognises it as one (as ReadArchive below): with more
// than one core and at least `limits.thread_from` bytes, its members are
// unpacked on a thread of their own from construction on, at most
// `limits.ahead` bytes ahead of the caller, so that the caller can scan the
// file's own bytes meanwhile; otherwise they are unpacked by Deliver, as
// they are handed over. The fd (or the bytes) must stay open while the
// reader lives.
class ArchiveReader {
 public:
  ArchiveReader(int fd, int64_t size, const std::string& name, const ArchiveLimits& limits,
                MemberLook look = {});
  // The same over bytes in memory (an archive inside an archive).
  ArchiveReader(std::span<const uint8_t> bytes, const std::string& name,
                const ArchiveLimits& limits, MemberLook look = {});
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool is_archive() const;
  // Why the file, which carries an archive's marker, could not be opened as
  // one: libarchive cannot be loaded ("" when it can, or was not needed).
  const std::string& unavailable() const;
  // Hands every member to `events`, in archive order, on this thread; the
  // damage found past the first member ("" when none).
  std::string Deliver(const ArchiveEvents& events);

  // The file's bytes from its first on, in order and without gaps, as they
  // are read.
  using SeenBytes = std::function<void(int64_t offset, std::span<const uint8_t> bytes)>;
  // Without a thread of its own (one core, or a small archive) and for an
  // archive in a file: unpacks members for Deliver now, on this thread, as
  // far as `limits.ahead_without_thread` bytes of memory for them (beyond
  // the first, a member whose bytes were dropped counting what it takes) and
  // `limits.ahead_on_disk` bytes of them in temporary files, or the end of
  // the archive, and looks at each as the thread would (or by `look`, when
  // given: on this thread, it may do more); shows `seen` the file's
  // bytes as libarchive reads them (the few it read to open the archive are
  // read again first), so that the caller can search the file's own bytes
  // in the same read. Returns the offset up to which `seen` had them (0
  // when it does nothing: a thread, bytes in memory, no archive, or called
  // before). Once, before Deliver.
  int64_t UnpackAhead(const SeenBytes& seen, const MemberLook& look = {});

 private:
  struct State;
  void Open();
  std::unique_ptr<State> state_;
};

// Whether bytes in memory may be an archive that ArchiveReader opens: its
// test of a file's markers, without libarchive.
bool MayHoldArchive(std::span<const uint8_t> bytes);

// Reads the file `fd` of `size` bytes as an archive or a compressed file, if
// libarchive recognises it as one (zip, 7z, rar, lha, cab, iso9660, tar, ar,
// cpio, RPM and the files compressed with gzip, bzip2, xz, lzma or zstd), and
// hands each regular file in it to `events.member`, in archive order. A lone
// compressed file is one member, named `name` without its compression
// suffix. Anything else costs a few small reads and is no archive.
ArchiveResult ReadArchive(int fd, int64_t size, const std::string& name,
                          const ArchiveLimits& limits, const ArchiveEvents& events);

}  // namespace sonarex::cli
