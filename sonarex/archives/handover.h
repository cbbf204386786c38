#pragma once

// The members on their way from the unpacking thread to the caller.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archives/member.h"
#include "archives/member_file.h"
#include "find/finder.h"

namespace sonarex::archives {

// A member as the unpacking thread hands it over, in archive order.
struct Unpacked {
  std::string member;
  std::unique_ptr<MemberFile> file;  // null for a member that is skipped
  std::string problem;
  bool failed = false;
  std::string damage;   // a failed check of its bytes, which were unpacked all the same
  bool looked = false;  // by the MemberLook, which found `hits` and kept `notes`
  std::vector<find::IdHit> hits;
  std::unique_ptr<MemberNotes> notes;

  // What it counts against the hand-over's limit: its bytes, and a share
  // for itself, so that members without bytes still queue up boundedly.
  int64_t Charge() const { return (file != nullptr ? file->held() + file->on_disk() : 0) + 4096; }
  // The memory it takes: a member whose bytes were dropped takes little.
  int64_t Footprint() const {
    return (file != nullptr ? file->held() + int64_t{sizeof(MemberFile)} : 0) +
           int64_t{sizeof(Unpacked)} +
           static_cast<int64_t>(member.capacity() + problem.capacity() +
                                hits.capacity() * sizeof(find::IdHit)) +
           (notes != nullptr ? notes->Footprint() : 0);
  }
};

// The members unpacked but not yet scanned or not yet freed: at least one,
// and no more than `limit` bytes of them beyond the first.
class Handover {
 public:
  explicit Handover(int64_t limit) : limit_(limit) {}

  // False when the caller has gone.
  bool Push(Unpacked u);
  // Takes the members unpacked so far into *batch (empty); false once the
  // unpacking is over and every member was taken. The members in *done,
  // which the caller has finished with, go back to the unpacking thread to
  // be freed there: their memory comes from that thread's allocator arena,
  // and freeing it on the caller's thread made the two threads wait for the
  // arena's lock (a futex call each) for every member.
  bool Take(std::deque<Unpacked>* batch, std::vector<Unpacked>* done);
  void Close();
  void Cancel();

 private:
  // Small members are taken a batch at a time: a caller faster than the
  // unpacking would otherwise be woken, and wake it, for every one of them.
  static constexpr size_t kBatch = 32;
  static constexpr int64_t kBatchBytes = int64_t{1} << 20;

  // Frees the members handed back, outside the lock.
  void FreeDone(std::unique_lock<std::mutex>& lock);
  // Whether the caller takes members now (with the lock held).
  bool Ready() const;

  const int64_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;   // the unpacking waits for room
  std::condition_variable taken_;  // the caller waits for members
  std::deque<Unpacked> queue_;
  std::vector<Unpacked> done_;  // scanned, to be freed by the unpacking
  int64_t queued_ = 0;          // the charges of the queue's members
  int64_t held_ = 0;            // ...and of those taken and not yet freed
  bool full_ = false;           // the unpacking waits for room
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace sonarex::archives
