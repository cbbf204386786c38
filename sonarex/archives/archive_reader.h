#pragma once

// The members of archives and compressed files, unpacked with libarchive
// (opened when a file first carries an archive's marker), and of crunched
// files, decrunched with libancient: the one entry point of this folder.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archives/limits.h"
#include "archives/member.h"

struct archive_entry;  // libarchive's

namespace sonarex::archives {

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
  // one: libarchive (or, for a crunched file, libancient) cannot be loaded
  // ("" when it can, or was not needed); which of them.
  const std::string& unavailable() const;
  std::string_view unavailable_library() const;
  // Hands every member to `events`, in archive order, on this thread; the
  // damage found ("" when none): "damaged: ..." when the file begins with a
  // kind's whole header that its reader cannot read, "damaged after member
  // N: ..." past the Nth.
  std::string Deliver(const ArchiveEvents& events);
  // What the archive inflates, for the limits of the archives inside its
  // members (ArchiveLimits::outer).
  Inflation& inflation();

  using SeenBytes = archives::SeenBytes;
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
  // The file is an archive (or a crunched file), read from the header
  // `entry` on, whose read returned `r`: its members are unpacked on a thread
  // of their own, or later by UnpackAhead and Deliver.
  void Start(int r, archive_entry* entry);
  std::unique_ptr<State> state_;
};

// Whether bytes in memory may be an archive that ArchiveReader opens: its
// test of a file's markers, without libarchive.
bool MayHoldArchive(std::span<const uint8_t> bytes);

// Reads the file `fd` of `size` bytes as an archive or a compressed file, if
// libarchive recognises it as one of ArchiveKinds() (kinds.h), and
// hands each regular file in it to `events.member`, in archive order. A lone
// compressed file is one member, named `name` without its compression
// suffix. Anything else costs a few small reads and is no archive.
ArchiveResult ReadArchive(int fd, int64_t size, const std::string& name,
                          const ArchiveLimits& limits, const ArchiveEvents& events);

}  // namespace sonarex::archives
