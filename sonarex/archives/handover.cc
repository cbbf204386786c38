#include "archives/handover.h"

namespace sonarex::archives {

bool Handover::Push(Unpacked u) {
  const int64_t bytes = u.Charge();
  std::unique_lock lock(mutex_);
  for (;;) {
    FreeDone(lock);
    if (cancelled_) return false;
    if (queue_.empty() || held_ + bytes <= limit_) break;
    full_ = true;
    taken_.notify_one();
    room_.wait(lock);
  }
  full_ = false;
  held_ += bytes;
  queued_ += bytes;
  queue_.push_back(std::move(u));
  if (Ready()) taken_.notify_one();
  return true;
}

bool Handover::Take(std::deque<Unpacked>* batch, std::vector<Unpacked>* done) {
  std::unique_lock lock(mutex_);
  for (Unpacked& d : *done) done_.push_back(std::move(d));
  if (!done->empty() && full_) room_.notify_one();
  done->clear();
  taken_.wait(lock, [&] { return Ready() || (closed_ && queue_.empty()); });
  if (queue_.empty()) return false;
  batch->swap(queue_);
  queued_ = 0;
  if (full_) room_.notify_one();
  return true;
}

void Handover::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  taken_.notify_one();
}

void Handover::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  room_.notify_one();
}

void Handover::FreeDone(std::unique_lock<std::mutex>& lock) {
  while (!done_.empty()) {
    std::vector<Unpacked> finished;
    finished.swap(done_);
    int64_t bytes = 0;
    for (const Unpacked& f : finished) bytes += f.Charge();
    lock.unlock();
    finished.clear();
    lock.lock();
    held_ -= bytes;
  }
}

bool Handover::Ready() const {
  return !queue_.empty() && (queue_.size() >= kBatch || queued_ >= kBatchBytes || full_ || closed_);
}

}  // namespace sonarex::archives
