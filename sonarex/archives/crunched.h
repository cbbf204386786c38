#pragma once

// Crunched files (the kinds of kinds.h marked `crunched`: PowerPacker, XPK,
// Imploder, ...), decrunched by libancient: each is one member, as a lone
// compressed file is. The library is opened when a file first starts with a
// cruncher's ID.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archives/handover.h"
#include "archives/kinds.h"
#include "archives/limits.h"
#include "archives/member.h"
#include "archives/member_file.h"
#include "archives/source.h"

namespace sonarex::archives {

// libancient takes crunched files of up to this many bytes.
inline constexpr int64_t kMaxCrunchedBytes = int64_t{16} << 20;

// A file that starts with the ID of the crunched kind `kind`, as libancient
// reads its header.
class CrunchedFile {
 public:
  enum class Header {
    kNone,      // libancient does not take it (or cannot be loaded): a plain file
    kTaken,     // a crunched file
    kCutShort,  // the start of a longer one: its sizes point past the file's end
  };

  // Reads the file's first kMaxCrunchedBytes bytes from `source` (or takes
  // them where they are in memory) and its header. `*unavailable` is set
  // when libancient cannot be loaded.
  CrunchedFile(const ArchiveKind& kind, const Source& source, std::string* unavailable);
  ~CrunchedFile();
  CrunchedFile(const CrunchedFile&) = delete;
  CrunchedFile& operator=(const CrunchedFile&) = delete;

  Header header() const { return header_; }
  const ArchiveKind& kind() const { return kind_; }
  // The bytes it is decrunched from: those of the file read so far.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // As its header gives them, when it does.
  std::optional<int64_t> raw_size() const { return raw_size_; }
  std::optional<int64_t> packed_size() const { return packed_size_; }

  // The decrunched bytes, held as `limits` hold a member's, or why there
  // are none (`failed`: damage, not a limit). `damage`: the data decrunched
  // but failed its own check (a checksum); the bytes are those it gave all
  // the same. The crunched bytes are released once decrunched.
  struct Result {
    std::unique_ptr<MemberFile> file;
    std::string problem;
    bool failed = false;
    std::string damage;
  };
  Result Decrunch(const ArchiveLimits& limits, TempUse& temp_use);

 private:
  // Frees the crunched bytes, when they were read from a file.
  void Release();

  const ArchiveKind& kind_;
  std::unique_ptr<uint8_t[]> owned_;  // the bytes read from a file
  std::span<const uint8_t> bytes_;
  bool whole_ = false;  // bytes_ is all of the file
  Header header_ = Header::kNone;
  std::optional<int64_t> raw_size_;
  std::optional<int64_t> packed_size_;
};

// Decrunches `file` (whose header was taken, or found cut short) into its
// one member named `member`, within `limits` (its decrunched size counts as
// unpacked from the file's bytes, in `inflation`, and its temporary file
// in `temp_use`), looks at it by `look` while `*delivering` is false, as
// Unpack looks at a member, and hands it to `hand`.
void UnpackCrunched(CrunchedFile& file, const std::string& member, const ArchiveLimits& limits,
                    TempUse& temp_use, Inflation& inflation, const MemberLook& look,
                    const std::atomic<bool>* delivering,
                    const std::function<bool(Unpacked&&)>& hand);

}  // namespace sonarex::archives
