#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "files/page_buffer.h"

#include "files/file_system.h"

namespace sonarex {

// Reads a file front to back in pieces, a few pieces ahead of the reader, on
// threads of its own, so that the reading (and the work done on each piece
// while its bytes are in the reading core's cache) overlaps with the
// reader's work on the current piece. Pieces go round a fixed ring of slots:
// memory stays that of the ring however slow the reader is. The reader reads
// pieces too while the one it needs is not ready, so without threads (one
// core) it reads them all itself.
//
// Two ways of use. Bytes: the ring holds kSlots pieces of kPiece bytes each
// and Get serves any range of them in reading order (the interactive scan).
// Pieces: a Fill given by the user reads piece k into slot k % slots of its
// own, and Take hands the pieces over in order (the command line's search of
// whole files, whose slots hold a block's hits rather than its bytes).
class ReadAhead {
 public:
  // 125 pages and 16 blocks of 32000 bytes: every piece starts on a page of
  // the file (the kernel copies whole pages faster) and blocks never span
  // two pieces.
  static constexpr size_t kPiece = 512000;
  static constexpr int64_t kSlots = 8;
  static constexpr int kThreads = 3;  // reading from the page cache gains little from more

  // Work a reading thread does on each piece it has read, while the bytes
  // are still in its cache: gets the piece's file offset and bytes, and
  // leaves whatever it finds in `note`, which stays with the piece.
  using PieceWork = std::function<void(int64_t offset, std::span<const uint8_t> bytes,
                                       std::vector<uint8_t>* note)>;
  // Reads piece k (from any thread, never two at once into one slot); true
  // when the file ended, or a read failed, in it: no piece after it is read.
  using Fill = std::function<bool(int64_t k)>;

  // Bytes: file `fd` of `fs` (whose descriptors are the kernel's) read in
  // kPiece pieces by up to kThreads threads, one fewer than `cores`.
  ReadAhead(int fd, int cores, PieceWork work = {}, FileSystem& fs = FileSystem::Real());
  // Pieces: `slots` slots (at least 2) filled by `fill` on `threads` threads
  // besides the reader. `spin`: a waiting side may spin a little before it
  // sleeps (see spin_).
  ReadAhead(int64_t slots, int threads, bool spin, Fill fill);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Bytes: the bytes [offset, offset + size) of the file, with zero bytes
  // past its end: *view points into a piece, or into `scratch` (at least
  // `size` bytes) when the range spans two, and stays valid until the next
  // call. False when the range cannot be served from the pieces (a failed
  // read within it, or a jump away from the reading order): the caller then
  // reads it itself and gets the failure first hand.
  // When `note` is given and the range lies within one piece, *note is
  // pointed at that piece's note (from the PieceWork), else set to null.
  bool Get(int64_t offset, size_t size, std::span<uint8_t> scratch, std::span<const uint8_t>* view,
           const std::vector<uint8_t>** note = nullptr);
  // Whether Get would serve a range starting at `offset` from the pieces.
  bool InOrder(int64_t offset) const;

  // Pieces: waits until piece k is filled, the pieces before it being done
  // with (their slots are filled again). k is 0 on the first call and then
  // one more each time; its slot stays as filled until the next call.
  void Take(int64_t k);

 private:
  struct Slot {
    PageBuffer data;  // Bytes: kPiece bytes
    size_t length = 0;
    std::vector<uint8_t> note;
    bool failed = false;
    std::atomic<int64_t> ready{-1};  // the piece whose bytes the slot holds
  };

  void Start(int64_t first);
  // Moves the reader on to piece q: the pieces before it are done with.
  void Advance(int64_t q);
  void Run();
  // Reads piece k into its slot; true when the file ended (or a read
  // failed) in it.
  bool FillPiece(int64_t k);
  bool ReadPiece(int64_t k);  // Bytes' fill
  Slot& SlotOf(int64_t k) { return slots_[static_cast<size_t>(k % slot_count_)]; }
  const Slot& SlotOf(int64_t k) const { return slots_[static_cast<size_t>(k % slot_count_)]; }
  bool Ready(int64_t piece) const;
  void WaitFor(int64_t from, int64_t to);
  // Where one side (the reading threads, or the reader) sleeps.
  struct Sleep {
    std::condition_variable cv;
    std::atomic<int> sleepers{0};
  };
  void Wake(Sleep& side);

  template <typename Done>
  void Await(Sleep& side, Done done);

  const int fd_ = -1;  // Bytes only
  FileSystem* const fs_ = nullptr;
  const int64_t slot_count_;
  const int threads_wanted_;
  // Whether a waiting side may spin a little before it sleeps: only when
  // every thread (and the reader) has a core of its own and the machine has
  // that many idle, so that spinning never takes the core the awaited
  // thread needs; it stops for good when spins keep ending asleep.
  const bool spin_;
  std::atomic<int> spin_misses_{0};
  std::atomic<bool> spin_failed_{false};
  const PieceWork work_;
  const Fill fill_;
  std::mutex mu_;
  Sleep space_;                    // threads waiting for a free slot
  Sleep data_;                     // the reader waiting for a piece
  std::atomic<int64_t> first_{0};  // oldest piece kept: the reader may still look at it
  std::atomic<int64_t> claim_{0};  // next piece a thread takes on
  // The first piece in which the file ended or a read failed; no piece after
  // it is read.
  std::atomic<int64_t> last_{std::numeric_limits<int64_t>::max()};
  std::atomic<bool> quit_{false};
  bool started_ = false;
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace sonarex
