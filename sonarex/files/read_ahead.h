#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "files/page_buffer.h"

namespace sonarex {

// Reads a file front to back in large pieces, a few pieces ahead of the
// reader, so that the kernel's copying of the next pieces overlaps with the
// work done on the current one. Memory is fixed: kSlots pieces of kPiece
// bytes. Takes a thread per core it may use (`cores`) besides the reader's,
// at most kThreads; the reader reads pieces too while the one it needs is
// not ready, so on one core it reads them all itself, with no thread.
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

  ReadAhead(int fd, int cores, PieceWork work = {});
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The bytes [offset, offset + size) of the file, with zero bytes past its
  // end: *view points into a piece, or into `scratch` (at least `size`
  // bytes) when the range spans two, and stays valid until the next call.
  // False when the range cannot be served from the pieces (a failed read
  // within it, or a jump away from the reading order): the caller then
  // reads it itself and gets the failure first hand.
  // When `note` is given and the range lies within one piece, *note is
  // pointed at that piece's note (from the PieceWork), else set to null.
  bool Get(int64_t offset, size_t size, std::span<uint8_t> scratch, std::span<const uint8_t>* view,
           const std::vector<uint8_t>** note = nullptr);
  // Whether Get would serve a range starting at `offset` from the pieces.
  bool InOrder(int64_t offset) const;

 private:
  struct Slot {
    PageBuffer data;  // kPiece bytes
    size_t length = 0;
    std::vector<uint8_t> note;
    bool failed = false;
    std::atomic<int64_t> ready{-1};  // the piece whose bytes the slot holds
  };

  void Run();
  // Reads piece k into its slot and does the piece work on it; true when
  // the file ended (or a read failed) in it.
  bool Fill(int64_t k);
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

  const int fd_;
  const int threads_wanted_;
  // Whether a waiting side may spin a little before it sleeps: only when
  // every thread (and the reader) has a core of its own and the machine has
  // that many idle, so that spinning never takes the core the awaited
  // thread needs; it stops for good when spins keep ending asleep.
  const bool spin_;
  std::atomic<int> spin_misses_{0};
  std::atomic<bool> spin_failed_{false};
  const PieceWork work_;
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
  std::array<Slot, kSlots> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace sonarex
