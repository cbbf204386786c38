#include "files/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "files/cores.h"
#include "files/signals.h"

namespace sonarex {

namespace {

// Rounds of checking before a waiting side goes to sleep: a piece takes some
// tens of microseconds, less than waking a sleeping thread may.
constexpr int kSpins = 20000;
// Spins in a row that end asleep before a read-ahead stops spinning.
constexpr int kSpinMisses = 8;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ReadAhead::ReadAhead(int fd, int cores, PieceWork work, FileSystem& fs)
    : fd_(fd),
      fs_(&fs),
      slot_count_(kSlots),
      threads_wanted_(std::clamp(cores - 1, 0, kThreads)),
      spin_(cores >= threads_wanted_ + 2 && IdleCpus() >= threads_wanted_),
      work_(std::move(work)),
      fill_([this](int64_t k) { return ReadPiece(k); }),
      slots_(std::make_unique<Slot[]>(kSlots)) {}

ReadAhead::ReadAhead(int64_t slots, int threads, bool spin, Fill fill)
    : slot_count_(std::max<int64_t>(slots, 2)),
      threads_wanted_(std::max(threads, 0)),
      spin_(spin),
      fill_(std::move(fill)),
      slots_(std::make_unique<Slot[]>(static_cast<size_t>(slot_count_))) {}

// Waits until `done` holds: spinning a little first where cores are free,
// then sleeping on `side` (the reading threads' or the reader's).
template <typename Done>
void ReadAhead::Await(Sleep& side, Done done) {
  if (spin_ && !spin_failed_.load(std::memory_order_relaxed)) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (done()) {
        spin_misses_.store(0, std::memory_order_relaxed);
        return;
      }
      Relax();
    }
    // Spinning that keeps running out finds the cores busy after all (other
    // programs took them): from then on only sleep.
    if (spin_misses_.fetch_add(1, std::memory_order_relaxed) + 1 >= kSpinMisses) {
      spin_failed_.store(true, std::memory_order_relaxed);
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  ++side.sleepers;
  side.cv.wait(lock, done);
  --side.sleepers;
}

ReadAhead::~ReadAhead() {
  quit_ = true;
  { std::lock_guard<std::mutex> lock(mu_); }
  space_.cv.notify_all();
  data_.cv.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadAhead::Wake(Sleep& side) {
  if (side.sleepers.load() == 0) return;
  {
    // Taking the lock orders this wake-up after a sleeper's last check.
    std::lock_guard<std::mutex> lock(mu_);
  }
  side.cv.notify_all();
}

void ReadAhead::Run() {
  for (;;) {
    const int64_t k = claim_.fetch_add(1);
    if (k > last_.load()) return;
    // Slot k is free once the reader is done with piece k - slots.
    Await(space_, [&] { return quit_.load() || k < first_.load() + slot_count_; });
    if (quit_ || FillPiece(k)) return;
  }
}

bool ReadAhead::FillPiece(int64_t k) {
  const bool end = fill_(k);
  if (end) {
    int64_t last = last_.load();
    while (k < last && !last_.compare_exchange_weak(last, k)) {
    }
  }
  SlotOf(k).ready = k;
  Wake(data_);
  return end;
}

bool ReadAhead::ReadPiece(int64_t k) {
  Slot& s = SlotOf(k);
  s.length = 0;
  s.failed = false;
  s.failed = fs_->ReadFully(fd_, k * static_cast<int64_t>(kPiece), {s.data.data(), kPiece},
                            &s.length) != 0;
  bool end = s.failed || s.length < kPiece;
  s.note.clear();
  if (work_ && !s.failed) {
    // On a reading thread: running out of memory fails the piece, as a
    // read would.
    try {
      work_(k * static_cast<int64_t>(kPiece), std::span<const uint8_t>(s.data.data(), s.length),
            &s.note);
    } catch (const std::bad_alloc&) {
      s.failed = true;
      end = true;
    }
  }
  return end;
}

bool ReadAhead::Ready(int64_t piece) const {
  return piece > last_.load() || SlotOf(piece).ready.load() == piece;
}

void ReadAhead::WaitFor(int64_t from, int64_t to) {
  const auto ready = [&] {
    for (int64_t i = from; i <= to; ++i) {
      if (!Ready(i)) return false;
    }
    return true;
  };
  // While the range is not ready, the reader reads too: the next piece no
  // thread took yet, as long as a slot is free for it. So on one core it
  // reads every piece itself, and on two both cores read.
  while (!ready()) {
    int64_t k = claim_.load();
    if (k >= first_.load() + slot_count_ || k > last_.load()) {
      Await(data_, ready);  // the pieces still missing are being read
      return;
    }
    if (claim_.compare_exchange_strong(k, k + 1)) FillPiece(k);
  }
}

void ReadAhead::Start(int64_t first) {
  first_ = first;
  claim_ = first;
  started_ = true;
  const ProgramSignalsBlocked blocked;  // the readers leave the signals to the main thread
  for (int t = 0; t < threads_wanted_; ++t) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; the reader reads what they do not
    }
  }
}

void ReadAhead::Advance(int64_t q) {
  if (q <= first_.load()) return;
  first_ = q;  // pieces before q are done with
  // The reading threads are woken once half the ring is free, not for
  // every piece: they then fill it in one go. A thread asleep for slot k is
  // woken before the reader needs piece k, as first_ passes a multiple of
  // half the ring on the way (it moves one piece at a time).
  if (q % std::max<int64_t>(slot_count_ / 2, 1) == 0) Wake(space_);
}

void ReadAhead::Take(int64_t k) {
  if (!started_) Start(k);
  Advance(k);
  WaitFor(k, k);
}

bool ReadAhead::InOrder(int64_t offset) const {
  if (!started_) return true;
  const int64_t q = offset / static_cast<int64_t>(kPiece);
  return q == first_.load() || q == first_.load() + 1;
}

bool ReadAhead::Get(int64_t offset, size_t size, std::span<uint8_t> scratch,
                    std::span<const uint8_t>* view, const std::vector<uint8_t>** note) {
  if (note != nullptr) *note = nullptr;
  if (size == 0) {
    *view = {};
    return true;
  }
  if (size > kPiece || offset < 0) return false;
  const auto piece = static_cast<int64_t>(kPiece);
  const int64_t q = offset / piece;
  const int64_t q_end = (offset + static_cast<int64_t>(size) - 1) / piece;

  if (!started_) {
    for (int64_t i = 0; i < slot_count_; ++i) slots_[static_cast<size_t>(i)].data.Resize(kPiece);
    Start(q);
  }
  // Only reading in order is served: the reader then never passes over a
  // piece, so a slot is never refilled while its last piece may be in use.
  const int64_t first = first_.load();
  if (q < first || q > first + 1) return false;
  Advance(q);
  WaitFor(q, q_end);

  const int64_t last = last_.load();
  if (q == q_end && q <= last) {
    const Slot& s = SlotOf(q);
    const auto at = static_cast<size_t>(offset - q * piece);
    if (at + size <= s.length) {
      *view = std::span<const uint8_t>(s.data.data() + at, size);
      if (note != nullptr && work_) *note = &s.note;
      return true;
    }
  }
  // Spanning two pieces, or running past the end of the file.
  const bool last_failed =
      last != std::numeric_limits<int64_t>::max() && last <= q_end && SlotOf(last).failed;
  uint8_t* out = scratch.data();
  for (int64_t from = offset, to = offset + static_cast<int64_t>(size); from < to;) {
    const int64_t i = from / piece;
    const int64_t piece_end = std::min(to, (i + 1) * piece);
    const auto n = static_cast<size_t>(piece_end - from);
    size_t have = 0;
    if (i <= last) {
      const Slot& s = SlotOf(i);
      const auto at = static_cast<size_t>(from - i * piece);
      have = at < s.length ? std::min(n, s.length - at) : 0;
      std::memcpy(out, s.data.data() + at, have);
    }
    if (have < n && last_failed) return false;  // unread, not past the end
    std::memset(out + have, 0, n - have);
    out += n;
    from = piece_end;
  }
  *view = scratch.first(size);
  return true;
}

}  // namespace sonarex
