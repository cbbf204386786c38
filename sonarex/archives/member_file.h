#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archives/limits.h"

namespace sonarex::archives {

// Where a member is unpacked: in memory first, then in an unlinked
// temporary file once it outgrows `memory`, as far as the run's temporary
// files may take it (`use`, against the limits' max_temp_held and
// max_temp_written). Errors are errno values, or kPastTempLimit.
class MemberFile {
 public:
  static constexpr int kPastTempLimit = -1;  // why() says which

  MemberFile(const ArchiveLimits& limits, TempUse& use) : limits_(limits), use_(use) {}
  ~MemberFile();
  MemberFile(const MemberFile&) = delete;
  MemberFile& operator=(const MemberFile&) = delete;

  int64_t size() const { return size_; }
  bool in_memory() const { return !on_disk_; }
  // The memory its bytes take while they wait to be scanned, and the bytes
  // it has in its temporary file.
  int64_t held() const {
    if (on_disk_) return stage_ != nullptr ? int64_t{kStage} : 0;
    return dropped_ ? 0 : size_;
  }
  int64_t on_disk() const { return on_disk_ ? size_ : 0; }
  // Frees the bytes in memory; size() stays.
  void Drop() {
    bytes_.reset();
    capacity_ = 0;
    dropped_ = true;
  }
  bool dropped() const { return dropped_; }
  // Empty once dropped: no span of `size` bytes over freed memory.
  std::span<const uint8_t> memory() const {
    if (dropped_) return {};
    return {bytes_.get(), static_cast<size_t>(size_)};
  }

  // Room for a member of `bytes` (as its header says): in memory while it
  // fits, else in the temporary file from the start; 0, an errno, or
  // kPastTempLimit when the temporary files cannot take that much.
  int Reserve(int64_t bytes);
  // 0, an errno or kPastTempLimit.
  int Append(const void* data, size_t length);
  // Which limit of the temporary files a member reached.
  const std::string& why() const { return why_; }
  // The member's last bytes are in: those staged for its temporary file are
  // written, and their buffer freed; 0 or an errno.
  int Finish();
  // A file of the member's bytes in *fd (the temporary file, or a memfd
  // made of the bytes in memory), once it is finished; 0 or an errno.
  int File(int* fd);

 private:
  // The buffer grown to `capacity` bytes (at most the memory limit), keeping
  // its bytes; the new room is not zeroed.
  void Grow(size_t capacity);
  // The staged bytes written to the temporary file; 0 or an errno.
  int Flush();
  int MoveToDisk();
  // Writes to the temporary file, as far as its limits let it; 0, an errno
  // or kPastTempLimit.
  int WriteTemp(const uint8_t* p, size_t length);
  // kPastTempLimit when `more` bytes would take the temporary files past
  // a limit, else 0.
  int Room(int64_t more);

  const ArchiveLimits& limits_;
  TempUse& use_;
  int64_t temp_bytes_ = 0;  // written to its temporary file
  std::string why_;
  std::unique_ptr<uint8_t[]> bytes_;  // while in memory
  size_t capacity_ = 0;
  int64_t size_ = 0;
  int fd_ = -1;  // the temporary file, or a memfd of the bytes in memory
  bool on_disk_ = false;
  static constexpr size_t kStage = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> stage_;  // bytes for the temporary file, not yet written
  size_t staged_ = 0;
  bool dropped_ = false;
};

}  // namespace sonarex::archives
