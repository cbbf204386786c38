#pragma once

// The kinds of archives, compressed and crunched files the archive reader
// takes: one table, from which the reader's marker test, its libarchive
// set-up, the list that --help and the manual give, and the names of lone
// compressed files' members are made. A new kind is one row (and its marker
// test).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct archive;  // libarchive's

namespace sonarex::archives {

struct ArchiveLibrary;

// What the marker tests look at: the first bytes of a file (up to 512 of
// them), the bytes at 32769 (empty when the file is shorter), whether its
// last 16 KiB hold the signature of a zip file's end record, and whether
// one of them is a whole end record (its comment ends where the file does).
struct Marks {
  std::span<const uint8_t> head;
  std::span<const uint8_t> iso;
  bool zip_end = false;
  bool zip_end_whole = false;
  int64_t size = -1;  // the file's, when known

  // Whether `marker` lies in the head at `offset`.
  bool At(size_t offset, std::string_view marker) const;
};

// A libarchive set-up call: one of the table's archive_read_support_* functions.
using Support = int (*ArchiveLibrary::*)(archive*);

struct ArchiveKind {
  // As --help and the manual list it ("ar and .deb"); "" for a row they do
  // not name (one that only serves the others).
  std::string_view name;
  // Whether the bytes may begin one: its reader's own marker, tested as
  // loosely as the reader tests it, so that no file it would take is passed
  // over. Null for a kind with no marker of its own.
  bool (*marked)(const Marks& marks);
  std::vector<Support> formats = {};  // the readers it needs, in the order they bid
  // A reader that is set up only for a file whose tail marks it.
  Support at_zip_end = nullptr;
  std::vector<Support> filters = {};
  // A lone compressed file with one of these suffixes (lower case) names
  // its member after itself without the suffix.
  std::vector<std::string_view> suffixes = {};
  // Whether the kind's own header checks out at the file's start (a
  // checksum, a whole signature, fields in their ranges): the file is one
  // of this kind, and a reader that fails on it has found damage. A file
  // that only carries the marker may be anything, and stays a plain file
  // when no reader takes it. Null for a kind without such a header.
  bool (*whole)(const Marks& marks) = nullptr;
  // A compression layer (gzip, ...): the file is decompressed first, and
  // its content is an archive only when it begins with the whole header of
  // a kind that may lie `inside` one (tar, cpio, ar), else one member.
  bool compression = false;
  bool inside = false;

  // A crunched file, decrunched by libancient rather than read by
  // libarchive: its marker is the cruncher's ID at the file's start, and it
  // is one member, as a lone compressed file is (see crunched.h).
  bool crunched = false;
};

// Every kind, in the order their readers are set up.
std::span<const ArchiveKind> ArchiveKinds();

// Whether the bytes may begin one of the kinds libarchive reads: most files
// carry no marker, and skip the reader's costly set-up.
bool MayBeArchive(const Marks& marks);

// The kind whose whole header the file begins with, or null.
const ArchiveKind* WholeKind(const Marks& marks);

// The kind of archive that a compression layer's content (its first bytes
// in `head`) is, or null when it is none of those that may lie inside one:
// the content is then one member.
const ArchiveKind* KindInside(std::span<const uint8_t> head);

// The crunched kind whose ID the bytes begin with, or null.
const ArchiveKind* CrunchedKind(const Marks& marks);

// Sets up the readers and filters of every kind in `a`, for a file whose
// tail holds a zip end record when `zip_end`.
void SupportEveryKind(const ArchiveLibrary& la, archive* a, bool zip_end);

// The kinds as a list reads them: "zip, 7z, ..., zstd".
std::string KindList();

// The name of the one member of a lone compressed file.
std::string RawMemberName(const std::string& archive_name);

}  // namespace sonarex::archives
