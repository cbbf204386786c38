#pragma once

// What the archive reader hands its caller: the members, and the looks it
// takes at them on the caller's behalf.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "find/finder.h"

namespace sonarex::archives {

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

// The file's bytes from its first on, in order and without gaps, as they
// are read.
using SeenBytes = std::function<void(int64_t offset, std::span<const uint8_t> bytes)>;

}  // namespace sonarex::archives
